// STUB: replaced by the real tar extraction.
#include "tar_extract.h"
void ExtractTar(ExtractRequest*) {}
void CopyEntryData(plat::OutputFile*, int64_t) {}

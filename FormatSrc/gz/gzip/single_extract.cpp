// STUB: replaced by the real single-file extraction.
#include "single_extract.h"
void ExtractSingle(ExtractRequest*) {}

// Extraction and testing of the entries of a tar archive inside gzip.
#pragma once

#include <cstdint>

#include "../core/module_state.h"
#include "sparse_extract.h"

void ExtractTar(ExtractRequest* request);
// Copies size bytes of entry data from the tar stream to file (null: testing)
// and to the host's ProcessData.  A stream that ends first is reported as
// the early end of the entry `name`; a write that fails is left for the
// close to report.
CopyEnd CopyEntryData(plat::OutputFile* file, int64_t size, const char* name);

// Extraction and testing of the entries of a tar archive inside gzip.
#pragma once

#include <cstdint>

#include "../core/module_state.h"

void ExtractTar(ExtractRequest* request);
// Copies size bytes of entry data from the tar stream to file (null: testing)
// and to the host's ProcessData.
void CopyEntryData(plat::OutputFile* file, int64_t size);

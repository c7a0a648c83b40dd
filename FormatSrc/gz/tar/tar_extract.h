// Extraction and testing of the entries of a tar archive inside gzip.
#pragma once

#include <cstdint>

#include "../core/module_state.h"
#include "sparse_extract.h"
#include "tar_header.h"
#include "tar_stream.h"

// Walks the entries of the stream TarStart started, extracting or testing
// each the host selects; drains the stream (unless the disk filled) and
// releases it.  How the walk ended: kOk at the end of the entries, kStopped
// at a break, kBadHeader at a damaged header (reported), kRefused when no
// space was left (the rest neither decoded nor checked).
TarStatus ExtractTar(TarStream& t, TarEntryState& e, ExtractRequest* request);
// Copies size bytes of entry data as CopyStreamBytes does (file null:
// testing), then asks the host about a break once more.
CopyEnd CopyEntryData(TarStream& t, plat::OutputFile* file, int64_t size, const char* name);

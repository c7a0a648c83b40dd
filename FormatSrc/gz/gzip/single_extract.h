// Extraction and testing of a plain gzip archive: one item made of every
// member decoded in turn.
#pragma once

#include "../core/module_state.h"
#include "../input/archive_file.h"
#include "member_stream.h"

// Extracts or tests the one item of the archive whose reader stands at its
// start, decoding through members; an item without a stored name is named
// baseName.
void ExtractSingle(ExtractRequest* request, ArchiveFile& file, ArchiveReader& in, MemberStream& members,
                   const char* baseName);

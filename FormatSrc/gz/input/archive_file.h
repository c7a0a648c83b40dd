// The module's archive file as the reader's input: opened by name through
// the platform layer, read and positioned through it.
#pragma once

#include <cstdint>

#include "../platform/platform.h"
#include "archive_reader.h"

struct ArchiveFile {
  uint8_t Open;             // Handle is a handle the module holds
  plat::FileHandle Handle;  // meaningful only while Open is set
};

// Opens the archive by name and attaches it to reader (which is reset
// whether or not the open works).  1 = opened, 0 = cannot be opened.
uint32_t OpenArchiveFile(ArchiveFile& file, ArchiveReader& reader, const char* name);
// Detaches and closes the file when the module holds it; the result of
// closing, or 0 when nothing was held.
int32_t CloseArchive(ArchiveFile& file, ArchiveReader& reader);

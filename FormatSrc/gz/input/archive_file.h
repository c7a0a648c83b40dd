// The module's archive file as the reader's input: opened by name through
// the platform layer, read and positioned through it.
#pragma once

#include <cstdint>

#include "../core/limits.h"
#include "../platform/platform.h"
#include "archive_reader.h"

struct ArchiveFile {
  uint8_t Open;             // Handle is a handle the module holds
  plat::FileHandle Handle;  // meaningful only while Open is set
  // The name it was opened by, for more handles on it (the reader's
  // Reopen); empty when it is longer than kNameSize - 1.
  char Name[kNameSize];
  int64_t Size;             // its size when opened
};

// Opens the archive by name and attaches it to reader (which is reset
// whether or not the open works), with the reader's Reopen giving more
// handles on the same file: opened by the same name, refused unless the
// file there has the same size and last-write time.  1 = opened, 0 =
// cannot be opened.
uint32_t OpenArchiveFile(ArchiveFile& file, ArchiveReader& reader, const char* name);
// Detaches and closes the file when the module holds it; the result of
// closing, or 0 when nothing was held.
int32_t CloseArchive(ArchiveFile& file, ArchiveReader& reader);

// Extraction of a GNU sparse file: its stored pieces written at their
// offsets, the holes between them left unwritten.
#pragma once

#include <cstdint>

#include "../platform/platform.h"

// Copies the pieces of the sparse entry the header reader returned last from
// the tar stream into file, each at its offset, and gives the file its real
// size.  A piece written short reports ERR_WRITE (no names) and ends the copy.
void CopySparseData(plat::OutputFile* file, int64_t realSize);

// Extraction of a GNU sparse file: its stored pieces written at their
// offsets, the holes between them left unwritten.
#pragma once

#include <cstdint>

#include "../platform/platform.h"

struct TarEntryState;
struct TarStream;
struct WriterPool;

// How the copy of an entry's data ended.
enum class CopyEnd : uint8_t {
  kComplete,     // every byte is written
  kCut,          // the stream ended first (reported, naming the entry)
  kWriteFailed,  // the file refused a write; its close tells why
  kStopped,      // the host asked for a break
};

// Copies length bytes of entry data from the tar stream to file (null:
// testing), or to the file pool has open (writer_pool.h), and to the host's
// ProcessData, asking the host about a break before each piece.  A stream
// that ends first is reported as the early end of the entry `name`; a write
// that fails is left for the close to report (kWriteFailed from a pool: no
// memory for the data).
CopyEnd CopyStreamBytes(TarStream& t, plat::OutputFile* file, int64_t length, const char* name,
                        WriterPool* pool = nullptr);
// Copies the pieces of the sparse entry the header reader returned last from
// the tar stream into file, each at its offset, and gives the file its real
// size, once every piece is there.
CopyEnd CopySparseData(TarStream& t, const TarEntryState& e, plat::OutputFile* file, int64_t realSize, const char* name);

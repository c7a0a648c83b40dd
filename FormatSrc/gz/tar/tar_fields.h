// The lowest piece of the tar header core: the fields of one 512-byte
// block, the numbers in them, and the byte source and piece sink the
// readers above it (sparse maps, pax records, the entry reader) work on.
// Built into the module and fmthost with the rest of the core.
//
// Depends on the C++ standard library alone.
#pragma once

#include <cstdint>

#include "../core/limits.h"

constexpr uint32_t kTarBlockSize = 512;
constexpr uint32_t kTarNameSize = kNameSize;  // names: 1023 bytes and a zero

// ---- one block ----
// Octal digits after leading blanks, up to the first byte that is none.
int64_t ParseOctal(const uint8_t* text, uint32_t width);
// The sum of the block with its checksum field as eight spaces, its bytes
// taken as unsigned or, as some old tars wrote it, as signed chars.
bool TarChecksumOk(const uint8_t* block);
// A size or time field: octal, or GNU base 256 when the first byte's top
// bit is set.  False for a base-256 number that does not fit 64 signed bits.
bool ReadNumberField(const uint8_t* field, uint32_t width, int64_t* value);

// ---- the byte source ----
struct TarSource {
  void* Context;
  // Up to length bytes; fewer only when the stream has ended.
  uint32_t (*Read)(void* context, void* dst, uint32_t length);
  // The stream at target: target; -1 when target is behind; -2 when the
  // stream ended first.
  int64_t (*SkipTo)(void* context, int64_t target);
};

// Where the pieces of a sparse file's map go, in order, as they are read.
// The core checks the map itself; a reader that needs the pieces (to
// extract) keeps them, a listing leaves Add null.
struct TarPieceSink {
  void* Context;
  void (*Reset)(void* context);                              // a new map begins
  bool (*Add)(void* context, int64_t offset, int64_t length);  // false: no room for it
};

// The forms of GNU sparse files.
enum TarSparseForm : uint8_t {
  kSparseNone = 0,
  kSparseOldGnu = 1,  // type 'S', map in the header and extension blocks
  kSparsePax00 = 2,   // pax GNU.sparse.offset / GNU.sparse.numbytes records
  kSparsePax01 = 3,   // pax GNU.sparse.map record
  kSparsePax10 = 4,   // pax GNU.sparse.major=1, map at the start of the data
};

// What a TarSource's SkipTo returns besides the offset reached.
constexpr int64_t kTarSkipBehind = -1;  // the target lies behind: the stream cannot go back
constexpr int64_t kTarSkipEnded = -2;   // the stream ended before the target

// The largest size, offset or time the core holds: 2^63 - 1.
constexpr int64_t kTarInt64Max = 0x7FFFFFFFFFFFFFFFLL;

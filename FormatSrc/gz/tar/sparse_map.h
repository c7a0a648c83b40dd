// GNU sparse maps, read as they stream: the pieces are checked one by one
// and handed to the reader's sink, never gathered here.  Part of the tar
// header core (built into the module and fmthost).
#pragma once

#include <cstdint>

#include "tar_fields.h"

// The check of one map as its pieces arrive.
struct SparseCheck {
  const TarPieceSink* Sink;
  int64_t LastEnd;   // end of the last piece: the next one may not start before it
  int64_t Stored;    // sum of the pieces' lengths: the data they need
  uint8_t Bad;       // out of order, overlapping, a number that does not fit, no room
  uint8_t Started;   // a map has begun (the sink was reset)
};

void SparseBegin(SparseCheck* check, const TarPieceSink* sink);
void SparseAdd(SparseCheck* check, int64_t offset, int64_t length);
// The map is sound for a file of realSize bytes whose data holds storedSize
// bytes: no piece past the real size nor past the stored data.
bool SparseEnd(const SparseCheck* check, int64_t realSize, int64_t storedSize);

// A list of decimal numbers ended each by a separator, fed byte by byte:
// "off,len,off,len" (the GNU.sparse.map value, separator ",", the last
// number ended by the end of the value) or "count\noff\nlen\n..." (the map at
// the start of a 1.0 sparse file's data).
struct SparseNumbers {
  uint64_t Value;
  uint32_t Digits;
  uint8_t HaveOffset;  // the offset of a pair is read, its length comes next
  int64_t Offset;
  uint8_t Bad;
};

void SparseNumbersBegin(SparseNumbers* n);
// Feeds one byte: a digit or sep.  Each completed number is returned in
// *number (true); false while inside a number or after an error (Bad).
bool SparseNumbersFeed(SparseNumbers* n, uint8_t c, uint8_t sep, int64_t* number);
// Takes a number as half of an offset/length pair and adds the piece when
// the pair is whole.
void SparsePairNumber(SparseNumbers* n, SparseCheck* check, int64_t number);

// The old GNU map: the four entries of a type 'S' header, or the 21 of an
// extension block, each an offset and a length of 12 bytes.  Stops at the
// first entry whose offset starts with a zero byte, as GNU tar does.
void SparseOldGnuEntries(SparseCheck* check, const uint8_t* at, uint32_t count);

// Reads the map at the start of a 1.0 sparse file's data from the source:
// the number of pieces, then offset and length of each, every number ended
// by a newline, the whole padded to a block.  *mapBytes: the bytes read,
// whole blocks.  False for a malformed map or one that does not fit in
// dataSize.
bool SparseReadDataMap(const TarSource* source, SparseCheck* check, int64_t dataSize, int64_t* mapBytes);

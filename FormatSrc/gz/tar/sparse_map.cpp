// GNU sparse maps as they stream.
//
// Format notes.  A sparse file is stored as its data pieces laid end to end;
// its map lists each piece's offset in the real file and its length, in
// ascending order, and the file's real size is given apart.  The bytes
// between pieces are zeros (holes).  GNU tar ends the map of a file that
// ends in a hole with a piece of length 0 at the real size.  Four forms:
// - old GNU, type 'S': four entries of 12-byte octal offset and length at
//   386 of the header, a flag at 482 that extension blocks follow, the real
//   size at 483; each extension block holds 21 entries and its own flag at
//   504.  The size field counts the stored data only.
// - pax 0.0: records GNU.sparse.offset and GNU.sparse.numbytes in turn,
//   GNU.sparse.size the real size.
// - pax 0.1: one record GNU.sparse.map "off,len,off,len,...".
// - pax 1.0: GNU.sparse.major=1, GNU.sparse.minor=0, GNU.sparse.realsize and
//   GNU.sparse.name; the map opens the data: the count of pieces, then each
//   offset and length, every number in decimal and ended by a newline,
//   padded with zeros to a block; the size counts map and data.
// In the pax forms the entry's own name is a placeholder
// ("./GNUSparseFile.1234/name") and GNU.sparse.name carries the real one.
#include "sparse_map.h"

#include <cstring>

namespace {

// A number in a map has at most this many digits (2^63 has 19).
constexpr uint32_t kSparseDigitsMax = 19;
// Old GNU entry fields: offset and length, 12 bytes each.
constexpr uint32_t kOldGnuEntrySize = 24, kOldGnuFieldWidth = 12;
// The count of pieces at the start of a 1.0 map is not trusted for memory:
// the pieces are checked as they come.  It must still fit the data.
constexpr uint32_t kMapPieceRead = kTarBlockSize;

}  // namespace

void SparseBegin(SparseCheck* check, const TarPieceSink* sink) {
  check->Sink = sink;
  check->LastEnd = 0;
  check->Stored = 0;
  check->Bad = 0;
  check->Started = 1;
  if (sink && sink->Reset) sink->Reset(sink->Context);
}

void SparseAdd(SparseCheck* check, int64_t offset, int64_t length) {
  if (check->Bad) return;
  if (offset < 0 || length < 0 || offset < check->LastEnd || length > kTarInt64Max - offset ||
      length > kTarInt64Max - check->Stored) {
    check->Bad = 1;  // out of order, overlapping, or beyond any size
    return;
  }
  check->LastEnd = offset + length;
  check->Stored += length;
  if (check->Sink && check->Sink->Add && !check->Sink->Add(check->Sink->Context, offset, length)) check->Bad = 1;
}

bool SparseEnd(const SparseCheck* check, int64_t realSize, int64_t storedSize) {
  return !check->Bad && realSize >= 0 && check->LastEnd <= realSize && check->Stored <= storedSize;
}

void SparseNumbersBegin(SparseNumbers* n) {
  n->Value = 0;
  n->Digits = 0;
  n->HaveOffset = 0;
  n->Offset = 0;
  n->Bad = 0;
}

bool SparseNumbersFeed(SparseNumbers* n, uint8_t c, uint8_t sep, int64_t* number) {
  if (n->Bad) return false;
  if (c >= '0' && c <= '9') {
    if (++n->Digits > kSparseDigitsMax) n->Bad = 1;
    n->Value = n->Value * 10 + (c - '0');
    return false;
  }
  if (c != sep || n->Digits == 0 || n->Value > static_cast<uint64_t>(kTarInt64Max)) {
    n->Bad = 1;
    return false;
  }
  *number = static_cast<int64_t>(n->Value);
  n->Value = 0;
  n->Digits = 0;
  return true;
}

void SparsePairNumber(SparseNumbers* n, SparseCheck* check, int64_t number) {
  if (!n->HaveOffset) {
    n->Offset = number;
    n->HaveOffset = 1;
    return;
  }
  n->HaveOffset = 0;
  SparseAdd(check, n->Offset, number);
}

void SparseOldGnuEntries(SparseCheck* check, const uint8_t* at, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = at + i * kOldGnuEntrySize;
    if (e[0] == 0) return;
    int64_t offset = 0, length = 0;
    if (!ReadNumberField(e, kOldGnuFieldWidth, &offset) || !ReadNumberField(e + kOldGnuFieldWidth, kOldGnuFieldWidth, &length)) {
      check->Bad = 1;
      return;
    }
    SparseAdd(check, offset, length);
  }
}

bool SparseReadDataMap(const TarSource* source, SparseCheck* check, int64_t dataSize, int64_t* mapBytes) {
  SparseNumbers n;
  SparseNumbersBegin(&n);
  int64_t count = -1;  // pieces still to come; -1 until the count is read
  int64_t read = 0;
  uint8_t block[kMapPieceRead];
  while (count != 0) {
    if (read + kMapPieceRead > dataSize) return false;  // the map does not fit in the data
    if (source->Read(source->Context, block, kMapPieceRead) < kMapPieceRead) return false;
    read += kMapPieceRead;
    for (uint32_t i = 0; i < kMapPieceRead && count != 0; ++i) {
      int64_t number = 0;
      if (!SparseNumbersFeed(&n, block[i], '\n', &number)) {
        if (n.Bad) return false;
        continue;
      }
      if (count < 0) {
        count = number;
        continue;
      }
      SparsePairNumber(&n, check, number);
      if (check->Bad) return false;
      if (!n.HaveOffset) --count;
    }
    if (count != 0 && n.Bad) return false;
  }
  *mapBytes = read;
  return true;
}

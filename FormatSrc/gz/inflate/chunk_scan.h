// The first pass of the parallel decoder (parallel_inflate.h): a deflate
// decoder that starts at a block boundary somewhere inside a stream without
// knowing the 32 KiB of output before it, and the search for such a
// boundary.
//
// The scanner writes 16-bit values, not bytes: 0..255 is a byte, and
// kMarkerBase + i stands for byte i of the unknown 32 KiB that preceded the
// scan's start (in output order, i = 0 the oldest).  A back reference
// copies values, so a copy of an unknown byte stays a marker.  Once the 32
// KiB before the start are known, each marker of the scan's last 32 KiB is
// replaced by its byte.
//
// What the scanner decodes is never handed to anyone: it only finds where
// blocks end and what the window holds there.  It is as strict as the block
// decoder where a boundary is concerned (complete codes, block type 3 and
// symbols 286/287 refused), and everything it finds is checked again by the
// block decoder itself before it counts (parallel_inflate.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "../input/archive_reader.h"
#include "huffman.h"

constexpr uint32_t kMarkerBase = 256;
constexpr uint32_t kScanHistory = 32768;        // values a back reference may reach
constexpr uint32_t kScanRun = 262144;           // values written between two slides of the buffer
constexpr uint32_t kScanMatchRoom = 258 + 8;    // the longest match, and a copy's overrun
constexpr uint32_t kScanOutValues = kScanHistory + kScanRun + kScanMatchRoom;
constexpr uint32_t kScanInputBuffer = 65536;    // input bytes read at a time from a source

// The scanner's input: a source read kScanInputBuffer bytes at a time, or
// bytes in memory.  Past the end it reads zeros, counted in Filler.
struct ScanInput {
  InputSource Source;      // Read null: the input is Data[0 .. Fill)
  const uint8_t* Data;
  uint32_t Fill;
  uint32_t Pos;
  int64_t DataStart;       // the input offset of Data[0]
  int64_t End;             // the input's size (bytes)
  uint64_t Bits;           // pending input bits, the next at bit 0
  uint32_t Count;
  uint32_t Filler;         // zero bytes taken past the end
  uint8_t* Own;            // the buffer a source is read into
};

// The input at bit `bit` of a source (own: kScanInputBuffer bytes), or of
// bytes in memory (data[0..n) standing at input offset dataStart).  False
// when the source cannot be read there.
bool ScanInputAtSource(ScanInput& in, const InputSource& source, int64_t size, uint8_t* own, uint64_t bit);
void ScanInputAtMemory(ScanInput& in, const uint8_t* data, uint32_t n, int64_t dataStart, uint64_t bit);
// The input bit position of the next bit.
inline uint64_t ScanBitPosition(const ScanInput& in) {
  return 8 * static_cast<uint64_t>(in.DataStart + in.Pos + in.Filler) - in.Count;
}

struct Scanner {
  ScanInput In;
  uint16_t* Out;           // kScanOutValues values: kScanHistory behind Write at least
  uint32_t Write;
  uint64_t Total;          // values written since the scan's start
  uint8_t Final;           // BFINAL of the block read last
  const std::atomic<bool>* Cancel;  // checked between blocks and at each slide
  const FastTables* Fast;
  const CanonicalCode* Lit;
  const CanonicalCode* Dist;
  FastTables DynamicFast;
  CanonicalCode DynamicLit;
  CanonicalCode DynamicDist;
};

// Results of ScanBlock.
constexpr int kScanBlockEnd = 0;   // the block ended (Final: it was the last)
constexpr int kScanBad = 1;        // invalid data, or the input ended inside the block
constexpr int kScanLimit = 2;      // a trial's output limit was reached
constexpr int kScanCancelled = 3;

// A scan's start: the output buffer holds the markers of the 32 KiB before
// it.  The input is set up by the caller.
void ScannerStart(Scanner& s, uint16_t* out, const std::atomic<bool>* cancel);
// Decodes one block from the input's position.  limit: the most values it
// may write (a trial), 0 for none.
int ScanBlock(Scanner& s, uint64_t limit);
// The last kScanHistory values written (markers included).
inline const uint16_t* ScanTail(const Scanner& s) { return s.Out + s.Write - kScanHistory; }

// A place where a block may start: the bits lo .. hi (hi = lo for a
// dynamic block; a stored block's 3 header bits may start at any of the
// positions whose padding reaches the same byte, where its length follows),
// and the bit at which a scan starts decoding it.
struct BlockCandidate {
  uint64_t Lo;
  uint64_t Hi;
  uint64_t ScanFrom;
};

// Searches data[0 .. n) (input offset dataStart) for the first plausible
// block start at or after bit `from` (an input bit position) and before
// bit `until`: a dynamic block header with usable codes, or a stored block
// whose LEN and NLEN agree, followed by data that decodes (checked with a
// trial decode by `trial`, whose output buffer is kScanOutValues values).
bool FindBlockCandidate(const uint8_t* data, uint32_t n, int64_t dataStart, uint64_t from, uint64_t until,
                        Scanner& trial, BlockCandidate* out);

// The deflate decoder's state between runs (Inflater): its window, which
// is one flat run of windows behind 32 KiB of history, and the block in
// progress.
#pragma once

#include <cstdint>

#include "huffman.h"

constexpr uint32_t kWindowSize = 32768;  // deflate window, 2^15
constexpr uint32_t kWindowRun = 4;       // windows decoded between two slides of WindowBuf
// The fast loop's copies write whole 8-byte words and may run up to 40 bytes
// past a match that ends just before the window's end; the last window's
// spare room takes them.
constexpr uint32_t kWindowSpare = 64;
// The 32 KiB that a back reference reaches behind the current window, the
// windows of one run, the spare room.
constexpr uint32_t kWindowBufSize = kWindowSize + kWindowRun * kWindowSize + kWindowSpare;

// The decoder's state between runs.  The window lives in one flat run: the
// current window is WindowBuf + (WindowSlot + 1) * kWindowSize, and the
// kWindowSize bytes before it hold, at the same offsets, what a 32 KiB ring
// would hold there, so that a back reference is always the bytes `distance`
// behind the write position.
struct Inflater {
  uint64_t BitBuf;          // pending input bits, next bit is bit 0
  uint32_t BitCount;        // valid bits in BitBuf
  uint32_t WindowPos;       // bytes written into the current window since its last flush
  uint32_t WindowSlot;      // 0 .. kWindowRun - 1
  uint8_t MemberFailed;     // a block of the current member failed or was stopped
  uint8_t Final;            // BFINAL of the block read last
  // The block in progress (kBlockNone: the next run reads a block header).
  uint8_t Block;
  uint32_t StoredLeft;      // a stored block: bytes still to copy
  uint32_t CopyLeft;        // a compressed block: the rest of a match cut at the window's end
  uint32_t CopyDist;
  // A compressed block's codes: the canonical codes, the root widths of the
  // lookup tables the careful path decodes as, and the fast loop's tables.
  int32_t LitWidth;
  int32_t DistWidth;
  const FastTables* Fast;
  const CanonicalCode* LitCode;
  const CanonicalCode* DistCode;
  FastTables DynamicFast;   // a dynamic block's codes, pointed at by the three above
  CanonicalCode DynamicLit;
  CanonicalCode DynamicDist;
  uint8_t WindowBuf[kWindowBufSize];
};

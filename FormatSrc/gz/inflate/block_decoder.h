// Deflate block decoder: stored, fixed and dynamic blocks into the 32 KiB
// window.  Its caller owns an Inflater and the reader it decodes from, and
// runs it: each run returns when the window is full (its 32 KiB are the
// caller's to hand on before the next run), when a block ends, or when the
// data is found damaged or cut short.  The decoder never calls out: what
// the decoded bytes become, and whether to stop, is its caller's business.
#pragma once

#include <cstdint>

#include "../input/archive_reader.h"
#include "huffman.h"
#include "window.h"

// Results of InflateRun.
constexpr int kInflateBlockEnd = 0;   // a block that is not its member's last ended
constexpr int kInflateBadData = 1;    // invalid data
constexpr int kInflateBadInput = 2;   // block type 3, unusable code lengths
constexpr int kInflateNoMemory = 3;   // a table could not be allocated (already reported)
// The window is full: *out points at its kWindowSize bytes, valid until the
// next run.  The block goes on at the next run.
constexpr int kInflateWindowFull = 4;
// The archive ended inside the block: the next symbol needs bits past the
// end.  Everything before it is in the window; nothing decoded from past the
// end is.  Not reported: the caller names what it cut short.
constexpr int kInflateInputEnded = 5;
constexpr int kInflateFinalEnd = 6;   // the member's last block (BFINAL) ended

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
  // A compressed block's codes: the multi-level tables Lt, Dt (owned; null
  // when the block decodes from the canonical codes alone), the canonical
  // codes and the fast loop's tables (null: the careful path alone).
  HuffEntry* Lt;
  HuffEntry* Dt;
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

// The decoder's reset for a new stream: an empty window (no byte of an
// earlier archive reaches this one's output), no block in progress.
void InflateReset(Inflater& z);
// The start of a member: nothing in the bit buffer, nothing in the current
// window since its last flush, no failure yet.  (The history a back
// reference may reach stays.)
void InflateStartMember(Inflater& z);
// Decodes from the reader until the window fills, a block ends, or the data
// fails; see the results above.  Any failure sets MemberFailed, which the
// start of a member clears: a member that failed or stopped fails its CRC
// check.
int InflateRun(Inflater& z, ArchiveReader& in, const uint8_t** out);
// Abandons the block in progress after a kInflateWindowFull, as a stop: the
// member counts as failed.
void InflateStop(Inflater& z);
// Gives back the whole bytes held in the bit buffer and ends the member's
// output: *out points at the WindowPos bytes of the current window not yet
// handed on (valid until the next run), whose number is returned.
uint32_t InflateFinishMember(Inflater& z, ArchiveReader& in, const uint8_t** out);
// Releases the tables of a block in progress (a stream given up midway).
void InflateRelease(Inflater& z);

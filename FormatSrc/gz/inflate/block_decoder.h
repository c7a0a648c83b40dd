// Deflate block decoder: stored, fixed and dynamic blocks into the 32 KiB
// window.  Its caller owns an Inflater and the reader it decodes from, and
// runs it: each run returns when the window is full (its 32 KiB are the
// caller's to hand on before the next run), when a block ends, or when the
// data is found damaged or cut short.  The decoder never calls out: what
// the decoded bytes become, and whether to stop, is its caller's business.
#pragma once

#include <cstdint>

#include "../input/archive_reader.h"
#include "inflate_state.h"

// Results of InflateRun.
constexpr int kInflateBlockEnd = 0;   // a block that is not its member's last ended
constexpr int kInflateBadData = 1;    // invalid data
constexpr int kInflateBadInput = 2;   // block type 3, unusable code lengths
// The window is full: *out points at its kWindowSize bytes, valid until the
// next run.  The block goes on at the next run.
constexpr int kInflateWindowFull = 4;
// The archive ended inside the block: the next symbol needs bits past the
// end.  Everything before it is in the window; nothing decoded from past the
// end is.  Not reported: the caller names what it cut short.
constexpr int kInflateInputEnded = 5;
constexpr int kInflateFinalEnd = 6;   // the member's last block (BFINAL) ended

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

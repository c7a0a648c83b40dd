// Deflate block decoder: stored, fixed and dynamic blocks into the 32 KiB
// window, one member or one block at a time.
#pragma once

#include <cstdint>

// Results of InflateBlock and the block functions.
constexpr int kInflateOk = 0;
constexpr int kInflateBadData = 1;   // invalid data
constexpr int kInflateBadInput = 2;  // block type 3, unusable code lengths
constexpr int kInflateNoMemory = 3;  // a table could not be allocated (already reported)
// Stopped after a window flush, the data sound so far: the host asked for a
// break, or the sink keeps no more bytes.
constexpr int kInflateStopped = 4;
// The archive ended inside the block: the next symbol needs bits past the
// end.  Everything before it is in the window; nothing decoded from past the
// end is.  Not reported: the caller names what it cut short.
constexpr int kInflateInputEnded = 5;

// The decoder group's reset at the start of a member: nothing in the bit
// buffer, nothing in the current window since its last flush, no failure
// yet, the CRC register at kCrcInit.  (The history a back reference may reach
// stays; the first block after an archive is opened empties the window.)
void StartMember();
// Decodes every block of one member from the current archive position, then
// FinishMember.
void InflateMember();
// Decodes one block; *finalBlock receives the BFINAL bit before the data.
// Any result but kInflateOk sets gState.Inflate.MemberFailed, which the start of a
// member clears: a member that failed or stopped fails its CRC check.
int InflateBlock(int32_t* finalBlock);
// Gives back the whole bytes held in the bit buffer, flushes the window.
void FinishMember();

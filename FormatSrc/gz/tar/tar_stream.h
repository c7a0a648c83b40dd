// The tar stream: the decoded data of all gzip members as one forward-only
// byte stream, decoded on demand block by block.
#pragma once

#include <cstdint>

// Starts the stream of the archive just opened: resets the stream and the
// header reader, installs the stream buffer as the sink, steps over the first
// member's header and starts its decoding.
int32_t TarStart();
// The stream group's reset: releases the stream buffer and clears every
// field, as at load.
void ResetTarStream();
// Copies up to length bytes; fewer only when the stream has ended.
uint32_t TarRead(void* dst, uint32_t length);
// TarTotal when at target; kTarSkipBehind when target is behind, kTarSkipEnded
// when the stream ended first.
int64_t TarSkipTo(int64_t target);
// A listing has reached the end of the entries: decodes what is left and
// compares the last member's CRC as Extract does (ERR_CRC without names on a
// mismatch), once per stream.
void TarCheckListingEnd();
// Drains the rest (unless ChainEnded) and releases the stream buffer.
void TarFinish();

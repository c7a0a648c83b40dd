// The tar stream: the decoded data of all gzip members as one forward-only
// byte stream, decoded on demand block by block.
#pragma once

#include <cstdint>

int32_t TarStart();
// Copies up to length bytes; fewer only when the stream has ended.
uint32_t TarRead(void* dst, uint32_t length);
// TarTotal when at target; -1 when target is behind; -2 when the stream ended first.
int64_t TarSkipTo(int64_t target);
// A listing has reached the end of the entries: decodes what is left and
// compares the last member's CRC as Extract does (ERR_CRC without names on a
// mismatch), once per stream.
void TarCheckListingEnd();
// Drains the rest (unless ChainEnded) and releases the stream buffer.
void TarFinish();

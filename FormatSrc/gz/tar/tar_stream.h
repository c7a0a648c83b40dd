// The tar stream: the decoded data of all gzip members as one forward-only
// byte stream, decoded on demand block by block.
#pragma once

#include <cstdint>

// Starts the stream of the archive just opened: resets the stream and the
// header reader, steps over the first member's header and starts the member
// stream at its deflate data.
void TarStart();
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

// The stream ends before the data its headers promise (the archive's end
// inside the deflate data, a gzip member closed early, a size larger than
// the data): ERR_UNEXPECTED_END naming the entry cut short (null: none),
// once per stream; later calls say nothing, and nothing is said when the
// decoder was stopped or found damage (that ends the stream, not the data).
void TarReportEarlyEnd(const char* name);
// ERR_UNEXPECTED_END has been said for this stream.
bool TarEndReported();
// The stream has ended with every buffered byte handed out, because the
// archive's end was met inside the deflate data.
bool TarInputEndedHere();

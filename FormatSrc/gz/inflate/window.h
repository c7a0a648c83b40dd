// The deflate window's sizes: the decoder writes into one flat run of
// windows behind 32 KiB of history (see Inflater in block_decoder.h).
#pragma once

#include <cstdint>

constexpr uint32_t kWindowSize = 32768;  // deflate window, 2^15
constexpr uint32_t kWindowRun = 4;       // windows decoded between two slides of WindowBuf
// The fast loop's copies write whole 8-byte words and may run up to 40 bytes
// past a match that ends just before the window's end; the last window's
// spare room takes them.
constexpr uint32_t kWindowSpare = 64;
// The 32 KiB that a back reference reaches behind the current window, the
// windows of one run, the spare room.
constexpr uint32_t kWindowBufSize = kWindowSize + kWindowRun * kWindowSize + kWindowSpare;

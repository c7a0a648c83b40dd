// The output path: window -> 2048-byte OutBuf -> CRC, sink (output file or
// tar stream buffer) and the host's progress and data callbacks.
#pragma once

#include <cstdint>

// Moves the first n bytes of the window into OutBuf, flushing each full one.
void FlushWindow(uint32_t n);
// Hands OutBuf to the sink and empties it; nothing when it is empty.
void FlushOutput();

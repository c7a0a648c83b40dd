// The tar stream's zero-copy door, for the tar layer only.
//
// TarRead copies out of the stream buffer; the readers inside the tar layer
// that only step over bytes, or that pass them straight on to a file and the
// host, look at the buffered bytes in place instead.  The decoding decisions
// are exactly TarRead's: TarPeek fills as TarRead would for the same length,
// and TarPeek followed by TarConsume of what it returned has the effect of
// one TarRead of that length.
#pragma once

#include <cstdint>

// Makes up to length bytes available (decoding as TarRead does) and points
// *data at them; returns their number, fewer than length only when the stream
// has ended.  The bytes stay valid until the next call into the tar stream.
uint32_t TarPeek(uint32_t length, const uint8_t** data);
// Hands out n bytes that TarPeek made available.
void TarConsume(uint32_t n);

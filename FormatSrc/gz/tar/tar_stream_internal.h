// The tar stream's zero-copy door, for the tar layer only.
//
// TarRead copies out of the stream buffer; the readers inside the tar layer
// that only step over bytes, or that pass them straight on to a file and the
// host, look at the buffered bytes in place instead.  The decoding decisions
// are exactly TarRead's: TarPeek fills as TarRead would for the same length,
// and TarPeek followed by TarConsume of what it returned has the effect of
// one TarRead of that length.
#pragma once

#include <cstddef>
#include <cstdint>

struct TarStream;  // tar_stream.h

// Makes up to length bytes available (decoding as TarRead does) and points
// *data at them; returns their number, fewer than length only when the stream
// has ended.  The bytes stay valid until the next call into the tar stream.
uint32_t TarPeek(TarStream& t, uint32_t length, const uint8_t** data);
// Hands out n bytes that TarPeek made available.
void TarConsume(TarStream& t, uint32_t n);

// Appends n bytes at Fill.  False when the buffer cannot grow (the
// ceiling, or no memory): the bytes are dropped and the buffer keeps what
// it held.
bool AppendToTarBuf(TarStream& t, const uint8_t* data, uint32_t n);
// Grows the tar stream buffer; std::realloc.  The tar stream releases the
// buffer with std::free.  Tests replace it to make growth fail.
extern void* (*gTarBufRealloc)(void* block, size_t bytes);

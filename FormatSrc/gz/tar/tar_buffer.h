// The tar stream buffer: decoded pieces are appended at TarFill, the buffer
// growing as needed.
#pragma once

#include <cstddef>
#include <cstdint>

// Appends n bytes at TarFill.  When the buffer cannot grow, reports
// ERR_NO_MEMORY once, sets TarBufFailed, and drops the bytes of that piece
// and of every later one.  False: the bytes were dropped.
bool AppendToTarBuf(const uint8_t* data, uint32_t n);

// Grows the tar stream buffer; std::realloc.  The tar stream releases the
// buffer with std::free.  Tests replace it to make growth fail.
extern void* (*gTarBufRealloc)(void* block, size_t bytes);

// Internals of the deflate decoder that its own tests reach: the allocators
// behind the decoding tables, and the switch that runs the decoder on its
// careful path alone.
#pragma once

#include <cstddef>

// Allocate and release one decoding table (root or sub-table): by default
// TableAllocate and TableRelease, which carve the tables from a fixed arena
// and fall back to the module's heap when it is full.
// Under AddressSanitizer every table is a heap block of its own, so that a
// read or write past a table is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTablesOnHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kTablesOnHeap = true;
#else
constexpr bool kTablesOnHeap = false;
#endif
#else
constexpr bool kTablesOnHeap = false;
#endif
void* TableAllocate(size_t bytes);
void TableRelease(void* block);
extern void* (*gHuffmanAlloc)(size_t bytes);
extern void (*gHuffmanFree)(void* block);
// When set, every symbol is decoded and every stored byte fetched one input
// byte at a time, exactly when its bits are needed: the decoder the fast
// path must be indistinguishable from.  Off in the module.
extern bool gInflateCarefulOnly;

// Internals of the deflate decoder that its own tests reach: the allocators
// behind the decoding tables, and the switch that runs the decoder on its
// careful path alone.
#pragma once

#include <cstddef>

// Allocate and release one decoding table (root or sub-table): std::malloc
// and std::free.
extern void* (*gHuffmanAlloc)(size_t bytes);
extern void (*gHuffmanFree)(void* block);
// When set, every symbol is decoded and every stored byte fetched one input
// byte at a time, exactly when its bits are needed: the decoder the fast
// path must be indistinguishable from.  Off in the module.
extern bool gInflateCarefulOnly;

// The decoder's fast loop: literals and matches of a compressed block while
// plenty of input is buffered and the window's end is not near.
#pragma once

#include <cstdint>

#include "bit_input.h"
#include "huffman.h"

// The fast loop refills from the read-ahead buffer with one 8-byte load.
constexpr uint32_t kFastMinInput = 8;
// The most bits the bit buffer may hold when the fast loop starts (it keeps
// 62 input bits).
constexpr uint32_t kFastMaxEntryBits = 61;
// One pass writes up to three literals: it starts only this far before the
// window's end, so that they end before it.
constexpr uint32_t kFastWindowRoom = 3;

// Decodes literals and matches (see fast_loop.cpp for its entry assumptions)
// and returns at the start of a symbol, with the bit buffer as it was before
// that symbol, when the input or the window runs short or at a symbol the
// careful path must decode.  litCode, distCode: the codes the fast tables
// were filled from, for codes longer than the tables' bits.
void FastLoop(Decoder& d, const FastTables& fast, const CanonicalCode& litCode, const CanonicalCode& distCode);

// Internals of the parallel decoder that its tests reach: the sizes it
// works with, so that tests run it on small inputs.
#pragma once

#include <cstdint>

struct ParallelTuning {
  int64_t MinInput;      // the least input left for which it starts
  uint32_t ChunkInput;   // input bytes per chunk
  uint32_t SearchSpan;   // bytes at a chunk's start searched for a block start
  uint32_t TailMargin;   // bytes before the input's end where no boundary is looked for
  uint32_t ChunksMost;   // chunks one start covers
};
// Set by tests only; the module's values are those of core/limits.h.
extern ParallelTuning gParallelTuning;

struct ParallelInflate;
// The runs whose results the caller has taken so far (the first counts).
uint32_t ParallelRunsTaken(const ParallelInflate& p);

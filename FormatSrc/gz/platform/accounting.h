// Inside the platform layer only: what the backends share.  How they tell
// accounting.cpp that an archive handle or an output file was opened or
// closed (the module and the tests read the counts through
// plat::CurrentResources, platform.h), and the read size of test builds.
#pragma once

#include <cstdint>

namespace plat {

// Test builds (GZ_SMALL_READS): every read delivers 1 to 7 bytes, in a fixed
// pseudo-random sequence, so that callers cross every buffer edge in every
// run the same way.  Returns how many of n bytes this read may deliver.
uint32_t SmallReadCount(uint32_t n);

enum class CountedResource { ArchiveHandle, OutputFile };

// +1 after a successful open, -1 when it is closed (whether or not the close
// reported success: the handle is gone either way).
void CountResource(CountedResource what, int delta);

}  // namespace plat

// Inside the platform layer only: how the backends tell accounting.cpp that
// an archive handle or an output file was opened or closed.  The module and
// the tests read the counts through plat::CurrentResources (platform.h).
#pragma once

namespace plat {

enum class CountedResource { ArchiveHandle, OutputFile };

// +1 after a successful open, -1 when it is closed (whether or not the close
// reported success: the handle is gone either way).
void CountResource(CountedResource what, int delta);

}  // namespace plat

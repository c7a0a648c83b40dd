// Arbitrary bytes as a .tgz: list, test, extract, and nothing may appear
// outside the destination folder.  Built twice: once with the platform's
// reads delivering 1 to 7 bytes at a time, so every buffer edge is crossed.
// Run with threads (GZ_FMT_THREADS above 1), every extraction and test also
// decodes on a thread of its own ahead of the extraction's, however small
// the input.
#include "fuzz_host.h"
#include "gzip/member_ahead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gAheadMinInput = 0;
  const FuzzWorkspace& w = Workspace("input.tgz");
  WriteArchive(w, data, size);
  RunAllExports(w, data, size);
  CheckAndClean(w);
  return 0;
}

// Arbitrary bytes as a .tgz: list, test, extract, and nothing may appear
// outside the destination folder.  Built twice: once with the platform's
// reads delivering 1 to 7 bytes at a time, so every buffer edge is crossed.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzWorkspace& w = Workspace("input.tgz");
  WriteArchive(w, data, size);
  RunAllExports(w, data, size);
  CheckAndClean(w);
  return 0;
}

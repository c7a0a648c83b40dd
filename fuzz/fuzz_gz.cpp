// Arbitrary bytes as a plain .gz: list, test, extract.
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzWorkspace& w = Workspace("input.gz");
  WriteArchive(w, data, size);
  RunAllExports(w, data, size);
  CheckAndClean(w);
  return 0;
}

// Arbitrary bytes as the content of a tar archive: the bytes are gzipped
// (zlib, one member) and handed over as a .tgz, so the fuzzer works on tar
// headers rather than on the deflate layer.
#include <zlib.h>

#include <vector>

#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzWorkspace& w = Workspace("input.tgz");
  std::vector<uint8_t> gz(compressBound(size) + 64);
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = gz.data();
  zs.avail_out = static_cast<uInt>(gz.size());
  deflate(&zs, Z_FINISH);
  gz.resize(zs.total_out);
  deflateEnd(&zs);
  WriteArchive(w, gz.data(), gz.size());
  RunAllExports(w, gz.data(), gz.size());
  CheckAndClean(w);
  return 0;
}

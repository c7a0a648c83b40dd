// The decoder alone on raw deflate input, against zlib.  Where zlib decodes
// the stream to its end: when our decoder also ends the stream cleanly, the
// outputs and the position after the data are equal; when it refuses the
// stream (it is stricter about incomplete and empty distance codes), what it
// produced before refusing is a prefix of zlib's output.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "input/archive_reader.h"
#include "inflate/block_decoder.h"
#include "inflate/output_sink.h"
#include "interface/host_calls.h"
#include "interface/module_state.h"

namespace {

std::string gOut;
void Capture(const void* data, int64_t len) { gOut.append(static_cast<const char*>(data), static_cast<size_t>(len)); }

bool ZlibInflate(const uint8_t* data, size_t size, std::string* out, size_t* consumed) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  std::vector<uint8_t> buf(65536);
  int rc = Z_OK;
  // A few KB of input may expand to a lot: stop comparing past 64 MiB.
  while (rc == Z_OK && out->size() < (64u << 20)) {
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out->append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  *consumed = zs.total_in;
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzWorkspace& w = Workspace("input.deflate");
  WriteArchive(w, data, size);

  std::string expected;
  size_t consumed = 0;
  const bool zlibOk = ZlibInflate(data, size, &expected, &consumed);
  if (expected.size() >= (64u << 20)) return 0;

  std::memset(&gState.Host, 0, sizeof gState.Host);
  gState.Host.ProcessData = Capture;
  gState.TarMode = 0;
  InstallFileSink(nullptr);
  gState.EofReported = 0;
  gOut.clear();
  if (!OpenArchiveFile(w.Archive.c_str())) std::abort();
  gState.OutPtr = gState.OutBuf;
  gState.OutFill = 0;
  gState.WindowPos = 0;
  gState.BitBuf = 0;
  gState.BitCount = 0;
  int32_t final = 0;
  int result;
  do {
    result = InflateBlock(&final);
  } while (result == kInflateOk && !final);
  FinishMember();
  FlushOutput();
  const int64_t position = ArchivePosition();
  CloseArchive();

  if (!zlibOk) return 0;
  if (result == kInflateOk && final) {
    if (gOut != expected) {
      std::fprintf(stderr, "output differs from zlib: %zu vs %zu bytes\n", gOut.size(), expected.size());
      std::abort();
    }
    if (!gState.EofReported && position != static_cast<int64_t>(consumed)) {
      std::fprintf(stderr, "position %lld after the data, zlib consumed %zu\n", static_cast<long long>(position), consumed);
      std::abort();
    }
  } else if (expected.compare(0, gOut.size(), gOut) != 0 || gOut.size() > expected.size()) {
    std::fprintf(stderr, "refused stream's output is not a prefix of zlib's\n");
    std::abort();
  }
  return 0;
}

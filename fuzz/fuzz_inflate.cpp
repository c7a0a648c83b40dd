// The decoder alone on raw deflate input, against zlib and against its own
// careful path.  The fast and the careful path give the same bytes, the same
// progress positions, result and end position on every input.  Where zlib
// decodes the stream to its end: when our decoder also ends the stream
// cleanly, the outputs and the position after the data are equal; when it
// refuses the stream (it is stricter about incomplete and empty distance
// codes), what it produced before refusing is a prefix of zlib's output.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "inflate/block_decoder.h"
#include "inflate/inflate_internal.h"
#include "input/archive_file.h"
#include "input/archive_reader.h"

namespace {

// The decoder's own records: no host, no module state.
ArchiveFile gFile;
ArchiveReader gReader;
Inflater gInflater;

struct Run {
  std::string Out;
  std::vector<int64_t> Progress;  // the archive position at each full window and at the end
  int Result;
  int32_t Final;
  int64_t Position;
  uint8_t InputEnded;
};

// One decoding of the archive file's blocks to the member's end, as the
// member stream drives the decoder.
Run Decode(const std::string& archive, bool careful) {
  Run run{};
  gInflateCarefulOnly = careful;
  if (!OpenArchiveFile(gFile, gReader, archive.c_str())) std::abort();
  InflateReset(gInflater);
  for (;;) {
    const uint8_t* window = nullptr;
    const int r = InflateRun(gInflater, gReader, &window);
    if (r == kInflateWindowFull) {
      run.Out.append(reinterpret_cast<const char*>(window), kWindowSize);
      run.Progress.push_back(ArchivePosition(gReader));
      continue;
    }
    if (r == kInflateBlockEnd) continue;
    run.Result = r;
    break;
  }
  run.Final = gInflater.Final;
  const uint8_t* rest = nullptr;
  const uint32_t n = InflateFinishMember(gInflater, gReader, &rest);
  run.Out.append(reinterpret_cast<const char*>(rest), n);
  run.Progress.push_back(ArchivePosition(gReader));
  run.Position = ArchivePosition(gReader);
  run.InputEnded = gReader.InputEnded;
  InflateRelease(gInflater);
  CloseArchive(gFile, gReader);
  gInflateCarefulOnly = false;
  return run;
}

// zlib's inflate of the whole input; true at the end of the stream.
// *cut: zlib found nothing wrong and wanted more input.
bool ZlibInflate(const uint8_t* data, size_t size, std::string* out, size_t* consumed, bool* cut) {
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
  *cut = rc == Z_BUF_ERROR && zs.avail_in == 0 && out->size() < (64u << 20);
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
  bool zlibCut = false;
  const bool zlibOk = ZlibInflate(data, size, &expected, &consumed, &zlibCut);
  if (expected.size() >= (64u << 20)) return 0;

  const Run fast = Decode(w.Archive, false);
  const Run careful = Decode(w.Archive, true);
  if (fast.Out != careful.Out || fast.Progress != careful.Progress || fast.Result != careful.Result ||
      fast.Final != careful.Final || fast.Position != careful.Position || fast.InputEnded != careful.InputEnded) {
    std::fprintf(stderr, "fast and careful paths differ: %zu/%zu bytes, result %d/%d, position %lld/%lld\n",
                 fast.Out.size(), careful.Out.size(), fast.Result, careful.Result,
                 static_cast<long long>(fast.Position), static_cast<long long>(careful.Position));
    std::abort();
  }
  const std::string& out = fast.Out;
  const int result = fast.Result;
  const int64_t position = fast.Position;

  // Cut short for both: the output is exactly what zlib gave out, every
  // byte the input determines and nothing decoded from past its end.
  if (zlibCut && result == kInflateInputEnded && out != expected) {
    std::fprintf(stderr, "cut stream: %zu bytes out, zlib gave %zu\n", out.size(), expected.size());
    std::abort();
  }
  if (!zlibOk) return 0;
  if (result == kInflateFinalEnd) {
    if (out != expected) {
      std::fprintf(stderr, "output differs from zlib: %zu vs %zu bytes\n", out.size(), expected.size());
      std::abort();
    }
    if (!fast.InputEnded && position != static_cast<int64_t>(consumed)) {
      std::fprintf(stderr, "position %lld after the data, zlib consumed %zu\n", static_cast<long long>(position), consumed);
      std::abort();
    }
  } else if (expected.compare(0, out.size(), out) != 0 || out.size() > expected.size()) {
    std::fprintf(stderr, "refused stream's output is not a prefix of zlib's\n");
    std::abort();
  }
  return 0;
}

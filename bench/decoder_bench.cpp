// The decoder core in-process: gz.fmt's Extract in test mode with a minimal
// host (CRC from fmthost's own service), next to zlib's streaming inflate (64 KiB output
// buffer, crc32) and libdeflate's whole-buffer gzip decompressor, on the same
// files.  Reports uncompressed bytes per second.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gz_fmt/abi.h>
#include "host_system.h"

extern "C" {
// Registers three timings for each of three gzip files: the module driven through its exports,
// zlib's streaming inflate with a running CRC, and libdeflate's one-call decompressor. Each timing
// loads the compressed file into memory before its timed loop and turns iterations into a byte
// rate with the length stored at the end of the file, so the three rates share one measure. The
// module works through a callback table in which the CRC is the only real work, and its error
// callback counts into a global that is read after the loop. The corpus folder is a global too and
// must be set before the benchmarks run.
uint8_t Prepare(const HostCallbacks* table, FormatInfo* info);
int32_t Open(const char* arcName, void* reserved, const uint8_t* data, int32_t dataSize);
int32_t Extract(ExtractRequest* request);
int32_t Close(ArcTypeInfo* info);
}

namespace {

std::string gCorpus = "bench/corpus";
int gErrors = 0;

uint8_t Yes(ExtractRequest*, ItemInfo*, void*) { return 1; }
uint8_t No() { return 0; }
void Report(int32_t, const char*, const char*) { ++gErrors; }
// The register is the complement of the value Crc32 works with: a start of 0xFFFFFFFF goes in as
// 0, and the result is inverted again so that the next piece can continue from it.
uint32_t Crc(uint32_t reg, const void* data, uint32_t len) { return ~hostsys::Crc32(~reg, data, len); }
uint8_t Dest(char*, void*, uint32_t, uint32_t) { return 1; }
const char* Point(const char* p) {
  const char* r = std::strrchr(p, '/');
  return r ? r + 1 : p;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Reads the last four bytes of the gzip trailer, the uncompressed length modulo 2^32. They are
// stored little-endian and copied in native order, and gz must hold at least four bytes.
uint64_t UncompressedSize(const std::string& gz) {
  uint32_t isize;
  std::memcpy(&isize, gz.data() + gz.size() - 4, 4);
  return isize;  // one member, under 4 GiB
}

void BM_GzFmt(benchmark::State& state, std::string file) {
  const std::string path = gCorpus + "/" + file;
  const std::string data = ReadAll(path);
  if (data.empty()) return state.SkipWithError("corpus file missing: run bench/run.sh");
  HostCallbacks t{};
  t.IsSelected = Yes;
  t.UserBreak = No;
  t.ReportError = Report;
  t.UpdateCrc = Crc;
  t.PointToName = Point;
  t.PrepareDestName = Dest;
  FormatInfo info{};
  info.StructSize = sizeof info;
  Prepare(&t, &info);
  static ExtractRequest req;
  std::snprintf(req.ArcName, sizeof req.ArcName, "%s", path.c_str());
  req.TestMode = 1;
  for (auto _ : state) {
    ArcTypeInfo type;
    // Open sees the path and just the first 16 bytes, and is closed again without listing; Extract
    // then finds the archive through the name in the request.
    Open(path.c_str(), nullptr, reinterpret_cast<const uint8_t*>(data.data()), 16);
    Close(&type);
    Extract(&req);
  }
  if (gErrors) state.SkipWithError("the module reported errors");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UncompressedSize(data)));
}

void BM_Zlib(benchmark::State& state, std::string file) {
  const std::string data = ReadAll(gCorpus + "/" + file);
  if (data.empty()) return state.SkipWithError("corpus file missing");
  std::vector<uint8_t> out(65536);
  for (auto _ : state) {
    z_stream zs{};
    // 15 window bits give the full 32 KiB window, and adding 16 makes zlib expect a gzip header
    // and trailer.
    inflateInit2(&zs, 15 + 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    uLong crc = crc32(0, nullptr, 0);
    int rc;
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      // The CRC runs before rc is tested, so the bytes delivered together with Z_STREAM_END are
      // counted too.
      crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - zs.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&zs);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UncompressedSize(data)));
}

void BM_Libdeflate(benchmark::State& state, std::string file) {
  const std::string data = ReadAll(gCorpus + "/" + file);
  if (data.empty()) return state.SkipWithError("corpus file missing");
  // The whole output must fit in one call, so the buffer takes its size from the trailer; buffer
  // and decompressor are reused by every iteration and stay out of the timing.
  std::vector<uint8_t> out(UncompressedSize(data));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t n = 0;
    libdeflate_gzip_decompress(d, data.data(), data.size(), out.data(), out.size(), &n);
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UncompressedSize(data)));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--corpus=", 9) == 0) gCorpus = argv[i] + 9;
  for (const char* f : {"text-6.gz", "mixed-6.gz", "binaries-6.gz"}) {
    // The lambdas run later, inside RunSpecifiedBenchmarks, so each captures its own copy of the
    // name.
    const std::string file = f;
    benchmark::RegisterBenchmark(("gzfmt/" + file).c_str(), [file](benchmark::State& s) { BM_GzFmt(s, file); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("zlib/" + file).c_str(), [file](benchmark::State& s) { BM_Zlib(s, file); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libdeflate/" + file).c_str(), [file](benchmark::State& s) { BM_Libdeflate(s, file); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

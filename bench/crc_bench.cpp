// CRC-32 services that fmthost.exe can use for the module's UpdateCrc
// callback, side by side: ntdll's RtlComputeCrc32 and zlib's crc32 (linked
// statically into fmthost.exe already).  The module hands its data over in
// pieces of its 2048-byte output buffer; larger pieces show what each
// service does with room to run.  Windows only (mingw-w64; run under wine64
// or on Windows).
//
// Usage: crc_bench [MiB [runs]]     defaults: 256 MiB per run, 7 runs
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using RtlComputeCrc32Fn = DWORD(WINAPI*)(DWORD initial, const BYTE* data, INT length);

double Seconds() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  auto rtl = reinterpret_cast<RtlComputeCrc32Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlComputeCrc32")));
  if (!rtl) {
    std::fprintf(stderr, "ntdll.dll has no RtlComputeCrc32\n");
    return 1;
  }
  // 16 MiB of pseudo-random bytes, passed over again and again.
  std::vector<unsigned char> data(16u << 20);
  uint32_t x = 12345;
  for (unsigned char& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  const size_t total = mib << 20;
  const size_t pieces[] = {2048, 65536};

  std::printf("| service | piece bytes | median MB/s | min MB/s | max MB/s | runs |\n|---|---:|---:|---:|---:|---:|\n");
  for (size_t piece : pieces) {
    uint32_t check[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
      std::vector<double> rates;
      for (int run = 0; run < runs; ++run) {
        uint32_t crc = 0;
        const double start = Seconds();
        for (size_t done = 0; done < total; done += piece) {
          const unsigned char* p = data.data() + done % data.size();
          crc = which == 0 ? rtl(crc, p, static_cast<INT>(piece))
                           : static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(piece)));
        }
        const double elapsed = Seconds() - start;
        rates.push_back(static_cast<double>(total) / 1e6 / elapsed);
        check[which] = crc;
      }
      std::sort(rates.begin(), rates.end());
      std::printf("| %s | %zu | %.0f | %.0f | %.0f | %d |\n", which == 0 ? "RtlComputeCrc32 (ntdll)" : "crc32 (zlib " ZLIB_VERSION ")",
                  piece, rates[rates.size() / 2], rates.front(), rates.back(), runs);
    }
    if (check[0] != check[1]) {
      std::fprintf(stderr, "the two services disagree: %08x and %08x\n", check[0], check[1]);
      return 1;
    }
  }
  return 0;
}

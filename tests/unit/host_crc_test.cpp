// fmthost's CRC-32 service (host_system), whichever library backs it, against
// zlib's crc32: pieces of every size the module hands over and odd ones, at
// odd addresses, continued from one register to the next as UpdateCrc is.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "host_system.h"

namespace {

std::vector<uint8_t> PseudoRandomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

uint32_t ZlibCrc(uint32_t crc, const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n))); }

TEST(HostCrc, EveryLengthAndOffsetMatchesZlib) {
  const std::vector<uint8_t> data = PseudoRandomBytes(70000);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n = 0; n <= 300; ++n) {
      ASSERT_EQ(hostsys::Crc32(0, data.data() + offset, static_cast<uint32_t>(n)), ZlibCrc(0, data.data() + offset, n))
          << "offset " << offset << ", " << n << " bytes";
    }
  }
  for (size_t n : {1023u, 1024u, 2047u, 2048u, 2049u, 4096u, 32768u, 65536u, 69999u}) {
    EXPECT_EQ(hostsys::Crc32(0x12345678u, data.data() + 1, static_cast<uint32_t>(n)), ZlibCrc(0x12345678u, data.data() + 1, n))
        << n << " bytes from a running register";
  }
}

TEST(HostCrc, PiecesContinueOneRegister) {
  const std::vector<uint8_t> data = PseudoRandomBytes(200000);
  for (size_t piece : {1u, 7u, 2048u, 5000u}) {
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      crc = hostsys::Crc32(crc, data.data() + at, static_cast<uint32_t>(n));
    }
    EXPECT_EQ(crc, ZlibCrc(0, data.data(), data.size())) << "pieces of " << piece;
  }
  // A piece of no bytes leaves the register as it is.
  EXPECT_EQ(hostsys::Crc32(0xCBF43926u, data.data(), 0), 0xCBF43926u);
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(hostsys::Crc32(0, check, sizeof check), 0xCBF43926u);  // the standard check value
}

}  // namespace

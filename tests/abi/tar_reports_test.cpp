// Reports of a tar.gz stream that goes on after a trouble.  A middle
// member whose stored CRC-32 differs, and malformed extended records in
// front of an entry, are reported where they are met and the stream goes
// on: they must not silence what comes after them (an early end, damaged
// deflate data), in a listing, a test or an extraction.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "module_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Codes = std::vector<int32_t>;

class TarReportsTest : public ModuleTest {};

TEST_F(TarReportsTest, TroublesTheStreamGoesOnAfterLeaveLaterOnesReported) {
  const std::string big = TarFile("big", TextBytes(10000, 3));
  const std::string a = TarFile("a", "alpha");
  // The second member holds big's header and the first 3000 bytes of its data.
  const std::string badCrcThenCut = GzipMember(a, {.Crc = Crc32(a) ^ 1}) + GzipMember(big.substr(0, 3512));
  // The second member's deflate data is a block of the reserved type 3.
  const std::string badCrcThenDamage =
      GzipMember(a, {.Crc = Crc32(a) ^ 1}) + GzipMember(big, {.Deflate = std::string("\x07", 1)});
  const std::string badRecordsThenCut = Gzip((PaxHeader("0 path=x\n") + big).substr(0, 1024 + 3512));
  struct Case {
    const char* What;
    std::string Bytes;
    Codes List, Test, Extract;
  };
  const Case cases[] = {
      {"a failed CRC, then an early end", badCrcThenCut, {ERR_CRC, ERR_UNEXPECTED_END},
       {ERR_CRC, ERR_UNEXPECTED_END}, {ERR_CRC, ERR_UNEXPECTED_END}},
      // An extraction hears of damage through the last member's check.
      {"a failed CRC, then damaged data", badCrcThenDamage, {ERR_CRC, ERR_BAD_DATA}, {ERR_CRC, ERR_CRC},
       {ERR_CRC, ERR_CRC}},
      {"malformed records, then an early end", badRecordsThenCut, {ERR_BAD_HEADER, ERR_UNEXPECTED_END},
       {ERR_BAD_HEADER, ERR_UNEXPECTED_END}, {ERR_BAD_HEADER, ERR_UNEXPECTED_END}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string arc = Temp.Write("t.tgz", c.Bytes);
    Host.ClearRecord();
    ListAll(arc);
    EXPECT_EQ(Host.ErrorCodes(), c.List) << Host.Dump();
    ASSERT_EQ(Extract(arc, /*testMode=*/true), 1);
    EXPECT_EQ(Host.ErrorCodes(), c.Test) << Host.Dump();
    ASSERT_EQ(Extract(arc), 1);
    EXPECT_EQ(Host.ErrorCodes(), c.Extract) << Host.Dump();
  }
}

}  // namespace

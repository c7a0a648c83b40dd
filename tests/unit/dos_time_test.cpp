// fmthost's DOS dates and times in UTC: the calendar comes from the system,
// the DOS range and its two-second steps from fmthost (host/dos_time.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "dos_time.h"

namespace {

TEST(DosTime, UtcTimesPackedAndClampedToTheDosRange) {
  struct Case {
    const char* Label;
    int64_t UnixSeconds;
    const char* Shown;  // the packed value as FormatDosDateTime shows it
  };
  const Case cases[] = {
      {.Label = "first DOS second", .UnixSeconds = 315532800, .Shown = "1980-01-01 00:00:00"},
      {.Label = "odd second rounds down", .UnixSeconds = 1700000001, .Shown = "2023-11-14 22:13:20"},
      {.Label = "leap day", .UnixSeconds = 951782400, .Shown = "2000-02-29 00:00:00"},
      {.Label = "last DOS second", .UnixSeconds = 4354819198, .Shown = "2107-12-31 23:59:58"},
      {.Label = "one after it rounds down", .UnixSeconds = 4354819199, .Shown = "2107-12-31 23:59:58"},
      {.Label = "2108 clamps to the end", .UnixSeconds = 4354819200, .Shown = "2107-12-31 23:59:58"},
      {.Label = "1970 clamps to the start", .UnixSeconds = 0, .Shown = "1980-01-01 00:00:00"},
      {.Label = "before 1970", .UnixSeconds = -1, .Shown = "1980-01-01 00:00:00"},
      {.Label = "beyond any calendar", .UnixSeconds = std::numeric_limits<int64_t>::max(), .Shown = "2107-12-31 23:59:58"},
      {.Label = "before any calendar", .UnixSeconds = std::numeric_limits<int64_t>::min(), .Shown = "1980-01-01 00:00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatDosDateTime(OnUnixToDosTime(c.UnixSeconds, 0)), c.Shown) << c.Label;
}

}  // namespace

// DOS dates and times.  The calendar is the system's (host_system.h): fmthost
// does no date arithmetic of its own.
#include "dos_time.h"

#include <cstdio>

#include "host_system.h"

uint32_t OnUnixToDosTime(int64_t unixSeconds, uint8_t local) {
  // DOS dates run from 1980-01-01 00:00:00 to 2107-12-31 23:59:58, in two-second steps.
  constexpr uint32_t kDosMin = (0u << 25) | (1u << 21) | (1u << 16);
  constexpr uint32_t kDosMax = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  hostsys::CivilTime t{};
  const bool known = local ? hostsys::LocalTimeOf(unixSeconds, &t) : hostsys::UtcTimeOf(unixSeconds, &t);
  // With no calendar fields to go by, the sign picks the end of the range: a negative time lies
  // before 1970, so it becomes the minimum.
  if (!known) return unixSeconds < 0 ? kDosMin : kDosMax;
  // Both year checks must precede the packing: a negative year offset would wrap when cast, and
  // one above 127 would overflow its seven bits.
  if (t.Year < 1980) return kDosMin;
  if (t.Year > 2107) return kDosMax;
  // Second 60 would pack as 30, which FormatDosDateTime prints as 60.
  const int second = t.Second > 59 ? 59 : t.Second;  // a leap second
  // For example, 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 22639.
  const uint32_t date = (static_cast<uint32_t>(t.Year - 1980) << 9) | (static_cast<uint32_t>(t.Month) << 5) |
                        static_cast<uint32_t>(t.Day);
  const uint32_t time = (static_cast<uint32_t>(t.Hour) << 11) | (static_cast<uint32_t>(t.Minute) << 5) |
                        static_cast<uint32_t>(second / 2);
  return (date << 16) | time;
}

bool FormatLocalTime(int64_t unixSeconds, std::string* text) {
  hostsys::CivilTime t;
  // The text is left untouched on failure.
  if (!hostsys::LocalTimeOf(unixSeconds, &t)) return false;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  *text = buf;
  return true;
}

std::string FormatDosDateTime(int64_t dos) {
  // Only the low 32 bits count, and fields are not validated: 0 prints as "1980-00-00 00:00:00".
  const uint32_t v = static_cast<uint32_t>(dos);
  const unsigned date = v >> 16, time = v & 0xFFFF;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return buf;
}

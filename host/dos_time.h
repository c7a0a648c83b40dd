// DOS dates and times, the form the module's overwrite question carries:
// date × 65536 + time, packed as
//   date: bits 15-9 year since 1980, 8-5 month, 4-0 day;
//   time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2.
#pragma once

#include <cstdint>
#include <string>

// The UnixToDosTime callback: a Unix time as a DOS date and time, in local
// time (the process's time zone) when local is set and in UTC otherwise;
// seconds are rounded down to even and the result clamped to the DOS range.
uint32_t OnUnixToDosTime(int64_t unixSeconds, uint8_t local);

// A DOS date and time as "YYYY-MM-DD hh:mm:ss".
std::string FormatDosDateTime(int64_t dos);
// A Unix time in local time as "YYYY-MM-DD hh:mm:ss" (the listing's and the
// overwrite question's form); false when the system cannot express it.
bool FormatLocalTime(int64_t unixSeconds, std::string* text);

// What the system-free part of fmthost's door to the system
// (host_system.cpp) and each system's backend share; no other file
// includes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostsys {

struct CivilTime;

namespace backend {

// What RemoveAtExit keeps: fixed buffers, so that a signal handler can
// remove them without allocating.
constexpr size_t kTemporaryPathMax = 4096;
extern char gTemporaryFile[kTemporaryPathMax];
extern char gTemporaryFolder[kTemporaryPathMax];

// Removes the kept file and folder, with only the calls a signal handler
// may make, and forgets them.
void RemoveTemporaryFiles();
// Makes sure that a signal ending the process (a closed pipe) takes the
// temporaries with it.
void GuardTemporaries();

// The calendar time of a Unix time, in local time or in UTC; false when the
// system cannot express it.
bool CivilTimeOf(int64_t unixSeconds, bool local, CivilTime* out);

}  // namespace backend

}  // namespace hostsys

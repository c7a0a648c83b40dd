// The part of fmthost's door to the system that is the same on every
// system, over each system's backend (host_system_posix.cpp,
// host_system_win32.cpp; CMake builds the one of the target system).
#include "host_system.h"

#include <cstring>

#include "host_system_backend.h"

namespace hostsys {

namespace backend {

char gTemporaryFile[kTemporaryPathMax];
char gTemporaryFolder[kTemporaryPathMax];

}  // namespace backend

namespace {

void KeepPath(char (&buf)[backend::kTemporaryPathMax], const std::string& path) {
  const size_t n = path.size() < backend::kTemporaryPathMax ? path.size() : 0;  // a longer one is not kept
  std::memcpy(buf, path.data(), n);
  buf[n] = 0;
}

}  // namespace

void RemoveAtExit(const std::string& file, const std::string& folder) {
  KeepPath(backend::gTemporaryFolder, folder);
  KeepPath(backend::gTemporaryFile, file);
  backend::GuardTemporaries();
}

void RemoveTemporaries() { backend::RemoveTemporaryFiles(); }

bool LocalTimeOf(int64_t unixSeconds, CivilTime* out) { return backend::CivilTimeOf(unixSeconds, true, out); }
bool UtcTimeOf(int64_t unixSeconds, CivilTime* out) { return backend::CivilTimeOf(unixSeconds, false, out); }

bool IsPathSeparator(char c) { return c == '/' || (WindowsNames() && c == '\\'); }

size_t PathLeafStart(const std::string& path) {
  const bool windows = WindowsNames();
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathSeparator(path[i - 1]) || (windows && path[i - 1] == ':')) return i;
  return 0;
}

bool MakeDirectories(const std::string& path, int* reason) {
  *reason = 0;
  if (path.empty()) return false;
  if (InspectPath(path) == PathKind::kDirectory) return true;
  // Create each missing folder from the top down.
  const bool windows = WindowsNames();
  for (size_t i = 1; i <= path.size(); ++i) {
    const bool atEnd = i == path.size();
    const char c = atEnd ? 0 : path[i];
    if (!IsPathSeparator(c) && !atEnd) continue;
    const std::string part = path.substr(0, i);
    if (windows && part.size() == 2 && part[1] == ':') continue;  // a drive
    if (InspectPath(part) == PathKind::kMissing && !MakeOneDirectory(part)) *reason = LastSystemError();
  }
  // A link to a directory is accepted here: the folder was named by the user.
  if (FullPath(path).size() > 0 && (InspectPath(path) == PathKind::kDirectory || InspectPath(path) == PathKind::kLink))
    return true;
  if (*reason == 0) *reason = LastSystemError();  // why the folder named is none after all
  return false;
}

}  // namespace hostsys

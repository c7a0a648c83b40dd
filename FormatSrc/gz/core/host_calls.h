// Calls into the host's callback table.  Every call the module makes to the
// host goes through one of these, so the argument conventions live in one
// place.  An entry the host left null is treated as a host that does nothing
// and answers "no".
#pragma once

#include <cstdint>

#include "module_state.h"

// The host group's reset: copies the host's 528 bytes into gState.Host.Raw
// (zeroes them when table is null: a host that does nothing) and reads the
// entries out of them.
void InstallHostTable(const HostCallbacks* table);

inline bool HostIsSelected(ExtractRequest* request, ItemInfo* item) {
  return gState.Host.IsSelected && gState.Host.IsSelected(request, item, nullptr) != 0;
}
inline void HostCreatePath(const char* name) {
  if (gState.Host.CreatePath) gState.Host.CreatePath(name);
}

// Returns the host's 32-bit answer; kOverwriteCancel and kOverwriteNo mean "do not write".
inline int32_t HostAskOverwrite(char* name, int64_t size, uint32_t dosDateTime) {
  if (!gState.Host.AskOverwrite) return kOverwriteYes;
  return gState.Host.AskOverwrite(name, nullptr, kNameSize, size, static_cast<int64_t>(dosDateTime), 0);
}
// A "stop" is remembered in gState.Host.BreakSeen, which Extract clears.
inline bool HostUserBreak() {
  if (!gState.Host.UserBreak || gState.Host.UserBreak() == 0) return false;
  gState.Host.BreakSeen = 1;
  return true;
}
inline void HostCancelAll() {
  if (gState.Host.CancelAll) gState.Host.CancelAll();
}
inline void HostReportError(int32_t code, const char* name, const char* name2) {
  if (gState.Host.ReportError) gState.Host.ReportError(code, name, name2);
}
inline void HostShowItem(bool testing, const char* name) {
  if (gState.Host.ShowItem) gState.Host.ShowItem(testing ? 1 : 0, name, nullptr);
}
inline void HostShowProgress(int32_t which, int64_t position, int64_t size) {
  if (gState.Host.ShowProgress) gState.Host.ShowProgress(which, position, size);
}
inline void HostProcessData(const void* data, int64_t length) {
  if (gState.Host.ProcessData) gState.Host.ProcessData(data, length);
}
inline uint32_t HostUpdateCrc(uint32_t reg, const void* data, uint32_t length) {
  return gState.Host.UpdateCrc ? gState.Host.UpdateCrc(reg, data, length) : reg;
}
// Start of the last component of path; the path itself when the host has no answer.
inline const char* HostPointToName(const char* path) {
  const char* p = gState.Host.PointToName ? gState.Host.PointToName(path) : nullptr;
  return p ? p : path;
}
inline bool HostPrepareDestName(char* name, uint32_t fileAttr) {
  return gState.Host.PrepareDestName && gState.Host.PrepareDestName(name, nullptr, fileAttr, kNameSize) != 0;
}
inline uint32_t HostUnixToDosTime(int64_t unixSeconds) {
  return gState.Host.UnixToDosTime ? gState.Host.UnixToDosTime(unixSeconds, 1) : 0;
}

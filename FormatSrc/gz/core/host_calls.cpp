// Reading the host's table: the entries stand at offsets 4 + 8k, which are not
// multiples of eight, so each is copied out with memcpy.
#include "host_calls.h"

#include <cstddef>
#include <cstring>

namespace {
// The type of out decides how many bytes are read, so each field must be as wide as its entry in
// the host's table: WinVersion takes four bytes, the others a function pointer.
template <typename T>
void Entry(T* out, size_t offset) {
  std::memcpy(out, gState.Host.Raw + offset, sizeof(T));
}
}  // namespace

void InstallHostTable(const HostCallbacks* table) {
  HostTable& h = gState.Host;
  // Raw has to be filled before the Entry calls below, which read it and not table. A null table
  // leaves every function pointer null and WinVersion 0, the state the Host wrappers test for
  // before they call.
  if (table)
    std::memcpy(h.Raw, table, sizeof(HostCallbacks));
  else
    std::memset(h.Raw, 0, sizeof(HostCallbacks));
  Entry(&h.IsSelected, offsetof(HostCallbacks, IsSelected));
  Entry(&h.CreatePath, offsetof(HostCallbacks, CreatePath));
  Entry(&h.AskOverwrite, offsetof(HostCallbacks, AskOverwrite));
  Entry(&h.UserBreak, offsetof(HostCallbacks, UserBreak));
  Entry(&h.CancelAll, offsetof(HostCallbacks, CancelAll));
  Entry(&h.ReportError, offsetof(HostCallbacks, ReportError));
  Entry(&h.ShowItem, offsetof(HostCallbacks, ShowItem));
  Entry(&h.ShowProgress, offsetof(HostCallbacks, ShowProgress));
  Entry(&h.ProcessData, offsetof(HostCallbacks, ProcessData));
  Entry(&h.UpdateCrc, offsetof(HostCallbacks, UpdateCrc));
  Entry(&h.PointToName, offsetof(HostCallbacks, PointToName));
  Entry(&h.PrepareDestName, offsetof(HostCallbacks, PrepareDestName));
  Entry(&h.UnixToDosTime, offsetof(HostCallbacks, UnixToDosTime));
  Entry(&h.WinVersion, offsetof(HostCallbacks, WinVersion));
}

// The recording host's table installed as Prepare installs it, for unit
// tests that call the module's operations directly, and taken out again.
#pragma once

#include <cstring>

#include "core/host_calls.h"
#include "core/module_state.h"
#include "recording_host.h"

inline void InstallHost(RecordingHost& host) {
  std::memcpy(gState.Host.Raw, host.Table(), sizeof(HostCallbacks));
  UnpackHostTable();
}

inline void UninstallHost() {
  std::memset(gState.Host.Raw, 0, sizeof gState.Host.Raw);
  UnpackHostTable();
}

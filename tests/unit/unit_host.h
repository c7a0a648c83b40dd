// The recording host's table installed as Prepare installs it, for unit
// tests that call the module's operations directly, and taken out again.
#pragma once


#include "core/host_calls.h"
#include "recording_host.h"

inline void InstallHost(RecordingHost& host) { InstallHostTable(host.Table()); }

inline void UninstallHost() { InstallHostTable(nullptr); }

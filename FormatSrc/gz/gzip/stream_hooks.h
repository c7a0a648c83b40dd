// The member stream's hooks as the module sets them for the host: the
// host's CRC callback, both progress reports with the archive position, and
// the host's break question (a "stop" is remembered in Host.BreakSeen).
#pragma once

#include "member_stream.h"

MemberStreamHooks HostStreamHooks();

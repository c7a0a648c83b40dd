// The member stream's hooks through the host's callbacks.
#include "stream_hooks.h"

#include "../core/host_calls.h"

namespace {

uint32_t HostCrc(void*, uint32_t reg, const uint8_t* data, uint32_t n) { return HostUpdateCrc(reg, data, n); }

// Both of the host's indicators, 0 and 1, get the same archive position and size.
void HostProgress(void*, int64_t position, int64_t size) {
  HostShowProgress(0, position, size);
  HostShowProgress(1, position, size);
}

bool HostBreak(void*) { return HostUserBreak(); }

}  // namespace

// Context can be null because none of the three hooks reads it; the values must stay in
// MemberStreamHooks' field order.
MemberStreamHooks HostStreamHooks() { return MemberStreamHooks{nullptr, HostCrc, HostProgress, HostBreak}; }

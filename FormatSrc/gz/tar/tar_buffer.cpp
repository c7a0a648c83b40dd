// The tar stream buffer's growth.  It grows by a quarter of its content plus
// the piece, up to kTarBufCeiling.  When it cannot grow (the ceiling, or no
// memory), the failure is reported once, TarBufFailed is set and the bytes of
// that piece and every later one are dropped; the CRC still runs over them
// to the end of their window, and then the stream ends, so every byte it
// handed out was decoded and kept in order.
#include "tar_buffer.h"

#include <cstring>

#include "../core/host_calls.h"
#include "../core/module_state.h"

void* (*gTarBufRealloc)(void* block, size_t bytes) = plat::Reallocate;

bool AppendToTarBuf(const uint8_t* data, uint32_t n) {
  ModuleState& s = gState;
  if (s.Tar.TarBufFailed) return false;
  if (static_cast<uint64_t>(s.Tar.TarFill) + n > s.Tar.TarCap) {
    uint64_t want = static_cast<uint64_t>(s.Tar.TarFill) + s.Tar.TarFill / 4 + n;
    if (want > kTarBufCeiling) want = kTarBufCeiling;
    void* grown = nullptr;
    if (static_cast<uint64_t>(s.Tar.TarFill) + n <= want) grown = gTarBufRealloc(s.Tar.TarBuf, static_cast<size_t>(want));
    if (grown == nullptr) {
      // The buffer keeps what it held; the tar stream hands that out and ends.
      HostReportError(ERR_NO_MEMORY, nullptr, nullptr);
      s.Tar.TarBufFailed = 1;
      return false;
    }
    s.Tar.TarBuf = static_cast<uint8_t*>(grown);
    s.Tar.TarCap = static_cast<uint32_t>(want);
  }
  std::memcpy(s.Tar.TarBuf + s.Tar.TarFill, data, n);
  s.Tar.TarFill += n;
  return true;
}

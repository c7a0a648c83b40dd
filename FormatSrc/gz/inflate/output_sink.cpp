// The output path: every decoded byte goes from the 32 KiB window into the
// 2048-byte OutBuf, and each filled OutBuf goes to its sink: the host's CRC
// callback, then the tar stream buffer (tar mode) or the output file (when
// one is open), then two progress calls and, outside tar mode, the host's
// data callback.
//
// It assumes of the rooms below: ArchivePosition answers the logical archive
// position (the bytes the decoder has taken) without disturbing the reader;
// plat::WriteOutput buffers and keeps any failure for the close.
//
// The tar stream buffer grows by a quarter of its content plus the piece, up
// to kTarBufCeiling.  When it cannot grow (the ceiling, or no memory), the
// failure is reported once, TarBufFailed is set and the bytes of that flush
// and every later one are dropped; the CRC still runs over them, and the tar
// stream ends its stream when it sees the flag, so every byte it handed out
// was decoded and kept in order.
#include "output_sink.h"

#include <cstdlib>
#include <cstring>

#include "../gzip/archive_reader.h"
#include "../interface/host_calls.h"
#include "inflate_internal.h"

void* (*gTarBufRealloc)(void* block, size_t bytes) = plat::Reallocate;

namespace {

// Appends n bytes of OutBuf to the tar stream buffer, growing it as needed.
void AppendToTarBuf(uint32_t n) {
  ModuleState& s = gState;
  if (s.TarBufFailed) return;
  if (static_cast<uint64_t>(s.TarFill) + n > s.TarCap) {
    uint64_t want = static_cast<uint64_t>(s.TarFill) + s.TarFill / 4 + n;
    if (want > kTarBufCeiling) want = kTarBufCeiling;
    void* grown = nullptr;
    if (static_cast<uint64_t>(s.TarFill) + n <= want) grown = gTarBufRealloc(s.TarBuf, static_cast<size_t>(want));
    if (grown == nullptr) {
      // The buffer keeps what it held; the tar stream hands that out and ends.
      HostReportError(ERR_NO_MEMORY, nullptr, nullptr);
      s.TarBufFailed = 1;
      return;
    }
    s.TarBuf = static_cast<uint8_t*>(grown);
    s.TarCap = static_cast<uint32_t>(want);
  }
  std::memcpy(s.TarBuf + s.TarFill, s.OutBuf, n);
  s.TarFill += n;
}

}  // namespace

void FlushWindow(uint32_t n) {
  ModuleState& s = gState;
  const uint8_t* src = s.Window;
  while (n != 0) {
    uint32_t k = kOutBufSize - s.OutFill;
    if (k > n) k = n;
    std::memcpy(s.OutBuf + s.OutFill, src, k);
    s.OutFill += k;
    s.OutPtr = s.OutBuf + s.OutFill;
    if (s.OutFill == kOutBufSize) FlushOutput();
    src += k;
    n -= k;
  }
}

void FlushOutput() {
  ModuleState& s = gState;
  const uint32_t n = s.OutFill;
  if (n == 0) return;
  s.Crc = HostUpdateCrc(s.Crc, s.OutBuf, n);
  if (s.TarMode) {
    AppendToTarBuf(n);
  } else if (s.OutFile != nullptr) {
    plat::WriteOutput(s.OutFile, s.OutBuf, n);  // a failed write shows at the close
  }
  const int64_t p = ArchivePosition();
  HostShowProgress(0, p, s.ArcSize);
  HostShowProgress(1, p, s.ArcSize);
  if (!s.TarMode) HostProcessData(s.OutBuf, n);
  s.OutPtr = s.OutBuf;
  s.OutFill = 0;
}

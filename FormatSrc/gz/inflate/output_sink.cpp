// The output path: decoded bytes leave the 32 KiB window in pieces of
// 2048 bytes, the size of OutBuf, and each piece goes to the host's CRC
// callback, then to the sink its caller installed (the output file, the tar
// stream buffer, or nowhere when testing), then to two progress calls and,
// unless the sink is quiet, to the host's data callback.  Bytes gather in
// OutBuf where a piece would not be whole otherwise (a member's last bytes,
// and the next member's first ones after them); a whole piece that starts
// while OutBuf is empty goes from the window itself, with the same bytes
// and the same calls in the same order.
//
// It assumes of the rooms below: ArchivePosition answers the logical archive
// position (the bytes the decoder has taken) without disturbing the reader;
// plat::WriteOutput buffers and keeps any failure for the close.  Of its
// callers: a sink that can keep no more bytes sets SinkRefused, and the
// decoder stops at its next window flush.
//
// The window is one flat run of WindowBuf (see ModuleState): kWindowRun
// windows follow one another behind 32 KiB of history, so the decoder never
// tests for a wrap; once the run is used up, the last window moves to the
// front as the history of the next run.
#include "output_sink.h"

#include <cstring>

#include "../input/archive_reader.h"
#include "../core/host_calls.h"

namespace {

// A write the file refuses ends the decoding at the next window flush; the
// close tells why.
void WriteToOutFile(const uint8_t* data, uint32_t n) {
  if (plat::WriteOutput(gState.Output.OutFile, data, n) < n) gState.Output.SinkRefused = 1;
}

}  // namespace

void InstallSink(void (*write)(const uint8_t* data, uint32_t n), bool quiet) {
  gState.Output.SinkWrite = write;
  gState.Output.SinkQuiet = quiet ? 1 : 0;
  gState.Output.SinkRefused = 0;
  gState.Output.OutFill = 0;
}

void InstallFileSink(plat::OutputFile* out) {
  gState.Output.OutFile = out;
  InstallSink(out != nullptr ? WriteToOutFile : nullptr, false);
}

namespace {

// One piece of output through the CRC, the sink, the progress calls and the
// host's data callback.
void FlushPiece(const uint8_t* data, uint32_t n) {
  ModuleState& s = gState;
  s.Output.Crc = HostUpdateCrc(s.Output.Crc, data, n);
  if (s.Output.SinkWrite != nullptr) s.Output.SinkWrite(data, n);
  const int64_t p = ArchivePosition();
  HostShowProgress(0, p, s.Reader.ArcSize);
  HostShowProgress(1, p, s.Reader.ArcSize);
  if (!s.Output.SinkQuiet) HostProcessData(data, n);
}

}  // namespace

void FlushWindow(uint32_t n) {
  ModuleState& s = gState;
  const uint8_t* src = CurrentWindow();
  while (n != 0) {
    if (s.Output.OutFill == 0 && n >= kOutBufSize) {
      FlushPiece(src, kOutBufSize);  // what filling OutBuf and flushing it would hand over
      src += kOutBufSize;
      n -= kOutBufSize;
      continue;
    }
    uint32_t k = kOutBufSize - s.Output.OutFill;
    if (k > n) k = n;
    std::memcpy(s.Output.OutBuf + s.Output.OutFill, src, k);
    s.Output.OutFill += k;
    if (s.Output.OutFill == kOutBufSize) FlushOutput();
    src += k;
    n -= k;
  }
}

void FlushOutput() {
  ModuleState& s = gState;
  const uint32_t n = s.Output.OutFill;
  if (n == 0) return;
  FlushPiece(s.Output.OutBuf, n);
  s.Output.OutFill = 0;
}

void NextWindow() {
  ModuleState& s = gState;
  if (s.Inflate.WindowSlot + 1 < kWindowRun) {
    ++s.Inflate.WindowSlot;
    return;
  }
  std::memcpy(s.Inflate.WindowBuf, CurrentWindow(), kWindowSize);
  s.Inflate.WindowSlot = 0;
}

void KeepWindowTail(uint32_t n) {
  uint8_t* const window = CurrentWindow();
  std::memcpy(window - kWindowSize, window, n);
}

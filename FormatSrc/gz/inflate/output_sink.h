// The output path: window -> 2048-byte OutBuf -> CRC, the sink its caller
// installed (output file, tar stream buffer, nowhere) and the host's progress
// and data callbacks.  Also the window's place in the flat WindowBuf.
#pragma once

#include <cstdint>

#include "../core/module_state.h"

// The current window: WindowPos bytes written since its last flush.
inline uint8_t* CurrentWindow() { return gState.Inflate.WindowBuf + (gState.Inflate.WindowSlot + 1) * kWindowSize; }

// Hands the first n bytes of the current window to the output path as if
// moved into OutBuf, each full OutBuf flushed: whole pieces that start while
// OutBuf is empty go from the window directly.
void FlushWindow(uint32_t n);
// Hands OutBuf to the sink and empties it; nothing when it is empty.
void FlushOutput();

// After FlushWindow(kWindowSize): the next window follows the full one, and
// the full one is what back references reach behind it.  When the run is
// used up, the full window moves to the front of WindowBuf.
void NextWindow();
// At a member's end, once its last bytes are flushed: the next member starts
// a window at offset 0 over what a ring would hold, so the first n bytes of
// the current window become those of the 32 KiB behind it.
void KeepWindowTail(uint32_t n);

// The output group's reset (all but the CRC register, which StartMember
// restarts): installs the sink for what is decoded next, with OutBuf empty.
// write: receives each piece after the CRC (null: the bytes go nowhere);
// quiet: no ProcessData call, the caller hands the data to the host itself.
void InstallSink(void (*write)(const uint8_t* data, uint32_t n), bool quiet);
// The sink of single-file extraction: out receives the bytes, null when
// testing; every piece also goes to the host's ProcessData.
void InstallFileSink(plat::OutputFile* out);

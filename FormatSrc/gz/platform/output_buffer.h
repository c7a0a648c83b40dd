// The buffer in front of every output file, the same on every system: the
// backends keep one in their OutputFile and supply the raw write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace plat {

constexpr uint32_t kOutputBufferSize = 64 * 1024;

struct OutputBuffer {
  uint32_t Fill;          // bytes waiting in Bytes
  bool Failed;            // a write or flush has lost data; the close reports it
  int Error;              // the system's reason for the first loss (0: none given)
  bool TimeSet;           // SetOutputTime was called ...
  bool WrittenSinceTime;  // ... and data reached the file after it
  uint8_t Bytes[kOutputBufferSize];
};

// Supplied by each backend: its file's buffer, and a write of all n bytes to
// the system file (returns the bytes written: n, or fewer on failure).
OutputBuffer& BufferOf(OutputFile* f);
size_t WriteToSystem(OutputFile* f, const uint8_t* data, size_t n);
// Also the backend's: move the file position forward by n bytes without
// writing, and set the file's size with the position at its end.
bool SkipInSystem(OutputFile* f, int64_t n);
bool SetSizeInSystem(OutputFile* f, int64_t size);
// And the thread's last error: read, set, and whether a code means that no
// space is left.
int SystemErrorNow();
void SetSystemError(int code);
bool IsNoSpaceError(int code);
int NoSpaceErrorCode();  // ENOSPC; ERROR_DISK_FULL

// For tests: the bytes every output file together may still take, -1 for
// no bound.  A write past them takes what fits and fails as a full disk
// does.  Atomic: writer threads share it.
extern std::atomic<int64_t> gOutputRoom;

// Marks the file failed, keeping the system's reason of the first loss.
void MarkOutputFailed(OutputBuffer& b);
// The end of CloseOutput, once the system's close is done (closed: it
// succeeded): the result and *why, the record released and counted off,
// and on failure the system's reason of the first loss left as the thread's
// last error.
bool FinishClose(OutputFile* f, bool closed, WriteFailure* why);

void ResetOutputBuffer(OutputBuffer& b);
// Moves the buffered bytes to the file.  On failure the bytes that did not
// reach the file are dropped and the file is marked failed.  False when the
// file has failed, now or before.
bool FlushOutputBuffer(OutputFile* f);

}  // namespace plat

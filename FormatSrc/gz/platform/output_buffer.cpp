// Buffered writing of output files, shared by the backends.  Writes of a
// buffer's size or more go straight to the file once the buffer is empty.
#include "output_buffer.h"

#include <cstring>

#include "accounting.h"

namespace plat {

std::atomic<int64_t> gOutputRoom{-1};

namespace {

// WriteToSystem within gOutputRoom: the bytes that fit are taken from the
// room before they are written, what was not written is given back.
size_t WriteBounded(OutputFile* f, const uint8_t* data, size_t n) {
  int64_t room = gOutputRoom.load();
  size_t fits;
  do {
    if (room < 0) return WriteToSystem(f, data, n);
    fits = static_cast<uint64_t>(room) < n ? static_cast<size_t>(room) : n;
  } while (!gOutputRoom.compare_exchange_weak(room, room - static_cast<int64_t>(fits)));
  const size_t written = fits > 0 ? WriteToSystem(f, data, fits) : 0;
  if (written < fits) gOutputRoom.fetch_add(static_cast<int64_t>(fits - written));
  if (written < n) SetSystemError(NoSpaceErrorCode());
  return written;
}

}  // namespace

void ResetOutputBuffer(OutputBuffer& b) {
  b.Fill = 0;
  b.Failed = false;
  b.Error = 0;
  b.TimeSet = false;
  b.WrittenSinceTime = false;
}

void MarkOutputFailed(OutputBuffer& b) {
  if (!b.Failed) b.Error = SystemErrorNow();
  b.Failed = true;
}

bool FinishClose(OutputFile* f, bool closed, WriteFailure* why) {
  OutputBuffer& b = BufferOf(f);
  if (!closed) MarkOutputFailed(b);  // a delayed write failed (NFS, quotas)
  const int error = b.Error;
  const bool ok = !b.Failed;
  if (why) *why = ok ? WriteFailure::kNone : IsNoSpaceError(error) ? WriteFailure::kNoSpace : WriteFailure::kOther;
  Release(f);
  CountResource(CountedResource::OutputFile, -1);
  if (!ok) SetSystemError(error);  // after the release, which may change it
  return ok;
}

bool NoSpaceLeft() { return IsNoSpaceError(SystemErrorNow()); }

bool FlushOutputBuffer(OutputFile* f) {
  OutputBuffer& b = BufferOf(f);
  if (b.Fill == 0) return !b.Failed;
  if (WriteBounded(f, b.Bytes, b.Fill) != b.Fill) MarkOutputFailed(b);
  b.Fill = 0;
  if (b.TimeSet) b.WrittenSinceTime = true;
  return !b.Failed;
}

uint32_t WriteOutput(OutputFile* f, const void* data, uint32_t n) {
  if (f == nullptr) return 0;
  OutputBuffer& b = BufferOf(f);
  if (b.Failed) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < n) {
    if (b.Fill == kOutputBufferSize && !FlushOutputBuffer(f)) break;
    const uint32_t rest = n - done;
    if (b.Fill == 0 && rest >= kOutputBufferSize) {
      const size_t written = WriteBounded(f, p + done, rest);
      if (b.TimeSet) b.WrittenSinceTime = true;
      done += static_cast<uint32_t>(written);
      if (written != rest) MarkOutputFailed(b);
      break;
    }
    const uint32_t room = kOutputBufferSize - b.Fill;
    const uint32_t k = rest < room ? rest : room;
    std::memcpy(b.Bytes + b.Fill, p + done, k);
    b.Fill += k;
    done += k;
  }
  return done;
}

bool SkipOutput(OutputFile* f, int64_t n) {
  if (f == nullptr || n < 0 || !FlushOutputBuffer(f)) return false;
  if (n == 0) return true;
  if (!SkipInSystem(f, n)) {
    MarkOutputFailed(BufferOf(f));
    return false;
  }
  return true;
}

bool SetOutputSize(OutputFile* f, int64_t size) {
  if (f == nullptr || size < 0 || !FlushOutputBuffer(f)) return false;
  if (!SetSizeInSystem(f, size)) {
    MarkOutputFailed(BufferOf(f));
    return false;
  }
  OutputBuffer& b = BufferOf(f);
  if (b.TimeSet) b.WrittenSinceTime = true;
  return true;
}

}  // namespace plat

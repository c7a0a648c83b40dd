// Archive reader.  All archive input passes through here; small reads are
// served from a 64 KiB read-ahead buffer in front of the file.
//
// Beyond the plain rule (fill on a small read, drop on every seek), the buffer
// also answers the moves that stay inside the bytes it holds: a position
// query, the decoder's one-byte step back and the skip over a trailer's size
// field.  The bytes and positions a caller sees are the same as if the buffer
// had been dropped and the file read again; only the system calls are fewer.
// The platform's read may deliver short pieces, so reads that need n bytes
// read again until they have them or the file ends.
#include "archive_reader.h"

#include <algorithm>
#include <cstring>

#include "../core/host_calls.h"

namespace {

void DropReadAhead() {
  gState.ReadAheadValid = 0;
  gState.ReadAheadPos = 0;
  gState.ReadAheadFill = 0;
}

// Reads until n bytes are in or the file has no more.
uint32_t ReadFromFile(plat::FileHandle h, uint8_t* dst, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    uint32_t got = plat::ReadArchiveFile(h, dst + done, n - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool IsArcHandle(plat::FileHandle h) { return gState.ArcOpen && h == gState.ArcHandle; }

}  // namespace

uint32_t OpenArchiveFile(const char* name) {
  plat::FileHandle h = name ? plat::OpenForReading(name) : plat::kInvalidHandle;
  DropReadAhead();
  // Counted, so that the decoder starts the new archive with an empty window:
  // no byte of an earlier archive reaches its output through a back reference.
  ++gState.ArchiveSerial;
  gState.ArcHandle = h;
  if (h == plat::kInvalidHandle) {
    gState.ArcOpen = 0;
    return 0;
  }
  gState.ArcOpen = 1;
  gState.ArcFilePos = 0;
  gState.ArcSize = SeekArchive(h, 0, plat::kSeekEnd);
  SeekArchive(h, 0, plat::kSeekSet);
  gState.HeaderPending = 1;
  return 1;
}

int32_t CloseArchive() {
  if (!gState.ArcOpen) return 0;
  gState.ArcOpen = 0;
  DropReadAhead();
  return plat::CloseArchiveFile(gState.ArcHandle) ? 1 : 0;
}

int64_t SeekArchive(plat::FileHandle h, int64_t distance, int origin) {
  if (IsArcHandle(h) && gState.ReadAheadValid) {
    const int64_t bufStart = gState.ArcFilePos - gState.ReadAheadFill;
    const int64_t logical = bufStart + gState.ReadAheadPos;
    if (origin == plat::kSeekSet || origin == plat::kSeekCur) {
      const int64_t target = origin == plat::kSeekSet ? distance : logical + distance;
      if (target >= bufStart && target <= gState.ArcFilePos) {
        gState.ReadAheadPos = static_cast<uint32_t>(target - bufStart);
        return target;
      }
    }
    // Leaving the buffer: put the file pointer back at the logical position
    // first, so that a move that fails leaves the reader where it was.
    DropReadAhead();
    if (logical != gState.ArcFilePos) {
      int64_t back = plat::SeekArchiveFile(h, logical, plat::kSeekSet);
      gState.ArcFilePos = back;
    }
  }
  int64_t pos = plat::SeekArchiveFile(h, distance, origin);
  if (IsArcHandle(h)) {
    gState.ArcFilePos = pos >= 0 ? pos : plat::SeekArchiveFile(h, 0, plat::kSeekCur);
  }
  return pos;
}

uint32_t ReadArchive(plat::FileHandle h, void* dst, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (!IsArcHandle(h)) return ReadFromFile(h, out, count);
  uint32_t done = 0;
  while (done < count) {
    ModuleState& s = gState;
    if (s.ReadAheadPos < s.ReadAheadFill) {
      uint32_t k = std::min(count - done, s.ReadAheadFill - s.ReadAheadPos);
      std::memcpy(out + done, s.ReadAhead + s.ReadAheadPos, k);
      s.ReadAheadPos += k;
      done += k;
      continue;
    }
    // The buffer is exhausted or invalid: the file pointer is the logical position.
    const uint32_t remaining = count - done;
    if (remaining >= kDirectReadMin) {
      DropReadAhead();
      uint32_t got = ReadFromFile(h, out + done, remaining);
      s.ArcFilePos += got;
      done += got;
      break;
    }
    uint32_t got = plat::ReadArchiveFile(h, s.ReadAhead, kReadAheadSize);
    if (got == 0) {
      DropReadAhead();
      break;
    }
    s.ReadAheadValid = 1;
    s.ReadAheadPos = 0;
    s.ReadAheadFill = got;
    s.ArcFilePos += got;
  }
  return done;
}

int64_t ArchivePosition() { return SeekArchive(gState.ArcHandle, 0, plat::kSeekCur); }

int32_t ReadByte() {
  ModuleState& s = gState;
  if (s.ReadAheadPos < s.ReadAheadFill) return s.ReadAhead[s.ReadAheadPos++];
  uint8_t b;
  return ReadArchive(s.ArcHandle, &b, 1) == 1 ? b : -1;
}

void UngetByte() {
  ModuleState& s = gState;
  if (s.ReadAheadValid && s.ReadAheadPos > 0) {
    --s.ReadAheadPos;
    return;
  }
  int64_t p = ArchivePosition();
  SeekArchive(s.ArcHandle, p - 1, plat::kSeekSet);
}

void ReadString(char* dst, uint32_t n) {
  uint32_t len = 0;
  for (;;) {
    int32_t c = ReadByte();
    if (c <= 0) break;  // the field's zero, or the end of input
    if (len + 1 < n) dst[len++] = static_cast<char>(c);
  }
  if (n > 0) dst[len] = 0;
}

uint32_t NextInputByteRefill() {
  uint8_t b;
  if (gState.ArcOpen && ReadArchive(gState.ArcHandle, &b, 1) == 1) return b;
  if (!gState.EofReported) {
    HostReportError(ERR_UNEXPECTED_END, nullptr, nullptr);
    gState.EofReported = 1;
  }
  return 0;
}

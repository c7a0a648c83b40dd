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


namespace {

void DropReadAhead() {
  gState.Reader.ReadAheadValid = 0;
  gState.Reader.ReadAheadPos = 0;
  gState.Reader.ReadAheadFill = 0;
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

bool IsArcHandle(plat::FileHandle h) { return gState.Reader.ArcOpen && h == gState.Reader.ArcHandle; }

}  // namespace

uint32_t OpenArchiveFile(const char* name) {
  plat::FileHandle h = name ? plat::OpenForReading(name) : plat::kInvalidHandle;
  DropReadAhead();
  gState.Reader.InputEnded = 0;
  gState.Reader.FillerBytes = 0;
  // Counted, so that the decoder starts the new archive with an empty window:
  // no byte of an earlier archive reaches its output through a back reference.
  ++gState.Reader.ArchiveSerial;
  gState.Reader.ArcHandle = h;
  if (h == plat::kInvalidHandle) {
    gState.Reader.ArcOpen = 0;
    return 0;
  }
  gState.Reader.ArcOpen = 1;
  gState.Reader.ArcFilePos = 0;
  gState.Reader.ArcSize = SeekArchive(h, 0, plat::kSeekEnd);
  SeekArchive(h, 0, plat::kSeekSet);
  gState.Reader.HeaderPending = 1;
  return 1;
}

int32_t CloseArchive() {
  if (!gState.Reader.ArcOpen) return 0;
  gState.Reader.ArcOpen = 0;
  DropReadAhead();
  return plat::CloseArchiveFile(gState.Reader.ArcHandle) ? 1 : 0;
}

int64_t SeekArchive(plat::FileHandle h, int64_t distance, int origin) {
  if (IsArcHandle(h) && gState.Reader.ReadAheadValid) {
    const int64_t bufStart = gState.Reader.ArcFilePos - gState.Reader.ReadAheadFill;
    const int64_t logical = bufStart + gState.Reader.ReadAheadPos;
    if (origin == plat::kSeekSet || origin == plat::kSeekCur) {
      const int64_t target = origin == plat::kSeekSet ? distance : logical + distance;
      if (target >= bufStart && target <= gState.Reader.ArcFilePos) {
        gState.Reader.ReadAheadPos = static_cast<uint32_t>(target - bufStart);
        return target;
      }
    }
    // Leaving the buffer: put the file pointer back at the logical position
    // first, so that a move that fails leaves the reader where it was.
    DropReadAhead();
    if (logical != gState.Reader.ArcFilePos) {
      int64_t back = plat::SeekArchiveFile(h, logical, plat::kSeekSet);
      gState.Reader.ArcFilePos = back;
    }
  }
  int64_t pos = plat::SeekArchiveFile(h, distance, origin);
  if (IsArcHandle(h)) {
    gState.Reader.ArcFilePos = pos >= 0 ? pos : plat::SeekArchiveFile(h, 0, plat::kSeekCur);
  }
  return pos;
}

uint32_t ReadArchive(plat::FileHandle h, void* dst, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (!IsArcHandle(h)) return ReadFromFile(h, out, count);
  uint32_t done = 0;
  while (done < count) {
    ModuleState& s = gState;
    if (s.Reader.ReadAheadPos < s.Reader.ReadAheadFill) {
      uint32_t k = std::min(count - done, s.Reader.ReadAheadFill - s.Reader.ReadAheadPos);
      std::memcpy(out + done, s.Reader.ReadAhead + s.Reader.ReadAheadPos, k);
      s.Reader.ReadAheadPos += k;
      done += k;
      continue;
    }
    // The buffer is exhausted or invalid: the file pointer is the logical position.
    const uint32_t remaining = count - done;
    if (remaining >= kDirectReadMin) {
      DropReadAhead();
      uint32_t got = ReadFromFile(h, out + done, remaining);
      s.Reader.ArcFilePos += got;
      done += got;
      break;
    }
    uint32_t got = plat::ReadArchiveFile(h, s.Reader.ReadAhead, kReadAheadSize);
    if (got == 0) {
      DropReadAhead();
      break;
    }
    s.Reader.ReadAheadValid = 1;
    s.Reader.ReadAheadPos = 0;
    s.Reader.ReadAheadFill = got;
    s.Reader.ArcFilePos += got;
  }
  return done;
}

int64_t ArchivePosition() { return SeekArchive(gState.Reader.ArcHandle, 0, plat::kSeekCur); }

int32_t ReadByte() {
  ModuleState& s = gState;
  if (s.Reader.ReadAheadPos < s.Reader.ReadAheadFill) return s.Reader.ReadAhead[s.Reader.ReadAheadPos++];
  uint8_t b;
  return ReadArchive(s.Reader.ArcHandle, &b, 1) == 1 ? b : -1;
}

void UngetByte() {
  ModuleState& s = gState;
  if (s.Reader.FillerBytes > 0) {  // a byte past the end: the position stays at the end
    --s.Reader.FillerBytes;
    return;
  }
  if (s.Reader.ReadAheadValid && s.Reader.ReadAheadPos > 0) {
    --s.Reader.ReadAheadPos;
    return;
  }
  int64_t p = ArchivePosition();
  SeekArchive(s.Reader.ArcHandle, p - 1, plat::kSeekSet);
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
  if (gState.Reader.ArcOpen && ReadArchive(gState.Reader.ArcHandle, &b, 1) == 1) return b;
  // Past the end: a zero that the decoder may look at but never decodes
  // into output (it stops at the first symbol that takes one of its bits).
  // The end is the caller's to report: it knows the item it cuts short.
  gState.Reader.InputEnded = 1;
  ++gState.Reader.FillerBytes;
  return 0;
}

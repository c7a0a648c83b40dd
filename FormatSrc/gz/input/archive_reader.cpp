// Archive reader.  All archive input passes through here; small reads are
// served from a 64 KiB read-ahead buffer in front of the input.
//
// Beyond the plain rule (fill on a small read, drop on every seek), the buffer
// also answers the moves that stay inside the bytes it holds: a position
// query, the decoder's one-byte step back and the skip over a trailer's size
// field.  The bytes and positions a caller sees are the same as if the buffer
// had been dropped and the input read again; only the reads are fewer.
// The source's read may deliver short pieces, so reads that need n bytes
// read again until they have them or the input ends.
#include "archive_reader.h"

#include <algorithm>
#include <cstring>

namespace {

void DropReadAhead(ArchiveReader& r) {
  r.ReadAheadValid = 0;
  r.ReadAheadPos = 0;
  r.ReadAheadFill = 0;
}

// Reads until n bytes are in or the input has no more.
uint32_t ReadFromSource(ArchiveReader& r, uint8_t* dst, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    uint32_t got = r.Source.Read(r.Source.Context, dst + done, n - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace

void AttachInput(ArchiveReader& r, const InputSource& source) {
  DropReadAhead(r);
  r.InputEnded = 0;
  r.FillerBytes = 0;
  r.Source = source;
  r.Reopen = InputOpener{};
  r.Attached = 1;
  r.FilePos = 0;
  r.Size = SeekArchive(r, 0, kInputSeekEnd);
  SeekArchive(r, 0, kInputSeekSet);
}

void DetachInput(ArchiveReader& r) {
  DropReadAhead(r);
  r.Attached = 0;
}

int64_t SeekArchive(ArchiveReader& r, int64_t distance, int origin) {
  if (!r.Attached) return -1;
  if (r.ReadAheadValid) {
    const int64_t bufStart = r.FilePos - r.ReadAheadFill;
    const int64_t logical = bufStart + r.ReadAheadPos;
    if (origin == kInputSeekSet || origin == kInputSeekCur) {
      const int64_t target = origin == kInputSeekSet ? distance : logical + distance;
      if (target >= bufStart && target <= r.FilePos) {
        r.ReadAheadPos = static_cast<uint32_t>(target - bufStart);
        return target;
      }
    }
    // Leaving the buffer: put the source back at the logical position
    // first, so that a move that fails leaves the reader where it was.
    DropReadAhead(r);
    if (logical != r.FilePos) r.FilePos = r.Source.Seek(r.Source.Context, logical, kInputSeekSet);
  }
  const int64_t pos = r.Source.Seek(r.Source.Context, distance, origin);
  r.FilePos = pos >= 0 ? pos : r.Source.Seek(r.Source.Context, 0, kInputSeekCur);
  return pos;
}

uint32_t ReadArchive(ArchiveReader& r, void* dst, uint32_t count) {
  if (!r.Attached) return 0;
  uint8_t* out = static_cast<uint8_t*>(dst);
  uint32_t done = 0;
  while (done < count) {
    if (r.ReadAheadPos < r.ReadAheadFill) {
      uint32_t k = std::min(count - done, r.ReadAheadFill - r.ReadAheadPos);
      std::memcpy(out + done, r.ReadAhead + r.ReadAheadPos, k);
      r.ReadAheadPos += k;
      done += k;
      continue;
    }
    // The buffer is exhausted or invalid: the source's position is the logical one.
    const uint32_t remaining = count - done;
    if (remaining >= kDirectReadMin) {
      DropReadAhead(r);
      uint32_t got = ReadFromSource(r, out + done, remaining);
      r.FilePos += got;
      done += got;
      break;
    }
    uint32_t got = r.Source.Read(r.Source.Context, r.ReadAhead, kReadAheadSize);
    if (got == 0) {
      DropReadAhead(r);
      break;
    }
    r.ReadAheadValid = 1;
    r.ReadAheadPos = 0;
    r.ReadAheadFill = got;
    r.FilePos += got;
  }
  return done;
}

int64_t ArchivePosition(ArchiveReader& r) { return SeekArchive(r, 0, kInputSeekCur); }

ReaderMark MarkReader(ArchiveReader& r) { return ReaderMark{ArchivePosition(r), r.FillerBytes, r.InputEnded}; }

void ReturnToMark(ArchiveReader& r, const ReaderMark& mark) {
  SeekArchive(r, mark.Position, kInputSeekSet);
  r.FillerBytes = mark.FillerBytes;
  r.InputEnded = mark.InputEnded;
}

int32_t ReadByte(ArchiveReader& r) {
  if (r.ReadAheadPos < r.ReadAheadFill) return r.ReadAhead[r.ReadAheadPos++];
  uint8_t b;
  return ReadArchive(r, &b, 1) == 1 ? b : -1;
}

void UngetByte(ArchiveReader& r) {
  if (r.FillerBytes > 0) {  // a byte past the end: the position stays at the end
    --r.FillerBytes;
    return;
  }
  if (r.ReadAheadValid && r.ReadAheadPos > 0) {
    --r.ReadAheadPos;
    return;
  }
  const int64_t p = ArchivePosition(r);
  SeekArchive(r, p - 1, kInputSeekSet);
}

void ReadString(ArchiveReader& r, char* dst, uint32_t n) {
  uint32_t len = 0;
  for (;;) {
    int32_t c = ReadByte(r);
    if (c <= 0) break;  // the field's zero, or the end of input
    if (len + 1 < n) dst[len++] = static_cast<char>(c);
  }
  if (n > 0) dst[len] = 0;
}

uint32_t NextInputByteRefill(ArchiveReader& r) {
  uint8_t b;
  if (ReadArchive(r, &b, 1) == 1) return b;
  // Past the end: a zero that the decoder may look at but never decodes
  // into output (it stops at the first symbol that takes one of its bits).
  // The end is the caller's to report: it knows the item it cuts short.
  r.InputEnded = 1;
  ++r.FillerBytes;
  return 0;
}

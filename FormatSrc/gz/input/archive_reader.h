// Archive reader: every byte the decoder and the header readers take from an
// archive passes through here, most of them through a 64 KiB read-ahead
// buffer in front of the archive's input.
//
// The reader knows nothing of files: its owner gives it an InputSource (a
// read and a seek over whatever holds the archive: a file handle, memory),
// so that the module and fmthost feed it alike.
#pragma once

#include <cstdint>

constexpr uint32_t kReadAheadSize = 65536;  // archive read-ahead buffer
constexpr uint32_t kDirectReadMin = 2048;   // reads this large bypass the read-ahead

// Seek origins, as the platform's.
constexpr int kInputSeekSet = 0;
constexpr int kInputSeekCur = 1;
constexpr int kInputSeekEnd = 2;

// Where the archive's bytes come from.  Read delivers up to n bytes (fewer
// is no end: the reader reads again; 0 is the end); Seek moves by a signed
// distance from an origin and answers the new position, or -1 when the
// move fails (and the position stays).
struct InputSource {
  void* Context;
  uint32_t (*Read)(void* context, uint8_t* dst, uint32_t n);
  int64_t (*Seek)(void* context, int64_t distance, int origin);
};

// More inputs over the same bytes as a reader's, each read and moved on its
// own (the parallel decoder reads the archive on several threads).  Open
// gives a source and a handle for Close; false when none can be had.  Open
// null: the input has no such inputs.
struct InputOpener {
  void* Context;
  bool (*Open)(void* context, InputSource* source, void** handle);
  void (*Close)(void* context, void* handle);
};

// While the buffer is valid it holds the input's bytes up to FilePos, the
// source's position, and the logical position is FilePos - (Fill - Pos).
// Invalid: Pos = Fill = 0, so the decoder's inline fetch (NextInputByte)
// falls through to a refill.
struct ArchiveReader {
  InputSource Source;
  InputOpener Reopen;       // more inputs over Source's bytes (set by its owner; AttachInput clears it)
  uint8_t Attached;         // Source is an input the reader may use
  int64_t Size;             // the input's size, measured when attached
  // The decoder asked for a byte past the input's end.  Each such byte
  // reads as zero; FillerBytes counts those handed out and not stepped
  // back, which are the last bytes of the decoder's bit buffer.
  uint8_t InputEnded;
  uint32_t FillerBytes;
  uint8_t ReadAheadValid;
  uint32_t ReadAheadPos;
  uint32_t ReadAheadFill;
  int64_t FilePos;          // the source's position, while the buffer is valid
  uint8_t ReadAhead[kReadAheadSize];
};

// The reader's reset: takes source as its input, measures its size and
// positions at 0; the buffer is dropped and InputEnded cleared.
void AttachInput(ArchiveReader& r, const InputSource& source);
// Forgets the input (the buffer is dropped); the source is its owner's to close.
void DetachInput(ArchiveReader& r);

// New logical position, or -1 on failure.  origin: kInputSeekSet, Cur, End.
int64_t SeekArchive(ArchiveReader& r, int64_t distance, int origin);
// Bytes delivered; fewer than count only at the end of the input.
uint32_t ReadArchive(ArchiveReader& r, void* dst, uint32_t count);
// The logical position (a move by 0 from the current position).
int64_t ArchivePosition(ArchiveReader& r);
// Next byte 0..255, or -1 when none can be read.
int32_t ReadByte(ArchiveReader& r);
// Steps the logical position back by one byte (a byte handed out past the
// end is taken back without moving it).
void UngetByte(ArchiveReader& r);
// Reads a zero-terminated field; keeps at most n - 1 bytes and a zero, reads
// and drops the rest of the field up to and including its zero (with n = 0,
// dst may be null: the whole field is read past).
void ReadString(ArchiveReader& r, char* dst, uint32_t n);

// The decoder's byte fetch.  Past the end of the input it yields 0, sets
// InputEnded and counts the byte in FillerBytes; nothing is reported.
uint32_t NextInputByteRefill(ArchiveReader& r);
inline uint32_t NextInputByte(ArchiveReader& r) {
  if (r.ReadAheadPos < r.ReadAheadFill) return r.ReadAhead[r.ReadAheadPos++];
  return NextInputByteRefill(r);
}
// What a reader's user can learn of it at one point: the logical position
// and whether (and by how many filler bytes) the decoder has read past the
// input's end.  The decoding thread of a member stream marks the reader
// after each step, so that its puller sees the reader as it stood there.
struct ReaderMark {
  int64_t Position;
  uint32_t FillerBytes;
  uint8_t InputEnded;
};
ReaderMark MarkReader(ArchiveReader& r);
// Puts the reader back at a mark taken earlier on the same input: the same
// logical position, InputEnded and FillerBytes (what the buffer holds may
// differ; the bytes read from there on are the same).
void ReturnToMark(ArchiveReader& r, const ReaderMark& mark);

// For the decoder's fast path: the buffered bytes not handed out yet are
// ReadAhead[ReadAheadPos .. ReadAheadFill); it may take them directly by
// advancing ReadAheadPos.

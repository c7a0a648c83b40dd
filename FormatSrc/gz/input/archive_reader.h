// Archive reader: every byte the module takes from the archive file passes
// through here, most of them through a 64 KiB read-ahead buffer.
#pragma once

#include <cstdint>

#include "../core/module_state.h"

// The reader group's reset: opens the archive by name into ArcHandle,
// measures ArcSize, positions at 0, sets HeaderPending.  The read-ahead
// buffer is dropped, InputEnded cleared and ArchiveSerial counted whether or
// not the open works.  1 = opened, 0 = cannot be opened.
uint32_t OpenArchiveFile(const char* name);
// Closes ArcHandle when the module holds it; the result of closing, or 0
// when nothing was held.
int32_t CloseArchive();

// New logical position, or -1 on failure.  origin: 0 start, 1 current, 2 end.
int64_t SeekArchive(plat::FileHandle h, int64_t distance, int origin);
// Bytes delivered; fewer than count only at the end of the file.
uint32_t ReadArchive(plat::FileHandle h, void* dst, uint32_t count);
// The logical position of ArcHandle (a move by 0 from the current position).
int64_t ArchivePosition();
// Next byte 0..255, or -1 when none can be read.
int32_t ReadByte();
// Steps the logical position of ArcHandle back by one byte (a byte handed
// out past the end is taken back without moving it).
void UngetByte();
// Reads a zero-terminated field; keeps at most n - 1 bytes and a zero, reads
// and drops the rest of the field up to and including its zero (with n = 0,
// dst may be null: the whole field is read past).
void ReadString(char* dst, uint32_t n);

// The decoder's byte fetch.  Past the end of the archive it yields 0, sets
// InputEnded and counts the byte in FillerBytes; nothing is reported.
uint32_t NextInputByteRefill();
inline uint32_t NextInputByte() {
  ModuleState& s = gState;
  if (s.Reader.ReadAheadPos < s.Reader.ReadAheadFill) return s.Reader.ReadAhead[s.Reader.ReadAheadPos++];
  return NextInputByteRefill();
}
// For the decoder's fast path: the buffered bytes not handed out yet are
// gState.Reader.ReadAhead[ReadAheadPos .. ReadAheadFill); it may take them directly
// by advancing gState.Reader.ReadAheadPos.

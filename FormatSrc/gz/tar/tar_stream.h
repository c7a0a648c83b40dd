// The tar stream: the decoded data of all gzip members as one forward-only
// byte stream, decoded on demand block by block from the member stream
// below it.  A listing and an extraction each own one.
#pragma once

#include <cstdint>

#include <gz_fmt/abi.h>

#include "../core/module_state.h"
#include "../gzip/member_stream.h"
#include "../input/archive_reader.h"

constexpr uint32_t kTarCompactAt = 131072;  // a consumed front past this is reclaimed before decoding more
constexpr uint32_t kTarPieceSize = 8192;    // skip, drain and copy piece

// What went wrong with a stream, a walk or an extraction: the first thing
// that did, kept (sticky) for the rest of the stream.
enum class TarStatus : uint8_t {
  kOk,
  kEnd,        // the data ended before its headers said (ERR_UNEXPECTED_END said)
  kStopped,    // the host's break stopped the decoding
  kBadData,    // the deflate data is damaged
  kBadHeader,  // a tar header is damaged: the walk ends there
  kNoMemory,   // the stream buffer could not grow
  kRefused,    // the output refused bytes (no space left): the rest is neither decoded nor checked
  // Troubles the stream goes on after: reported each time they arise, and
  // never kept as its status.
  kCrcFailed,  // a member's stored CRC-32 differs, or its deflate data is damaged
  kBadRecords, // malformed extended records in front of an entry (or of the end)
};

struct TarStream {
  MemberStream* Members;          // the member stream the bytes come from
  ArchiveReader* Input;           // its reader
  const ExtractRequest* Request;  // the extraction this stream serves; null: a listing
  uint8_t* Buf;                   // null: no storage
  uint32_t Fill;
  uint32_t Cap;
  uint32_t Pos;
  int64_t Total;                  // bytes handed out since TarStart
  uint8_t DecodingEnded;          // no further byte is decoded into the stream
  TarStatus Status;
  uint8_t ListingEndChecked;      // a listing reached the end and checked the last CRC
};

// Starts the stream of the archive whose reader stands at the first member's
// header (headerPending) or at its deflate data: releases what an earlier
// stream held, steps over that header and starts the member stream.
void TarStart(TarStream& t, ArchiveReader& in, MemberStream& members, const ExtractRequest* request,
              bool headerPending);
// The stream's reset: releases the stream buffer and clears every field.
void ResetTarStream(TarStream& t);
// Copies up to length bytes; fewer only when the stream has ended.
uint32_t TarRead(TarStream& t, void* dst, uint32_t length);
// Total when at target; kTarSkipBehind when target is behind, kTarSkipEnded
// when the stream ended first.
int64_t TarSkipTo(TarStream& t, int64_t target);
// A listing has reached the end of the entries: decodes what is left and
// compares the last member's CRC as Extract does (ERR_CRC without names on a
// mismatch), once per stream.
void TarCheckListingEnd(TarStream& t);
// An extraction has walked the entries (walk: how ExtractTar ended) and
// finished the stream: compares the last member's CRC at the archive's
// position (ERR_CRC with the request's names), unless a break (breakSeen)
// left the stream undecoded or the disk filled.
void TarCheckExtractionEnd(TarStream& t, TarStatus walk, bool breakSeen);
// Drains the rest (unless decoding has ended) and releases the stream buffer.
void TarFinish(TarStream& t);
// Ends the stream here: nothing more is decoded or drained.
void TarAbandon(TarStream& t);

// The one place where a stream's trouble becomes its status and, where the
// host is to hear of it, a report: an early end (ERR_UNEXPECTED_END naming
// the entry cut short, null: none) once per stream and never after a stop,
// damage or lack of memory (that ends the stream, not the data); damage in
// a listing (ERR_BAD_DATA, once: the entries simply end); the stream
// buffer's failure to grow (ERR_NO_MEMORY, which ends the stream); a
// member's failed CRC (ERR_CRC with name and name2, each time); malformed
// extended records (ERR_BAD_HEADER naming the entry, null: in front of the
// end).
void TarFail(TarStream& t, TarStatus what, const char* name, const char* name2 = nullptr);
// The stream has ended with every buffered byte handed out, because the
// archive's end was met inside the deflate data.
bool TarInputEndedHere(const TarStream& t);

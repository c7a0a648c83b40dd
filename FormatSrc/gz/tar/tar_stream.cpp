// The tar stream: the decoded bytes of every gzip member of the archive as
// one forward-only stream, decoded on demand one deflate block at a time.
//
// Each piece the member stream hands out is appended to the stream buffer;
// this file hands the bytes out from Pos and reclaims the consumed front now
// and then.  The member stream carries the gzip framing between members; a
// member whose CRC fails with another behind it is reported here.  The last
// member's trailer is left for Extract, which finds the archive positioned
// at it.
//
// The buffer grows by a quarter of its content plus the piece, up to
// kTarBufCeiling.  When it cannot grow (the ceiling, or no memory), the
// failure is reported once, the rest of the window is dropped (its CRC
// still runs) and the stream ends, so every byte it handed out was decoded
// and kept in order.
//
// It assumes of the rooms below: the member stream hands out a deflate
// block's bytes and its end (or the member's, or the stream's) in one run
// of pulls, and leaves the reader at the last member's trailer when the
// stream ends there.
#include "tar_stream.h"

#include <cstdlib>
#include <cstring>

#include "../core/host_calls.h"
#include "../gzip/member_ahead.h"
#include "../gzip/stream_hooks.h"
#include "../core/limits.h"
#include "tar_fields.h"
#include "tar_stream_internal.h"

void* (*gTarBufRealloc)(void* block, size_t bytes) = plat::Reallocate;

bool AppendToTarBuf(TarStream& t, const uint8_t* data, uint32_t n) {
  if (static_cast<uint64_t>(t.Fill) + n > t.Cap) {
    uint64_t want = static_cast<uint64_t>(t.Fill) + t.Fill / 4 + n;
    if (want > kTarBufCeiling) want = kTarBufCeiling;
    void* grown = nullptr;
    if (static_cast<uint64_t>(t.Fill) + n <= want) grown = gTarBufRealloc(t.Buf, static_cast<size_t>(want));
    if (grown == nullptr) return false;  // the buffer keeps what it held
    t.Buf = static_cast<uint8_t*>(grown);
    t.Cap = static_cast<uint32_t>(want);
  }
  std::memcpy(t.Buf + t.Fill, data, n);
  t.Fill += n;
  return true;
}

namespace {

void ReleaseBuf(TarStream& t) {
  plat::Release(t.Buf);
  t.Buf = nullptr;
  t.Fill = 0;
  t.Cap = 0;
  t.Pos = 0;
}

// The member stream has ended: what it said of its end.
void EndDecoding(TarStream& t) {
  const MemberStream& m = *t.Members;
  t.DecodingEnded = 1;
  // A stop is none of the archive's damage: what it cut short is neither
  // checked nor reported.
  if (m.Stopped) TarFail(t, TarStatus::kStopped, nullptr);
  if (m.End == StreamEnd::kBadData) TarFail(t, TarStatus::kBadData, nullptr);
}

// Decodes one block into the buffer, crossing into the next member when the
// block was its member's last.  Sets DecodingEnded when nothing more can come.
void DecodeBlock(TarStream& t) {
  MemberStream& m = *t.Members;
  for (;;) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    const MemberStatus status = MemberStreamPull(m, &data, &n);
    switch (status) {
      case MemberStatus::kPiece:
        // Once the buffer has failed the rest of the window is dropped (its
        // CRC and progress still run), then the member stream ends.
        if (!m.Refused && !AppendToTarBuf(t, data, n)) {
          TarFail(t, TarStatus::kNoMemory, nullptr);
          MemberStreamRefuse(m);
        }
        MemberStreamConsume(m);
        continue;
      case MemberStatus::kBlockEnd:
        return;
      case MemberStatus::kMemberEnd:
        if (m.LastCheck != MemberCheck::kSound) TarFail(t, TarStatus::kCrcFailed, t.Request ? t.Request->ArcName : nullptr);
        return;
      case MemberStatus::kEnd:
        EndDecoding(t);
        return;
    }
  }
}

// Moves the unread bytes to the front of the buffer; the capacity stays.
void Compact(TarStream& t) {
  const uint32_t unread = t.Fill - t.Pos;
  if (unread) std::memmove(t.Buf, t.Buf + t.Pos, unread);
  t.Fill = unread;
  t.Pos = 0;
}

}  // namespace

void ResetTarStream(TarStream& t) {
  plat::Release(t.Buf);
  t = TarStream{};
}

void TarStart(TarStream& t, ArchiveReader& in, MemberStream& members, const ExtractRequest* request,
              bool headerPending) {
  // A buffer left by an earlier stream is ours to release.
  ResetTarStream(t);
  t.Members = &members;
  t.Input = &in;
  t.Request = request;
  // Step over the first member's header.  A damaged header does not stop
  // the stream: decoding starts wherever reading the header stopped.
  if (headerPending) {
    MemberHeader first;
    if (ReadFixedHeader(in, &first)) ReadHeaderFields(in, first.Flags, nullptr, nullptr);
  }
  MemberStreamStart(members, in, HostStreamHooks(), false);
  // An extraction pulls the stream to its end within Extract: its decoding
  // runs ahead on a thread of its own while the files are made (a test's only
  // where a large member decodes on several threads).  A listing's stream
  // lives across calls.
  if (request) MemberStreamRunAhead(members, request->TestMode ? AheadUse::kWhenParallel : AheadUse::kAlways);
}

uint32_t TarPeek(TarStream& t, uint32_t length, const uint8_t** data) {
  while (!t.DecodingEnded && t.Fill - t.Pos < length) {
    // About to decode more: reclaim a consumed front past 128 KiB first, so
    // the buffer grows only for bytes not handed out yet.  This is the only
    // place the front is reclaimed, and fewer than length bytes move: a
    // byte is moved at most once, and only the few not handed out when a
    // block has been read through.
    if (t.Pos > kTarCompactAt) Compact(t);
    DecodeBlock(t);
  }
  const uint32_t buffered = t.Fill - t.Pos;
  *data = t.Buf ? t.Buf + t.Pos : nullptr;
  return length < buffered ? length : buffered;
}

void TarConsume(TarStream& t, uint32_t n) {
  // The consumed front stays until more must be decoded (TarPeek): the
  // buffer holds what it held, and reclaiming it now would move the unread
  // rest of a block, which may be most of it.
  t.Pos += n;
  t.Total += n;
}

uint32_t TarRead(TarStream& t, void* dst, uint32_t length) {
  if (length == 0) return 0;
  const uint8_t* data;
  const uint32_t n = TarPeek(t, length, &data);
  if (n) std::memcpy(dst, data, n);
  TarConsume(t, n);
  return n;
}

int64_t TarSkipTo(TarStream& t, int64_t target) {
  if (target < t.Total) return kTarSkipBehind;
  int64_t remaining = target - t.Total;
  while (remaining > 0) {
    const uint32_t want = remaining < kTarPieceSize ? static_cast<uint32_t>(remaining) : kTarPieceSize;
    const uint8_t* data;
    const uint32_t k = TarPeek(t, want, &data);
    if (k == 0) return kTarSkipEnded;
    TarConsume(t, k);
    remaining -= k;
  }
  return t.Total;
}

void TarFinish(TarStream& t) {
  if (t.Buf && !t.DecodingEnded) {
    // Decode the rest so that every member is checked and the archive stands
    // at the last member's trailer.  (Nothing appended since TarStart:
    // nothing to drain.)
    for (;;) {
      if (HostUserBreak() || MemberStreamInputEnded(*t.Members)) break;
      const uint8_t* data;
      const uint32_t k = TarPeek(t, kTarPieceSize, &data);
      if (k == 0) break;
      TarConsume(t, k);
      if (t.DecodingEnded) break;
    }
  }
  if (t.Members) MemberStreamRelease(*t.Members);
  ReleaseBuf(t);
}

void TarAbandon(TarStream& t) { t.DecodingEnded = 1; }

void TarCheckListingEnd(TarStream& t) {
  if (t.ListingEndChecked) return;
  t.ListingEndChecked = 1;
  // Damage can decode into blocks that read as the end of the archive: the
  // rest is decoded, so that every member's CRC is compared, and the archive
  // is left at the last member's trailer.
  while (!t.DecodingEnded && !MemberStreamInputEnded(*t.Members)) {
    const uint8_t* data;
    const uint32_t k = TarPeek(t, kTarPieceSize, &data);
    if (k == 0) break;
    TarConsume(t, k);
  }
  // Said, or not to be said: a stopped member fails its check whatever its
  // data, damage has been reported, and a buffer that failed left the data
  // unchecked.
  if (t.Status == TarStatus::kBadData || t.Members->Stopped || t.Members->Refused) return;
  const MemberCheck check = CheckMemberCrc(*t.Members);
  if (check == MemberCheck::kCut) TarFail(t, TarStatus::kEnd, nullptr);
  else if (check == MemberCheck::kFailed) TarFail(t, TarStatus::kCrcFailed, nullptr);
}

void TarCheckExtractionEnd(TarStream& t, TarStatus walk, bool breakSeen) {
  // A break leaves the stream wherever decoding stopped: the last member
  // was not decoded to its end and no stored CRC stands at the archive's
  // position, so there is nothing to compare, and a stop is no damage.  A
  // stream drained to its end before the break is checked.  An extraction
  // that stopped for lack of space has not read the archive to its end
  // either.
  const bool cutShort = breakSeen && (!t.DecodingEnded || t.Members->Stopped);
  if (cutShort || walk == TarStatus::kRefused) return;
  // A last member whose decoding failed is a failed check too; an archive
  // that ends inside it or before its four CRC bytes is an early end, said
  // once.
  const MemberCheck check = CheckMemberCrc(*t.Members);
  if (check == MemberCheck::kCut) TarFail(t, TarStatus::kEnd, nullptr);
  else if (check == MemberCheck::kFailed) TarFail(t, TarStatus::kCrcFailed, t.Request->ArcName, t.Request->ArcName2);
}

void TarFail(TarStream& t, TarStatus what, const char* name, const char* name2) {
  const bool goesOn = what == TarStatus::kCrcFailed || what == TarStatus::kBadRecords;
  const bool first = t.Status == TarStatus::kOk && !goesOn;
  if (first) t.Status = what;
  switch (what) {
    case TarStatus::kEnd:
      // A stream cut short by a break, by the buffer's failure or by damage
      // has had its say (or is the host's own doing): the entry is
      // incomplete, but its data did not end.
      if (first) HostReportError(ERR_UNEXPECTED_END, name, nullptr);
      break;
    case TarStatus::kBadData:
      // A listing has no other way to learn that the archive is damaged: the
      // entries simply end.  Said once, and not after a stop or a failed
      // buffer, which have been asked for or reported already.
      if (first && !t.Request) HostReportError(ERR_BAD_DATA, nullptr, nullptr);
      break;
    case TarStatus::kNoMemory:
      HostReportError(ERR_NO_MEMORY, nullptr, nullptr);
      break;
    case TarStatus::kCrcFailed:
      HostReportError(ERR_CRC, name, name2);
      break;
    case TarStatus::kBadRecords:
      HostReportError(ERR_BAD_HEADER, name, nullptr);
      break;
    default:
      break;
  }
}

bool TarInputEndedHere(const TarStream& t) {
  return t.DecodingEnded && t.Pos == t.Fill && MemberStreamInputEnded(*t.Members);
}

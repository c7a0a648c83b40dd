// The tar stream: the decoded bytes of every gzip member of the archive as
// one forward-only stream, decoded on demand one deflate block at a time.
//
// Each piece the member stream hands out is appended to TarBuf; this file
// hands the bytes out from TarPos and reclaims the consumed front now and
// then.  The member stream carries the gzip framing between members; a
// member whose CRC fails with another behind it is reported here.  The last
// member's trailer is left for Extract, which finds the archive positioned
// at it.
//
// It assumes of the rooms below: the member stream hands out a deflate
// block's bytes and its end (or the member's, or the stream's) in one run
// of pulls, and leaves the reader at the last member's trailer when the
// stream ends there.
#include "tar_stream.h"

#include <cstdlib>
#include <cstring>

#include "../core/host_calls.h"
#include "../gzip/member_header.h"
#include "../gzip/module_stream.h"
#include "tar_buffer.h"
#include "tar_header.h"
#include "tar_stream_internal.h"

namespace {

void ReleaseTarBuf() {
  plat::Release(gState.Tar.TarBuf);
  gState.Tar.TarBuf = nullptr;
  gState.Tar.TarFill = 0;
  gState.Tar.TarCap = 0;
  gState.Tar.TarPos = 0;
}

// The stream has ended: what the member stream said of its end.
void EndChain(MemberStream& m) {
  ModuleState& s = gState;
  s.Tar.ChainEnded = 1;
  if (s.Tar.TarBufFailed) return;
  const bool damaged = m.End == StreamEnd::kBadData;
  if (damaged || m.End == StreamEnd::kNoMemory) s.Tar.DecodeFailed = 1;
  // A listing has no other way to learn that the archive is damaged: the
  // entries simply end.  Said once, and only of bad data: a stop, a lack
  // of memory and data read past an ended input have been reported or
  // asked for already.
  if (!s.Session.CurrentRequest && damaged && !s.Tar.DecodeStopped && !s.Tar.DamageReported) {
    s.Tar.DamageReported = 1;
    HostReportError(ERR_BAD_DATA, nullptr, nullptr);
  }
}

// Decodes one block into TarBuf, crossing into the next member when the
// block was its member's last.  Sets ChainEnded when nothing more can come.
void DecodeBlock() {
  ModuleState& s = gState;
  MemberStream& m = gMemberStream;
  for (;;) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    const MemberStatus status = MemberStreamPull(m, &data, &n);
    // Nothing after a stop is the archive's damage: a stop that ends a
    // member with another one behind it is remembered for the rest of the
    // stream.
    if (m.Stopped) s.Tar.DecodeStopped = 1;
    switch (status) {
      case MemberStatus::kPiece:
        if (!AppendToTarBuf(data, n)) MemberStreamRefuse(m);
        MemberStreamConsume(m);
        continue;
      case MemberStatus::kBlockEnd:
        return;
      case MemberStatus::kMemberEnd:
        if (m.LastCheck != MemberCheck::kSound) {
          const char* name = s.Session.CurrentRequest ? s.Session.CurrentRequest->ArcName : nullptr;
          HostReportError(ERR_CRC, name, nullptr);
        }
        return;
      case MemberStatus::kEnd:
        EndChain(m);
        return;
    }
  }
}

}  // namespace

void ResetTarStream() {
  plat::Release(gState.Tar.TarBuf);
  gState.Tar = TarStreamState{};
}

void TarStart() {
  ModuleState& s = gState;
  // A buffer or a map left by an earlier stream is ours to release (a
  // listing set aside by Extract has taken its own pointers out of gState).
  ResetTarStream();
  ResetTarEntries();
  // Step over the first member's header.  A damaged header does not stop
  // the stream: decoding starts wherever reading the header stopped.
  if (s.Session.HeaderPending) {
    s.Session.HeaderPending = 0;
    MemberHeader first;
    if (ReadFixedHeader(gArchiveReader, &first)) ReadHeaderFields(gArchiveReader, first.Flags, nullptr, nullptr);
  }
  MemberStreamStart(gMemberStream, gArchiveReader, HostStreamHooks(), false);
}

namespace {

// Moves the unread bytes to the front of TarBuf; the capacity stays.
void Compact() {
  ModuleState& s = gState;
  const uint32_t unread = s.Tar.TarFill - s.Tar.TarPos;
  if (unread) std::memmove(s.Tar.TarBuf, s.Tar.TarBuf + s.Tar.TarPos, unread);
  s.Tar.TarFill = unread;
  s.Tar.TarPos = 0;
}

}  // namespace

uint32_t TarPeek(uint32_t length, const uint8_t** data) {
  ModuleState& s = gState;
  while (!s.Tar.ChainEnded && s.Tar.TarFill - s.Tar.TarPos < length) {
    // About to decode more: reclaim a consumed front past 128 KiB first, so
    // the buffer grows only for bytes not handed out yet.  Fewer than length
    // bytes move.
    if (s.Tar.TarPos > kTarCompactAt) Compact();
    DecodeBlock();
  }
  const uint32_t buffered = s.Tar.TarFill - s.Tar.TarPos;
  *data = s.Tar.TarBuf ? s.Tar.TarBuf + s.Tar.TarPos : nullptr;
  return length < buffered ? length : buffered;
}

void TarConsume(uint32_t n) {
  ModuleState& s = gState;
  s.Tar.TarPos += n;
  // Reclaim the consumed front once it is past 128 KiB and at least as large
  // as the unread rest: each byte then moves at most once per its own size
  // of reading, even when one deflate block holds many megabytes.
  if (s.Tar.TarPos > kTarCompactAt && s.Tar.TarPos >= s.Tar.TarFill - s.Tar.TarPos) Compact();
  s.Tar.TarTotal += n;
}

uint32_t TarRead(void* dst, uint32_t length) {
  if (length == 0) return 0;
  const uint8_t* data;
  const uint32_t n = TarPeek(length, &data);
  if (n) std::memcpy(dst, data, n);
  TarConsume(n);
  return n;
}

int64_t TarSkipTo(int64_t target) {
  ModuleState& s = gState;
  if (target < s.Tar.TarTotal) return kTarSkipBehind;
  int64_t remaining = target - s.Tar.TarTotal;
  while (remaining > 0) {
    const uint32_t want = remaining < kTarPieceSize ? static_cast<uint32_t>(remaining) : kTarPieceSize;
    const uint8_t* data;
    const uint32_t k = TarPeek(want, &data);
    if (k == 0) return kTarSkipEnded;
    TarConsume(k);
    remaining -= k;
  }
  return s.Tar.TarTotal;
}

void TarFinish() {
  ModuleState& s = gState;
  TarReleaseSparsePieces();
  if (!s.Tar.TarBuf) {  // nothing appended since TarStart: nothing to drain
    MemberStreamRelease(gMemberStream);
    return;
  }
  if (!s.Tar.ChainEnded) {
    // Decode the rest so that every member is checked and the archive stands
    // at the last member's trailer.
    for (;;) {
      if (HostUserBreak() || gArchiveReader.InputEnded) break;
      const uint8_t* data;
      const uint32_t k = TarPeek(kTarPieceSize, &data);
      if (k == 0) break;
      TarConsume(k);
      if (s.Tar.ChainEnded) break;
    }
  }
  MemberStreamRelease(gMemberStream);
  ReleaseTarBuf();
}

void TarCheckListingEnd() {
  ModuleState& s = gState;
  if (s.Tar.ListingEndChecked) return;
  s.Tar.ListingEndChecked = 1;
  // Damage can decode into blocks that read as the end of the archive: the
  // rest is decoded, so that every member's CRC is compared, and the archive
  // is left at the last member's trailer.
  while (!s.Tar.ChainEnded && !gArchiveReader.InputEnded) {
    const uint8_t* data;
    const uint32_t k = TarPeek(kTarPieceSize, &data);
    if (k == 0) break;
    TarConsume(k);
  }
  // Said, or not to be said: a stopped member fails its check whatever its
  // data.
  if (s.Tar.DamageReported || s.Tar.DecodeStopped || s.Tar.TarBufFailed) return;
  const MemberCheck check = CheckMemberCrc(gMemberStream);
  if (check == MemberCheck::kCut) TarReportEarlyEnd(nullptr);
  else if (check == MemberCheck::kFailed) HostReportError(ERR_CRC, nullptr, nullptr);
}

void TarReportEarlyEnd(const char* name) {
  ModuleState& s = gState;
  // A stream cut short by a break, by the buffer's failure or by damage has
  // had its say (or is the host's own doing): the entry is incomplete, but
  // its data did not end.
  if (s.Tar.EndReported || s.Tar.DecodeStopped || s.Tar.TarBufFailed || s.Tar.DecodeFailed) return;
  s.Tar.EndReported = 1;
  HostReportError(ERR_UNEXPECTED_END, name, nullptr);
}

bool TarEndReported() { return gState.Tar.EndReported != 0; }

bool TarInputEndedHere() {
  const ModuleState& s = gState;
  return gArchiveReader.InputEnded && s.Tar.ChainEnded && s.Tar.TarPos == s.Tar.TarFill;
}

// The tar stream: the decoded bytes of every gzip member of the archive as
// one forward-only stream, decoded on demand one deflate block at a time.
//
// The decoder and the output sink below append decoded bytes to TarBuf; this
// file hands them out from TarPos, reclaims the consumed front now and then,
// and carries the gzip framing between members: at the end of each member it
// checks the CRC against the trailer when another member follows, steps over
// that member's header and restarts the decoder.  The last member's trailer
// is left for Extract, which finds the archive positioned at it.
//
// It assumes of the rooms below: InflateBlock leaves the decoder state in
// gState after every block, whatever its result; FinishMember leaves the
// archive at the first byte after the deflate data and moves the window's
// rest into OutBuf; FlushOutput hands OutBuf to the sink TarStart installs,
// which appends it to TarBuf, or sets TarBufFailed (and drops the bytes) when
// the buffer cannot grow.
//
// Format notes: a gzip member ends with an 8-byte trailer, CRC-32 then ISIZE,
// little-endian.  Another member follows when ten more bytes can be read and
// the first two are 0x1F 0x8B; anything else after a trailer (zero padding,
// garbage, a truncated header) ends the archive.
#include "tar_stream.h"

#include <cstdlib>
#include <cstring>

#include "../input/archive_reader.h"
#include "../gzip/member_header.h"
#include "../inflate/block_decoder.h"
#include "../inflate/output_sink.h"
#include "../core/host_calls.h"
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

// Runs after a block that was its member's last.  Returns true when a
// further member follows and its decoding has been set up.
bool EndMember() {
  ModuleState& s = gState;
  s.Tar.ChainEnded = 1;
  FinishMember();
  FlushOutput();
  if (s.Tar.TarBufFailed) return false;

  const int64_t trailerAt = ArchivePosition();
  const bool matches = MemberCrcMatches();
  if (!AnotherMemberFollows()) {
    // The last member: leave the archive at its trailer for Extract.
    SeekArchive(s.Reader.ArcHandle, trailerAt, plat::kSeekSet);
    return false;
  }
  s.Tar.ChainEnded = 0;
  if (!matches) {
    const char* name = s.Session.CurrentRequest ? s.Session.CurrentRequest->ArcName : nullptr;
    HostReportError(ERR_CRC, name, nullptr);
  }
  SkipMemberHeaderRest();
  StartMember();
  return true;
}

// Decodes one block into TarBuf, crossing into the next member when the
// block was its member's last.  Sets ChainEnded when nothing more can come.
void DecodeBlock() {
  ModuleState& s = gState;
  int32_t finalBlock = 0;
  const int r = InflateBlock(&finalBlock);
  // Nothing after a stop is the archive's damage: a stop that ends a member
  // with another one behind it is remembered for the rest of the stream.
  if (r == kInflateStopped) s.Tar.DecodeStopped = 1;
  if (s.Tar.TarBufFailed) {
    // Bytes of this block were dropped: everything buffered so far is still
    // in order, and nothing after the gap may be handed out.
    s.Tar.ChainEnded = 1;
    return;
  }
  bool nextMember = false;
  if (finalBlock == 1) nextMember = EndMember();
  if (r == kInflateInputEnded && finalBlock != 1) {
    // The archive ended inside the member: what its data determines is
    // still in the window, and belongs in the stream (the end of a final
    // block has flushed it already).
    FinishMember();
    FlushOutput();
  }
  if (r != kInflateOk && !nextMember) {
    s.Tar.ChainEnded = 1;
    if (r != kInflateStopped && r != kInflateInputEnded) s.Tar.DecodeFailed = 1;
    // A listing has no other way to learn that the archive is damaged: the
    // entries simply end.  Said once, and only of bad data: a stop, a lack
    // of memory and data read past an ended input have been reported or
    // asked for already.
    const bool damaged = r == kInflateBadData || r == kInflateBadInput;
    if (!s.Session.CurrentRequest && damaged && !s.Tar.TarBufFailed &&
        !s.Tar.DecodeStopped && !s.Tar.DamageReported) {
      s.Tar.DamageReported = 1;
      HostReportError(ERR_BAD_DATA, nullptr, nullptr);
    }
  }
  if (s.Tar.TarBufFailed) s.Tar.ChainEnded = 1;
}

}  // namespace

void ResetTarStream() {
  plat::Release(gState.Tar.TarBuf);
  gState.Tar = TarStreamState{};
}

int32_t TarStart() {
  ModuleState& s = gState;
  // A buffer or a map left by an earlier stream is ours to release (a
  // listing set aside by Extract has taken its own pointers out of gState).
  ResetTarStream();
  ResetTarEntries();
  InstallSink(AppendToTarBuf, true);  // the tar layer hands entry data to the host
  // Step over the first member's header, as the first listing call of a
  // plain gzip would.  A damaged header does not stop the stream: decoding
  // starts wherever reading the header stopped.
  if (s.Reader.HeaderPending) {
    s.Reader.HeaderPending = 0;
    ItemInfo item;
    ItemExtra extra;
    ZeroItem(&item, &extra);
    ListSingle(&item, &extra);
  }
  StartMember();
  return 1;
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
  if (!s.Tar.TarBuf) return;  // nothing appended since TarStart: nothing to drain
  if (!s.Tar.ChainEnded) {
    // Decode the rest so that every member is checked and the archive stands
    // at the last member's trailer.
    for (;;) {
      if (HostUserBreak() || s.Reader.InputEnded) break;
      const uint8_t* data;
      const uint32_t k = TarPeek(kTarPieceSize, &data);
      if (k == 0) break;
      TarConsume(k);
      if (s.Tar.ChainEnded) break;
    }
  }
  ReleaseTarBuf();
}

void TarCheckListingEnd() {
  ModuleState& s = gState;
  if (s.Tar.ListingEndChecked) return;
  s.Tar.ListingEndChecked = 1;
  // Damage can decode into blocks that read as the end of the archive: the
  // rest is decoded, so that every member's CRC is compared, and the archive
  // is left at the last member's trailer.
  while (!s.Tar.ChainEnded && !s.Reader.InputEnded) {
    const uint8_t* data;
    const uint32_t k = TarPeek(kTarPieceSize, &data);
    if (k == 0) break;
    TarConsume(k);
  }
  // Said, or not to be said: a stopped member fails its check whatever its
  // data.
  if (s.Tar.DamageReported || s.Tar.DecodeStopped || s.Tar.TarBufFailed) return;
  const MemberCheck check = CheckMemberCrc();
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
  return s.Reader.InputEnded && s.Tar.ChainEnded && s.Tar.TarPos == s.Tar.TarFill;
}

// The member stream: pieces of decoded bytes from the decoder's window, and
// the gzip framing between members.
//
// The decoder returns each full window and each block's end; the stream
// hands a window out in pieces of kPieceSize (the CRC over each as it is
// handed out, the progress report as it is consumed), then asks its owner
// whether to stop, then runs the decoder on.  At a member's end the bytes
// still in the window are handed out (the last piece shorter), the trailer's
// CRC compared and the next member's header read.  The last member's
// trailer is left where it stands: the reader is put back at its CRC.
//
// Running ahead, the decoder's runs, the member's ends and the framing's
// reads come as records from the decoding thread (member_ahead.h) instead:
// NextRun, FinishMember and FrameMember take them where they would run the
// decoder or read the reader, and every decision and host call above them
// is the same code.  A stop, a refusal or a release midway stops and joins
// the thread and puts the reader back at the mark of the record taken last
// (DetachAhead); from there on the stream decodes itself, as it would have
// all along.
#include "member_stream.h"

#include <cstring>

#include "../core/limits.h"
#include "ahead_record.h"

namespace {

// What follows the region being handed out.
constexpr uint8_t kNextDecode = 0;       // run the decoder on
constexpr uint8_t kNextAfterWindow = 1;  // a full window: ask whether to stop, then run on
constexpr uint8_t kNextFrame = 2;        // the member's end: its trailer and what follows
constexpr uint8_t kNextCutEnd = 3;       // the archive's end inside the member: the stream ends
constexpr uint8_t kNextEnd = 4;          // the stream has ended

uint8_t ByteOrFF(int32_t c) { return c < 0 ? 0xFF : static_cast<uint8_t>(c); }

// Stops and joins the decoding thread: the reader and the decoder are put
// where the record taken last left them, which is where the stream would
// stand had it decoded itself.
void DetachAhead(MemberStream& m) {
  if (m.Ahead.Thread == nullptr) return;
  m.Ahead.Stop(m.Ahead.Thread);
  m.Ahead.Thread = nullptr;
  ReturnToMark(*m.Input, m.Taken.After);
  m.Decoder.BitCount = m.Taken.BitCount;
  m.Decoder.WindowPos = m.Taken.WindowPos;
  m.Decoder.Final = m.Taken.Final;
  m.Decoder.MemberFailed = m.Taken.MemberFailed;
}

const AheadRecord& TakeRecord(MemberStream& m) {
  const AheadRecord& rec = m.Ahead.Take(m.Ahead.Thread);
  m.Taken = rec.Run;
  return rec;
}

// The decoder's next run, or the thread's record of it.
int NextRun(MemberStream& m, const uint8_t** window) {
  if (m.Ahead.Thread == nullptr) return InflateRun(m.Decoder, *m.Input, window);
  const AheadRecord& rec = TakeRecord(m);
  // The thread's records follow the decisions made here; anything else
  // would be a fault of the two sides, and ends the stream as damage.
  if (rec.Kind != AheadKind::kRun || rec.Run.Result == kMemberRunRest) return kInflateBadData;
  *window = rec.Run.Bytes;
  return rec.Run.Result;
}

bool DecoderFinal(const MemberStream& m) { return (m.Ahead.Thread ? m.Taken.Final : m.Decoder.Final) != 0; }

MemberStatus EndWith(MemberStream& m, StreamEnd why) {
  DetachAhead(m);
  InflateRelease(m.Decoder);
  m.End = why;
  m.Next = kNextEnd;
  return MemberStatus::kEnd;
}

StreamEnd EndOfResult(int result) {
  switch (result) {
    case kInflateBlockEnd:
    case kInflateFinalEnd: return StreamEnd::kLastMember;
    case kInflateInputEnded: return StreamEnd::kInputEnded;
    default: return StreamEnd::kBadData;
  }
}

// The member's output ends: what the window holds is handed out next.
void FinishMember(MemberStream& m, uint8_t next) {
  const uint8_t* rest = nullptr;
  if (m.Ahead.Thread == nullptr) {
    m.RegionLeft = InflateFinishMember(m.Decoder, *m.Input, &rest);
  } else {
    const AheadRecord& rec = TakeRecord(m);
    const bool isRest = rec.Kind == AheadKind::kRun && rec.Run.Result == kMemberRunRest;
    rest = isRest ? rec.Run.Bytes : nullptr;
    m.RegionLeft = isRest ? rec.Run.Count : 0;
  }
  m.Region = rest;
  m.Next = next;
}

// The member's end, once its bytes are out: the CRC comparison, and the
// next member when one follows.
MemberStatus FrameMember(MemberStream& m) {
  bool another = false;
  if (m.Ahead.Thread) {
    const AheadRecord& rec = TakeRecord(m);
    const bool framed = rec.Kind == AheadKind::kFrame;
    m.LastCheck = framed ? CompareMemberCrc(m.Crc, rec.StoredCrc, !rec.CrcCut, rec.FramedFailed != 0) : MemberCheck::kCut;
    another = framed && rec.Another;
    if (framed && !rec.CrcCut) m.Following = rec.Following;  // read whether or not it starts a member
  } else {
    ArchiveReader& in = *m.Input;
    const int64_t trailerAt = ArchivePosition(in);
    m.LastCheck = CheckMemberCrc(m);
    another = m.LastCheck != MemberCheck::kCut && ReadNextMemberHeader(in, &m.Following);
    if (another) {
      // Its optional fields are stepped over: every member is decoded as deflate.
      ReadHeaderFields(in, m.Following.Flags, nullptr, nullptr);
      InflateStartMember(m.Decoder);
    } else {
      SeekArchive(in, trailerAt, kInputSeekSet);  // the last member: the reader stands at its trailer again
    }
  }
  m.Checked = 1;
  if (!another) return EndWith(m, EndOfResult(m.BlockResult));
  m.Crc = kCrcInit;
  m.BlockResult = kInflateBlockEnd;
  m.Next = kNextDecode;
  return MemberStatus::kMemberEnd;
}

// After a full window's pieces: the owner's break question, then whether
// the puller still takes bytes.  True: decoding goes on.
bool GoOnAfterWindow(MemberStream& m) {
  const bool stop = m.Hooks.Break != nullptr && m.Hooks.Break(m.Hooks.Context);
  return !stop && !m.Refused;
}

}  // namespace

bool ReadFixedHeader(ArchiveReader& in, MemberHeader* h) {
  int32_t c[10];
  for (int i = 0; i < 10; ++i) c[i] = ReadByte(in);
  h->Magic1 = ByteOrFF(c[0]);
  h->Magic2 = ByteOrFF(c[1]);
  h->Method = ByteOrFF(c[2]);
  h->Flags = ByteOrFF(c[3]);
  uint32_t t = 0;
  for (int k = 0; k < 4; ++k) t |= static_cast<uint32_t>(ByteOrFF(c[4 + k])) << (8 * k);
  h->HeaderTime = static_cast<int32_t>(t);
  h->OsCode = ByteOrFF(c[9]);
  return c[9] >= 0;
}

bool ReadStoredCrc(ArchiveReader& in, uint32_t* crc) {
  uint8_t stored[4] = {};
  const uint32_t got = ReadArchive(in, stored, 4);
  std::memcpy(crc, stored, 4);
  return got == 4 && !in.InputEnded;
}

bool ReadNextMemberHeader(ArchiveReader& in, MemberHeader* h) {
  constexpr int64_t kSizeField = 4;  // ISIZE
  SeekArchive(in, kSizeField, kInputSeekCur);
  return ReadFixedHeader(in, h) && h->Magic1 == 0x1F && h->Magic2 == 0x8B;
}

MemberCheck CompareMemberCrc(uint32_t reg, uint32_t stored, bool whole, bool memberFailed) {
  if (!whole) return MemberCheck::kCut;
  return reg == ~stored && !memberFailed ? MemberCheck::kSound : MemberCheck::kFailed;
}

bool ReadHeaderFields(ArchiveReader& in, uint8_t flags, char* name, bool* nameCut) {
  constexpr uint8_t kFlagHeaderCrc = 0x02;
  constexpr uint8_t kFlagExtra = 0x04;
  constexpr uint8_t kFlagName = 0x08;
  constexpr uint8_t kFlagComment = 0x10;
  if (nameCut) *nameCut = false;
  if (flags & kFlagExtra) {
    const int32_t lo = ReadByte(in);
    const int32_t hi = ReadByte(in);
    if (lo < 0 || hi < 0) return false;
    SeekArchive(in, lo | (hi << 8), kInputSeekCur);
  }
  if (flags & kFlagName) {
    // Up to the field's zero byte or the end of the data; at most
    // kNameSize - 1 bytes are kept, the rest read and dropped.
    uint32_t len = 0;
    bool cut = false;
    for (;;) {
      const int32_t c = ReadByte(in);
      if (c <= 0) break;
      if (name == nullptr) continue;
      if (len + 1 < kNameSize) {
        name[len++] = static_cast<char>(c);
      } else {
        cut = true;
      }
    }
    if (name) name[len] = 0;
    if (nameCut) *nameCut = cut;
  }
  if (flags & kFlagComment) ReadString(in, nullptr, 0);  // the comment is read past, not kept
  if (flags & kFlagHeaderCrc) SeekArchive(in, 2, kInputSeekCur);
  return true;
}

void MemberStreamStart(MemberStream& m, ArchiveReader& in, const MemberStreamHooks& hooks, bool finishFailed) {
  if (m.Ahead.Thread) m.Ahead.Stop(m.Ahead.Thread);  // a stream given up without its release
  m.Ahead = AheadLink{};
  InflateReset(m.Decoder);
  m.Input = &in;
  m.Hooks = hooks;
  m.FinishFailed = finishFailed ? 1 : 0;
  m.Crc = kCrcInit;
  m.Region = nullptr;
  m.RegionLeft = 0;
  m.Piece = 0;
  m.Next = kNextDecode;
  m.Refused = 0;
  m.Stopped = 0;
  m.BlockResult = kInflateBlockEnd;
  m.Checked = 0;
  m.LastCheck = MemberCheck::kSound;
  m.End = StreamEnd::kNone;
  m.Following = MemberHeader{};
  m.Taken = MemberRun{};
}

MemberStatus MemberStreamPull(MemberStream& m, const uint8_t** data, uint32_t* n) {
  for (;;) {
    if (m.Piece != 0) {
      *data = m.Region;
      *n = m.Piece;
      return MemberStatus::kPiece;
    }
    if (m.RegionLeft != 0) {
      const uint32_t k = m.RegionLeft < kPieceSize ? m.RegionLeft : kPieceSize;
      if (m.Hooks.Crc) m.Crc = m.Hooks.Crc(m.Hooks.Context, m.Crc, m.Region, k);
      m.Piece = k;
      continue;
    }
    switch (m.Next) {
      case kNextEnd:
        return MemberStatus::kEnd;
      case kNextFrame:
        if (m.Refused) return EndWith(m, StreamEnd::kRefused);
        return FrameMember(m);
      case kNextCutEnd:
        return EndWith(m, m.Refused ? StreamEnd::kRefused : StreamEnd::kInputEnded);
      case kNextAfterWindow:
        if (!GoOnAfterWindow(m)) {
          DetachAhead(m);
          // Stopped after the window: nothing after it is decoded, and the
          // member counts as failed.  Nor is it framed, even in its last
          // block: the bytes at the reader are the rest of its deflate data,
          // no trailer, and they may even look like another member's header.
          InflateStop(m.Decoder);
          m.Stopped = 1;
          FinishMember(m, kNextEnd);  // the window was just handed out: nothing is left in it
          return EndWith(m, m.Refused ? StreamEnd::kRefused : StreamEnd::kStopped);
        }
        m.Next = kNextDecode;
        break;
      default:
        break;
    }
    const uint8_t* window = nullptr;
    const int r = NextRun(m, &window);
    switch (r) {
      case kInflateWindowFull:
        m.Region = window;
        m.RegionLeft = kWindowSize;
        m.Next = kNextAfterWindow;
        continue;
      case kInflateBlockEnd:
        return MemberStatus::kBlockEnd;
      case kInflateFinalEnd:
        FinishMember(m, kNextFrame);
        continue;
      default:
        m.BlockResult = r;
        if (MemberIsFramed(r, m.FinishFailed != 0, DecoderFinal(m))) {
          FinishMember(m, kNextFrame);
        } else if (r == kInflateInputEnded) {
          // What the member's data determines is still in the window and
          // belongs in the stream; nothing follows it.
          FinishMember(m, kNextCutEnd);
        } else {
          return EndWith(m, EndOfResult(r));
        }
        continue;
    }
  }
}

void MemberStreamConsume(MemberStream& m) {
  if (m.Piece == 0) return;
  m.Region += m.Piece;
  m.RegionLeft -= m.Piece;
  m.Piece = 0;
  if (m.Hooks.Progress) {
    const int64_t position = m.Ahead.Thread ? m.Taken.After.Position : ArchivePosition(*m.Input);
    m.Hooks.Progress(m.Hooks.Context, position, m.Input->Size);
  }
}

void MemberStreamRefuse(MemberStream& m) { m.Refused = 1; }

bool MemberStreamInputEnded(const MemberStream& m) {
  return (m.Ahead.Thread ? m.Taken.After.InputEnded : m.Input->InputEnded) != 0;
}

MemberCheck CheckMemberCrc(MemberStream& m) {
  uint32_t stored = 0;
  const bool whole = ReadStoredCrc(*m.Input, &stored);
  return CompareMemberCrc(m.Crc, stored, whole, m.Decoder.MemberFailed != 0);
}

void MemberStreamRelease(MemberStream& m) {
  DetachAhead(m);
  InflateRelease(m.Decoder);
}

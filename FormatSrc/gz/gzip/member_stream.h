// The member stream: the decoded bytes of a gzip archive's members, one
// after another, handed out to the caller that pulls them.  It owns the
// gzip framing below the first header: each member's deflate data through
// the decoder, its CRC-32, its trailer, and the header of a member that
// follows.  It calls nothing above it: the CRC, progress reports and the
// question whether to stop come through hooks its owner installs, and what
// becomes of the bytes is the puller's business (a file, the tar stream).
//
// Use: MemberStreamStart with the reader at the first member's deflate data
// (past its header), then MemberStreamPull until kEnd (or
// MemberStreamRelease to give the stream up midway).  A kPiece is the
// next run of decoded bytes (at most kPieceSize, the CRC already counted
// over them); the caller takes them and calls MemberStreamConsume, which
// makes the progress report.  A piece not consumed is handed out again.
//
// Decoding ahead: a stream may decode on a thread of its own while the
// puller takes the bytes (MemberStreamRunAhead, member_ahead.h, right after
// the start).  The puller sees no difference: the hooks are called on its
// thread, with the same arguments and in the same order, and when the
// stream has ended (kEnd, or MemberStreamRelease) the reader and the decoder
// stand where they would without the thread.  Until then the puller does
// not touch the reader (the thread reads it); it asks
// MemberStreamInputEnded instead.
//
// Format notes: every member ends in an 8-byte trailer, CRC-32 then ISIZE
// (little-endian); another member follows when ten more bytes can be read
// and the first two are 0x1F 0x8B; anything else after a trailer (zero
// padding, garbage, a truncated header) ends the archive.  Later members'
// names, times and methods are not used: every member is decoded as deflate.
#pragma once

#include <cstdint>

#include "../inflate/block_decoder.h"
#include "../input/archive_reader.h"
#include "member_fields.h"
#include "member_runs.h"

constexpr uint32_t kPieceSize = 2048;  // decoded bytes handed out at a time
constexpr uint32_t kCrcInit = 0xFFFFFFFFu;

// Reads the ten fixed bytes (a byte past the end reads as 0xFF); true when
// all ten were read.
bool ReadFixedHeader(ArchiveReader& in, MemberHeader* h);
// Reads the optional fields that flags announce: the extra field is stepped
// over, the name kept in name (kNameSize bytes; null: read past) with
// *nameCut telling whether it was longer, the comment read past, the header
// CRC stepped over.  False only when the extra field's length is missing.
bool ReadHeaderFields(ArchiveReader& in, uint8_t flags, char* name, bool* nameCut);
// A member's trailer.  ReadStoredCrc reads the four stored CRC bytes at the
// reader's position: false when the archive ends before them, or the
// decoder met its end (the member's data is then incomplete).  Then
// ReadNextMemberHeader steps over ISIZE (not examined) and reads the next
// ten bytes as a fixed header: true when they start another member.
bool ReadStoredCrc(ArchiveReader& in, uint32_t* crc);
bool ReadNextMemberHeader(ArchiveReader& in, MemberHeader* h);

// How a member's CRC comparison went: kCut when the archive ends before the
// four CRC bytes, or the decoder met the end of the archive before the
// member's end (its data is then incomplete).  A member whose decoding
// failed or stopped never passes, whatever bytes follow it.
enum class MemberCheck : uint8_t { kSound, kFailed, kCut };
// The comparison of a member's CRC register with its stored CRC.
MemberCheck CompareMemberCrc(uint32_t reg, uint32_t stored, bool whole, bool memberFailed);

// Calls the stream makes to its owner; each may be null (no CRC: the
// register stays; no progress; never stop).
struct MemberStreamHooks {
  void* Context;
  uint32_t (*Crc)(void* context, uint32_t reg, const uint8_t* data, uint32_t n);
  void (*Progress)(void* context, int64_t position, int64_t size);
  // Asked after each full window: true stops the stream there.
  bool (*Break)(void* context);
};

enum class MemberStatus : uint8_t {
  kPiece,      // *data, *n: the next decoded bytes
  kBlockEnd,   // a deflate block that is not its member's last ended
  kMemberEnd,  // a member ended and another follows: LastCheck is the ended one's
  kEnd,        // nothing more comes: End says why
};

// Why the stream ended.
enum class StreamEnd : uint8_t {
  kNone,        // it has not
  kLastMember,  // the last member ended (Checked: LastCheck is its comparison)
  kStopped,     // the Break hook stopped it
  kRefused,     // the puller keeps no more bytes (MemberStreamRefuse)
  kBadData,     // the deflate data is invalid
  kInputEnded,  // the archive ended inside a member
};

struct MemberAhead;   // member_ahead.h
struct AheadRecord;

// The decoding thread as the stream uses it.  member_ahead.cpp starts one
// and fills this in; a stream built without it (fmthost's look at an
// archive's first block) never has one.
struct AheadLink {
  MemberAhead* Thread;  // null: the stream decodes on the puller's thread
  const AheadRecord& (*Take)(MemberAhead* a);
  void (*Stop)(MemberAhead* a);
};

struct MemberStream {
  ArchiveReader* Input;
  MemberStreamHooks Hooks;
  // A member whose decoding fails is still finished: the bytes it decoded
  // are handed out, its CRC compared and the next member read (a plain
  // gzip's one file).  Otherwise (a tar stream) a failure inside a member's
  // last block is treated so, and one before it ends the stream.
  uint8_t FinishFailed;
  uint32_t Crc;              // the CRC register of the member being decoded
  const uint8_t* Region;     // decoded bytes not handed out yet
  uint32_t RegionLeft;
  uint32_t Piece;            // the piece at Region handed out and not consumed
  uint8_t Next;              // what follows the region
  uint8_t Refused;           // the puller keeps no more bytes
  uint8_t Stopped;           // a member was stopped (sticky for the stream)
  int BlockResult;           // the failure of the current member's block, or kInflateBlockEnd
  uint8_t Checked;           // the framing compared the ended member's CRC: LastCheck
  MemberCheck LastCheck;
  StreamEnd End;
  MemberHeader Following;    // the header of the member read last by the framing
  // While a decoding thread runs ahead: the thread, and the reader's mark and
  // the decoder's fields after the step whose record the puller took last
  // (what the puller would find there had it decoded itself).
  AheadLink Ahead;
  MemberRun Taken;
  Inflater Decoder;
};

// The stream's reset, with the reader at the first member's deflate data.
void MemberStreamStart(MemberStream& m, ArchiveReader& in, const MemberStreamHooks& hooks, bool finishFailed);
MemberStatus MemberStreamPull(MemberStream& m, const uint8_t** data, uint32_t* n);
// The piece pulled last is taken: the progress report.
void MemberStreamConsume(MemberStream& m);
// The puller keeps no more bytes: the pieces of the current window are
// still handed out (for their CRC and progress), then the stream ends.
void MemberStreamRefuse(MemberStream& m);
// Whether the decoder has read past the archive's end, as far as the
// puller has pulled.
bool MemberStreamInputEnded(const MemberStream& m);
// Reads the 4 stored CRC bytes at the reader's position and compares them
// with the register and the decoder's outcome.  Not while the stream runs
// ahead: after its end or its release.
MemberCheck CheckMemberCrc(MemberStream& m);
// Releases what a stream given up midway holds: a decoding thread is
// stopped and joined, and the reader put back where the puller's last pull
// left it.
void MemberStreamRelease(MemberStream& m);

// gzip member headers as this module reads them.
//
// Format notes (all numbers little-endian):
//   ID1 0x1F, ID2 0x8B, CM, FLG, MTIME (4, signed seconds since 1970, 0 = no
//   time), XFL, OS, then the optional fields in this order:
//   FLG 0x04: XLEN (2) and XLEN bytes, skipped;
//   FLG 0x08: the name, up to a zero byte;
//   FLG 0x10: a comment, up to a zero byte, read and dropped;
//   FLG 0x02: the header CRC, the low 16 bits of the CRC-32 of every header
//             byte before it: two bytes after all the other fields (RFC 1952;
//             GNU gzip, zlib and Python's gzip write and read it there),
//             skipped unread;
//   FLG 0x20: the member is marked encrypted (reported, data decoded as usual).
//   Bits 0x01, 0x40, 0x80 are ignored.  Trailer: CRC-32 (4), ISIZE (4).
#include "member_header.h"

#include <cstring>

#include "../core/host_calls.h"
#include "../input/archive_reader.h"
#include "member_fields.h"

namespace {
constexpr uint32_t kHostOsNameCount = 16;

uint8_t ByteOrFF(int32_t c) { return c < 0 ? 0xFF : static_cast<uint8_t>(c); }

void Skip(int64_t n) { SeekArchive(gState.Reader.ArcHandle, n, plat::kSeekCur); }
}  // namespace

const char16_t* const HostOsNames[kHostOsNameCount] = {
    u"MS-DOS", u"Amiga", u"VAX/VMS", u"UNIX", u"", u"Atari", u"OS/2", u"Macintosh",
    u"", u"", u"TOPS20", u"Windows NT", u"", u"", u"", u"PRIMOS",
};

MemberCheck CheckMemberCrc() {
  uint8_t stored[4] = {};
  const uint32_t got = ReadArchive(gState.Reader.ArcHandle, stored, 4);
  uint32_t crc;
  std::memcpy(&crc, stored, 4);
  if (got < 4 || gState.Reader.InputEnded) return MemberCheck::kCut;
  return gState.Output.Crc == ~crc && !gState.Inflate.MemberFailed ? MemberCheck::kSound : MemberCheck::kFailed;
}

bool MemberCrcMatches() { return CheckMemberCrc() == MemberCheck::kSound; }

bool AnotherMemberFollows() {
  constexpr int64_t kSizeField = 4;  // ISIZE
  SeekArchive(gState.Reader.ArcHandle, kSizeField, plat::kSeekCur);
  return ReadFixedHeader() && gState.Member.Header.Magic1 == 0x1F && gState.Member.Header.Magic2 == 0x8B;
}

void SkipMemberHeaderRest() {
  ItemInfo scratch;
  ZeroItem(&scratch, nullptr);
  ReadHeaderRest(&scratch);
}

bool ReadFixedHeader() {
  MemberHeader& h = gState.Member.Header;
  int32_t c[10];
  for (int i = 0; i < 10; ++i) c[i] = ReadByte();
  h.Magic1 = ByteOrFF(c[0]);
  h.Magic2 = ByteOrFF(c[1]);
  h.Method = ByteOrFF(c[2]);
  h.Flags = ByteOrFF(c[3]);
  uint32_t t = 0;
  for (int k = 0; k < 4; ++k) t |= static_cast<uint32_t>(ByteOrFF(c[4 + k])) << (8 * k);
  h.HeaderTime = static_cast<int32_t>(t);
  h.OsCode = ByteOrFF(c[9]);
  return c[9] >= 0;
}

namespace {

// Reads the name field into item->Name, up to its zero byte or the end of
// the data; keeps at most kNameSize - 1 bytes, reads and drops the rest, and
// notes in gState.Member.FnameCut whether anything was dropped.
void ReadName(ItemInfo* item) {
  uint32_t len = 0;
  bool cut = false;
  for (;;) {
    const int32_t c = ReadByte();
    if (c <= 0) break;  // the field's zero, or the end of the data
    if (len + 1 < kNameSize) {
      item->Name[len++] = static_cast<char>(c);
    } else {
      cut = true;
    }
  }
  item->Name[len] = 0;
  gState.Member.FnameCut = cut ? 1 : 0;
}

}  // namespace

bool ReadHeaderRest(ItemInfo* item) {
  const uint8_t flags = gState.Member.Header.Flags;
  gState.Member.FnameCut = 0;
  if (flags & kGzipFlagExtra) {
    int32_t lo = ReadByte();
    int32_t hi = ReadByte();
    if (lo < 0 || hi < 0) return false;
    Skip(lo | (hi << 8));
  }
  if (flags & kGzipFlagName) ReadName(item);
  if (item->Name[0] == 0) {
    std::memcpy(item->Name, gState.Session.BaseName, kNameSize);
  } else {
    size_t len = strnlen(item->Name, kNameSize - 1);
    item->Name[len] = 0;
    item->FileAttr = item->Name[len - 1] == '/' ? kAttrDirectory : 0;
  }
  if (flags & kGzipFlagComment) ReadString(nullptr, 0);  // the comment is read past, not kept
  if (flags & kGzipFlagHeaderCrc) Skip(2);
  return true;
}

int32_t ListSingle(ItemInfo* item, ItemExtra* extra) {
  if (!ReadFixedHeader()) return LIST_BAD_HEADER;
  const plat::FileHandle h = gState.Reader.ArcHandle;
  const int64_t p = SeekArchive(h, 0, plat::kSeekCur);
  const int64_t s = SeekArchive(h, 0, plat::kSeekEnd);
  item->PackSize = s;
  // The last member's trailer: CRC-32 and ISIZE.
  SeekArchive(h, s - 8, plat::kSeekSet);
  uint8_t trailer[8] = {};
  ReadArchive(h, trailer, 4);
  ReadArchive(h, trailer + 4, 4);
  uint32_t crc, isize;
  std::memcpy(&crc, trailer, 4);
  std::memcpy(&isize, trailer + 4, 4);
  item->FileCrc = crc;
  item->CrcPresent = 1;
  item->UnpSize = static_cast<int64_t>(isize);
  SeekArchive(h, p, plat::kSeekSet);
  if (item->PackSize >= 10) item->PackSize -= 10;
  if (!ReadHeaderRest(item)) return LIST_BAD_HEADER;

  const int64_t t = gState.Member.Header.HeaderTime;
  if (t != 0) {
    item->MTime = static_cast<uint64_t>((t + kUnixEpochInFileTimeSeconds) * static_cast<int64_t>(kFileTimeTicksPerSecond));
  } else {
    uint64_t ft = 0;
    if (plat::GetArchiveWriteTime(h, &ft)) item->MTime = ft;
  }
  const uint8_t flags = gState.Member.Header.Flags;
  extra->HasComment = (flags & kGzipFlagComment) ? 1 : 0;
  extra->Encrypted = (flags & kGzipFlagEncrypted) ? 1 : 0;
  const uint8_t os = gState.Member.Header.OsCode;
  if (os < kHostOsNameCount) {
    const char16_t* name = HostOsNames[os];
    size_t i = 0;
    for (; name[i]; ++i) extra->HostOS[i] = name[i];
    extra->HostOS[i] = 0;
  }
  return LIST_ITEM;
}

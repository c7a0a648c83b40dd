// The item of a plain gzip archive.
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

namespace {
constexpr uint32_t kHostOsNameCount = 16;
}  // namespace

const char16_t* const HostOsNames[kHostOsNameCount] = {
    u"MS-DOS", u"Amiga", u"VAX/VMS", u"UNIX", u"", u"Atari", u"OS/2", u"Macintosh",
    u"", u"", u"TOPS20", u"Windows NT", u"", u"", u"", u"PRIMOS",
};

int32_t ListGzipItem(ArchiveFile& file, ArchiveReader& in, const char* baseName, MemberListing* listed, ItemInfo* item,
                   ItemExtra* extra) {
  MemberHeader& h = listed->Header;
  listed->FnameCut = 0;
  if (!ReadFixedHeader(in, &h)) return LIST_BAD_HEADER;
  const int64_t p = SeekArchive(in, 0, kInputSeekCur);
  const int64_t s = SeekArchive(in, 0, kInputSeekEnd);
  item->PackSize = s;
  // The last member's trailer: CRC-32 and ISIZE.
  SeekArchive(in, s - 8, kInputSeekSet);
  uint8_t trailer[8] = {};
  ReadArchive(in, trailer, 4);
  ReadArchive(in, trailer + 4, 4);
  uint32_t crc, isize;
  std::memcpy(&crc, trailer, 4);
  std::memcpy(&isize, trailer + 4, 4);
  item->FileCrc = crc;
  item->CrcPresent = 1;
  item->UnpSize = static_cast<int64_t>(isize);
  SeekArchive(in, p, kInputSeekSet);
  if (item->PackSize >= 10) item->PackSize -= 10;
  bool cut = false;
  if (!ReadHeaderFields(in, h.Flags, (h.Flags & kGzipFlagName) ? item->Name : nullptr, &cut)) return LIST_BAD_HEADER;
  listed->FnameCut = cut ? 1 : 0;
  if (item->Name[0] == 0) {
    std::memcpy(item->Name, baseName, kNameSize);
  } else {
    const size_t len = strnlen(item->Name, kNameSize - 1);
    item->Name[len] = 0;
    item->FileAttr = item->Name[len - 1] == '/' ? kAttrDirectory : 0;
  }

  const int64_t t = h.HeaderTime;
  if (t != 0) {
    item->MTime = static_cast<uint64_t>((t + kUnixEpochInFileTimeSeconds) * static_cast<int64_t>(kFileTimeTicksPerSecond));
  } else {
    uint64_t ft = 0;
    if (plat::GetArchiveWriteTime(file.Handle, &ft)) item->MTime = ft;
  }
  extra->HasComment = (h.Flags & kGzipFlagComment) ? 1 : 0;
  extra->Encrypted = (h.Flags & kGzipFlagEncrypted) ? 1 : 0;
  const uint8_t os = h.OsCode;
  if (os < kHostOsNameCount) {
    const char16_t* name = HostOsNames[os];
    size_t i = 0;
    for (; name[i]; ++i) extra->HostOS[i] = name[i];
    extra->HostOS[i] = 0;
  }
  return LIST_ITEM;
}

// The tar header reader: moves the tar stream to the next header, reads the
// 512-byte block, checks it and fills an ItemInfo; the entry's type flag and
// link target are left in gState for extraction.  Entry data is never read
// here, except the data of a GNU long-name header and the records of a pax
// extended header; the next call steps over the rest through the stream.
//
// Format notes.  A tar archive is a sequence of 512-byte blocks: each entry
// is a header block followed by its data, padded to a multiple of 512.  The
// header fields used (offset, width):
//   name 0,100   mode 100,8   size 124,12   mtime 136,12   chksum 148,8
//   typeflag 156,1   linkname 157,100   magic 257,8   prefix 345,155
// Numeric fields are octal text, with leading blanks and ended by a zero or a
// blank; GNU tar and bsdtar write sizes and times that do not fit in octal in
// base 256 instead: the first byte's top bit set (0x80 for a positive
// number, 0xFF for a negative one), the number big-endian in two's
// complement over the field.  Text fields end at their first zero byte or
// fill the field.  The checksum is the unsigned sum of all 512 bytes with the
// checksum field counted as eight spaces.  POSIX ustar writes the magic
// "ustar\0" and splits long names into prefix and name; older GNU tar writes
// "ustar  \0" and never uses the prefix.  GNU long names: an entry of type
// 'L' (long name) or 'K' (long link name), or named "././@LongLink", whose
// data is the full name of the entry that follows.  The end of the archive is
// a header with an empty name (normally a zero block).
//
// Pax headers.  POSIX.1-2001 tars (GNU tar --format=posix, bsdtar, Python's
// tarfile, git archive) put what the ustar fields cannot hold (names past
// 255 bytes, link names past 100, non-ASCII names, sizes past 8 GiB, times
// with fractions) into an extended header of type 'x' right before the
// entry: its data is "LENGTH KEY=VALUE\n" records that override the fields
// of the header after it, GNU long names included.  The ustar fields of that
// header hold a truncated or placeholder name ("././@LongSymLink" for a long
// link).  A header of type 'g' holds global records (git archive writes the
// commit id there as a comment); neither kind is an entry.
#include "tar_header.h"

#include <cstring>

#include "../interface/host_calls.h"
#include "../interface/module_state.h"
#include "pax_records.h"
#include "tar_stream.h"

namespace {

constexpr uint32_t kBlockSize = 512;
// Header fields: offset and width.
constexpr uint32_t kNameAt = 0, kNameWidth = 100;
constexpr uint32_t kModeAt = 100, kModeWidth = 8;
constexpr uint32_t kSizeAt = 124, kSizeWidth = 12;
constexpr uint32_t kMTimeAt = 136, kMTimeWidth = 12;
constexpr uint32_t kChecksumAt = 148, kChecksumWidth = 8;
constexpr uint32_t kTypeAt = 156;
constexpr uint32_t kLinkNameAt = 157, kLinkNameWidth = 100;
constexpr uint32_t kMagicAt = 257;
constexpr uint32_t kPrefixAt = 345, kPrefixWidth = 155;

constexpr char kUstarMagic[6] = {'u', 's', 't', 'a', 'r', 0};                   // POSIX
constexpr char kOldGnuMagic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};        // older GNU tar
constexpr char kLongLinkName[14] = "././@LongLink";                              // with its zero

constexpr int64_t kModeDirectoryBit = 040000;
constexpr int64_t kTarPackSize = 0x7FFFFFFF7FFFFFFFLL;
constexpr int64_t kInt64Max = 0x7FFFFFFFFFFFFFFFLL;
// A long-name header reads at most this many of its data bytes as the name.
constexpr uint32_t kLongNameMax = kNameSize - 1;
// Long-name and pax headers read one inside the other: a fifth long-name
// header in a row is returned as the entry itself; a pax header there is
// followed by the same call instead, which applies its records itself.
constexpr uint32_t kLongNameDepthLimit = 5;
// Pax headers: records for the entry that follows, and global records.
constexpr uint8_t kPaxEntryType = 'x';
constexpr uint8_t kPaxGlobalType = 'g';

bool IsLinkType(uint8_t type) { return type == '1' || type == '2'; }

// Copies a text field that ends at its first zero byte or fills its width.
size_t CopyField(char* dst, const uint8_t* field, uint32_t width) {
  const size_t len = strnlen(reinterpret_cast<const char*>(field), width);
  std::memcpy(dst, field, len);
  dst[len] = 0;
  return len;
}

// A size or time field: octal text, or GNU base 256 when the first byte has
// its top bit set.  Base 256 is a two's complement number over the whole
// field with the top bit as a marker; in a 12-byte field it fits in 64
// signed bits only when the first four bytes are 0x80 0 0 0 (positive) or
// 0xFF 0xFF 0xFF 0xFF (negative) and the sign of the last eight agrees.
// False for a base-256 number that does not fit.
bool ReadNumberField(const uint8_t* field, uint32_t width, int64_t* value) {
  if (field[0] < 0x80) {
    *value = ParseOctal(field, width);
    return true;
  }
  if (field[0] != 0x80 && field[0] != 0xFF) return false;
  const uint8_t fill = field[0] == 0xFF ? 0xFF : 0x00;
  const uint32_t valueBytes = 8;
  for (uint32_t i = 1; i < width - valueBytes; ++i)
    if (field[i] != fill) return false;
  uint64_t v = 0;
  for (uint32_t i = width - valueBytes; i < width; ++i) v = (v << 8) | field[i];
  const bool negative = (v >> 63) != 0;
  if (negative != (fill == 0xFF)) return false;
  *value = static_cast<int64_t>(v);
  return true;
}

// Unix seconds to the entry's file time, through the host's DOS time: the
// entry's time has the two-second resolution of DOS times.  0 when the DOS
// value names no valid date and time.
uint64_t TarTimeToFileTime(int64_t unixSeconds) {
  const uint32_t dos = HostUnixToDosTime(unixSeconds);
  uint64_t local = 0, utc = 0;
  if (!plat::DosToFileTime(static_cast<uint16_t>(dos >> 16), static_cast<uint16_t>(dos & 0xFFFF), &local) ||
      !plat::LocalToFileTime(local, &utc))
    return 0;
  return utc;
}

// "/" between components becomes "\", a trailing "/" is removed.  Returns
// true when a trailing "/" was removed.
bool ConvertSeparators(char* name) {
  const size_t len = std::strlen(name);
  if (len == 0) return false;
  for (size_t i = 0; i + 1 < len; ++i)
    if (name[i] == '/') name[i] = '\\';
  if (name[len - 1] != '/') return false;
  name[len - 1] = 0;
  return true;
}

}  // namespace

int64_t ParseOctal(const uint8_t* text, uint32_t width) {
  uint32_t i = 0;
  while (i < width && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Unsigned so that a field wider than 21 digits wraps instead of
  // overflowing; the tar fields read here are at most 12 bytes.
  uint64_t value = 0;
  for (; i < width && text[i] >= '0' && text[i] <= '7'; ++i) value = value * 8 + (text[i] - '0');
  return static_cast<int64_t>(value);
}

bool TarChecksumOk(const uint8_t* block) {
  int64_t sum = 8 * ' ';  // the checksum field itself, as eight spaces
  for (uint32_t i = 0; i < kChecksumAt; ++i) sum += block[i];
  for (uint32_t i = kChecksumAt + kChecksumWidth; i < kBlockSize; ++i) sum += block[i];
  return ParseOctal(block + kChecksumAt, kChecksumWidth) == sum;
}


namespace {

// What the header that became the item tells the extended headers read
// before it, which apply their records once the nested call has returned.
struct EntryFacts {
  int64_t HeaderAt;    // stream offset of its header block
  bool DataIsSize;     // its data length is its size (not a link, nor a directory without data)
};

// Moves NextHeaderOffset past a header block at here and dataLength bytes of
// data, padded to a whole block.  False, with NextHeaderOffset left alone,
// when the offset would not fit in 63 bits.
bool StepPastEntry(int64_t here, int64_t dataLength) {
  if (dataLength > kInt64Max - here - 2 * kBlockSize) return false;
  gState.NextHeaderOffset = (here + dataLength + kBlockSize + (kBlockSize - 1)) & ~static_cast<int64_t>(kBlockSize - 1);
  return true;
}

// Applies an extended header's records to the item read after it, over its
// header's fields and any long name.  LIST_BAD_HEADER when a size moves the
// next header beyond any offset.
int32_t ApplyPaxValues(const PaxValues* pax, const EntryFacts* facts, ItemInfo* item) {
  ModuleState& s = gState;
  if (pax->HasPath) {
    // Separators and a trailing "/" as for a header's own name.
    std::memcpy(item->Name, pax->Path, std::strlen(pax->Path) + 1);
    if (ConvertSeparators(item->Name)) item->FileAttr |= kAttrDirectory;
  }
  // Only links take a link name, as with the header's own field.
  if (pax->HasLinkPath && IsLinkType(s.EntryType))
    std::memcpy(s.LinkTarget, pax->LinkPath, std::strlen(pax->LinkPath) + 1);
  if (pax->HasMTime) item->MTime = TarTimeToFileTime(pax->MTime);
  if (pax->HasSize) {
    item->UnpSize = pax->Size;
    if (facts->DataIsSize && !StepPastEntry(facts->HeaderAt, pax->Size)) {
      // The stream stands past the header: a further call finds it behind.
      s.NextHeaderOffset = facts->HeaderAt;
      return LIST_BAD_HEADER;
    }
  }
  return LIST_ITEM;
}

void FinishItem(ItemInfo* item) {
  for (char* p = gState.LinkTarget; *p; ++p)
    if (*p == '/') *p = '\\';
  item->PackSize = kTarPackSize;
}

int32_t ReadHeader(ItemInfo* item, ItemExtra* extra, bool nested, EntryFacts* facts) {
  ModuleState& s = gState;
  // Records of extended headers that this call reads itself: only at the
  // depth limit, where no nested call is left for the header after them.
  // They apply to whatever entry this call returns.
  PaxValues pax;
  PaxClear(&pax);

  for (;;) {
    s.LinkTarget[0] = 0;
    s.NextHeaderOffset = TarSkipTo(s.NextHeaderOffset);
    if (s.NextHeaderOffset == -1) return LIST_BACKWARDS;
    if (s.NextHeaderOffset == -2) return LIST_END;

    uint8_t block[kBlockSize];
    const uint32_t count = TarRead(block, kBlockSize);
    if (count == 0) return LIST_END;
    // A block cut short by the end of the stream: the missing bytes read as zeros.
    if (count < kBlockSize) std::memset(block + count, 0, kBlockSize - count);

    const bool ustar = std::memcmp(block + kMagicAt, kUstarMagic, sizeof kUstarMagic) == 0 && block[kPrefixAt] != 0;
    if (block[kNameAt] == 0 && block[kPrefixAt] == 0 &&
        std::memcmp(block + kMagicAt, kOldGnuMagic, sizeof kOldGnuMagic) == 0) {
      // Older GNU tar's empty block in front of a header: read the next one
      // (its prefix is not used).
      if (TarRead(block, kBlockSize) < kBlockSize) return LIST_END;
      s.NextHeaderOffset += kBlockSize;
    }
    if (block[kNameAt] == 0 && !ustar) return LIST_END;
    if (!TarChecksumOk(block)) return LIST_BAD_HEADER;

    int64_t size = 0, mtime = 0;
    if (!ReadNumberField(block + kSizeAt, kSizeWidth, &size) || size < 0) return LIST_BAD_HEADER;
    if (!ReadNumberField(block + kMTimeAt, kMTimeWidth, &mtime)) return LIST_BAD_HEADER;

    const uint8_t type = block[kTypeAt];
    const int64_t here = s.NextHeaderOffset;

    if (type == kPaxGlobalType || type == kPaxEntryType) {
      // Never an item of its own: its data is the records, and the entry
      // it describes (for 'x') is the next header.
      if (!StepPastEntry(here, size)) return LIST_BAD_HEADER;
      if (type == kPaxGlobalType) continue;  // records ignored: the skip above steps over them
      if (size <= kPaxDataMax) ReadPaxRecords(size, &pax);
      ++s.LongNameDepth;
      if (s.LongNameDepth < kLongNameDepthLimit) {
        int32_t result = ReadHeader(item, extra, true, facts);
        --s.LongNameDepth;
        if (result == LIST_ITEM) result = ApplyPaxValues(&pax, facts, item);
        FinishItem(item);
        return result;
      }
      --s.LongNameDepth;
      continue;  // at the depth limit: this call reads the next header itself
    }

    uint32_t attr = ((ParseOctal(block + kModeAt, kModeWidth) & kModeDirectoryBit) || type == '5') ? kAttrDirectory : 0;

    // Name: the ustar prefix, a separator unless it ends in one, and the name.
    char* name = item->Name;
    size_t len = 0;
    if (ustar) {
      len = CopyField(name, block + kPrefixAt, kPrefixWidth);
      if (name[len - 1] != '/' && name[len - 1] != '\\') name[len++] = '\\';
    }
    CopyField(name + len, block + kNameAt, kNameWidth);

    item->MTime = TarTimeToFileTime(mtime);
    item->UnpSize = size;
    int64_t dataLength = size;  // bytes of data to step over
    bool dataIsSize = true;
    s.EntryType = type;
    s.EntryMode = static_cast<uint32_t>(ParseOctal(block + kModeAt, kModeWidth));
    if (IsLinkType(type)) {
      dataLength = 0;
      dataIsSize = false;
      CopyField(s.LinkTarget, block + kLinkNameAt, kLinkNameWidth);
    }
    const bool isLongName = std::memcmp(name, kLongLinkName, sizeof kLongLinkName) == 0 || type == 'K' || type == 'L';

    if (ConvertSeparators(name) && !nested) attr = kAttrDirectory;
    item->FileAttr = attr;
    // A directory has no data to step over, whatever its size says; but GNU
    // dump directories ('D') and other typed entries that merely look like
    // directories carry data of their own.
    if ((attr & kAttrDirectory) && !isLongName && (type == '5' || type == '0' || type == 0)) {
      dataLength = 0;
      dataIsSize = false;
    }

    // The next header follows the data, padded to a whole block.
    item->PackSize = dataLength;
    if (!StepPastEntry(here, dataLength)) return LIST_BAD_HEADER;
    facts->HeaderAt = here;
    facts->DataIsSize = dataIsSize;

    int32_t result = LIST_ITEM;
    if (isLongName) {
      char longName[kNameSize];
      const uint32_t want = size < kLongNameMax ? static_cast<uint32_t>(size) : kLongNameMax;
      const uint32_t got = TarRead(longName, want);
      longName[got] = 0;
      ++s.LongNameDepth;
      if (s.LongNameDepth < kLongNameDepthLimit) result = ReadHeader(item, extra, true, facts);
      --s.LongNameDepth;
      // Taken byte for byte: a long name keeps its "/" and any trailing "/".
      const size_t longLen = strnlen(longName, kLongNameMax);
      char* dst = type == 'K' ? s.LinkTarget : item->Name;
      std::memcpy(dst, longName, longLen);
      dst[longLen] = 0;
    }
    if (result == LIST_ITEM) result = ApplyPaxValues(&pax, facts, item);
    FinishItem(item);
    return result;
  }
}

}  // namespace

int32_t ReadTarHeader(ItemInfo* item, ItemExtra* extra, bool nested) {
  EntryFacts facts{0, false};
  return ReadHeader(item, extra, nested, &facts);
}

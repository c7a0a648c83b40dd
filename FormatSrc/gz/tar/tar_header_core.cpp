// The tar header core: one entry and the meta headers in front of it, read
// in one loop from a byte source.  The module's header reader
// (tar_header.cpp) and fmthost's listing walk are its two callers.
//
// Format notes.  A tar archive is a sequence of 512-byte blocks: each entry
// is a header block followed by its data, padded to a multiple of 512.  The
// header fields used (offset, width):
//   name 0,100   mode 100,8   size 124,12   mtime 136,12   chksum 148,8
//   typeflag 156,1   linkname 157,100   magic 257,8   prefix 345,155
// Numbers and the checksum: tar_fields.cpp.  Text fields end at their first
// zero byte or fill the field.  POSIX ustar writes the magic
// "ustar\0" and splits long names into prefix and name; older GNU tar writes
// "ustar  \0" and never uses the prefix (it keeps times and the sparse map
// there).  The end of the archive is a header with an empty name (normally
// a zero block).
//
// Meta headers describe the entry after them and are never entries:
// - GNU long names: type 'L' (long name) or 'K' (long link name), or any
//   header named "././@LongLink"; the data is the full name.  When several
//   of a kind come in a row, the first one's name stands.
// - pax extended headers, type 'x': "LENGTH KEY=VALUE\n" records that
//   override the fields of the entry, GNU long names included.  When several
//   come in a row, the last one's records apply: each replaces the records of
//   the one before (as GNU tar, bsdtar and Go read them).  A malformed
//   record ends the records of its header (those before it apply), as does a
//   size or mtime value that is no number in range; the entry is still read,
//   marked as having had bad records (GNU tar lists it and exits 2).
// - pax global headers, type 'g': records for the whole archive (git archive
//   writes the commit id there); stepped over.
// At most four long-name and extended headers are read for one entry: a
// fifth long-name header in a row is itself returned as the entry, with its
// own fields; a fifth extended header is read and its records kept.
//
// GNU dump directories (type 'D') are directories whatever their name and
// mode; their data (the list of names dumped) is stepped over.
#include "tar_header_core.h"

#include <gz_fmt/abi.h>

#include <cstring>

#include "pax_records.h"
#include "sparse_map.h"

namespace {

// Header fields: offset and width.
constexpr uint32_t kNameAt = 0, kNameWidth = 100;
constexpr uint32_t kModeAt = 100, kModeWidth = 8;
constexpr uint32_t kSizeAt = 124, kSizeWidth = 12;
constexpr uint32_t kMTimeAt = 136, kMTimeWidth = 12;
constexpr uint32_t kTypeAt = 156;
constexpr uint32_t kLinkNameAt = 157, kLinkNameWidth = 100;
constexpr uint32_t kMagicAt = 257;
constexpr uint32_t kPrefixAt = 345, kPrefixWidth = 155;
// Old GNU sparse fields: four map entries, the extension flag, the real size;
// an extension block holds 21 entries and its own flag.
constexpr uint32_t kOldGnuSparseAt = 386, kOldGnuSparseEntries = 4;
constexpr uint32_t kOldGnuExtendedAt = 482;
constexpr uint32_t kOldGnuRealSizeAt = 483, kOldGnuRealSizeWidth = 12;
constexpr uint32_t kExtensionEntries = 21, kExtensionFlagAt = 504;

constexpr char kUstarMagic[6] = {'u', 's', 't', 'a', 'r', 0};             // POSIX
constexpr char kOldGnuMagic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};  // older GNU tar
constexpr char kLongLinkName[14] = "././@LongLink";                        // with its zero

constexpr int64_t kModeDirectoryBit = 040000;
constexpr uint32_t kNameKeep = kTarNameSize - 1;

bool IsLinkType(uint8_t type) { return type == '1' || type == '2'; }
// The types whose data is the file's content, sparse maps included.
bool IsRegularType(uint8_t type) { return type == '0' || type == 0 || type == '7' || type == 'S'; }
// A trailing "/" or the mode's directory bit marks a folder (old archives
// had no folder type), but never on a link, a device or a FIFO: their type
// says what they are.
bool NameCanMarkFolder(uint8_t type) {
  return !IsLinkType(type) && type != '3' && type != '4' && type != '6';
}

// Copies a text field that ends at its first zero byte or fills its width.
size_t CopyField(char* dst, const uint8_t* field, uint32_t width) {
  const size_t len = strnlen(reinterpret_cast<const char*>(field), width);
  std::memcpy(dst, field, len);
  dst[len] = 0;
  return len;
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

void CopyName(char* dst, const char* src) { std::memcpy(dst, src, std::strlen(src) + 1); }

// The stored form of a name or link target, for a reader that keeps it.
void KeepStoredName(TarReader* r, const char* text) {
  if (r->Stored) CopyName(r->Stored->Name, text);
}
void KeepStoredLink(TarReader* r, const char* text) {
  if (r->Stored) CopyName(r->Stored->Link, text);
}

// Moves the next header offset past a header block at here and dataLength
// bytes of data, padded to a whole block.  False, with the offset left
// alone, when the offset would not fit in 63 bits.
bool StepPastEntry(TarReader* r, int64_t here, int64_t dataLength) {
  if (dataLength > kTarInt64Max - here - 2 * static_cast<int64_t>(kTarBlockSize)) return false;
  r->NextHeaderOffset = (here + dataLength + kTarBlockSize + (kTarBlockSize - 1)) & ~static_cast<int64_t>(kTarBlockSize - 1);
  return true;
}

// A GNU long name: up to 1024 of its data bytes are read, so that a name of
// more than 1023 bytes shows as cut.
struct LongName {
  char Text[kTarNameSize];
  uint8_t Have;
  uint8_t Cut;
};

void ReadLongName(const TarSource* src, int64_t size, LongName* out) {
  char buf[kTarNameSize + 1];
  const uint32_t want = size < kTarNameSize ? static_cast<uint32_t>(size) : kTarNameSize;
  const uint32_t got = src->Read(src->Context, buf, want);
  const size_t len = strnlen(buf, got);
  const size_t keep = len < kNameKeep ? len : kNameKeep;
  std::memcpy(out->Text, buf, keep);
  out->Text[keep] = 0;
  out->Cut = len > kNameKeep;
}

// What the reader collects for the entry in progress.
struct Pending {
  LongName Name;  // the first 'L' (or "././@LongLink") of the run
  LongName Link;  // the first 'K'
  PaxValues Pax;  // the records of the last 'x'
  uint8_t HavePax;
  uint8_t PaxMalformed;  // any 'x' of the run held a malformed record
};

// The entry header's facts that records applied afterwards need.
struct HeaderFacts {
  int64_t HeaderAt;  // offset of its last header block (extension blocks included)
  bool DataIsSize;   // its data length is its size (not a link, nor a directory without data)
};

// Extended header records over the entry: they have the last word over its
// header fields and any long name.  kTarBadHeader when a size moves the next
// header beyond any offset.
int32_t ApplyPax(TarReader* r, const PaxValues* pax, const HeaderFacts* facts, TarEntryRecord* e) {
  if (pax->HasPath) {
    KeepStoredName(r, pax->Path);
    CopyName(e->Name, pax->Path);
    e->NameCut = pax->PathCut;
    // Separators and a trailing "/" as for a header's own name.
    if (ConvertSeparators(e->Name) && NameCanMarkFolder(e->Type)) e->Attr |= kAttrDirectory;
  }
  // Only links take a link name, as with the header's own field.
  if (pax->HasLinkPath && IsLinkType(e->Type)) {
    KeepStoredLink(r, pax->LinkPath);
    CopyName(e->Link, pax->LinkPath);
    e->LinkCut = pax->LinkPathCut;
  }
  if (pax->HasMTime) {
    e->MTime = pax->MTime;
    if (r->HeaderTime) r->HeaderTime(r->TimeContext, pax->MTime);
  }
  if (pax->HasSize) {
    e->Size = pax->Size;
    e->DataLength = pax->Size;
    if (facts->DataIsSize && !StepPastEntry(r, facts->HeaderAt, pax->Size)) {
      // The stream stands past the header: a further call finds it behind.
      r->NextHeaderOffset = facts->HeaderAt;
      return kTarBadHeader;
    }
  }
  return kTarItem;
}

// A pax sparse file: its form, real name and size from the records, and for
// 1.0 the map read from the start of its data.
int32_t ApplyPaxSparse(TarReader* r, const TarSource* src, const PaxValues* pax, TarEntryRecord* e) {
  const bool v10 = pax->HasSparseVersion && pax->SparseMajor == 1 && pax->SparseMinor == 0;
  const bool v0x = pax->SparseForm != kSparseNone && !(pax->HasSparseVersion && pax->SparseMajor != 0);
  // Only a regular file takes a map from the records; an old GNU sparse
  // header's own map stands.
  if (!IsRegularType(e->Type) || e->Sparse == kSparseOldGnu) return kTarItem;
  if (pax->HasSparseVersion && !v10 && pax->SparseMajor != 0) return kTarBadHeader;  // a form we do not know
  if (!v10 && !v0x) return kTarItem;
  if (!pax->HasSparseSize) return kTarBadHeader;
  if (pax->HasSparseName) {
    KeepStoredName(r, pax->SparseName);
    CopyName(e->Name, pax->SparseName);
    e->NameCut = pax->SparseNameCut;
    ConvertSeparators(e->Name);
  }
  int64_t stored = e->DataLength;
  SparseCheck mapOf10;
  const SparseCheck* map = &pax->Map;
  if (v10) {
    SparseBegin(&mapOf10, &r->Pieces);
    int64_t mapBytes = 0;
    if (!SparseReadDataMap(src, &mapOf10, stored, &mapBytes)) return kTarBadHeader;
    stored -= mapBytes;
    map = &mapOf10;
    e->Sparse = kSparsePax10;
  } else {
    if (pax->SparseOffsetPending) return kTarBadHeader;
    e->Sparse = pax->SparseForm;
  }
  if (!SparseEnd(map, pax->SparseSize, stored)) return kTarBadHeader;
  e->Size = pax->SparseSize;
  e->DataLength = stored;
  return kTarItem;
}

// The old GNU sparse map of a type 'S' header in block, and its extension
// blocks, which are read from the stream.  *extensions: their number.
bool ReadOldGnuMap(TarReader* r, const TarSource* src, const uint8_t* block, int64_t storedSize, int64_t* realSize,
                   int64_t* extensions) {
  SparseCheck check;
  SparseBegin(&check, &r->Pieces);
  if (!ReadNumberField(block + kOldGnuRealSizeAt, kOldGnuRealSizeWidth, realSize)) return false;
  SparseOldGnuEntries(&check, block + kOldGnuSparseAt, kOldGnuSparseEntries);
  bool more = block[kOldGnuExtendedAt] != 0;
  *extensions = 0;
  uint8_t ext[kTarBlockSize];
  while (more && !check.Bad) {
    if (src->Read(src->Context, ext, kTarBlockSize) < kTarBlockSize) return false;
    ++*extensions;
    SparseOldGnuEntries(&check, ext, kExtensionEntries);
    more = ext[kExtensionFlagAt] != 0;
  }
  return SparseEnd(&check, *realSize, storedSize);
}

void ClearEntry(TarEntryRecord* e) {
  e->Link[0] = 0;
  e->LinkCut = 0;
  e->NameCut = 0;
  e->Sparse = kSparseNone;
}

}  // namespace

int32_t TarReadEntry(TarReader* r, const TarSource* src, bool nested, TarEntryRecord* e) {
  Pending pending;
  pending.Name.Have = pending.Link.Have = 0;
  pending.HavePax = pending.PaxMalformed = 0;
  uint32_t depth = 0;  // long-name and extended headers read for this entry
  e->NameCut = e->LinkCut = 0;
  HeaderFacts facts{0, false};
  int32_t result = kTarItem;

  for (;;) {
    e->Link[0] = 0;
    if (r->Stored) r->Stored->Link[0] = 0;
    r->NextHeaderOffset = src->SkipTo(src->Context, r->NextHeaderOffset);
    if (r->NextHeaderOffset == kTarSkipBehind) {
      result = kTarBackwards;
      break;
    }
    if (r->NextHeaderOffset == kTarSkipEnded) {
      result = kTarEnd;
      break;
    }

    uint8_t block[kTarBlockSize];
    const uint32_t count = src->Read(src->Context, block, kTarBlockSize);
    if (count == 0) {
      result = kTarEnd;
      break;
    }
    // A block cut short by the end of the stream: the missing bytes read as zeros.
    if (count < kTarBlockSize) std::memset(block + count, 0, kTarBlockSize - count);

    const bool ustar = std::memcmp(block + kMagicAt, kUstarMagic, sizeof kUstarMagic) == 0 && block[kPrefixAt] != 0;
    if (block[kNameAt] == 0 && block[kPrefixAt] == 0 &&
        std::memcmp(block + kMagicAt, kOldGnuMagic, sizeof kOldGnuMagic) == 0) {
      // Older GNU tar's empty block in front of a header: read the next one
      // (its prefix is not used).
      if (src->Read(src->Context, block, kTarBlockSize) < kTarBlockSize) {
        result = kTarEnd;
        break;
      }
      r->NextHeaderOffset += kTarBlockSize;
    }
    if (block[kNameAt] == 0 && !ustar) {
      result = kTarEnd;
      break;
    }
    if (!r->ChecksumsTrusted && !TarChecksumOk(block)) {
      result = kTarBadHeader;
      break;
    }

    int64_t size = 0, mtime = 0;
    if (!ReadNumberField(block + kSizeAt, kSizeWidth, &size) || size < 0 ||
        !ReadNumberField(block + kMTimeAt, kMTimeWidth, &mtime)) {
      result = kTarBadHeader;
      break;
    }

    const uint8_t type = block[kTypeAt];
    const int64_t here = r->NextHeaderOffset;

    if (type == 'g' || type == 'x') {
      // Never an entry of its own: its data is the records, and the entry
      // it describes (for 'x') is the next header.
      if (!StepPastEntry(r, here, size)) {
        result = kTarBadHeader;
        break;
      }
      if (type == 'g') continue;  // records ignored: the step above passes them
      // This header's records replace those of an 'x' before it.
      PaxClear(&pending.Pax, &r->Pieces);
      pending.HavePax = 1;
      ReadPaxRecords(src, size, &pending.Pax);
      pending.PaxMalformed |= pending.Pax.Malformed;
      if (depth + 1 < kMetaDepthLimit) ++depth;
      continue;
    }

    const bool entryNested = nested || depth > 0;
    const int64_t mode = ParseOctal(block + kModeAt, kModeWidth);
    uint32_t attr = (((mode & kModeDirectoryBit) && NameCanMarkFolder(type)) || type == '5' || type == 'D') ? kAttrDirectory : 0;
    e->Mode = static_cast<uint32_t>(mode);

    // Name: the ustar prefix, a separator unless it ends in one, and the name.
    char* name = e->Name;
    size_t len = 0;
    size_t joinAt = 0;  // where a separator was put between prefix and name; 0: none
    if (ustar) {
      len = CopyField(name, block + kPrefixAt, kPrefixWidth);
      if (name[len - 1] != '/' && name[len - 1] != '\\') {
        joinAt = len;
        name[len++] = '\\';
      }
    }
    CopyField(name + len, block + kNameAt, kNameWidth);
    if (r->Stored) {
      // The prefix and the name are stored apart; ustar joins them with "/".
      CopyName(r->Stored->Name, name);
      if (joinAt) r->Stored->Name[joinAt] = '/';
    }

    e->MTime = mtime;
    if (r->HeaderTime) r->HeaderTime(r->TimeContext, mtime);
    e->Size = size;
    e->Type = type;
    e->NameCut = 0;
    e->Sparse = kSparseNone;
    int64_t dataLength = size;  // bytes of data to step over
    bool dataIsSize = true;
    if (IsLinkType(type)) {
      dataLength = 0;
      dataIsSize = false;
      CopyField(e->Link, block + kLinkNameAt, kLinkNameWidth);
      KeepStoredLink(r, e->Link);
    }
    const bool isLongName = std::memcmp(name, kLongLinkName, sizeof kLongLinkName) == 0 || type == 'K' || type == 'L';

    if (ConvertSeparators(name) && !entryNested && NameCanMarkFolder(type)) attr = kAttrDirectory;
    e->Attr = attr;
    // A directory has no data to step over, whatever its size says; but GNU
    // dump directories ('D') and other typed entries that merely look like
    // directories carry data of their own.
    if ((attr & kAttrDirectory) && !isLongName && (type == '5' || type == '0' || type == 0)) {
      dataLength = 0;
      dataIsSize = false;
    }

    // Old GNU sparse file: the map's extension blocks follow the header, and
    // the data (the size field) follows them.
    int64_t headerAt = here;
    if (type == 'S' && !isLongName) {
      int64_t realSize = 0, extensions = 0;
      if (!ReadOldGnuMap(r, src, block, size, &realSize, &extensions)) {
        result = kTarBadHeader;
        break;
      }
      headerAt = here + extensions * static_cast<int64_t>(kTarBlockSize);
      e->Sparse = kSparseOldGnu;
      e->Size = realSize;
    }
    e->DataLength = dataLength;

    // The next header follows the data, padded to a whole block.
    if (!StepPastEntry(r, headerAt, dataLength)) {
      result = kTarBadHeader;
      break;
    }
    facts.HeaderAt = headerAt;
    facts.DataIsSize = dataIsSize;

    if (isLongName) {
      LongName value;
      ReadLongName(src, size, &value);
      LongName& slot = type == 'K' ? pending.Link : pending.Name;
      if (!slot.Have) {
        slot = value;
        slot.Have = 1;
      }
      if (depth + 1 < kMetaDepthLimit) {
        ++depth;
        continue;
      }
      // At the limit this header is the entry itself.
    }
    result = kTarItem;
    break;
  }

  // Long names are taken byte for byte: they keep their "/" and any
  // trailing "/".  They apply whatever became of the entry.
  if (pending.Name.Have) {
    KeepStoredName(r, pending.Name.Text);
    CopyName(e->Name, pending.Name.Text);
    e->NameCut = pending.Name.Cut;
  }
  if (pending.Link.Have) {
    KeepStoredLink(r, pending.Link.Text);
    CopyName(e->Link, pending.Link.Text);
    e->LinkCut = pending.Link.Cut;
  }
  if (result == kTarItem && pending.HavePax) {
    result = ApplyPax(r, &pending.Pax, &facts, e);
    if (result == kTarItem) result = ApplyPaxSparse(r, src, &pending.Pax, e);
  }
  for (char* p = e->Link; *p; ++p)
    if (*p == '/') *p = '\\';
  // The entry stands on its header fields and the sound records, as other
  // readers take it; that some records were not is the caller's to report.
  // An archive that ends after such a header still had them.
  e->BadRecords = pending.PaxMalformed;
  if (result != kTarItem) ClearEntry(e);
  return result;
}

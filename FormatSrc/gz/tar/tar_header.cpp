// The module's tar header reader: the tar header core (tar_header_core.cpp)
// over the tar stream, its entry turned into an ItemInfo.  The entry's type
// flag, link target, whether its name or link was cut, and a sparse file's
// map are left in gState for extraction.  Malformed pax records in front of
// an entry are reported here (ERR_BAD_HEADER with the entry's name), once
// for each time the entry is read.
//
// Entry data is never read here, except the data of a GNU long-name header,
// the records of a pax extended header and the map at the start of a sparse
// file's data; the next call steps over the rest through the stream.
#include "tar_header.h"

#include <cstring>
#include <limits>

#include "../core/host_calls.h"
#include "../core/module_state.h"
#include "tar_stream.h"

static_assert(kTarNameSize == kNameSize);
static_assert(kTarItem == LIST_ITEM && kTarEnd == LIST_END && kTarBadHeader == LIST_BAD_HEADER &&
              kTarBackwards == LIST_BACKWARDS);

namespace {

// A read the stream's end cuts in two (some bytes, not all) means that what
// was being read (a header block, a long name, a sparse map) is incomplete.
uint32_t StreamRead(void* context, void* dst, uint32_t length) {
  const uint32_t got = TarRead(dst, length);
  if (got > 0 && got < length) *static_cast<bool*>(context) = true;
  return got;
}
int64_t StreamSkipTo(void* /*context*/, int64_t target) { return TarSkipTo(target); }

void PiecesReset(void* /*context*/) { gState.Entry.SparseCount = 0; }

bool PiecesAdd(void* /*context*/, int64_t offset, int64_t length) {
  ModuleState& s = gState;
  if (s.Entry.SparseCount == s.Entry.SparseCap) {
    if (s.Entry.SparseCap == kSparsePiecesMax) return false;
    const uint32_t cap = s.Entry.SparseCap ? s.Entry.SparseCap * 2 : 16;
    void* grown = plat::Reallocate(s.Entry.SparsePieces, static_cast<size_t>(cap) * 2 * sizeof(int64_t));
    if (!grown) return false;
    s.Entry.SparsePieces = static_cast<int64_t*>(grown);
    s.Entry.SparseCap = cap;
  }
  s.Entry.SparsePieces[2 * s.Entry.SparseCount] = offset;
  s.Entry.SparsePieces[2 * s.Entry.SparseCount + 1] = length;
  ++s.Entry.SparseCount;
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

// Each header's time is converted as it is read, through the host, as the
// host expects to be asked; the entry keeps the last.
void ConvertTime(void* context, int64_t seconds) { *static_cast<uint64_t*>(context) = TarTimeToFileTime(seconds); }

}  // namespace

int32_t ReadTarHeader(ItemInfo* item, ItemExtra* /*extra*/, bool nested) {
  ModuleState& s = gState;
  TarEntryRecord entry;
  bool readCut = false;
  const TarSource source{&readCut, StreamRead, StreamSkipTo};
  uint64_t fileTime = 0;
  TarReader reader{s.Entry.NextHeaderOffset, {nullptr, nullptr, nullptr}, ConvertTime, &fileTime, nullptr};
  // The pieces of a sparse map are kept only for an extraction, which writes
  // them; a listing only has the map checked.
  if (s.Session.CurrentRequest) reader.Pieces = {nullptr, PiecesReset, PiecesAdd};
  s.Entry.SparseCount = 0;
  // A header read that ends early leaves the item's name as it was.
  std::memcpy(entry.Name, item->Name, kNameSize);
  entry.Name[kNameSize - 1] = 0;
  int32_t result = TarReadEntry(&reader, &source, nested, &entry);
  s.Entry.NextHeaderOffset = reader.NextHeaderOffset;
  if (reader.NextHeaderOffset == kTarSkipEnded) {
    // The stream ended before a header was due: the entry before it is cut
    // short when its data is; otherwise only its padding or the headers
    // after it are.
    TarReportEarlyEnd(s.Entry.LastName[0] && s.Tar.TarTotal < s.Entry.LastDataEnd ? s.Entry.LastName : nullptr);
  } else if (result != LIST_ITEM && result != LIST_BACKWARDS && (readCut || TarInputEndedHere())) {
    // The stream's end cut a header, a long name or a sparse map short (or
    // the archive's end inside the deflate data did): an early end, not
    // damage.
    TarReportEarlyEnd(result == LIST_BAD_HEADER && entry.Name[0] && std::strcmp(entry.Name, item->Name) != 0
                          ? entry.Name
                          : nullptr);
    result = LIST_END;
  }

  std::memcpy(item->Name, entry.Name, std::strlen(entry.Name) + 1);
  std::memcpy(s.Entry.LinkTarget, entry.Link, std::strlen(entry.Link) + 1);
  s.Entry.NameCut = result == LIST_ITEM && (entry.NameCut || entry.LinkCut);
  s.Entry.EntrySparse = result == LIST_ITEM ? entry.Sparse : static_cast<uint8_t>(kSparseNone);
  // Malformed extended records in front of the entry: it is listed and
  // extracted from its sound fields, and the damage is reported with its
  // name, for a listing as for an extraction; in front of the end, without
  // one.  (A bad header result is the caller's to report.)
  if (entry.BadRecords && result == LIST_ITEM) HostReportError(ERR_BAD_HEADER, item->Name, nullptr);
  if (entry.BadRecords && result == LIST_END) HostReportError(ERR_BAD_HEADER, nullptr, nullptr);
  if (result != LIST_ITEM) return result;
  s.Entry.EntryType = entry.Type;
  s.Entry.EntryMode = entry.Mode;
  s.Entry.EntryDataLength = entry.DataLength;
  item->FileAttr = entry.Attr;
  item->MTime = fileTime;
  item->UnpSize = entry.Size;
  item->PackSize = kTarPackSizeUnknown;
  std::memcpy(s.Entry.LastName, item->Name, std::strlen(item->Name) + 1);
  // The data follows the header; a size past any stream's end stays there.
  const int64_t most = std::numeric_limits<int64_t>::max() - s.Tar.TarTotal;
  s.Entry.LastDataEnd = entry.DataLength < most ? s.Tar.TarTotal + entry.DataLength : std::numeric_limits<int64_t>::max();
  return result;
}

int64_t TarEntryDataLength(const ItemInfo* item) {
  return gState.Entry.EntrySparse != kSparseNone ? gState.Entry.EntryDataLength : item->UnpSize;
}

bool TarSparsePiece(uint32_t k, int64_t* offset, int64_t* length) {
  const ModuleState& s = gState;
  if (k >= s.Entry.SparseCount) return false;
  *offset = s.Entry.SparsePieces[2 * k];
  *length = s.Entry.SparsePieces[2 * k + 1];
  return true;
}

void TarReleaseSparsePieces() {
  plat::Release(gState.Entry.SparsePieces);
  gState.Entry.SparsePieces = nullptr;
  gState.Entry.SparseCount = gState.Entry.SparseCap = 0;
}

void ResetTarEntries() {
  plat::Release(gState.Entry.SparsePieces);
  gState.Entry = TarEntryState{};
}

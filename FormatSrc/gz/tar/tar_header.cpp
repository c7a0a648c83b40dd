// The module's tar header reader: the tar header core (tar_header_core.cpp)
// over the tar stream, its entry turned into an ItemInfo.  The entry's type
// flag, link target, whether its name or link was cut, and a sparse file's
// map are left in the TarEntryState for extraction.  Malformed pax records
// in front of an entry are found here and reported through the stream's
// TarFail (ERR_BAD_HEADER with the entry's name), once for each time the
// entry is read.
//
// Entry data is never read here, except the data of a GNU long-name header,
// the records of a pax extended header and the map at the start of a sparse
// file's data; the next call steps over the rest through the stream.
#include "tar_header.h"

#include <cstring>
#include <limits>

#include "../core/host_calls.h"
#include "tar_stream.h"

static_assert(kTarNameSize == kNameSize);
static_assert(kTarItem == LIST_ITEM && kTarEnd == LIST_END && kTarBadHeader == LIST_BAD_HEADER &&
              kTarBackwards == LIST_BACKWARDS);

namespace {

// The stream as the header core's byte source.  A read the stream's end
// cuts in two (some bytes, not all) means that what was being read (a
// header block, a long name, a sparse map) is incomplete.
struct StreamSource {
  TarStream* Stream;
  bool Cut;
};
uint32_t StreamRead(void* context, void* dst, uint32_t length) {
  StreamSource& src = *static_cast<StreamSource*>(context);
  const uint32_t got = TarRead(*src.Stream, dst, length);
  if (got > 0 && got < length) src.Cut = true;
  return got;
}
int64_t StreamSkipTo(void* context, int64_t target) {
  return TarSkipTo(*static_cast<StreamSource*>(context)->Stream, target);
}

void PiecesReset(void* context) { static_cast<TarEntryState*>(context)->SparseCount = 0; }

bool PiecesAdd(void* context, int64_t offset, int64_t length) {
  TarEntryState& e = *static_cast<TarEntryState*>(context);
  if (e.SparseCount == e.SparseCap) {
    if (e.SparseCap == kSparsePiecesMax) return false;
    const uint32_t cap = e.SparseCap ? e.SparseCap * 2 : 16;
    void* grown = plat::Reallocate(e.SparsePieces, static_cast<size_t>(cap) * 2 * sizeof(int64_t));
    if (!grown) return false;
    e.SparsePieces = static_cast<int64_t*>(grown);
    e.SparseCap = cap;
  }
  e.SparsePieces[2 * e.SparseCount] = offset;
  e.SparsePieces[2 * e.SparseCount + 1] = length;
  ++e.SparseCount;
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

int32_t ReadTarHeader(TarStream& t, TarEntryState& e, ItemInfo* item) {
  TarEntryRecord entry;
  StreamSource stream{&t, false};
  const TarSource source{&stream, StreamRead, StreamSkipTo};
  uint64_t fileTime = 0;
  TarReader reader{e.NextHeaderOffset, {nullptr, nullptr, nullptr}, ConvertTime, &fileTime, nullptr, false};
  // The pieces of a sparse map are kept only for an extraction, which writes
  // them; a listing only has the map checked.
  if (t.Request) reader.Pieces = {&e, PiecesReset, PiecesAdd};
  e.SparseCount = 0;
  // A header read that ends early leaves the item's name as it was.
  std::memcpy(entry.Name, item->Name, kNameSize);
  entry.Name[kNameSize - 1] = 0;
  int32_t result = TarReadEntry(&reader, &source, false, &entry);
  e.NextHeaderOffset = reader.NextHeaderOffset;
  if (reader.NextHeaderOffset == kTarSkipEnded) {
    // The stream ended before a header was due: the entry before it is cut
    // short when its data is; otherwise only its padding or the headers
    // after it are.
    TarFail(t, TarStatus::kEnd, e.LastName[0] && t.Total < e.LastDataEnd ? e.LastName : nullptr);
  } else if (result != LIST_ITEM && result != LIST_BACKWARDS && (stream.Cut || TarInputEndedHere(t))) {
    // The stream's end cut a header, a long name or a sparse map short (or
    // the archive's end inside the deflate data did): an early end, not
    // damage.
    TarFail(t, TarStatus::kEnd,
            result == LIST_BAD_HEADER && entry.Name[0] && std::strcmp(entry.Name, item->Name) != 0 ? entry.Name
                                                                                                   : nullptr);
    result = LIST_END;
  }

  std::memcpy(item->Name, entry.Name, std::strlen(entry.Name) + 1);
  std::memcpy(e.LinkTarget, entry.Link, std::strlen(entry.Link) + 1);
  e.NameCut = result == LIST_ITEM && (entry.NameCut || entry.LinkCut);
  e.EntrySparse = result == LIST_ITEM ? entry.Sparse : static_cast<uint8_t>(kSparseNone);
  // Malformed extended records in front of the entry: it is listed and
  // extracted from its sound fields, and the damage is reported with its
  // name, for a listing as for an extraction; in front of the end, without
  // one.  (A bad header result is the caller's to report.)
  if (entry.BadRecords && result == LIST_ITEM) TarFail(t, TarStatus::kBadRecords, item->Name);
  if (entry.BadRecords && result == LIST_END) TarFail(t, TarStatus::kBadRecords, nullptr);
  if (result != LIST_ITEM) return result;
  e.EntryType = entry.Type;
  e.EntryMode = entry.Mode;
  e.EntryDataLength = entry.DataLength;
  item->FileAttr = entry.Attr;
  item->MTime = fileTime;
  item->UnpSize = entry.Size;
  item->PackSize = kTarPackSizeUnknown;
  std::memcpy(e.LastName, item->Name, std::strlen(item->Name) + 1);
  // The data follows the header; a size past any stream's end stays there.
  const int64_t most = std::numeric_limits<int64_t>::max() - t.Total;
  e.LastDataEnd = entry.DataLength < most ? t.Total + entry.DataLength : std::numeric_limits<int64_t>::max();
  return result;
}

int64_t TarEntryDataLength(const TarEntryState& e, const ItemInfo* item) {
  return e.EntrySparse != kSparseNone ? e.EntryDataLength : item->UnpSize;
}

bool TarSparsePiece(const TarEntryState& e, uint32_t k, int64_t* offset, int64_t* length) {
  if (k >= e.SparseCount) return false;
  *offset = e.SparsePieces[2 * k];
  *length = e.SparsePieces[2 * k + 1];
  return true;
}

void TarReleaseSparsePieces(TarEntryState& e) {
  plat::Release(e.SparsePieces);
  e.SparsePieces = nullptr;
  e.SparseCount = e.SparseCap = 0;
}

void ResetTarEntries(TarEntryState& e) {
  plat::Release(e.SparsePieces);
  e = TarEntryState{};
}

// x -c.  Only a sparse file needs more than passing the bytes on: the
// module hands over its stored data, the pieces end to end, and the map
// that places them comes from fmthost's walk over the tar headers (the same
// walk the listing runs beside the module).  The walk runs beside every
// extraction, for hard-link targets and the notices of prefixes removed.
#include "stdout_data.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "host_system.h"
#include "walk_notices.h"
#include "printing.h"
#include "tar_facts.h"

namespace {

constexpr size_t kZeroChunk = 1 << 16;  // zeros written at a time for a hole

struct DataState {
  TarFactsReader Walk;
  bool Walking = false;
  ReportCounter* Reports = nullptr;
  bool NamesLand = false;    // the prefixes removed from names are told
  bool FactsNeeded = false;  // an item the walk cannot vouch for is warned about
  bool ToStdout = false;     // x -c: the data goes to standard output
  PrefixNotices Prefixes;
  TarEntryFacts Facts;         // the current item's, kept for its strings' room
  std::string HardLinkTarget;  // the current item's, when it is a hard link
  // The current item, when it is a selected sparse file.
  bool Sparse = false;
  std::vector<std::pair<int64_t, int64_t>> Pieces;
  size_t Piece = 0;     // the piece the next stored byte belongs to
  int64_t At = 0;       // bytes of the file written so far
  int64_t Size = 0;     // the file's full size
};

DataState gData;

void WriteZeros(int64_t count) {
  static const char zeros[kZeroChunk] = {};
  while (count > 0) {
    const size_t n = count < static_cast<int64_t>(kZeroChunk) ? static_cast<size_t>(count) : kZeroChunk;
    PrintData(zeros, n);
    count -= static_cast<int64_t>(n);
  }
}

// The end of the current item: a sparse file that ends in a hole gets its
// full length (not after a stop, which ends the data early).
void FinishItem() {
  if (gData.Sparse && !hostsys::BreakRequested() && gData.At < gData.Size) WriteZeros(gData.Size - gData.At);
  gData.Sparse = false;
  gData.Pieces.clear();
}

}  // namespace

void StartStdoutData(bool isTar, ReportCounter& reports, bool namesLand, bool factsNeeded, bool toStdout) {
  gData.Walking = isTar;
  gData.ToStdout = toStdout;
  gData.Reports = &reports;
  gData.NamesLand = namesLand;
  gData.FactsNeeded = factsNeeded;
  gData.Prefixes = PrefixNotices();
  // The names as the archive stores them are the listing's alone.  The
  // module compares each header's checksum before it hands the item over.
  if (isTar) gData.Walk.Start(true, false, true);
}

const std::string& CurrentHardLinkTarget() { return gData.HardLinkTarget; }

void StdoutNextItem(std::string_view name, int64_t size, bool selected) {
  FinishItem();
  gData.HardLinkTarget.clear();
  if (!gData.Walking) return;
  TarEntryFacts& facts = gData.Facts;
  if (!gData.Walk.FactsOf(name, &facts)) {
    // Said once, at the first item whose facts are used (a selected one);
    // the walk has stopped for good.
    if (!selected) return;
    gData.Walking = false;
    if (gData.FactsNeeded) gData.Reports->Warning(WalkLostWarning(std::string(name)));
    return;
  }
  if (facts.Type == '1' && facts.HasLink) gData.HardLinkTarget = facts.Link;
  if (selected && gData.NamesLand) gData.Prefixes.Note(facts, *gData.Reports);
  // Holes are laid out only in the data written to standard output; an
  // extraction to disk prints none of it.
  if (!selected || !facts.Sparse || !gData.ToStdout) return;
  gData.Sparse = true;
  gData.Pieces = std::move(facts.Pieces);
  gData.Piece = 0;
  gData.At = 0;
  gData.Size = size;
}

void StdoutData(const void* data, int64_t length) {
  const char* p = static_cast<const char*>(data);
  if (!gData.Sparse) {
    PrintData(p, static_cast<size_t>(length));
    return;
  }
  while (length > 0) {
    if (gData.Piece >= gData.Pieces.size()) {  // more data than the map places: as it comes
      PrintData(p, static_cast<size_t>(length));
      gData.At += length;
      return;
    }
    const auto [offset, pieceLength] = gData.Pieces[gData.Piece];
    if (gData.At < offset) {
      WriteZeros(offset - gData.At);
      gData.At = offset;
    }
    const int64_t take = std::min(length, offset + pieceLength - gData.At);
    if (take > 0) {
      PrintData(p, static_cast<size_t>(take));
      p += take;
      length -= take;
      gData.At += take;
    }
    if (gData.At >= offset + pieceLength) ++gData.Piece;
  }
}

void FinishStdoutData() {
  FinishItem();
  gData.Walk.Stop();
  gData.Walking = false;
}

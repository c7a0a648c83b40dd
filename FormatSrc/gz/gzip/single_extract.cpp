// Extraction and testing of a plain gzip archive.  Its one item is listed
// again, the host selects it, names the destination and decides about
// overwriting; then every member is decoded in turn into one output, each
// member's CRC compared on its own, and the output is stamped with the first
// member's time, closed, and removed when the last comparison failed.  An
// output that the archive's end cuts short is kept, unstamped.
//
// Format notes: members follow each other directly; after a member's 8-byte
// trailer (CRC-32, ISIZE) a further member is recognised by its first two
// bytes 0x1F 0x8B once a whole ten-byte header could be read.  Later members'
// names, times and methods are not used: every member is decoded as deflate.
#include "single_extract.h"

#include <cstring>

#include "../core/host_calls.h"
#include "../extract/item_file.h"
#include "../extract/item_time.h"
#include "../extract/safe_name.h"
#include "member_ahead.h"
#include "member_header.h"
#include "stream_hooks.h"

namespace {

constexpr uint8_t kMethodDeflate = 8;

// What can go wrong with the item, as the host hears of it.
enum class ItemTrouble : uint8_t {
  kBadHeader,      // the member header is damaged: the item is not extracted
  kUnknownMethod,  // the compression method is not deflate
  kNotMade,        // the name is refused, or its folder cannot be made
  kEnd,            // the archive ends inside a member or its trailer
  kCrcFailed,      // a member's stored CRC-32 differs (or its data is damaged)
};

// The one place where the item's trouble becomes a report to the host:
// every trouble is reported when it arises, each failed member on its own.
// (Making and closing the output file report their own failures.)
void ReportItem(ItemTrouble what, const char* name) {
  switch (what) {
    case ItemTrouble::kBadHeader: HostReportError(ERR_BAD_HEADER, nullptr, nullptr); break;
    case ItemTrouble::kUnknownMethod: HostReportError(ERR_UNKNOWN_METHOD, name, nullptr); break;
    case ItemTrouble::kNotMade: HostReportError(ERR_CREATE, name, nullptr); break;
    case ItemTrouble::kEnd: HostReportError(ERR_UNEXPECTED_END, name, nullptr); break;
    case ItemTrouble::kCrcFailed: HostReportError(ERR_CRC, name, nullptr); break;
  }
}

// How decoding the members went.
struct Decoded {
  bool Sound;       // the last CRC comparison made succeeded (false when none was made)
  bool Incomplete;  // the archive ended inside a member or its trailer
  bool WriteFailed; // the output refused bytes: the close says why
};

// Decodes every member from the current position (the first member's deflate
// data) into out (null: testing), each piece also to the host's ProcessData.
// An archive that ends inside a member ends the item: what its data
// determines has been handed on, and the item is reported as cut short
// (once, with no CRC report: there is nothing to compare).  A member that a
// break cut short is not compared either: its bytes are sound as far as they
// go, and a stop is no damage; after a break nothing is Sound.
Decoded DecodeMembers(MemberStream& m, ArchiveReader& in, plat::OutputFile* out, const char* name) {
  Decoded decoded{false, false, false};
  MemberStreamStart(m, in, HostStreamHooks(), true);
  // The output's writes overlap the decoding, which runs ahead on a thread
  // of its own (a test's only where a large member decodes on several).
  MemberStreamRunAhead(m, out ? AheadUse::kAlways : AheadUse::kWhenParallel);
  bool goOn = !HostUserBreak();
  while (goOn) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    const MemberStatus status = MemberStreamPull(m, &data, &n);
    if (status == MemberStatus::kPiece) {
      if (out && plat::WriteOutput(out, data, n) < n) {
        decoded.WriteFailed = true;
        MemberStreamRefuse(m);  // decoding ends after this window
      }
      MemberStreamConsume(m);
      HostProcessData(data, n);
      continue;
    }
    if (status == MemberStatus::kBlockEnd) continue;
    // A member's end, or the stream's: stopped and refused members are not
    // compared.
    if (!m.Checked || m.End == StreamEnd::kStopped || m.End == StreamEnd::kRefused) break;
    if (m.LastCheck == MemberCheck::kCut) {
      decoded.Incomplete = true;
      ReportItem(ItemTrouble::kEnd, name);
      break;
    }
    decoded.Sound = m.LastCheck == MemberCheck::kSound;
    if (!decoded.Sound) ReportItem(ItemTrouble::kCrcFailed, name);
    if (status == MemberStatus::kEnd) break;
    m.Checked = 0;
    goOn = !HostUserBreak();
  }
  MemberStreamRelease(m);
  if (gState.Host.BreakSeen) decoded.Sound = false;
  return decoded;
}

}  // namespace

void ExtractSingle(ExtractRequest* request, ArchiveFile& file, ArchiveReader& in, MemberStream& members,
                   const char* baseName) {
  ItemInfo item;
  ItemExtra extra;
  ZeroItem(&item, &extra);
  MemberListing listed{};
  const int32_t result = ListGzipItem(file, in, baseName, &listed, &item, &extra);
  if (result == LIST_BAD_HEADER) ReportItem(ItemTrouble::kBadHeader, nullptr);

  const bool selected = HostIsSelected(request, &item);
  bool goOn = result == LIST_ITEM && selected;
  // The method is tested whatever the host answered, and after a failed
  // listing too (a missing method byte reads as 0xFF).
  if (listed.Header.Method != kMethodDeflate) {
    ReportItem(ItemTrouble::kUnknownMethod, item.Name);
    goOn = false;
  }
  if (!goOn) return;

  if (!SanitizeItemName(item.Name)) {
    ReportItem(ItemTrouble::kNotMade, item.Name);
    return;
  }
  const bool testing = request->TestMode != 0;
  // A stored name longer than the name buffer was cut by the listing; a file
  // made under the cut name would not be the one the archive names.  Testing
  // makes nothing and goes on.
  if (listed.FnameCut && !testing) {
    plat::NoteNameTooLong();
    ReportItem(ItemTrouble::kNotMade, item.Name);
    return;
  }
  const bool proceed = HostPrepareDestName(item.Name, item.FileAttr);
  HostShowItem(testing, item.Name);
  const uint32_t dos = LocalDosDateTime(item.MTime);

  if (testing) {
    // A directory item is tested like any other: its members are decoded and
    // their CRCs compared, so that a test says whether the data is sound.
    if (proceed) DecodeMembers(members, in, nullptr, item.Name);
    return;
  }
  if (!proceed) return;

  const int32_t answer = HostAskOverwrite(item.Name, item.UnpSize, dos);
  if (answer == kOverwriteCancel || answer == kOverwriteNo) return;
  HostCreatePath(item.Name);

  if (item.FileAttr & kAttrDirectory) {
    if (!plat::MakeDirectory(item.Name)) ReportItem(ItemTrouble::kNotMade, item.Name);
    return;
  }

  plat::OutputFile* out = CreateItemFile(item.Name, nullptr);
  if (!out) return;
  const Decoded decoded = DecodeMembers(members, in, out, item.Name);

  // A file cut short by the archive's end keeps the bytes the archive holds
  // and not the item's time, so that it never passes for complete.  A file
  // that could not be written whole is reported with the system's reason
  // (the close leaves it) and removed.
  if (!decoded.Incomplete && !decoded.WriteFailed) plat::SetOutputTime(out, item.MTime);
  if (!CloseItemFile(out, item.Name, nullptr)) return;
  // A file that a break cut short is removed whatever KeepBroken says: it
  // failed no check, it is only incomplete.
  if (gState.Host.BreakSeen || (!decoded.Incomplete && !decoded.Sound && !request->KeepBroken))
    plat::DeleteFileByName(item.Name);
}

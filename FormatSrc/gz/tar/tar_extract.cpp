// Tar extraction: walks the entries in archive order, asks the host about
// each, creates directories and files (or only reads the data when testing)
// and collects hard and symbolic links, which are made at the end once every
// file of the archive exists.
//
// It relies on the header reader leaving EntryType and LinkTarget of the
// entry it returned in the TarEntryState, and on the tar stream handing out each
// entry's data right after its header: data that is not read here (skipped
// entries, directories, links) is stepped over by the next header read.
#include "tar_extract.h"

#include <cstring>

#include "../core/host_calls.h"
#include "../extract/item_file.h"
#include "../extract/item_time.h"
#include "../extract/names.h"
#include "../extract/safe_name.h"
#include "../extract/writer_pool.h"
#include "pending_folders.h"
#include "pending_links.h"
#include "sparse_extract.h"
#include "tar_header.h"
#include "tar_stream.h"
#include "tar_stream_internal.h"

namespace {

CopyEnd CopyData(TarStream& t, plat::OutputFile* file, WriterPool* pool, int64_t size, const char* name);

// The time an extracted item gets: its DOS date and time (2-second steps,
// local) back as a UTC file time.  False when the conversions fail.
bool DosToUtc(uint32_t dos, uint64_t* utc) {
  uint64_t local = 0;
  return plat::DosToFileTime(static_cast<uint16_t>(dos >> 16), static_cast<uint16_t>(dos & 0xFFFF), &local) &&
         plat::LocalToFileTime(local, utc);
}

// A regular entry: create the file, copy its data, give it the entry's
// permission bits, stamp and close it.  A break requested by then, or one
// that stopped the copy, removes the file again.  A file the archive's data
// ends inside keeps what there is, without the entry's time, so that it
// never passes for complete; a file that could not be written whole is
// reported with the system's reason and removed.  False: no space is left,
// the extraction stops.
bool ExtractFile(TarStream& t, const TarEntryState& e, ItemInfo* item, uint32_t dos) {
  bool full = false;
  plat::OutputFile* file = CreateItemFile(item->Name, &full, e.EntryMode);
  if (!file) return !full;
  const CopyEnd end = e.EntrySparse ? CopySparseData(t, e, file, item->UnpSize, item->Name)
                                    : CopyEntryData(t, file, item->UnpSize, item->Name);
  (void)plat::SetOutputMode(file, e.EntryMode);
  // The data is all written; the time set now stands after the close.
  uint64_t utc = 0;
  if (end == CopyEnd::kComplete && DosToUtc(dos, &utc)) plat::SetOutputTime(file, utc);
  if (!CloseItemFile(file, item->Name, &full)) return !full;
  if (HostUserBreak() || gState.Host.BreakSeen) plat::DeleteFileByName(item->Name);
  return true;
}

// A regular entry handed to the writer threads: as ExtractFile, with the
// making, writing, stamping and closing done by a writer and what it could
// not do reported later (ReportWriterFailures), the same calls to the host
// otherwise.  A break requested by then, or one that stopped the copy,
// removes the file once its writer is done with it.  Without memory for
// the hand-over the file is written here.
bool ExtractFileThrough(WriterPool* pool, TarStream& t, const TarEntryState& e, ItemInfo* item, uint32_t dos) {
  if (!BeginFile(pool, item->Name, e.EntryMode, item->UnpSize)) return ExtractFile(t, e, item, dos);
  const CopyEnd end = CopyData(t, nullptr, pool, item->UnpSize, item->Name);
  uint64_t utc = 0;
  const bool setTime = end == CopyEnd::kComplete && DosToUtc(dos, &utc);
  EndFile(pool, setTime, utc);
  if (end == CopyEnd::kWriteFailed) {
    // No memory for a piece: what reached the writer is removed.
    WaitForWriters(pool, item->Name);
    plat::DeleteFileByName(item->Name);
    HostReportError(ERR_NO_MEMORY, item->Name, nullptr);
    return true;
  }
  if (HostUserBreak() || gState.Host.BreakSeen) {
    WaitForWriters(pool, item->Name);
    plat::DeleteFileByName(item->Name);
  }
  return true;
}

// Reports what the writer threads could not do, in the order they found
// it, each with the system's reason.  True when one of them found the disk
// full.
bool ReportWriterFailures(WriterPool* pool) {
  bool full = false;
  WriterFailure f;
  while (TakeWriterFailure(pool, &f)) {
    plat::RestoreErrorCode(f.SystemError);
    HostReportError(f.Stage == WriterStage::kCreate ? ERR_CREATE : ERR_WRITE, f.Name, nullptr);
    if (f.NoSpace) full = true;
  }
  return full;
}

// A folder entry: the folder is made, or found made already.  Something
// else standing at its name (a file, a link) is replaced when the host
// agrees to overwrite it, as for a file entry; otherwise the folder is
// skipped.  True when a real folder stands at the name now; *full when it
// could not be made for lack of space.
bool ExtractFolder(ItemInfo* item, uint32_t dos, bool* full) {
  if (plat::MakeDirectory(item->Name)) return true;
  *full = plat::NoSpaceLeft();  // InspectNode leaves the reason as it found it
  switch (plat::InspectNode(item->Name)) {
    case plat::NodeKind::kDirectory:
      *full = false;
      return true;  // an existing folder is no error
    case plat::NodeKind::kMissing:
      HostReportError(ERR_CREATE, item->Name, nullptr);
      return false;
    case plat::NodeKind::kSymbolicLink:
    case plat::NodeKind::kOther:
      *full = false;
      break;
  }
  const int32_t answer = HostAskOverwrite(item->Name, item->UnpSize, dos);
  if (answer == kOverwriteCancel) {
    HostCancelAll();
    return false;
  }
  if (answer == kOverwriteNo) return false;
  // The host may have removed it already; what is left is removed here.
  if (plat::InspectNode(item->Name) != plat::NodeKind::kMissing) (void)plat::DeleteFileByName(item->Name);
  if (plat::MakeDirectory(item->Name)) return true;
  *full = plat::NoSpaceLeft();
  HostReportError(ERR_CREATE, item->Name, nullptr);
  return false;
}

// What waits for the end of the extraction: links to make and folders to
// finish, in one arena.
struct Deferred {
  RecordArena Arena;
  PendingLinks Links;
  PendingFolders Folders;
  char LastUnkept[kNameSize];  // the folder reported last as not kept, so that a run of its entries is told once
};

void DeferFolder(Deferred* d, const TarEntryState& e, const char* name, uint32_t dos) {
  uint64_t utc = 0;
  const bool hasTime = DosToUtc(dos, &utc);
  // The folder that stands there now is the one its bits and time are for.
  plat::FolderIdentity id{};
  if (!plat::IdentifyFolder(name, &id)) {
    HostReportError(ERR_CREATE, name, nullptr);
    return;
  }
  if (AddPendingFolder(&d->Arena, &d->Folders, name, id, e.EntryMode, hasTime, utc)) return;
  // No room to keep it: the time is set now (files made in it later move
  // it again), the bits only when they still let its contents be written.
  // Either may not stand at the end, which is reported.
  const bool writable = (e.EntryMode & 0300) == 0300;
  (void)plat::FinishDirectory(name, &id, writable, e.EntryMode, hasTime, utc);
  if (std::strcmp(d->LastUnkept, name) == 0) return;
  std::memcpy(d->LastUnkept, name, std::strlen(name) + 1);
  HostReportError(ERR_NO_MEMORY, name, nullptr);
}

void DeferLink(Deferred* d, const char* target, const char* name, bool isSymlink, uint32_t dos) {
  uint64_t utc = 0;
  const bool hasTime = DosToUtc(dos, &utc);
  if (!AddPendingLink(&d->Arena, &d->Links, target, name, isSymlink, hasTime, utc))
    HostReportError(ERR_CREATE, name, target);  // past the bound on kept links, or no memory
}

}  // namespace

TarStatus ExtractTar(TarStream& t, TarEntryState& e, ExtractRequest* request) {
  const bool testing = request->TestMode != 0;
  Deferred deferred{};
  // Below the output folder, names are reached through the folders this
  // run made or checked, never through a link put in their place.
  const bool walking = !testing && plat::StartFolderWalk(kFolderHandlesHeld);
  TarStatus walk = TarStatus::kOk;  // how the walk over the entries ended
  // Files are written by writer threads while the stream is decoded here;
  // none when testing, or with GZ_FMT_THREADS=1.
  WriterPool* writers = testing ? nullptr : StartWriters(WriterThreadCount());

  for (;;) {
    if (writers && ReportWriterFailures(writers)) {
      walk = TarStatus::kRefused;
      break;
    }
    if (HostUserBreak()) {
      walk = TarStatus::kStopped;
      break;
    }
    ItemInfo item;
    ZeroItem(&item, nullptr);
    const int32_t r = ReadTarHeader(t, e, &item);
    if (r != LIST_ITEM) {
      if (r == LIST_BAD_HEADER) HostReportError(ERR_BAD_HEADER, nullptr, nullptr);
      if (r == LIST_BACKWARDS) HostReportError(ERR_BAD_DATA, request->ArcName, request->ArcName2);
      if (r != LIST_END) walk = TarStatus::kBadHeader;
      break;
    }
    if (!HostIsSelected(request, &item)) continue;
    // Absolute names lose their prefix; names that climb out with ".." are
    // refused before the host sees them.
    // A name or link target cut to 1023 bytes would make another item.
    if (e.NameCut || !SanitizeItemName(item.Name)) {
      HostReportError(ERR_CREATE, item.Name, nullptr);
      continue;
    }
    const bool isDirectory = (item.FileAttr & kAttrDirectory) != 0;
    // A file, link or device named "." or "./" would act on the output
    // folder itself.
    if (!testing && !isDirectory && NamesOutputFolder(item.Name)) {
      if (item.Name[0] == 0) std::memcpy(item.Name, ".", 2);
      plat::NoteNameExists();
      HostReportError(ERR_CREATE, item.Name, nullptr);
      continue;
    }
    // The host looks at the disk for the name: a file still being written
    // under it, or under a folder name of it, is finished first (before the
    // host may rewrite the name, and after).
    WaitForWriters(writers, item.Name);
    char given[kNameSize];
    if (writers) std::memcpy(given, item.Name, std::strlen(item.Name) + 1);
    if (!HostPrepareDestName(item.Name, item.FileAttr)) continue;
    // A host that only changed the separators (a name relative to the
    // output folder, "/" between its parts) names what was waited for.
    if (writers && !SameButSeparators(given, item.Name)) WaitForWriters(writers, item.Name);
    HostShowItem(testing, item.Name);

    if (testing) {
      if (!isDirectory && e.LinkTarget[0] == 0) CopyEntryData(t, nullptr, TarEntryDataLength(e, &item), item.Name);
      continue;
    }
    const uint32_t dos = LocalDosDateTime(item.MTime);
    if (!isDirectory) {
      const int32_t answer = HostAskOverwrite(item.Name, item.UnpSize, dos);
      if (answer == kOverwriteCancel) {
        HostCancelAll();
        continue;
      }
      if (answer == kOverwriteNo) continue;
    }
    HostCreatePath(item.Name);

    if (isDirectory) {
      bool full = false;
      if (ExtractFolder(&item, dos, &full)) {
        DeferFolder(&deferred, e, item.Name, dos);
      } else if (full) {
        walk = TarStatus::kRefused;
        break;
      }
      continue;
    }
    if (e.LinkTarget[0] != 0 && (e.EntryType == '1' || e.EntryType == '2')) {
      // A hard link's target is another member's name and is mapped as that
      // member's name was ("/x" was written as "x"); a symbolic link's
      // target is the link's content and stays as stored.
      if (e.EntryType == '1') MapLinkTarget(e.LinkTarget, sizeof e.LinkTarget);
      DeferLink(&deferred, e.LinkTarget, item.Name, e.EntryType == '2', dos);
      continue;
    }
    // After a break request the loop's own test asks again and ends.
    const bool written =
        writers && !e.EntrySparse ? ExtractFileThrough(writers, t, e, &item, dos) : ExtractFile(t, e, &item, dos);
    if (!written) {
      walk = TarStatus::kRefused;
      break;
    }
  }
  if (writers) {
    // Every file is written and closed before the links and the folders'
    // times, and what could not be written is told before Extract returns.
    DrainWriters(writers);
    if (ReportWriterFailures(writers)) walk = TarStatus::kRefused;
    StopWriters(writers);
  }
  const bool noSpace = walk == TarStatus::kRefused;
  // Nothing more can be written: the rest of the archive is neither decoded
  // nor checked, and no link is made.  The folders made so far get their
  // times and permission bits, which takes no space.
  if (noSpace) TarAbandon(t);
  TarFinish(t);
  TarReleaseSparsePieces(e);
  if (!noSpace) CreatePendingLinks(&deferred.Links);
  FinishPendingFolders(&deferred.Folders);
  ReleaseArena(&deferred.Arena);
  if (walking) plat::EndFolderWalk();
  return walk;
}

namespace {

// CopyEntryData into an output file, or handed to the file pool has open.
CopyEnd CopyData(TarStream& t, plat::OutputFile* file, WriterPool* pool, int64_t size, const char* name) {
  if (size <= 0) return CopyEnd::kComplete;
  const CopyEnd end = CopyStreamBytes(t, file, size, name, pool);
  // The host is asked about a break once more after the last piece; a break
  // then leaves the data complete (the caller sees it as BreakSeen).
  if (end == CopyEnd::kComplete) (void)HostUserBreak();
  return end;
}

}  // namespace

CopyEnd CopyEntryData(TarStream& t, plat::OutputFile* file, int64_t size, const char* name) {
  return CopyData(t, file, nullptr, size, name);
}

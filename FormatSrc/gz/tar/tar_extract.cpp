// Tar extraction: walks the entries in archive order, asks the host about
// each, creates directories and files (or only reads the data when testing)
// and collects hard and symbolic links, which are made at the end once every
// file of the archive exists.
//
// It relies on the header reader leaving EntryType and LinkTarget of the
// entry it returned in gState, and on the tar stream handing out each
// entry's data right after its header: data that is not read here (skipped
// entries, directories, links) is stepped over by the next header read.
#include "tar_extract.h"

#include <cstdlib>
#include <cstring>

#include "../gzip/item_time.h"
#include "../gzip/safe_name.h"
#include "../interface/host_calls.h"
#include "pending_links.h"
#include "sparse_extract.h"
#include "tar_header.h"
#include "tar_stream.h"
#include "tar_stream_internal.h"

namespace {



char* CopyString(const char* text) {
  const size_t len = std::strlen(text);
  char* copy = static_cast<char*>(plat::Allocate(len + 1));
  if (copy) std::memcpy(copy, text, len + 1);
  return copy;
}

// Appends a link to the list's end; a link that cannot be allocated is dropped.
void AddPendingLink(PendingLink*** tail, const char* target, const char* linkName, bool isSymlink) {
  PendingLink* link = static_cast<PendingLink*>(plat::Allocate(sizeof(PendingLink)));
  char* targetCopy = CopyString(target);
  char* nameCopy = CopyString(linkName);
  if (!link || !targetCopy || !nameCopy) {
    plat::Release(link);
    plat::Release(targetCopy);
    plat::Release(nameCopy);
    return;
  }
  link->Target = targetCopy;
  link->LinkName = nameCopy;
  link->IsSymlink = isSymlink;
  link->Done = false;
  link->Next = nullptr;
  **tail = link;
  *tail = &link->Next;
}

// A regular entry: create the file, copy its data, stamp and close it.  A
// break requested by then removes the file again.
void ExtractFile(ItemInfo* item, uint32_t dos) {
  plat::OutputFile* file = plat::CreateOutput(item->Name);
  if (!file || plat::IsCharacterDevice(file)) {
    HostReportError(ERR_CREATE, item->Name, nullptr);
    if (file) plat::CloseOutput(file);
    return;
  }
  if (gState.EntrySparse) CopySparseData(file, item->UnpSize);
  else CopyEntryData(file, item->UnpSize);
  // The data is all written; the time set now stands after the close.
  uint64_t local = 0, utc = 0;
  if (plat::DosToFileTime(static_cast<uint16_t>(dos >> 16), static_cast<uint16_t>(dos & 0xFFFF), &local) &&
      plat::LocalToFileTime(local, &utc))
    plat::SetOutputTime(file, utc);
  if (!plat::CloseOutput(file)) HostReportError(ERR_WRITE, item->Name, nullptr);
  if (HostUserBreak()) plat::DeleteFileByName(item->Name);
}

}  // namespace

void ExtractTar(ExtractRequest* request) {
  ModuleState& s = gState;
  const bool testing = request->TestMode != 0;
  PendingLink* links = nullptr;
  PendingLink** tail = &links;

  TarStart();
  while (!HostUserBreak()) {
    ItemInfo item;
    ItemExtra extra;
    ZeroItem(&item, &extra);
    const int32_t r = ReadTarHeader(&item, &extra, false);
    if (r != LIST_ITEM) {
      if (r == LIST_BAD_HEADER) HostReportError(ERR_BAD_HEADER, nullptr, nullptr);
      if (r == LIST_BACKWARDS) HostReportError(ERR_BAD_DATA, request->ArcName, request->ArcName2);
      break;
    }
    if (!HostIsSelected(request, &item)) continue;
    // Absolute names lose their prefix; names that climb out with ".." are
    // refused before the host sees them.
    // A name or link target cut to 1023 bytes would make another item.
    if (s.NameCut || !SanitizeItemName(item.Name)) {
      HostReportError(ERR_CREATE, item.Name, nullptr);
      continue;
    }
    if (!HostPrepareDestName(item.Name, item.FileAttr)) continue;
    HostShowItem(testing, item.Name);

    const bool isDirectory = (item.FileAttr & kAttrDirectory) != 0;
    if (testing) {
      if (!isDirectory && s.LinkTarget[0] == 0) CopyEntryData(nullptr, TarEntryDataLength(&item));
      continue;
    }
    const uint32_t dos = LocalDosDateTime(item.MTime);
    if (!isDirectory) {
      const int32_t answer = HostAskOverwrite(item.Name, item.UnpSize, dos);
      if (answer == kAnswerCancel) {
        HostCancelAll();
        continue;
      }
      if (answer == kAnswerNo) continue;
    }
    HostCreatePath(item.Name);

    if (isDirectory) {
      // An existing directory is no error (nor, unnoticed, a file of that name).
      if (!plat::MakeDirectory(item.Name) && plat::GetAttributes(item.Name) == plat::kInvalidAttributes)
        HostReportError(ERR_CREATE, item.Name, nullptr);
      continue;
    }
    if (s.LinkTarget[0] != 0 && (s.EntryType == '1' || s.EntryType == '2')) {
      AddPendingLink(&tail, s.LinkTarget, item.Name, s.EntryType == '2');
      continue;
    }
    // After a break request the loop's own test asks again and ends.
    ExtractFile(&item, dos);
  }
  TarFinish();
  if (links) CreatePendingLinks(links);
}

void CopyEntryData(plat::OutputFile* file, int64_t size) {
  if (size <= 0) return;
  int64_t done = 0;
  for (;;) {
    if (HostUserBreak()) return;
    const int64_t left = size - done;
    const uint32_t want = left < kTarPieceSize ? static_cast<uint32_t>(left) : kTarPieceSize;
    if (want == 0) return;  // all copied: a read of 0 bytes ends the copy
    // The piece is written and shown to the host from the stream buffer
    // itself; it is handed out of the stream afterwards.
    const uint8_t* data;
    const uint32_t k = TarPeek(want, &data);
    if (k == 0) return;
    if (file && plat::WriteOutput(file, data, k) < k) {
      TarConsume(k);
      HostReportError(ERR_WRITE, nullptr, nullptr);
      return;
    }
    HostProcessData(data, k);
    TarConsume(k);
    done += k;
  }
}

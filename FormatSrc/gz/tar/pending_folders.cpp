// Deferred folders: see pending_folders.h.  Archives list a folder before
// its contents, so applying the newest record first finishes the deepest
// folders first; when a folder appears twice, its first entry is applied
// last and wins, as the folder was made by it.
#include "pending_folders.h"

#include "../core/host_calls.h"

bool AddPendingFolder(RecordArena* arena, PendingFolders* list, const char* name, const plat::FolderIdentity& id,
                      uint32_t mode, bool hasTime, uint64_t fileTimeUtc) {
  PendingFolder* f = static_cast<PendingFolder*>(ArenaAllocate(arena, sizeof(PendingFolder)));
  char* nameCopy = f ? ArenaCopy(arena, name) : nullptr;
  if (!nameCopy) return false;
  f->Name = nameCopy;
  f->Mode = mode;
  f->HasTime = hasTime;
  f->FileTime = fileTimeUtc;
  f->Identity = id;
  f->Next = list->Newest;
  list->Newest = f;
  return true;
}

void FinishPendingFolders(PendingFolders* list) {
  for (PendingFolder* f = list->Newest; f; f = f->Next)
    if (plat::FinishDirectory(f->Name, &f->Identity, true, f->Mode, f->HasTime, f->FileTime) == plat::FolderFinish::kChanged)
      HostReportError(ERR_CREATE, f->Name, nullptr);
}

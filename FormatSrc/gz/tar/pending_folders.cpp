// Deferred folders: see pending_folders.h.  Archives list a folder before
// its contents, so applying the newest record first finishes the deepest
// folders first.  A folder that appears again keeps its place in that order
// (where it was first made) and takes the later entry's bits and time.
#include "pending_folders.h"

#include <cstring>

#include "../core/host_calls.h"

namespace {

constexpr uint32_t kFirstSlots = 64;

// FNV-1a over the name's bytes.
uint64_t NameHash(const char* name) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 0x100000001B3ULL;
  return h;
}

// The slot that holds name, or the empty slot where it would go.
PendingFolder** SlotFor(const PendingFolders* list, const char* name) {
  const uint32_t mask = list->SlotCount - 1;
  for (uint32_t i = static_cast<uint32_t>(NameHash(name)) & mask;; i = (i + 1) & mask) {
    PendingFolder** slot = &list->Slots[i];
    if (*slot == nullptr || std::strcmp((*slot)->Name, name) == 0) return slot;
  }
}

// Room for one more record in the index: a table twice the size, filled
// again from the list.  The old table stays in the arena until its end
// (all the tables together take less than twice the last).
bool GrowSlots(RecordArena* arena, PendingFolders* list) {
  if (list->SlotCount != 0 && list->Count + 1 <= list->SlotCount / 2) return true;
  const uint32_t count = list->SlotCount == 0 ? kFirstSlots : list->SlotCount * 2;
  if (count == 0) return false;  // past 2^31 slots: the arena's bound stops far sooner
  void* room = ArenaAllocate(arena, sizeof(PendingFolder*) * count);
  if (!room) return false;
  std::memset(room, 0, sizeof(PendingFolder*) * count);
  list->Slots = static_cast<PendingFolder**>(room);
  list->SlotCount = count;
  for (PendingFolder* f = list->Newest; f; f = f->Next) *SlotFor(list, f->Name) = f;
  return true;
}

}  // namespace

bool AddPendingFolder(RecordArena* arena, PendingFolders* list, const char* name, const plat::FolderIdentity& id,
                      uint32_t mode, bool hasTime, uint64_t fileTimeUtc) {
  PendingFolder* f = list->SlotCount ? *SlotFor(list, name) : nullptr;
  if (!f) {
    if (!GrowSlots(arena, list)) return false;
    f = static_cast<PendingFolder*>(ArenaAllocate(arena, sizeof(PendingFolder)));
    char* nameCopy = f ? ArenaCopy(arena, name) : nullptr;
    if (!nameCopy) return false;
    f->Name = nameCopy;
    f->Next = list->Newest;
    list->Newest = f;
    *SlotFor(list, nameCopy) = f;
    ++list->Count;
  }
  f->Mode = mode;
  f->HasTime = hasTime;
  f->FileTime = fileTimeUtc;
  f->Identity = id;
  return true;
}

void FinishPendingFolders(PendingFolders* list) {
  for (PendingFolder* f = list->Newest; f; f = f->Next)
    if (plat::FinishDirectory(f->Name, &f->Identity, true, f->Mode, f->HasTime, f->FileTime) == plat::FolderFinish::kChanged)
      HostReportError(ERR_CREATE, f->Name, nullptr);
}

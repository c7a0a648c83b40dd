// Deferred folders: the permission bits and times of the folders a tar
// archive names, applied once everything inside them has been written and
// linked (a folder's time moves with every name made in it, and a folder
// without write permission would refuse its own files).
#pragma once

#include <cstdint>

#include "deferred_records.h"

struct PendingFolder {
  char* Name;           // destination name after PrepareDestName
  uint32_t Mode;        // the entry's mode field
  bool HasTime;         // FileTime holds the entry's time
  uint64_t FileTime;    // UTC file time
  plat::FolderIdentity Identity;  // the folder this run made or found there
  PendingFolder* Next;  // the folder filed before this one
};

struct PendingFolders {
  PendingFolder* Newest;
  // Every record by its name, so that a folder named again updates its
  // record: open addressing over a hash of the name, a null slot empty.
  // SlotCount is a power of two, at least twice Count (0 before the first).
  PendingFolder** Slots;
  uint32_t SlotCount;
  uint32_t Count;
};

// Files the folder, or updates its record when it is filed already (the
// last entry of a folder wins, as the folder ends up with GNU tar, and the
// folder standing there now is the one it is for).  False when a new record
// cannot be kept (the arena's bound or no memory).
bool AddPendingFolder(RecordArena* arena, PendingFolders* list, const char* name, const plat::FolderIdentity& id,
                      uint32_t mode, bool hasTime, uint64_t fileTimeUtc);
// Applies bits and times, the folder filed first last, so that a folder
// comes before the folders that hold it.  A folder that is no longer the
// one filed (a link or another folder stands at its name, or nothing) is
// left alone and reported (ERR_CREATE with its name).
void FinishPendingFolders(PendingFolders* list);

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
};

// False when it cannot be kept (the arena's bound or no memory).
bool AddPendingFolder(RecordArena* arena, PendingFolders* list, const char* name, const plat::FolderIdentity& id,
                      uint32_t mode, bool hasTime, uint64_t fileTimeUtc);
// Applies bits and times, the folder filed last first, so that a folder
// comes before the folders that hold it.  A folder that is no longer the
// one filed (a link or another folder stands at its name, or nothing) is
// left alone and reported (ERR_CREATE with its name).
void FinishPendingFolders(PendingFolders* list);

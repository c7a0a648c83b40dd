// Deferred links: the hard and symbolic links of a tar archive, kept while
// the entries are extracted and made after every file and folder exists.
#pragma once

#include <cstdint>

#include "deferred_records.h"

// A link waiting to be made.
struct PendingLink {
  // The target as the archive names it ("\" separators), and the link's
  // destination name after PrepareDestName in two pieces: its folder part
  // (up to its last separator; "" for none) and the rest.  Both the target
  // and the folder are shared with the record before when they are the
  // same, as they are for many links into one folder or to one file.
  const char* Target;
  const char* NameFolder;
  const char* NameLeaf;
  bool IsSymlink;
  bool Done;          // made
  bool HasTime;       // FileTime holds the entry's time (for a symbolic link itself)
  bool Waiting;       // filed under WaitKey until a link of that name is made
  uint32_t Index;     // place in archive order
  uint64_t FileTime;  // UTC file time
  uint64_t WaitKey;   // the path whose appearance may let the link be made
  uint32_t SystemError;  // the system's reason of its last failed try (a folder link), 0: none
  PendingLink* Next;      // archive order
  PendingLink* WaitNext;  // others filed under a key of the same bucket
};

// The links of one extraction, in archive order; the records live in the
// extraction's arena.
struct PendingLinks {
  PendingLink* First;
  PendingLink* Last;
  PendingLink** Tail;   // where the next record is linked in; null: empty list not yet set up
  uint32_t Count;
};

// Files a link at the list's end.  False when it cannot be kept (the
// arena's bound or no memory): the caller reports it.
bool AddPendingLink(RecordArena* arena, PendingLinks* list, const char* target, const char* linkName, bool isSymlink,
                    bool hasTime, uint64_t fileTimeUtc);

// The link's destination name, whole.
void PendingLinkName(const PendingLink* link, char (&out)[kNameSize]);

// Makes every link of the list that can be made; each one that could not
// is reported to the host (ERR_CREATE with the link's name and its target)
// unless the user broke off.  The records stay in their arena.
void CreatePendingLinks(PendingLinks* list);

// Deferred links: the hard and symbolic links of a tar archive, made after
// every file and folder has been written.
//
// A link whose target is itself a link of the list gets another chance once
// that link exists.  Rather than passing over the whole list again and again
// (which grows with the square of the links for a chain), each link whose
// target is missing is filed under its target's path; when a link of that
// name is made, the links filed under it are tried again: in the same pass
// when they come later in archive order, in the next pass otherwise, so the
// links made are those of repeated passes over the whole list.  Links that
// fail for any other reason (a name that exists, a directory as a hard
// link's target, a target outside the destination) can never be made by a
// later link and are not tried again.
//
// Safety, checked when each link is made, not when its entry was read:
// - the folders on the way to the link's own name are real folders (never a
//   symbolic link, which may point anywhere, also one the archive made);
// - a hard link's target is relative, has no "..", and passes through no
//   symbolic link; the hard link that stands in for a symbolic link reaches
//   a file inside the destination only.
// The current directory is the output folder throughout and is not changed.
//
// Symbolic links are made through the system's service when the host
// reports version 6.0 or later and the service exists; otherwise, or when
// it refuses, a hard link to an existing file stands in.
#include "pending_links.h"

#include <cstdint>
#include <cstring>

#include "../extract/names.h"
#include "../extract/safe_name.h"
#include "../core/host_calls.h"

namespace {

constexpr uint32_t kSymlinkMinVersion = 0x600;       // Windows Vista
constexpr uint32_t kUnprivilegedMinVersion = 0x0A00;  // Windows 10: developer mode
constexpr uint32_t kSymlinkToDirectory = 1;
constexpr uint32_t kSymlinkUnprivileged = 2;
// The output folder (the current directory, as long as the system's paths
// go: 4096 bytes on Linux) and two names after it (a link's folder and a
// target, at most 1023 bytes each).
constexpr size_t kSavedDirBytes = 4096;
constexpr size_t kPathBytes = kSavedDirBytes + 2 * kNameSize + 8;

// What one pass needs to know besides the link itself.
struct LinkContext {
  char Name[kNameSize];       // the destination name of the link being tried
  char SavedDir[kSavedDirBytes];  // the output folder: the current directory
  size_t SavedLen;
  plat::SymlinkService Symlink;  // null: none to be had
  char VerifiedFolder[kPathBytes];  // a folder last seen to be real, or empty
};

// ---- paths ----------------------------------------------------------------

// Appends text to buf (capacity cap) at *len; false when it does not fit.
bool Append(char* buf, size_t cap, size_t* len, const char* text, size_t n) {
  if (*len + n + 1 > cap) return false;
  std::memcpy(buf + *len, text, n);
  *len += n;
  buf[*len] = 0;
  return true;
}

// The part of a link name below the output folder: the name itself when it
// is relative, what follows the output folder when it starts with it, null
// when it lies elsewhere (a host may put an item anywhere).
const char* InsideDestination(const char* name, const LinkContext& ctx) {
  if (!IsAbsoluteName(name)) return name;
  const size_t below = PartBelowFolder(name, std::strlen(name), ctx.SavedDir, ctx.SavedLen);
  return below == kNotBelow ? nullptr : name + below;
}

// The key under which links wait for a path: a hash of the path made
// absolute against the output folder and folded, with ASCII case folded and
// trailing dots and spaces of each component dropped (Windows finds a file
// under any of those spellings).  Two spellings of one file thus meet;
// two files that meet by accident only cost a needless try.
uint64_t PathKey(const char* name, const LinkContext& ctx) {
  char joined[kPathBytes];
  size_t len = 0;
  joined[0] = 0;
  if (!IsAbsoluteName(name)) {
    if (!Append(joined, sizeof joined, &len, ctx.SavedDir, ctx.SavedLen) ||
        !Append(joined, sizeof joined, &len, "/", 1))
      return 0;
  }
  if (!Append(joined, sizeof joined, &len, name, std::strlen(name))) return 0;
  char folded[kPathBytes];
  if (!FoldPath(joined, folded, sizeof folded)) std::memcpy(folded, joined, len + 1);
  return NameKey(folded, std::strlen(folded));
}

// True when every folder on the way to name's last component, from
// start on (the part inside the destination), is a real folder: not a
// symbolic link, not missing.  A link never makes a real folder, so a
// folder seen to be real stays one; the last one seen is remembered.
bool FoldersAreReal(const char* name, size_t start, LinkContext* ctx) {
  const size_t folderLen = FolderLength(name, std::strlen(name));
  if (folderLen <= start) return true;
  char path[kPathBytes];
  if (folderLen >= sizeof path) return false;
  std::memcpy(path, name, folderLen);
  path[folderLen] = 0;
  if (std::strcmp(path, ctx->VerifiedFolder) == 0) return true;
  for (size_t i = start; i < folderLen; ++i) {
    if (!IsNameSeparator(path[i]) || i == 0) continue;
    if (i == 2 && IsDriveAt(path)) continue;  // a drive's root
    const char saved = path[i];
    path[i] = 0;
    const plat::NodeKind kind = plat::InspectNode(path);
    path[i] = saved;
    if (kind != plat::NodeKind::kDirectory) return false;
  }
  std::memcpy(ctx->VerifiedFolder, path, folderLen + 1);
  return true;
}

// True when a folder on the way to path (each prefix that ends before a
// separator) is a symbolic link: a hard link through it could reach a file
// anywhere.
bool PassesThroughSymlink(const char* path) {
  char prefix[kPathBytes];
  for (size_t i = 1; path[i] && i < sizeof prefix - 1; ++i) {
    if (!IsNameSeparator(path[i])) continue;
    std::memcpy(prefix, path, i);
    prefix[i] = 0;
    if (plat::InspectNode(prefix) == plat::NodeKind::kSymbolicLink) return true;
  }
  return false;
}

// ---- one try ------------------------------------------------------------------

enum class LinkOutcome { kMade, kWaits, kRefused };

// The system's symbolic link service, looked up once and kept; a failed
// lookup is tried again next time.
plat::SymlinkService SymlinkService() {
  if (!gState.Links.SymlinkFn) gState.Links.SymlinkFn = plat::LookupSymlinkService();
  return gState.Links.SymlinkFn;
}

// A hard link at linkName to the existing file path (relative to the output
// folder or absolute); waits when nothing is there yet.
LinkOutcome HardLinkTo(PendingLink* link, const char* path, const LinkContext& ctx) {
  const uint32_t attr = plat::GetAttributes(path);
  if (attr == plat::kInvalidAttributes) {
    // Nothing there: only a link of that name can still bring it.  (A
    // symbolic link that leads nowhere stays what it is.)
    if (plat::InspectNode(path) != plat::NodeKind::kMissing) return LinkOutcome::kRefused;
    link->WaitKey = PathKey(path, ctx);
    return LinkOutcome::kWaits;
  }
  if (attr & plat::kAttributeDirectory) return LinkOutcome::kRefused;
  // The current directory is the output folder: path names the file as it
  // is, with no full path to outgrow a name buffer.
  return plat::MakeHardLink(ctx.Name, path) ? LinkOutcome::kMade : LinkOutcome::kRefused;
}

LinkOutcome TryLink(PendingLink* link, LinkContext* ctx) {
  const char* name = ctx->Name;
  const char* inside = InsideDestination(name, *ctx);
  const size_t start = inside ? static_cast<size_t>(inside - name) : 0;
  if (!FoldersAreReal(name, start, ctx)) return LinkOutcome::kRefused;

  if (!link->IsSymlink) {
    // A hard link may only reach a file inside the output folder.
    if (IsUnsafeLinkTarget(link->Target) || PassesThroughSymlink(link->Target)) return LinkOutcome::kRefused;
    return HardLinkTo(link, link->Target, *ctx);
  }

  // A symbolic link's target is seen from the link's own folder.
  char seen[kPathBytes];
  size_t len = 0;
  seen[0] = 0;
  if (!IsAbsoluteName(link->Target) && !Append(seen, sizeof seen, &len, name, FolderLength(name, std::strlen(name))))
    return LinkOutcome::kRefused;
  if (!Append(seen, sizeof seen, &len, link->Target, std::strlen(link->Target))) return LinkOutcome::kRefused;

  if (gState.Host.WinVersion >= kSymlinkMinVersion && ctx->Symlink) {
    const uint32_t attr = plat::GetAttributes(seen);
    uint32_t flags = (attr != plat::kInvalidAttributes && (attr & plat::kAttributeDirectory)) ? kSymlinkToDirectory : 0;
    if (gState.Host.WinVersion >= kUnprivilegedMinVersion) flags |= kSymlinkUnprivileged;
    // The target is stored as the archive names it: relative stays relative.
    if (ctx->Symlink(name, link->Target, flags) != 0) {
      if (link->HasTime) (void)plat::SetSymbolicLinkTime(name, link->FileTime);
      return LinkOutcome::kMade;
    }
  }

  // The stand-in: a hard link to the file the target names, which must lie
  // inside the destination.  Its path is folded from the link's folder
  // below the output folder; every folder it passes on the way, ".." steps
  // included, must be a real one, so that folding it gives the file the
  // system would find.
  if (IsAbsoluteName(link->Target)) return LinkOutcome::kRefused;
  if (!inside) {
    // A name the host put outside the output folder: no ".." at all.
    if (IsUnsafeLinkTarget(link->Target) || PassesThroughSymlink(seen)) return LinkOutcome::kRefused;
    return HardLinkTo(link, seen, *ctx);
  }
  char below[kPathBytes];
  size_t belowLen = 0;
  below[0] = 0;
  if (!Append(below, sizeof below, &belowLen, inside, FolderLength(inside, std::strlen(inside))) ||
      !Append(below, sizeof below, &belowLen, link->Target, std::strlen(link->Target)))
    return LinkOutcome::kRefused;
  char folded[kPathBytes];
  if (!FoldPath(below, folded, sizeof folded) || folded[0] == 0) return LinkOutcome::kRefused;
  if (PassesThroughSymlink(below)) return LinkOutcome::kRefused;
  // A folder inside the destination, where no directory symbolic link could
  // be made: a junction to it (on Windows; checked as the stand-in is).
  const uint32_t attr = plat::GetAttributes(folded);
  if (attr != plat::kInvalidAttributes && (attr & plat::kAttributeDirectory)) {
    if (plat::MakeFolderJunction(name, folded)) return LinkOutcome::kMade;
    link->SystemError = plat::LastErrorCode();
    return LinkOutcome::kRefused;
  }
  return HardLinkTo(link, folded, *ctx);
}

// ---- the passes ---------------------------------------------------------------

// Links filed by the key they wait for, and the links to try in this pass
// and in the next: min-heaps by archive order.
struct Schedule {
  PendingLink** Buckets;
  uint32_t Mask;
  PendingLink** Now;
  uint32_t NowCount;
  PendingLink** Later;
  uint32_t LaterCount;
};

void HeapPush(PendingLink** heap, uint32_t* count, PendingLink* link) {
  uint32_t i = (*count)++;
  while (i > 0) {
    const uint32_t parent = (i - 1) / 2;
    if (heap[parent]->Index <= link->Index) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = link;
}

PendingLink* HeapPop(PendingLink** heap, uint32_t* count) {
  PendingLink* top = heap[0];
  PendingLink* last = heap[--*count];
  uint32_t i = 0;
  for (;;) {
    uint32_t child = 2 * i + 1;
    if (child >= *count) break;
    if (child + 1 < *count && heap[child + 1]->Index < heap[child]->Index) ++child;
    if (heap[child]->Index >= last->Index) break;
    heap[i] = heap[child];
    i = child;
  }
  if (*count > 0) heap[i] = last;
  return top;
}

void FileWaiting(Schedule* s, PendingLink* link) {
  PendingLink** bucket = &s->Buckets[link->WaitKey & s->Mask];
  link->WaitNext = *bucket;
  *bucket = link;
  link->Waiting = true;
}

// A link named name has just been made by the link at index: the links
// waiting for that path are tried again, in this pass when they come later.
void WakeWaiting(Schedule* s, const char* name, uint32_t index, const LinkContext& ctx) {
  const uint64_t key = PathKey(name, ctx);
  PendingLink** at = &s->Buckets[key & s->Mask];
  while (*at) {
    PendingLink* w = *at;
    if (w->WaitKey != key) {
      at = &w->WaitNext;
      continue;
    }
    *at = w->WaitNext;
    w->Waiting = false;
    if (w->Index > index)
      HeapPush(s->Now, &s->NowCount, w);
    else
      HeapPush(s->Later, &s->LaterCount, w);
  }
}

// One try of one link; false when the user broke off.
bool Attempt(PendingLink* link, LinkContext* ctx, Schedule* s) {
  if (HostUserBreak()) return false;
  PendingLinkName(link, ctx->Name);
  HostShowItem(false, ctx->Name);
  switch (TryLink(link, ctx)) {
    case LinkOutcome::kMade:
      link->Done = true;
      if (s) WakeWaiting(s, ctx->Name, link->Index, *ctx);
      break;
    case LinkOutcome::kWaits:
      if (s) FileWaiting(s, link);
      break;
    case LinkOutcome::kRefused:
      break;
  }
  return true;
}

bool SetUpSchedule(Schedule* s, uint32_t count) {
  uint32_t buckets = 16;
  while (buckets < count && buckets < (1u << 30)) buckets <<= 1;
  s->Mask = buckets - 1;
  s->Buckets = static_cast<PendingLink**>(plat::Allocate(sizeof(PendingLink*) * buckets));
  s->Now = static_cast<PendingLink**>(plat::Allocate(sizeof(PendingLink*) * (count + 1)));
  s->Later = static_cast<PendingLink**>(plat::Allocate(sizeof(PendingLink*) * (count + 1)));
  s->NowCount = s->LaterCount = 0;
  if (!s->Buckets || !s->Now || !s->Later) return false;
  std::memset(s->Buckets, 0, sizeof(PendingLink*) * buckets);
  return true;
}

void ReleaseSchedule(Schedule* s) {
  plat::Release(s->Buckets);
  plat::Release(s->Now);
  plat::Release(s->Later);
}

}  // namespace

bool AddPendingLink(RecordArena* arena, PendingLinks* list, const char* target, const char* linkName, bool isSymlink,
                    bool hasTime, uint64_t fileTimeUtc) {
  const PendingLink* last = list->Last;
  const size_t folderLen = FolderLength(linkName, std::strlen(linkName));
  PendingLink* link = static_cast<PendingLink*>(ArenaAllocate(arena, sizeof(PendingLink)));
  if (!link) return false;
  *link = PendingLink{};
  // What the record before holds already is not copied again.
  if (last && std::strcmp(last->Target, target) == 0) {
    link->Target = last->Target;
  } else if (!(link->Target = ArenaCopy(arena, target))) {
    return false;  // what was taken goes back with the arena
  }
  if (last && std::strlen(last->NameFolder) == folderLen && std::memcmp(last->NameFolder, linkName, folderLen) == 0) {
    link->NameFolder = last->NameFolder;
  } else {
    char* folder = static_cast<char*>(ArenaAllocate(arena, folderLen + 1));
    if (!folder) return false;
    std::memcpy(folder, linkName, folderLen);
    folder[folderLen] = 0;
    link->NameFolder = folder;
  }
  if (!(link->NameLeaf = ArenaCopy(arena, linkName + folderLen))) return false;
  link->IsSymlink = isSymlink;
  link->HasTime = hasTime;
  link->FileTime = fileTimeUtc;
  link->Index = list->Count++;
  if (!list->Tail) list->Tail = &list->First;
  *list->Tail = link;
  list->Tail = &link->Next;
  list->Last = link;
  return true;
}

void PendingLinkName(const PendingLink* link, char (&out)[kNameSize]) {
  const size_t a = strnlen(link->NameFolder, kNameSize - 1);
  const size_t b = strnlen(link->NameLeaf, kNameSize - 1 - a);
  std::memcpy(out, link->NameFolder, a);
  std::memcpy(out + a, link->NameLeaf, b);
  out[a + b] = 0;
}

void CreatePendingLinks(PendingLinks* list) {
  if (!list->First) return;
  LinkContext ctx;
  ctx.VerifiedFolder[0] = 0;
  ctx.Symlink = nullptr;
  // Without the output folder known, no link can be confined to it: none is
  // made, and each is reported.
  bool broke = false;
  const uint32_t savedLen = plat::GetCurrentDir(ctx.SavedDir, kSavedDirBytes);
  if (savedLen != 0) {
    ctx.SavedLen = savedLen;
    if (gState.Host.WinVersion >= kSymlinkMinVersion) ctx.Symlink = SymlinkService();

    Schedule schedule;
    Schedule* s = SetUpSchedule(&schedule, list->Count) ? &schedule : nullptr;
    // The first pass tries every link in archive order; after it only the
    // links that something made since their last try may now succeed.
    for (PendingLink* link = list->First; link && !broke; link = link->Next)
      if (!Attempt(link, &ctx, s)) broke = true;
    while (s && !broke && (s->NowCount > 0 || s->LaterCount > 0)) {
      if (s->NowCount == 0) {
        PendingLink** next = s->Later;
        s->Later = s->Now;
        s->Now = next;
        s->NowCount = s->LaterCount;
        s->LaterCount = 0;
      }
      while (s->NowCount > 0 && !broke) {
        PendingLink* link = HeapPop(s->Now, &s->NowCount);
        if (!Attempt(link, &ctx, s)) broke = true;
      }
    }
    ReleaseSchedule(&schedule);
  }
  if (broke) return;
  for (PendingLink* link = list->First; link; link = link->Next)
    if (!link->Done) {
      PendingLinkName(link, ctx.Name);
      // A link to a folder names the system's reason for its last try.
      plat::RestoreErrorCode(link->SystemError);
      HostReportError(ERR_CREATE, ctx.Name, link->Target);
    }
}

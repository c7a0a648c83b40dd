// Deferred links: the hard and symbolic links of a tar archive, made after
// every file and directory has been written, in passes over the list until a
// pass makes nothing new, so that a link whose target is itself a link of
// the list gets another chance once that one exists.
//
// A symbolic link's target is looked at from the link's own directory (that
// is how the system resolves it), a hard link's target from the current
// directory at the start, which is the host's output folder.  Symbolic links
// are made through the system's service when the host reports version 6.0 or
// later and the service exists; otherwise, or when it refuses, a hard link
// to an existing file stands in.  No failure is reported.  The current
// directory is the saved one whenever a link is made and on return.
#include "pending_links.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../gzip/safe_name.h"
#include "../interface/host_calls.h"

namespace {

// True when a folder on the way to target is a symbolic link: a hard link
// through it could reach a file anywhere (an archive's own symbolic link may
// point out of the output folder).
bool PassesThroughSymlink(const char* target) {
  char prefix[kNameSize];
  for (size_t i = 0; target[i] && i < kNameSize - 1; ++i) {
    if ((target[i] == '/' || target[i] == '\\') && i > 0) {
      std::memcpy(prefix, target, i);
      prefix[i] = 0;
      if (plat::IsSymbolicLink(prefix)) return true;
    }
  }
  return false;
}

constexpr uint32_t kSymlinkMinVersion = 0x600;  // Windows Vista
constexpr uint32_t kSymlinkToDirectory = 1;

void ReleaseLinks(PendingLink* list) {
  while (list) {
    PendingLink* next = list->Next;
    plat::Release(list->Target);
    plat::Release(list->LinkName);
    plat::Release(list);
    list = next;
  }
}

// The system's symbolic link service, looked up once and kept; a failed
// lookup is tried again next time.
plat::SymlinkService SymlinkService() {
  if (!gState.SymlinkFn) gState.SymlinkFn = plat::LookupSymlinkService();
  return gState.SymlinkFn;
}

// The directory part of a link name, with its trailing separator, or empty.
void DirectoryOf(const char* linkName, char* dir) {
  const size_t len = strnlen(linkName, kNameSize - 1);
  std::memcpy(dir, linkName, len);
  dir[len] = 0;
  // The host answers with a pointer into the string it was given; anything
  // else is taken as a name without a directory part.
  const uintptr_t start = reinterpret_cast<uintptr_t>(dir);
  const uintptr_t last = reinterpret_cast<uintptr_t>(HostPointToName(dir));
  const size_t cut = (last >= start && last <= start + len) ? last - start : 0;
  dir[cut] = 0;
}

// One try at one link.  True when it was made.
bool MakeLink(const PendingLink* link, const char* savedDir) {
  plat::SetCurrentDir(savedDir);
  char dir[kNameSize];
  DirectoryOf(link->LinkName, dir);
  if (link->IsSymlink && dir[0]) plat::SetCurrentDir(dir);
  const uint32_t attr = plat::GetAttributes(link->Target);
  char full[kNameSize];
  if (plat::GetFullPath(link->Target, full, kNameSize) == 0) full[0] = 0;
  const bool exists = attr != plat::kInvalidAttributes;
  const bool isDirectory = exists && (attr & plat::kAttributeDirectory) != 0;
  plat::SetCurrentDir(savedDir);

  if (link->IsSymlink && gState.Host.WinVersion >= kSymlinkMinVersion) {
    plat::SymlinkService makeSymlink = SymlinkService();
    // The target is stored as the archive names it: relative stays relative.
    if (makeSymlink && makeSymlink(link->LinkName, link->Target, isDirectory ? kSymlinkToDirectory : 0) != 0)
      return true;
  }
  // A hard link may only reach a file inside the output folder: a target
  // that is absolute or climbs out with ".." is refused.
  if (IsUnsafeLinkTarget(link->Target) || PassesThroughSymlink(link->Target)) return false;
  if (full[0] == 0 || !exists || isDirectory) return false;
  return plat::MakeHardLink(link->LinkName, full);
}

}  // namespace

void CreatePendingLinks(PendingLink* list) {
  char savedDir[kNameSize];
  // Without the current directory to come back to, no link is made: each
  // one moves it for a moment.
  if (plat::GetCurrentDir(savedDir, kNameSize) == 0) {
    ReleaseLinks(list);
    return;
  }
  bool made = true;
  while (made) {
    made = false;
    for (PendingLink* link = list; link; link = link->Next) {
      if (HostUserBreak()) break;
      if (link->Done) continue;
      HostShowItem(false, link->LinkName);
      if (MakeLink(link, savedDir)) {
        link->Done = true;
        made = true;
      }
    }
  }
  plat::SetCurrentDir(savedDir);
  ReleaseLinks(list);
}

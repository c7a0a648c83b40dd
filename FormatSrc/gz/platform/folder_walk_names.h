// The names of the folder walk (platform.h, StartFolderWalk), the same on
// every system: a name taken apart into its clean components, and the
// record of the folders held open on the way down, by name.  What a held
// folder is (a descriptor, a handle) and how one is opened stay with each
// backend; this file calls no system service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace plat {

// The longest path the walk keeps or takes apart, with its zero (a name of
// 1023 bytes after an output folder of MAX_PATH and more).
constexpr size_t kWalkNameSize = 4096;

// The components of rel, without empty ones and ".", joined by sep into out
// (size bytes with its zero): "a//./b\c" gives "a\b\c" with sep "\".
// Separators are "/", and "\" too when backslash.  *length: the length of
// out; *leafStart: where its last component starts (0 for none or one).
// False when a component is ".." (the name then goes to the system as it
// is) or out has no room; out is not complete then.
bool CleanComponents(const char* rel, bool backslash, char sep, char* out, size_t size, size_t* length,
                     size_t* leafStart);

// Where the folders of a clean name end: before its last component.
inline size_t FoldersEnd(size_t leafStart) { return leafStart > 0 ? leafStart - 1 : 0; }

// The names of the folders held open, from the output folder down: Path
// holds "a<sep>b<sep>c", and the component of the folder held at depth i
// ends at Ends[i] (Limit entries, given by the backend).
struct HeldNames {
  char* Path;
  size_t PathSize;
  uint32_t* Ends;
  uint32_t Depth;  // folders held
  uint32_t Limit;  // the most that may be held
  char Sep;
};

// Where the component of the folder held at depth i starts in Path.
inline uint32_t HeldStart(const HeldNames& h, uint32_t i) { return i == 0 ? 0 : h.Ends[i - 1] + 1; }

// True when the folder held at depth i is the component of folders that
// starts at pos (folders[0, end) a clean path of folders), and then *next:
// where the component after it starts.
bool HeldMatches(const HeldNames& h, uint32_t i, const char* folders, size_t pos, size_t end, size_t* next);

// Records component (n bytes) as the folder held at depth Depth, the
// deepest; the backend has put its descriptor or handle at that depth.
void HoldName(HeldNames& h, const char* component, size_t n);

// The walk of the running extraction: the output folder, and the folders on
// the way to the last name reached, each opened from the one above it.
// Folder: what holds one open on this system.
template <typename Folder>
struct FolderWalkRecord {
  bool Active;
  char Root[kWalkNameSize];  // the output folder's full path
  size_t RootLen;
  char Path[kWalkNameSize];  // the held folders' names below it: "a/b/c"
  Folder* Held;              // the held folders, Names.Depth of them
  HeldNames Names;
};

// Takes the room for heldFolders held folders (at least one) and the ends
// of their names, in one block.  False when there is no memory.
template <typename Folder>
bool TakeHeldRoom(FolderWalkRecord<Folder>& w, uint32_t heldFolders, char sep) {
  if (heldFolders == 0) heldFolders = 1;
  w.Held = static_cast<Folder*>(Allocate((sizeof(Folder) + sizeof(uint32_t)) * heldFolders));
  if (w.Held == nullptr) return false;
  w.Names = HeldNames{w.Path, sizeof w.Path, reinterpret_cast<uint32_t*>(w.Held + heldFolders), 0, heldFolders, sep};
  return true;
}

// Gives the room back, once the backend has closed every held folder.
template <typename Folder>
void ReleaseHeldRoom(FolderWalkRecord<Folder>& w) {
  Release(w.Held);
  w.Held = nullptr;
  w.Names = HeldNames{};
}

}  // namespace plat

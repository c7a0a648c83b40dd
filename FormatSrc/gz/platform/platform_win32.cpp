// Win32 backend of the platform layer: the module's services as the ANSI
// Windows calls.  Names go to the system as given (Windows itself takes both
// "\" and "/" as separators); a name whose full path is too long for the
// ANSI calls goes to the wide call of the same service in its "\\?\" form
// (win32_paths.h).  Times are FILETIMEs, 100 ns ticks since 1601-01-01
// 00:00:00 UTC, carried as unsigned 64-bit numbers.
//
// Output files and hard links never go through a link that stands at the
// name: an existing file is opened without following a symbolic link and
// checked before it is truncated (Wine shows a Unix symbolic link to a file
// as a plain file and follows it everywhere).
#include "platform.h"
#include "output_buffer.h"
#include "accounting.h"
#include "folder_walk_names.h"
#include "win32_paths.h"
#include "windows_file_names.h"
#if defined(GZ_TEST_SEAMS) && GZ_TEST_SEAMS
#include "test_seams.h"
#endif

#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>

#include <windows.h>

namespace plat {

namespace {

using win32::kAnsiFolderLimit;
using win32::kAnsiPathLimit;
using win32::LongForm;
using win32::WidePath;

// The DOS date range as file times: 1980-01-01 00:00:00 is 119600064000000000
// ticks after 1601-01-01, and 2108-01-01 00:00:00 (the first moment past
// 2107-12-31 23:59:58 and its odd second) is 159992928000000000 ticks after it.
// FileTimeToDosDateTime is not trusted to refuse a year past 2107 everywhere
// (the 7-bit year field would wrap), so the range is tested here.
constexpr uint64_t kFirstDosFileTime = 119600064000000000ull;
constexpr uint64_t kPastLastDosFileTime = 159992928000000000ull;

HANDLE ToHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

FILETIME ToFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

uint64_t FromFileTime(const FILETIME& ft) {
  return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// Writes all n bytes unless the system refuses; returns how many were written.
uint32_t WriteAll(HANDLE h, const uint8_t* data, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    DWORD written = 0;
    if (!WriteFile(h, data + done, n - done, &written, nullptr) || written == 0) break;
    done += written;
  }
  return done;
}

}  // namespace

// ---- Folders below the output folder --------------------------------------

namespace {

static_assert(kWalkNameSize <= win32::kWidePathSize, "the walk's names fit the wide services");

// One folder held open on the way down from the output folder (its name:
// the walk's Names at the same depth).
struct HeldFolder {
  HANDLE Handle;
};

// The walk, with the output folder open.  Each folder on the way is
// checked and held open without FILE_SHARE_DELETE, so that it cannot be
// renamed or deleted meanwhile.
struct FolderWalk : FolderWalkRecord<HeldFolder> {
  HANDLE RootHandle;
  uint32_t Kept;  // the folders a set keeps open from one name to the next
};

// Room in a set of held folders for every folder on the way to one name:
// each takes at least one byte of the name and a separator.  A set holds
// all of them while the name is used, and keeps the first Kept of them for
// the names that follow.
constexpr uint32_t kFolderRoom = kWalkNameSize / 2;

FolderWalk gWalk{};

// The folders on the way to a hard link's existing file, held in a set of
// their own while the link is made, so that walking the link's own folders
// (in the walk's set) lets none of them go.  Its room is taken at the first
// hard link of a walk; used under gWalkLock.
FolderWalkRecord<HeldFolder> gLinkedFolders{};

// The walk's held folders are one set for the process: every call that
// walks holds this lock from its check of the folders to its use of the
// name, so that writer threads making files and the extraction's own
// thread take turns.  Recursive: some walking calls use others.
std::recursive_mutex gWalkLock;
using WalkLock = std::lock_guard<std::recursive_mutex>;

// Writer threads make their files each through folders of their own (a
// lane), so that files are made on several threads at once: a lane holds
// the folders on the way to its last name, checked and held open as the
// walk's are, under a lock of its own; the output folder is the walk's.
// Every other call, and every thread that is no writer, goes through the
// walk's own folders under gWalkLock.  A folder held by a lane is held
// without FILE_SHARE_DELETE like the walk's, so each create's check of the
// folders stands until the file is made.
constexpr uint32_t kCreateLanes = 8;
struct Lane {
  std::mutex Lock;
  FolderWalkRecord<HeldFolder> Walk{};  // its Held and Names; Root is the walk's
};
Lane gLanes[kCreateLanes];
// The threads started by StartThread, by id (0: a free slot); a thread's
// slot gives its lane.  Kept in a table rather than in thread-local
// storage, which the module would leave behind in the host's threads.
constexpr uint32_t kThreadSlots = 64;
std::atomic<DWORD> gThreadIds[kThreadSlots];

// The lane of the calling thread, plus one; 0 when it is no thread of ours.
uint32_t LaneOfThisThread() {
  const DWORD id = GetCurrentThreadId();
  for (uint32_t i = 0; i < kThreadSlots; ++i)
    if (gThreadIds[i].load(std::memory_order_relaxed) == id) return 1 + i % kCreateLanes;
  return 0;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Opens the folder at name (relative to the current directory, or full)
// for holding: a real folder, never a link or another reparse point, nor a
// link the system follows without showing it.  INVALID_HANDLE_VALUE with
// the reason otherwise.
HANDLE OpenRealFolder(const char* name) {
  WidePath wide;
  if (!win32::WideName(name, &wide)) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateFileW(wide.Text, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  DWORD reason = 0;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    reason = GetLastError();
  } else if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    reason = ERROR_CANT_ACCESS_FILE;  // a link, a junction: never followed
  } else if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    reason = ERROR_PATH_NOT_FOUND;  // a file on the way
  } else {
    WidePath full;
    if (win32::WideFullPath(name, full.Text, win32::kWidePathSize) != 0 && win32::HandleLeadsElsewhere(h, full.Text))
      reason = ERROR_CANT_ACCESS_FILE;  // a Unix link that Wine shows as a folder
  }
  if (reason == 0) return h;
  CloseHandle(h);
  SetLastError(reason);
  return INVALID_HANDLE_VALUE;
}

void CloseHeldFrom(FolderWalkRecord<HeldFolder>& held, uint32_t depth) {
  while (held.Names.Depth > depth) CloseHandle(held.Held[--held.Names.Depth].Handle);
}

// Checks the folders on the way to name's last component and holds every
// one of them in held (the walk's own set, a lane's, or the one of a hard
// link's existing file) until the next name walked in the same set, so
// that none can be renamed between its check and the use of the name.
// Those of them on the way to the next name too stay, up to gWalk.Kept
// (deeper ones are checked again for each name).  True when every one is
// a real folder, or when the name does not lie in the walk (no walk
// running, a name elsewhere, a ".." in it); false with the reason
// otherwise.
bool EnterFolders(const char* name, FolderWalkRecord<HeldFolder>& held = gWalk) {
  if (!gWalk.Active || name == nullptr) return true;
  const char* rel = name;
  const bool full = IsSlash(name[0]) || (name[0] != 0 && name[1] == ':');
  if (full) {
    // A full path below the output folder is walked from it.
    const size_t n = gWalk.RootLen;
    for (size_t i = 0; i < n; ++i) {
      const char a = name[i], b = gWalk.Root[i];
      if (a == 0 || (FoldCase(a) != FoldCase(b) && !(IsSlash(a) && IsSlash(b)))) return true;
    }
    if (!IsSlash(name[n]) && !(n > 0 && IsSlash(gWalk.Root[n - 1]))) return true;
    rel = name + n;
  }
  // The folders: the components before the last, without "" and "."; a
  // ".." leaves the name to the system.
  char folders[kWalkNameSize];
  size_t len = 0, leafStart = 0;
  if (!CleanComponents(rel, true, '\\', folders, sizeof folders, &len, &leafStart)) return true;
  if (len == 0) return true;  // the output folder itself
  const size_t end = FoldersEnd(leafStart);
  folders[end] = 0;
  // The held folders that are a prefix of these stay, as many as are kept
  // from one name to the next.
  uint32_t keep = 0;
  size_t pos = 0;
  while (keep < held.Names.Depth && keep < gWalk.Kept && pos < end &&
         HeldMatches(held.Names, keep, folders, pos, end, &pos))
    ++keep;
  CloseHeldFrom(held, keep);
  while (pos < end) {
    size_t stop = pos;
    while (stop < end && folders[stop] != '\\') ++stop;
    // The folder's path from the output folder: the current directory.
    const char saved = folders[stop];
    folders[stop] = 0;
    HANDLE h = OpenRealFolder(folders);
    folders[stop] = saved;
    if (h == INVALID_HANDLE_VALUE) return false;
    if (held.Names.Depth == keep && keep < held.Names.Limit) {
      held.Held[keep].Handle = h;
      HoldName(held.Names, folders + pos, stop - pos);
      ++keep;
    } else {
      CloseHandle(h);
    }
    pos = stop + (stop < end ? 1 : 0);
  }
  return true;
}

}  // namespace

bool StartFolderWalk(uint32_t heldFolders) {
  const WalkLock lock(gWalkLock);
  EndFolderWalk();
  const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(sizeof gWalk.Root), gWalk.Root);
  if (n == 0 || n >= sizeof gWalk.Root) return false;
  if (!TakeHeldRoom(gWalk, kFolderRoom, '\\')) return false;
  gWalk.Kept = heldFolders > 0 ? heldFolders : 1;
  gWalk.RootHandle = OpenRealFolder(".");
  gWalk.RootLen = n;
  while (gWalk.RootLen > 1 && IsSlash(gWalk.Root[gWalk.RootLen - 1]) && gWalk.Root[gWalk.RootLen - 2] != ':')
    --gWalk.RootLen;
  gWalk.Active = true;
  return true;
}

void EndFolderWalk() {
  const WalkLock lock(gWalkLock);
  if (!gWalk.Active) return;
  for (Lane& lane : gLanes) {
    const std::lock_guard<std::mutex> laneLock(lane.Lock);
    if (lane.Walk.Held == nullptr) continue;
    CloseHeldFrom(lane.Walk, 0);
    ReleaseHeldRoom(lane.Walk);
  }
  if (gLinkedFolders.Held != nullptr) {
    CloseHeldFrom(gLinkedFolders, 0);
    ReleaseHeldRoom(gLinkedFolders);
  }
  CloseHeldFrom(gWalk, 0);
  if (gWalk.RootHandle != INVALID_HANDLE_VALUE) CloseHandle(gWalk.RootHandle);
  ReleaseHeldRoom(gWalk);
  gWalk = FolderWalk{};
}

void NoteNameTooLong() { SetLastError(ERROR_FILENAME_EXCED_RANGE); }
void NoteNameExists() { SetLastError(ERROR_ALREADY_EXISTS); }

// ---- Archive file -------------------------------------------------------

FileHandle OpenForReading(const char* name) {
  if (name == nullptr) return kInvalidHandle;
  // A directory does not open: without FILE_FLAG_BACKUP_SEMANTICS CreateFileA
  // refuses it.
  WidePath longName;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = LongForm(name, kAnsiPathLimit, &longName)
                 ? CreateFileW(longName.Text, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                 : CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  CountResource(CountedResource::ArchiveHandle, +1);
  return reinterpret_cast<FileHandle>(h);
}

int64_t SeekArchiveFile(FileHandle h, int64_t distance, int origin) {
  DWORD method;
  switch (origin) {
    case kSeekSet: method = FILE_BEGIN; break;
    case kSeekCur: method = FILE_CURRENT; break;
    case kSeekEnd: method = FILE_END; break;
    default: return -1;
  }
  // SetFilePointer takes the distance in two halves and gives the new
  // position back the same way.  A low half of 0xFFFFFFFF is also a valid
  // position; it is a failure only when the last error is set.
  const uint64_t d = static_cast<uint64_t>(distance);
  LONG high = static_cast<LONG>(static_cast<DWORD>(d >> 32));
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(ToHandle(h), static_cast<LONG>(static_cast<DWORD>(d)), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<DWORD>(high)) << 32 | low);
}

uint32_t ReadArchiveFile(FileHandle h, void* dst, uint32_t n) {
#if defined(GZ_SMALL_READS) && GZ_SMALL_READS
  n = SmallReadCount(n);
#endif
  DWORD got = 0;
  if (!ReadFile(ToHandle(h), dst, n, &got, nullptr)) return 0;
  return got;
}

bool GetArchiveWriteTime(FileHandle h, uint64_t* fileTime) {
  FILETIME written;
  if (!GetFileTime(ToHandle(h), nullptr, nullptr, &written)) return false;
  *fileTime = FromFileTime(written);
  return true;
}

bool CloseArchiveFile(FileHandle h) {
  // Counted as closed whatever CloseHandle answers: a second close of the
  // same handle then shows as one close too many.
  CountResource(CountedResource::ArchiveHandle, -1);
  return CloseHandle(ToHandle(h)) != 0;
}

// ---- Output files -------------------------------------------------------

struct OutputFile {
  HANDLE File;
  FILETIME WriteTime;
  OutputBuffer Buffer;
};

OutputBuffer& BufferOf(OutputFile* f) { return f->Buffer; }

// Output pieces are at most 4 GiB: WriteOutput takes a 32-bit count.
size_t WriteToSystem(OutputFile* f, const uint8_t* data, size_t n) {
  return WriteAll(f->File, data, static_cast<uint32_t>(n));
}

int SystemErrorNow() { return static_cast<int>(GetLastError()); }
void SetSystemError(int code) { SetLastError(static_cast<DWORD>(code)); }
bool IsNoSpaceError(int code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }
int NoSpaceErrorCode() { return ERROR_DISK_FULL; }

namespace {

// CreateFile with the name in the form it needs: longName when it is given,
// the ANSI call with name otherwise.
HANDLE OpenByName(const char* name, const wchar_t* longName, DWORD access, DWORD disposition, DWORD flags) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  return longName ? CreateFileW(longName, access, share, nullptr, disposition, flags, nullptr)
                  : CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

// Reparse tags of the links that a write must never go through.
constexpr DWORD kTagSymlink = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
constexpr DWORD kTagMountPoint = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT (junctions)
constexpr DWORD kTagUnixSymlink = 0xA000001D; // IO_REPARSE_TAG_LX_SYMLINK (WSL)

enum class Standing { kFile, kLink, kOtherReparse };

// What an entry opened with FILE_FLAG_OPEN_REPARSE_POINT is: a file that
// stands at its name; a link (a symbolic link or junction opened itself, or a
// link the system follows without showing it); or another reparse point
// (a cloud placeholder, a deduplicated file), which is opened again in the
// ordinary way.
Standing StandingOf(HANDLE h, const char* name) {
  if (GetFileType(h) != FILE_TYPE_DISK) return Standing::kFile;  // devices, pipes
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    const DWORD t = tag.ReparseTag;
    return (t == kTagSymlink || t == kTagMountPoint || t == kTagUnixSymlink) ? Standing::kLink
                                                                            : Standing::kOtherReparse;
  }
  WidePath full;
  if (win32::WideFullPath(name, full.Text, win32::kWidePathSize) == 0) return Standing::kFile;
  return win32::HandleLeadsElsewhere(h, full.Text) ? Standing::kLink : Standing::kFile;
}

// Marks the entry open at h for deletion: it goes when h is closed.  h was
// opened without following a link, so a link goes, never its target.
bool DeleteOnClose(HANDLE h) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

// A new file at name, made only where nothing stands (CREATE_NEW).  A link
// to nothing that the system followed while creating (Wine may follow a
// Unix link there) is caught: the new file would lie wherever the link
// points, so it is removed again and the name refused.
HANDLE CreateNewOutput(const char* name, const wchar_t* longName) {
  HANDLE h = OpenByName(name, longName, GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (h != INVALID_HANDLE_VALUE && StandingOf(h, name) == Standing::kLink) {
    (void)DeleteOnClose(h);
    CloseHandle(h);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// The output file at name, always a new file.  An existing file (the host
// has agreed to overwrite it) is deleted first and the file made anew:
// writing into it in place would reach, through a hard link, a file
// anywhere.  An existing link is refused; a device is opened, so that the
// caller can tell a character device and refuse it.
HANDLE OpenOutputFile(const char* name, const wchar_t* longName) {
  HANDLE h = CreateNewOutput(name, longName);
  if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
  h = OpenByName(name, longName, GENERIC_WRITE | DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) {
    // A device such as "NUL" opens without DELETE access only.
    h = OpenByName(name, longName, GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (GetFileType(h) == FILE_TYPE_DISK) {
      CloseHandle(h);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return h;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) return h;  // devices, pipes
  if (StandingOf(h, name) == Standing::kLink) {
    CloseHandle(h);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  }
  // A file, or another kind of reparse point (a placeholder): the entry
  // itself is deleted.
  const bool deleted = DeleteOnClose(h);
  const DWORD reason = GetLastError();
  CloseHandle(h);
  if (!deleted) {
    SetLastError(reason);
    return INVALID_HANDLE_VALUE;
  }
  return CreateNewOutput(name, longName);  // made again in between: refused
}

// True when the entry open at h (opened as itself, from name) is a link
// that the system follows without showing it as a reparse point.
bool OpensAsHiddenLink(HANDLE h, const char* name) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool shown = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                     (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (shown || GetFileType(h) != FILE_TYPE_DISK) return false;
  WidePath full;
  return win32::WideFullPath(name, full.Text, win32::kWidePathSize) != 0 && win32::HandleLeadsElsewhere(h, full.Text);
}

// True when the entry at name is a link that the system follows without
// showing it as a reparse point; such an entry cannot be removed or linked
// by name without reaching what it points to.
bool IsHiddenLink(const char* name, const wchar_t* longName) {
  HANDLE h = longName ? CreateFileW(longName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                      : CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool hidden = OpensAsHiddenLink(h, name);
  CloseHandle(h);
  return hidden;
}

// The existing file of a hard link, opened as itself (a link standing at
// the name is opened, not followed) and held: without FILE_SHARE_DELETE it
// cannot be renamed or deleted while the handle is open, so the system's
// own lookup of the name when it makes the link reaches this same file.
// Read access, because a handle that asks for no read, write or delete
// access takes no part in sharing and would not keep the file in place.
// INVALID_HANDLE_VALUE with the reason when it does not open (a folder
// does not: no backup semantics), or when it is a link that the system
// follows without showing it: the new name would be given to the file that
// link points to, wherever that is.
HANDLE HoldExistingFile(const char* name, const wchar_t* longName) {
  HANDLE h = OpenByName(name, longName, FILE_READ_DATA | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE || !OpensAsHiddenLink(h, name)) return h;
  CloseHandle(h);
  SetLastError(ERROR_CANT_ACCESS_FILE);
  return INVALID_HANDLE_VALUE;
}

}  // namespace


bool SkipInSystem(OutputFile* f, int64_t n) {
  LARGE_INTEGER distance;
  distance.QuadPart = n;
  return SetFilePointerEx(f->File, distance, nullptr, FILE_CURRENT) != 0;
}

bool SetSizeInSystem(OutputFile* f, int64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = size;
  return SetFilePointerEx(f->File, at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(f->File) != 0;
}

namespace {

// The lane a writer thread makes its files through, locked; null for any
// other thread, outside a walk, or when the lane has no room for its
// folders (the walk's own folders serve then).  The walk's output folder
// stays from StartFolderWalk to EndFolderWalk, and writers run only
// between the two, so it is read here without gWalkLock.
Lane* TakeLane(std::unique_lock<std::mutex>* laneLock) {
  if (!gWalk.Active) return nullptr;
  const uint32_t which = LaneOfThisThread();
  if (which == 0) return nullptr;
  Lane& lane = gLanes[which - 1];
  *laneLock = std::unique_lock<std::mutex>(lane.Lock);
  if (lane.Walk.Held == nullptr && !TakeHeldRoom(lane.Walk, kFolderRoom, '\\')) {
    laneLock->unlock();
    return nullptr;
  }
  return &lane;
}

}  // namespace

OutputFile* CreateOutput(const char* name, uint32_t) {
  std::unique_lock<std::mutex> laneLock;
  std::unique_lock<std::recursive_mutex> walkLock;
  Lane* lane = TakeLane(&laneLock);
  if (lane == nullptr) walkLock = std::unique_lock<std::recursive_mutex>(gWalkLock);
  if (!EnterFolders(name, lane ? lane->Walk : gWalk)) return nullptr;
  if (name == nullptr) return nullptr;
  WidePath longName;
  const bool isLong = LongForm(name, kAnsiPathLimit, &longName);
  HANDLE h = OpenOutputFile(name, isLong ? longName.Text : nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  OutputFile* f = static_cast<OutputFile*>(Allocate(sizeof(OutputFile)));
  if (f == nullptr) {
    CloseHandle(h);
    return nullptr;
  }
  CountResource(CountedResource::OutputFile, +1);
  f->File = h;
  ResetOutputBuffer(f->Buffer);
  f->WriteTime = FILETIME{};
  return f;
}

bool IsCharacterDevice(OutputFile* f) {
  return f != nullptr && GetFileType(f->File) == FILE_TYPE_CHAR;
}

bool SetOutputTime(OutputFile* f, uint64_t fileTimeUtc) {
  if (f == nullptr) return false;
  // The data still buffered must reach the file first: a later write would
  // move the last-write time again.
  FlushOutputBuffer(f);
  f->WriteTime = ToFileTime(fileTimeUtc);
  f->Buffer.TimeSet = true;
  f->Buffer.WrittenSinceTime = false;
  return SetFileTime(f->File, nullptr, nullptr, &f->WriteTime) != 0;  // last-write only
}

bool CloseOutput(OutputFile* f, WriteFailure* why) {
  if (f == nullptr) return false;
  FlushOutputBuffer(f);
  if (f->Buffer.TimeSet && f->Buffer.WrittenSinceTime) {
    // Data written after the time was set has moved it; set it once more.
    SetFileTime(f->File, nullptr, nullptr, &f->WriteTime);
  }
  const bool closed = CloseHandle(f->File) != 0;
  return FinishClose(f, closed, why);
}

bool DeleteFileByName(const char* name) {
  const WalkLock lock(gWalkLock);
  if (!EnterFolders(name)) return false;
  if (name == nullptr) return false;
  WidePath longName;
  const bool isLong = LongForm(name, kAnsiPathLimit, &longName);
  // Deleting a hidden link by name would delete the file it points to.
  if (IsHiddenLink(name, isLong ? longName.Text : nullptr)) return false;
  return (isLong ? DeleteFileW(longName.Text) : DeleteFileA(name)) != 0;
}

// ---- Directories --------------------------------------------------------

bool MakeDirectory(const char* name) {
  const WalkLock lock(gWalkLock);
  if (!EnterFolders(name)) return false;
  if (name == nullptr) return false;
  // CreateDirectoryA keeps room for an 8.3 name below the folder: its limit
  // is lower than the other services'.
  WidePath longName;
  if (LongForm(name, kAnsiFolderLimit, &longName)) return CreateDirectoryW(longName.Text, nullptr) != 0;
  return CreateDirectoryA(name, nullptr) != 0;
}

uint32_t GetAttributes(const char* name) {
  const WalkLock lock(gWalkLock);
  if (name == nullptr) return kInvalidAttributes;
  // A failed look must not replace the reason of the create before it.
  const DWORD saved = GetLastError();
  WidePath longName;
  const DWORD attr = !EnterFolders(name)                           ? INVALID_FILE_ATTRIBUTES
                     : LongForm(name, kAnsiPathLimit, &longName) ? GetFileAttributesW(longName.Text)
                                                                 : GetFileAttributesA(name);
  SetLastError(saved);
  return attr;  // INVALID_FILE_ATTRIBUTES is kInvalidAttributes
}

// Through the wide services: the ANSI ones fail for a current directory
// past MAX_PATH, which the system holds where long paths are enabled (and
// Wine always).
uint32_t GetCurrentDir(char* buf, uint32_t size) {
  if (buf == nullptr || size == 0) return 0;
  buf[0] = 0;
  // The length without the zero, or, when the buffer is too small, the size
  // it would need with the zero.
  WidePath wide;
  const DWORD r = GetCurrentDirectoryW(win32::kWidePathSize, wide.Text);
  if (r == 0 || r >= win32::kWidePathSize) return 0;
  return win32::WideToAnsi(wide.Text, buf, size);
}

// ---- Links --------------------------------------------------------------

bool MapToSystemName(char* name, size_t size) { return winnames::MapNameComponents(name, size); }

namespace {

// CreateHardLink with each name in the form it needs.
bool CallCreateHardLink(const char* linkName, WidePath* longLink, bool linkIsLong, const char* existingFile,
                        WidePath* longExisting, bool existingIsLong) {
  if (!linkIsLong && !existingIsLong) return CreateHardLinkA(linkName, existingFile, nullptr) != 0;
  if (!linkIsLong && !win32::WideName(linkName, longLink)) return false;
  if (!existingIsLong && !win32::WideName(existingFile, longExisting)) return false;
  return CreateHardLinkW(longLink->Text, longExisting->Text, nullptr) != 0;
}

}  // namespace

// The system looks both names up again when it makes the link, so both
// must still reach what was checked: the existing file's folders are held
// in a set of their own (gLinkedFolders), the link's in the walk's, and
// the existing file itself is held, from their checks until the link is
// made.  None of them can be renamed or removed meanwhile, so no folder on
// either way can become a link to somewhere else.
bool MakeHardLink(const char* linkName, const char* existingFile) {
  const WalkLock lock(gWalkLock);
  if (linkName == nullptr || existingFile == nullptr) return false;
  if (gWalk.Active && gLinkedFolders.Held == nullptr && !TakeHeldRoom(gLinkedFolders, kFolderRoom, '\\')) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!EnterFolders(existingFile, gLinkedFolders) || !EnterFolders(linkName)) return false;
  WidePath longLink;
  WidePath longExisting;
  const bool linkIsLong = LongForm(linkName, kAnsiPathLimit, &longLink);
  const bool existingIsLong = LongForm(existingFile, kAnsiPathLimit, &longExisting);
  HANDLE existing = HoldExistingFile(existingFile, existingIsLong ? longExisting.Text : nullptr);
  if (existing == INVALID_HANDLE_VALUE) return false;
#if defined(GZ_TEST_SEAMS) && GZ_TEST_SEAMS
  seams::RunBeforeHardLink();
#endif
  const bool made =
      CallCreateHardLink(linkName, &longLink, linkIsLong, existingFile, &longExisting, existingIsLong);
  const DWORD reason = GetLastError();
  CloseHandle(existing);
  SetLastError(reason);
  return made;
}

namespace {

// CreateSymbolicLinkA and CreateSymbolicLinkW, present from Windows Vista on;
// null before.
using CreateSymbolicLinkAFn = BOOLEAN(WINAPI*)(LPCSTR linkName, LPCSTR target, DWORD flags);
using CreateSymbolicLinkWFn = BOOLEAN(WINAPI*)(LPCWSTR linkName, LPCWSTR target, DWORD flags);

FARPROC FindInKernel32(const char* what) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? GetProcAddress(kernel, what) : nullptr;
}

CreateSymbolicLinkAFn FindCreateSymbolicLinkA() {
  return reinterpret_cast<CreateSymbolicLinkAFn>(reinterpret_cast<void (*)()>(FindInKernel32("CreateSymbolicLinkA")));
}

CreateSymbolicLinkWFn FindCreateSymbolicLinkW() {
  return reinterpret_cast<CreateSymbolicLinkWFn>(reinterpret_cast<void (*)()>(FindInKernel32("CreateSymbolicLinkW")));
}

// Flag 2 (SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) lets a user without
// the privilege make a link in developer mode; systems before Windows 10
// 1703 refuse the whole call for it with ERROR_INVALID_PARAMETER.
constexpr uint32_t kUnprivilegedFlag = 2;

// One call of the system's service, with the link's name in the form it
// needs; the target is stored as given (converted to UTF-16 as it is when the
// wide call is used).
bool CallCreateSymbolicLink(const char* linkName, const char* target, uint32_t flags) {
  WidePath longLink;
  const bool linkIsLong = LongForm(linkName, kAnsiPathLimit, &longLink);
  if (!linkIsLong && win32::AnsiReadsAlike(target)) {
    CreateSymbolicLinkAFn create = FindCreateSymbolicLinkA();
    return create != nullptr && create(linkName, target, flags);
  }
  CreateSymbolicLinkWFn create = FindCreateSymbolicLinkW();
  WidePath wideTarget;
  if (create == nullptr || !win32::NameToWide(target, wideTarget.Text, win32::kWidePathSize)) return false;
  if (!linkIsLong && !win32::WideName(linkName, &longLink)) return false;
  return create(longLink.Text, wideTarget.Text, flags);
}

// The symbolic link service: CreateSymbolicLinkA (CreateSymbolicLinkW for a
// long name), whose success is believed only when the link's name did not
// exist before and exists after.  Some implementations (Wine 8) answer TRUE
// and make nothing; a link taken as made would then never fall back to a
// hard link.  CreateSymbolicLinkA itself fails on a name that exists, so the
// first check changes nothing where it works.  GetFileAttributesA does not
// follow a symbolic link: a link to a target that does not exist passes the
// second check.  Where the system refuses flag 2, the call is made once more
// without it.
uint8_t MakeSymbolicLink(const char* linkName, const char* target, uint32_t flags) {
  const WalkLock lock(gWalkLock);
  if (linkName == nullptr || target == nullptr) return 0;
  if (!EnterFolders(linkName) || GetAttributes(linkName) != kInvalidAttributes) return 0;
  bool made = CallCreateSymbolicLink(linkName, target, flags);
  if (!made && (flags & kUnprivilegedFlag) && GetLastError() == ERROR_INVALID_PARAMETER)
    made = CallCreateSymbolicLink(linkName, target, flags & ~kUnprivilegedFlag);
  if (!made) return 0;
  return GetAttributes(linkName) != kInvalidAttributes ? 1 : 0;
}

}  // namespace

SymlinkService LookupSymlinkService() {
  return FindCreateSymbolicLinkA() != nullptr ? &MakeSymbolicLink : nullptr;
}

namespace {

// The reparse data of a junction (REPARSE_DATA_BUFFER's mount point form,
// which mingw-w64's headers do not declare): the target as the system's
// "\??\" name and as the name shown, both ended by a zero.
struct MountPointData {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
  WCHAR PathBuffer[1];
};
constexpr DWORD kMountPointHeader = 8;  // the fields before PathBuffer's offsets: tag, length, reserved

}  // namespace

// The junction's own folders are checked and held while it is made, as
// every new name's are; the folder it leads to is only written into it, as
// a full path that the system follows whenever the junction is used.
bool MakeFolderJunction(const char* linkName, const char* folder) {
  const WalkLock lock(gWalkLock);
  if (linkName == nullptr || folder == nullptr) return false;
  if (!EnterFolders(linkName)) return false;
  WidePath full;
  if (win32::WideFullPath(folder, full.Text, win32::kWidePathSize) == 0) return false;
  // A "\\?\" long form is given to the system as "\??\" too.
  const wchar_t* path = full.Text;
  if (std::wcsncmp(path, L"\\\\?\\", 4) == 0) path += 4;
  const size_t chars = std::wcslen(path);
  const size_t substituteBytes = (chars + 4) * sizeof(WCHAR), printBytes = chars * sizeof(WCHAR);
  alignas(8) static uint8_t buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  const size_t total = offsetof(MountPointData, PathBuffer) + substituteBytes + printBytes + 2 * sizeof(WCHAR);
  if (total > sizeof buffer) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memset(buffer, 0, total);
  MountPointData* data = reinterpret_cast<MountPointData*>(buffer);
  data->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  data->SubstituteNameOffset = 0;
  data->SubstituteNameLength = static_cast<WORD>(substituteBytes);
  data->PrintNameOffset = static_cast<WORD>(substituteBytes + sizeof(WCHAR));
  data->PrintNameLength = static_cast<WORD>(printBytes);
  std::memcpy(data->PathBuffer, L"\\??\\", 4 * sizeof(WCHAR));
  std::memcpy(data->PathBuffer + 4, path, printBytes);
  std::memcpy(reinterpret_cast<uint8_t*>(data->PathBuffer) + data->PrintNameOffset, path, printBytes);
  data->ReparseDataLength = static_cast<WORD>(total - kMountPointHeader);

  WidePath link;
  if (!win32::WideName(linkName, &link)) return false;
  if (!CreateDirectoryW(link.Text, nullptr)) return false;
  HANDLE h = CreateFileW(link.Text, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD returned = 0;
  const bool made = h != INVALID_HANDLE_VALUE &&
                    DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer, static_cast<DWORD>(total), nullptr, 0,
                                    &returned, nullptr) != 0;
  const DWORD error = GetLastError();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!made) {
    RemoveDirectoryW(link.Text);  // the empty folder made for it
    SetLastError(error);
  }
  return made;
}

uint32_t LastErrorCode() { return static_cast<uint32_t>(GetLastError()); }
void RestoreErrorCode(uint32_t code) { SetLastError(static_cast<DWORD>(code)); }

// ---- Times --------------------------------------------------------------

// The conversions below ask the system for its zone at each call.
void LoadTimeZone() {}

bool FileTimeToLocal(uint64_t utc, uint64_t* local) {
  const FILETIME in = ToFileTime(utc);
  FILETIME out;
  if (!FileTimeToLocalFileTime(&in, &out)) return false;
  *local = FromFileTime(out);
  return true;
}

bool LocalToFileTime(uint64_t local, uint64_t* utc) {
  const FILETIME in = ToFileTime(local);
  FILETIME out;
  if (!LocalFileTimeToFileTime(&in, &out)) return false;
  *utc = FromFileTime(out);
  return true;
}

bool FileTimeToDos(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime) {
  if (fileTime < kFirstDosFileTime || fileTime >= kPastLastDosFileTime) return false;
  const FILETIME in = ToFileTime(fileTime);
  WORD date = 0;
  WORD time = 0;
  if (!FileTimeToDosDateTime(&in, &date, &time)) return false;
  *dosDate = date;
  *dosTime = time;
  return true;
}

bool DosToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime) {
  // DOS date = (year - 1980) << 9 | month << 5 | day, time = hour << 11 |
  // minute << 5 | second / 2.  The fields are checked here: not every
  // DosDateTimeToFileTime refuses a February 29 outside a leap year (Wine 8
  // turns it into March 1).
  static const uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const uint32_t year = 1980 + (dosDate >> 9);
  const uint32_t month = (dosDate >> 5) & 0x0F;
  const uint32_t day = dosDate & 0x1F;
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDaysInMonth[month - 1] + (month == 2 && leap ? 1u : 0u)) return false;
  if ((dosTime >> 11) > 23 || ((dosTime >> 5) & 0x3F) > 59 || (dosTime & 0x1F) > 29) return false;
  FILETIME out;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &out)) return false;
  *fileTime = FromFileTime(out);
  return true;
}

// ---- Kinds, permissions, times of what extraction made -------------------

NodeKind InspectNode(const char* name) {
  const WalkLock lock(gWalkLock);
  if (name == nullptr) return NodeKind::kMissing;
  const DWORD saved = GetLastError();
  const uint32_t attr = GetAttributes(name);
  NodeKind kind = NodeKind::kMissing;
  // A link the attributes do not show (a Unix link under Wine) counts too.
  if (attr == kInvalidAttributes)
    kind = NodeKind::kMissing;
  else if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) || win32::IsLinkEntry(name))
    kind = NodeKind::kSymbolicLink;
  else
    kind = (attr & FILE_ATTRIBUTE_DIRECTORY) ? NodeKind::kDirectory : NodeKind::kOther;
  SetLastError(saved);
  return kind;
}

// Windows files carry no permission bits of this kind.
bool SetOutputMode(OutputFile* f, uint32_t) { return f != nullptr; }

namespace {

// The last-write time of what stands at name, never followed if it is a
// link: FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, and backup
// semantics let a folder open at all.
bool SetTimeOfNode(const char* name, uint64_t fileTimeUtc) {
  WidePath wide;
  if (!win32::WideName(name, &wide)) return false;
  HANDLE h = CreateFileW(wide.Text, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FILETIME ft = ToFileTime(fileTimeUtc);
  const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

namespace {

// The real folder at name opened with access, or INVALID_HANDLE_VALUE (a
// link or another reparse point, a file, nothing) with the reason.  With
// hiddenLinks, also a link the system follows without showing it (Wine's
// Unix links) is refused; that look costs two final paths.
HANDLE OpenFolderItself(const char* name, DWORD access, bool hiddenLinks) {
  WidePath wide;
  if (!EnterFolders(name) || !win32::WideName(name, &wide)) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateFileW(wide.Text, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  WidePath full;
  const bool real = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                    (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    !(hiddenLinks && win32::WideFullPath(name, full.Text, win32::kWidePathSize) != 0 &&
                      win32::HandleLeadsElsewhere(h, full.Text));
  if (real) return h;
  CloseHandle(h);
  SetLastError(ERROR_CANT_ACCESS_FILE);
  return INVALID_HANDLE_VALUE;
}

bool IdentityOf(HANDLE h, FolderIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  id->Volume = info.dwVolumeSerialNumber;
  id->Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

bool IdentifyFolder(const char* name, FolderIdentity* id) {
  const WalkLock lock(gWalkLock);
  if (name == nullptr) return false;
  const DWORD saved = GetLastError();
  // Only which folder it is: a hidden link here is caught when the folder
  // is finished, as its identity then is that of the folder it leads to,
  // or its final path another.
  HANDLE h = OpenFolderItself(name, FILE_READ_ATTRIBUTES, false);
  const bool ok = h != INVALID_HANDLE_VALUE && IdentityOf(h, id);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  SetLastError(saved);
  return ok;
}

FolderFinish FinishDirectory(const char* name, const FolderIdentity* expected, bool, uint32_t, bool setTime,
                             uint64_t fileTimeUtc) {
  const WalkLock lock(gWalkLock);
  if (name == nullptr) return FolderFinish::kFailed;
  if (!setTime) return FolderFinish::kDone;  // Windows folders take no permission bits
  // Only the real folder filed: a link standing at the name is left alone.
  HANDLE h = OpenFolderItself(name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, true);
  if (h == INVALID_HANDLE_VALUE) return expected ? FolderFinish::kChanged : FolderFinish::kFailed;
  FolderIdentity id{};
  if (expected && (!IdentityOf(h, &id) || id.Volume != expected->Volume || id.Index != expected->Index)) {
    CloseHandle(h);
    SetLastError(ERROR_FILE_INVALID);  // another folder stands at the name now
    return FolderFinish::kChanged;
  }
  const FILETIME ft = ToFileTime(fileTimeUtc);
  const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
  CloseHandle(h);
  return ok ? FolderFinish::kDone : FolderFinish::kFailed;
}

bool SetSymbolicLinkTime(const char* name, uint64_t fileTimeUtc) {
  const WalkLock lock(gWalkLock);
  return name != nullptr && EnterFolders(name) && SetTimeOfNode(name, fileTimeUtc);
}

// ---- Threads --------------------------------------------------------------

namespace {

struct ThreadStart {
  ThreadMain Main;
  void* Arg;
};

DWORD WINAPI ThreadEntry(LPVOID p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  Release(p);
  // Its slot (and so its lane) while it runs; a thread past the table's
  // size makes its files through the walk's own folders.
  const DWORD id = GetCurrentThreadId();
  uint32_t slot = kThreadSlots;
  for (uint32_t i = 0; i < kThreadSlots && slot == kThreadSlots; ++i) {
    DWORD free = 0;
    if (gThreadIds[i].compare_exchange_strong(free, id, std::memory_order_relaxed)) slot = i;
  }
  start.Main(start.Arg);
  if (slot < kThreadSlots) gThreadIds[slot].store(0, std::memory_order_relaxed);
  return 0;
}

}  // namespace

bool StartThread(ThreadMain main, void* arg, ThreadHandle* out) {
  ThreadStart* start = static_cast<ThreadStart*>(Allocate(sizeof(ThreadStart)));
  if (start == nullptr) return false;
  start->Main = main;
  start->Arg = arg;
  HANDLE h = CreateThread(nullptr, 0, &ThreadEntry, start, 0, nullptr);
  if (h == nullptr) {
    Release(start);
    return false;
  }
  out->Value = reinterpret_cast<uintptr_t>(h);
  return true;
}

void JoinThread(ThreadHandle h) {
  HANDLE thread = reinterpret_cast<HANDLE>(h.Value);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

}  // namespace plat

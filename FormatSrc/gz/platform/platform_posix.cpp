// POSIX backend of the platform layer (Linux, and any system with the POSIX
// file calls and futimens).
//
// Names arrive in the module's form: 8-bit strings in which both "\" and "/"
// separate components.  Every function that takes a name first copies it into
// a fixed buffer with "\" written as "/" and hands that copy to the system.
//
// Times cross this layer as Windows file times: 100 ns ticks since
// 1601-01-01 00:00:00 UTC, unsigned 64-bit.
#include "platform.h"
#include <gz_fmt/abi.h>
#include "output_buffer.h"
#include "accounting.h"
#include "folder_walk_names.h"
#if defined(GZ_TEST_SEAMS) && GZ_TEST_SEAMS
#include "test_seams.h"
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#endif

namespace plat {

namespace {

// The longest name handed to the system in one call: Linux's PATH_MAX,
// terminating zero included.  Longer names fail as the kernel would fail them.
constexpr size_t kMaxSystemName = 4096;

// Output files write through a buffer of this size; a write at least this
// large, arriving while the buffer is empty, goes straight to the file.

// File time arithmetic (the epoch and tick facts: abi.h).  1601-01-01 lies
// 134774 days before 1970-01-01.
constexpr uint64_t kTicksPerSecond = kFileTimeTicksPerSecond;
constexpr int64_t kUnixEpochSeconds = kUnixEpochInFileTimeSeconds;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDaysFrom1601To1970 = kUnixEpochSeconds / kSecondsPerDay;
static_assert(kDaysFrom1601To1970 * kSecondsPerDay == kUnixEpochSeconds, "the epochs lie whole days apart");

// Copies name into out with every "\" written as "/"; false when it does not
// fit (errno is then ENAMETOOLONG, as from the system itself).
bool SystemName(const char* name, char (&out)[kMaxSystemName]) {
  if (name == nullptr) {
    errno = EFAULT;
    return false;
  }
  size_t i = 0;
  for (; name[i] != 0; ++i) {
    if (i + 1 >= kMaxSystemName) {
      errno = ENAMETOOLONG;
      return false;
    }
    out[i] = name[i] == '\\' ? '/' : name[i];
  }
  out[i] = 0;
  return true;
}

// Writes all n bytes unless the system refuses; returns how many were written.
// A short write is retried with the rest; an interrupted one is repeated.
size_t WriteAll(int fd, const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd, data + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) break;  // a device that takes nothing would loop forever
    done += static_cast<size_t>(r);
  }
  return done;
}

// The process's umask as last read (-1: not yet).  umask(2) can only be
// read by setting it, so it is set back at once; it is read again at the
// start of each extraction's folder walk, before any writer thread runs,
// so that the bits a file is created with and the bits asked for later are
// reckoned with the mask the system applies.
std::atomic<int> gUmask{-1};

mode_t ReadUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  gUmask.store(static_cast<int>(mask), std::memory_order_relaxed);
  return mask;
}

mode_t ProcessUmask() {
  const int known = gUmask.load(std::memory_order_relaxed);
  return known >= 0 ? static_cast<mode_t>(known) : ReadUmask();
}

mode_t PermissionBits(uint32_t mode) { return static_cast<mode_t>(mode & 0777) & ~ProcessUmask(); }

// Calendar arithmetic on the proleptic Gregorian calendar, days counted from
// 1970-01-01 (the civil_from_days / days_from_civil algorithms: years start
// on March 1 so that the leap day falls at the end of a 400-year era).
struct CivilDate {
  int64_t Year;
  uint32_t Month;  // 1..12
  uint32_t Day;    // 1..31
};

CivilDate CivilFromDays(int64_t days) {
  days += 719468;  // days from 0000-03-01 to 1970-01-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;                               // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                // [0, 11], March = 0
  CivilDate c;
  c.Day = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  c.Month = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  c.Year = yoe + era * 400 + (c.Month <= 2 ? 1 : 0);
  return c;
}

int64_t DaysFromCivil(int64_t year, uint32_t month, uint32_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;                                  // [0, 399]
  const int64_t mp = month > 2 ? month - 3 : month + 9;                  // March = 0
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;                      // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;             // [0, 146096]
  return era * 146097 + doe - 719468;
}

uint32_t DaysInMonth(int64_t year, uint32_t month) {
  static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A file time as whole seconds since 1970 (rounded down) and the ticks left.
void SplitFileTime(uint64_t fileTime, int64_t* unixSeconds, uint64_t* ticks) {
  *unixSeconds = static_cast<int64_t>(fileTime / kTicksPerSecond) - kUnixEpochSeconds;
  *ticks = fileTime % kTicksPerSecond;
}

// Seconds since 1970 plus ticks back to a file time; false before 1601 or
// past what 64 bits hold.
bool JoinFileTime(int64_t unixSeconds, uint64_t ticks, uint64_t* fileTime) {
  if (unixSeconds < -kUnixEpochSeconds) return false;
  const uint64_t seconds = static_cast<uint64_t>(unixSeconds + kUnixEpochSeconds);
  if (seconds > (UINT64_MAX - ticks) / kTicksPerSecond) return false;
  *fileTime = seconds * kTicksPerSecond + ticks;
  return true;
}

}  // namespace

// ---- Folders below the output folder --------------------------------------

namespace {

// One folder held open on the way down from the output folder (its name:
// the walk's Names at the same depth).  Dev and Ino are the folder's
// identity, so that a folder moved away while held (and perhaps replaced by
// a link) is noticed before a name is made in it.
struct HeldFolder {
  int Fd;
  dev_t Dev;
  ino_t Ino;
};

// The walk, with the output folder open.
struct FolderWalk : FolderWalkRecord<HeldFolder> {
  int RootFd;
};

FolderWalk gWalk{};

// The walk's held folders are one set for the process: every call that
// walks holds this lock, so that writer threads making files and the
// extraction's own thread take turns.  The folder and root of the walk
// change only in StartFolderWalk and EndFolderWalk, while no writer runs.
std::mutex gWalkLock;
using WalkLock = std::lock_guard<std::mutex>;

// Where a name lies for one call: the folder that holds its last component,
// or (Walked false: no walk running, a name elsewhere, a ".." in it) the
// path as it is, for the system to resolve.
struct Place {
  bool Walked;
  int Fd;       // the folder holding Leaf, or AT_FDCWD
  bool OwnsFd;  // Fd lies beyond the held folders: closed by Leave
  const char* Leaf;
  char Path[kMaxSystemName];  // the name with "/" separators, or its clean form below the output folder
};

// Folders on the way are opened only to be walked through: O_PATH needs no
// read permission on them (search permission is what the walk needs, as a
// path lookup does).
#ifdef O_PATH
constexpr int kFolderOpen = O_PATH;
#else
constexpr int kFolderOpen = O_RDONLY;
#endif

void CloseHeldFrom(uint32_t depth) {
  while (gWalk.Names.Depth > depth) ::close(gWalk.Held[--gWalk.Names.Depth].Fd);
}

// Opens the folders rel[0, folderEnd) ("a/b", clean: no empty, "." or ".."
// component) one at a time from the held folders or the output folder,
// never through a link.  False (errno ELOOP for a link, ENOTDIR for a file,
// ENOENT for nothing) when one is not a real folder.
bool OpenFolders(const char* rel, size_t folderEnd, Place* at) {
  uint32_t keep = 0;
  size_t pos = 0;  // where the next component of rel starts
  while (keep < gWalk.Names.Depth && pos < folderEnd) {
    size_t next = 0;
    if (!HeldMatches(gWalk.Names, keep, rel, pos, folderEnd, &next)) break;
    // The held folder must still stand at its name in the folder above: one
    // moved elsewhere is not reused (its name is walked again from here,
    // which refuses a link put in its place).
    const uint32_t start = HeldStart(gWalk.Names, keep);
    const size_t n = gWalk.Names.Ends[keep] - start;
    char component[kMaxSystemName];
    std::memcpy(component, gWalk.Path + start, n);
    component[n] = 0;
    const int parent = keep == 0 ? gWalk.RootFd : gWalk.Held[keep - 1].Fd;
    struct stat st;
    const int saved = errno;  // a look that fails here is no failure of the caller's
    const bool same = ::fstatat(parent, component, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      st.st_dev == gWalk.Held[keep].Dev && st.st_ino == gWalk.Held[keep].Ino;
    errno = saved;
    if (!same) break;
    pos = next;
    ++keep;
  }
  CloseHeldFrom(keep);
  int fd = keep == 0 ? gWalk.RootFd : gWalk.Held[keep - 1].Fd;
  bool owned = false;
  while (pos < folderEnd) {
    size_t end = pos;
    while (end < folderEnd && rel[end] != '/') ++end;
    char component[kMaxSystemName];
    std::memcpy(component, rel + pos, end - pos);
    component[end - pos] = 0;
    const int next = ::openat(fd, component, kFolderOpen | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // O_PATH with O_NOFOLLOW finds a link itself and fails it as no
      // folder; it is named as the link it is.
      struct stat st;
      const int reason = ::fstatat(fd, component, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : errno;
      if (owned) ::close(fd);
      errno = reason;
      return false;
    }
    if (owned) ::close(fd);
    fd = next;
    owned = true;
    struct stat held;
    if (gWalk.Names.Depth == keep && keep < gWalk.Names.Limit && ::fstat(fd, &held) == 0) {
      // Held for the names that follow in the same folders.
      gWalk.Held[keep].Dev = held.st_dev;
      gWalk.Held[keep].Ino = held.st_ino;
      gWalk.Held[keep].Fd = fd;
      HoldName(gWalk.Names, component, end - pos);
      ++keep;
      owned = false;
    }
    pos = end + (end < folderEnd ? 1 : 0);
  }
  at->Fd = fd;
  at->OwnsFd = owned;
  return true;
}

// Where name lies, nothing opened yet: its clean form below the output
// folder (Walked), or the path as it is.  False when the name does not fit.
bool Locate(const char* name, Place* at) {
  at->Walked = false;
  at->OwnsFd = false;
  at->Fd = AT_FDCWD;
  at->Leaf = at->Path;
  if (!SystemName(name, at->Path)) return false;
  if (!gWalk.Active) return true;
  const char* rel = at->Path;
  if (rel[0] == '/') {
    // A full path below the output folder is walked from it.
    const size_t n = gWalk.RootLen;
    if (std::strncmp(rel, gWalk.Root, n) != 0 || rel[n] != '/') return true;
    rel += n;
  }
  // The clean form: components joined by "/", without "" and "."; a ".."
  // leaves it to the system.
  char clean[kMaxSystemName];
  size_t len = 0, leafStart = 0;
  if (!CleanComponents(rel, false, '/', clean, sizeof clean, &len, &leafStart)) return true;
  if (len == 0) clean[len++] = '.';  // the output folder itself
  // A trailing separator stays with the last component: the system then
  // takes the name as a folder's, as it would the whole path.
  const size_t given = std::strlen(rel);
  if (given > 0 && rel[given - 1] == '/' && len + 1 < sizeof clean) clean[len++] = '/';
  clean[len] = 0;
  std::memcpy(at->Path, clean, len + 1);
  at->Leaf = at->Path + leafStart;
  at->Walked = true;
  return true;
}

// Finds where name lies.  False when it lies below the output folder but
// a folder on the way is not a real one (errno says why).
bool Enter(const char* name, Place* at) {
  if (!Locate(name, at)) return false;
  if (!at->Walked) return true;
  return OpenFolders(at->Path, FoldersEnd(static_cast<size_t>(at->Leaf - at->Path)), at);
}

void Leave(Place* at) {
  if (!at->OwnsFd) return;
  const int saved = errno;  // the reason of the call just made stays
  ::close(at->Fd);
  errno = saved;
  at->OwnsFd = false;
}

}  // namespace

namespace {

void EndWalk() {
  if (!gWalk.Active) return;
  CloseHeldFrom(0);
  ::close(gWalk.RootFd);
  ReleaseHeldRoom(gWalk);
  gWalk = FolderWalk{};
}

}  // namespace

bool StartFolderWalk(uint32_t heldFolders) {
  const WalkLock lock(gWalkLock);
  EndWalk();
  (void)ReadUmask();
  if (!TakeHeldRoom(gWalk, heldFolders, '/')) return false;
  gWalk.RootFd = ::open(".", kFolderOpen | O_DIRECTORY | O_CLOEXEC);
  if (gWalk.RootFd < 0 || ::getcwd(gWalk.Root, sizeof gWalk.Root) == nullptr) {
    if (gWalk.RootFd >= 0) ::close(gWalk.RootFd);
    ReleaseHeldRoom(gWalk);
    return false;
  }
  gWalk.RootLen = std::strlen(gWalk.Root);
  if (gWalk.RootLen == 1) gWalk.RootLen = 0;  // "/": every full path lies below it
  gWalk.Active = true;
  return true;
}

void EndFolderWalk() {
  const WalkLock lock(gWalkLock);
  EndWalk();
}

void NoteNameTooLong() { errno = ENAMETOOLONG; }
void NoteNameExists() { errno = EEXIST; }

// ---- Archive file -------------------------------------------------------

FileHandle OpenForReading(const char* name) {
  char path[kMaxSystemName];
  if (!SystemName(name, path)) return kInvalidHandle;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kInvalidHandle;
  // open(2) succeeds on a directory, which reads as an error later; refuse
  // it here, as Windows refuses to open a directory as a file.
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kInvalidHandle;
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // only a hint
  CountResource(CountedResource::ArchiveHandle, +1);
  return fd;
}

int64_t SeekArchiveFile(FileHandle h, int64_t distance, int origin) {
  int whence;
  switch (origin) {
    case kSeekSet: whence = SEEK_SET; break;
    case kSeekCur: whence = SEEK_CUR; break;
    case kSeekEnd: whence = SEEK_END; break;
    default: return -1;
  }
  // lseek refuses a move to a negative position (EINVAL) and leaves the file
  // pointer where it was.
  const off_t r = ::lseek(static_cast<int>(h), static_cast<off_t>(distance), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

uint32_t ReadArchiveFile(FileHandle h, void* dst, uint32_t n) {
#if defined(GZ_SMALL_READS) && GZ_SMALL_READS
  n = SmallReadCount(n);
#endif
  for (;;) {
    const ssize_t r = ::read(static_cast<int>(h), dst, n);
    if (r >= 0) return static_cast<uint32_t>(r);
    if (errno != EINTR) return 0;
  }
}

bool GetArchiveWriteTime(FileHandle h, uint64_t* fileTime) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0) return false;
  return JoinFileTime(static_cast<int64_t>(st.st_mtim.tv_sec),
                      static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100, fileTime);
}

bool CloseArchiveFile(FileHandle h) {
  // The descriptor is released even when close(2) reports an error.
  CountResource(CountedResource::ArchiveHandle, -1);
  return ::close(static_cast<int>(h)) == 0;
}

// ---- Output files -------------------------------------------------------

struct OutputFile {
  int Fd;
  bool CharDevice;         // what was opened is a character device
  int32_t CreatedBits;     // the permission bits the file was made with; -1 when it was not made here
  struct timespec WriteTime;
  OutputBuffer Buffer;
};

OutputBuffer& BufferOf(OutputFile* f) { return f->Buffer; }

size_t WriteToSystem(OutputFile* f, const uint8_t* data, size_t n) { return WriteAll(f->Fd, data, n); }

// A seek past the end leaves a hole: the file system stores no blocks for it.
bool SkipInSystem(OutputFile* f, int64_t n) { return ::lseek(f->Fd, static_cast<off_t>(n), SEEK_CUR) >= 0; }

int SystemErrorNow() { return errno; }
void SetSystemError(int code) { errno = code; }
bool IsNoSpaceError(int code) { return code == ENOSPC || code == EDQUOT; }
int NoSpaceErrorCode() { return ENOSPC; }

bool SetSizeInSystem(OutputFile* f, int64_t size) {
  return ::ftruncate(f->Fd, static_cast<off_t>(size)) == 0 &&
         ::lseek(f->Fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

namespace {

// The record of an open output file; null (and the descriptor closed) when
// there is no memory for it.
OutputFile* NewOutputFile(int fd, bool charDevice, int32_t createdBits) {
  OutputFile* f = static_cast<OutputFile*>(Allocate(sizeof(OutputFile)));
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  CountResource(CountedResource::OutputFile, +1);
  f->Fd = fd;
  f->CharDevice = charDevice;
  f->CreatedBits = createdBits;
  ResetOutputBuffer(f->Buffer);
  f->WriteTime = {};
  return f;
}

}  // namespace

namespace {

// The output file at the place: see CreateOutput.
OutputFile* CreateOutputAt(const Place* at, uint32_t mode) {
  // O_EXCL makes the file only where nothing stands (a symbolic link, even
  // one to nothing, counts as something), so what opens is always a new
  // regular file: never one reached through a link of either kind.  The
  // system gives it the bits less the umask, which SetOutputMode then need
  // not set again.
  constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  const mode_t bits = static_cast<mode_t>(mode & 0777);
  const int32_t made = static_cast<int32_t>(PermissionBits(mode));
  int fd = ::openat(at->Fd, at->Leaf, kNew, bits);
  if (fd >= 0) return NewOutputFile(fd, false, made);
  if (errno != EEXIST) return nullptr;  // a missing folder, no permission: the reason stays
  // Something stands at the name, and the host has agreed to overwrite it.
  // A file or a link is removed and the file made anew: truncating it in
  // place would write through a hard link to a file anywhere.
  struct stat st;
  if (::fstatat(at->Fd, at->Leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    if (::unlinkat(at->Fd, at->Leaf, 0) != 0) return nullptr;
    fd = ::openat(at->Fd, at->Leaf, kNew, bits);
    return fd >= 0 ? NewOutputFile(fd, false, made) : nullptr;  // made again in between: refused
  }
  // A device or a FIFO is opened, so that a character device is told apart
  // (and refused by the caller); a folder fails here (EISDIR).  O_NONBLOCK
  // only for the open: a FIFO without a reader then fails at once (ENXIO)
  // instead of blocking the extraction forever.
  fd = ::openat(at->Fd, at->Leaf, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    ::close(fd);
    errno = EEXIST;  // a file put there since the look above is left alone
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return NewOutputFile(fd, S_ISCHR(st.st_mode), -1);
}

}  // namespace

namespace {

#if defined(__linux__) && defined(SYS_openat2)
// Set once the system has answered that it has no openat2 (before Linux
// 5.6): the walk makes every file then.
std::atomic<bool> gNoOpenat2{false};
#endif

// A new file below the output folder made with one call, the common case:
// openat2 resolves the clean name from the output folder itself, refusing
// a symbolic link anywhere on the way (RESOLVE_NO_SYMLINKS) and any step
// out of it (RESOLVE_BENEATH), which is what the walk checks one folder at
// a time.  -1 when the call is not made or fails: the walk then makes the
// file (where something stands at the name) or finds the reason.  Needs no
// lock: it reads only the walk's root, which stays while files are made.
int CreateBeneath(const char* name, mode_t bits) {
#if defined(__linux__) && defined(SYS_openat2)
  if (!gWalk.Active || gNoOpenat2.load(std::memory_order_relaxed)) return -1;
  Place at;
  if (!Locate(name, &at) || !at.Walked) return -1;
  struct open_how how {};
  how.flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  how.mode = bits;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int saved = errno;
  const long fd = ::syscall(SYS_openat2, gWalk.RootFd, at.Path, &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno == ENOSYS) gNoOpenat2.store(true, std::memory_order_relaxed);
  errno = saved;
  return -1;
#else
  (void)name;
  (void)bits;
  return -1;
#endif
}

}  // namespace

OutputFile* CreateOutput(const char* name, uint32_t mode) {
  const int fast = CreateBeneath(name, static_cast<mode_t>(mode & 0777));
  if (fast >= 0) return NewOutputFile(fast, false, static_cast<int32_t>(PermissionBits(mode)));
  const WalkLock lock(gWalkLock);
  Place at;
  if (!Enter(name, &at)) return nullptr;
  OutputFile* f = CreateOutputAt(&at, mode);
  Leave(&at);
  return f;
}

bool IsCharacterDevice(OutputFile* f) { return f != nullptr && f->CharDevice; }

bool SetOutputTime(OutputFile* f, uint64_t fileTimeUtc) {
  if (f == nullptr) return false;
  // The data still buffered must reach the file first: a later write would
  // move the last-write time again.
  FlushOutputBuffer(f);
  int64_t seconds;
  uint64_t ticks;
  SplitFileTime(fileTimeUtc, &seconds, &ticks);
  f->WriteTime.tv_sec = static_cast<time_t>(seconds);
  f->WriteTime.tv_nsec = static_cast<long>(ticks * 100);
  f->Buffer.TimeSet = true;
  f->Buffer.WrittenSinceTime = false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, f->WriteTime};  // access, modification
  return ::futimens(f->Fd, times) == 0;
}

bool CloseOutput(OutputFile* f, WriteFailure* why) {
  if (f == nullptr) return false;
  FlushOutputBuffer(f);
  if (f->Buffer.TimeSet && f->Buffer.WrittenSinceTime) {
    // Data written after the time was set has moved it; set it once more.
    const struct timespec times[2] = {{0, UTIME_OMIT}, f->WriteTime};
    (void)::futimens(f->Fd, times);
  }
  // close(2) may report a failed delayed write (NFS, quotas).  It is not
  // repeated after EINTR: on Linux the descriptor is released all the same.
  const bool closed = ::close(f->Fd) == 0;
  return FinishClose(f, closed, why);
}

bool DeleteFileByName(const char* name) {
  const WalkLock lock(gWalkLock);
  Place at;
  const bool ok = Enter(name, &at) && ::unlinkat(at.Fd, at.Leaf, 0) == 0;
  Leave(&at);
  return ok;
}

// ---- Directories --------------------------------------------------------

bool MakeDirectory(const char* name) {
  const WalkLock lock(gWalkLock);
  Place at;
  const bool ok = Enter(name, &at) && ::mkdirat(at.Fd, at.Leaf, 0777) == 0;  // the umask applies
  Leave(&at);
  return ok;
}

uint32_t GetAttributes(const char* name) {
  // Windows attribute values: FILE_ATTRIBUTE_DIRECTORY (0x10) for a
  // directory, FILE_ATTRIBUTE_NORMAL (0x80) for anything else.
  constexpr uint32_t kAttributeNormal = 0x80;
  // A failed stat must not replace the reason of the create before it.
  const int saved = errno;
  const WalkLock lock(gWalkLock);
  Place at;
  struct stat st;
  const bool found = Enter(name, &at) && ::fstatat(at.Fd, at.Leaf, &st, 0) == 0;
  Leave(&at);
  errno = saved;
  if (!found) return kInvalidAttributes;
  return S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeNormal;
}

uint32_t GetCurrentDir(char* buf, uint32_t size) {
  if (buf == nullptr || size == 0) return 0;
  if (::getcwd(buf, size) == nullptr) {  // ERANGE when it does not fit
    buf[0] = 0;
    return 0;
  }
  return static_cast<uint32_t>(std::strlen(buf));
}

// ---- Links --------------------------------------------------------------

// A POSIX file name holds every byte but "/" and the zero: nothing to map.
bool MapToSystemName(char*, size_t) { return true; }

// linkat takes both names from folders held open as descriptors, each
// reached without following a link: the system looks up only the last
// component of each in them, so a folder on either way that is renamed or
// replaced by a link after the check changes nothing of where the link is
// made or what it links.
bool MakeHardLink(const char* linkName, const char* existingFile) {
  const WalkLock lock(gWalkLock);
  Place from, to;
  if (!Enter(existingFile, &from)) return false;
  // The folder of the existing file must stay open while the link's own
  // folders are walked, which may close the held ones.
  int fromFd = from.Fd;
  bool ownsFrom = from.OwnsFd;
  if (!ownsFrom && fromFd != AT_FDCWD && fromFd != gWalk.RootFd) {
    fromFd = ::fcntl(fromFd, F_DUPFD_CLOEXEC, 0);
    if (fromFd < 0) return false;
    ownsFrom = true;
  }
  from.OwnsFd = false;
  // Without AT_SYMLINK_FOLLOW: an existing name that is a symbolic link is
  // linked itself, so a hard link never reaches the file a symbolic link
  // points to (which may lie anywhere).
  bool ok = Enter(linkName, &to);
#if defined(GZ_TEST_SEAMS) && GZ_TEST_SEAMS
  if (ok) seams::RunBeforeHardLink();
#endif
  ok = ok && ::linkat(fromFd, from.Leaf, to.Fd, to.Leaf, 0) == 0;
  Leave(&to);
  if (ownsFrom) {
    const int saved = errno;
    ::close(fromFd);
    errno = saved;
  }
  return ok;
}

bool MakeFolderJunction(const char*, const char*) {
  errno = ENOTSUP;
  return false;
}

uint32_t LastErrorCode() { return static_cast<uint32_t>(errno); }
void RestoreErrorCode(uint32_t code) { errno = static_cast<int>(code); }

namespace {

// The symbolic link service: the target is stored as given, with "\"
// written as "/".  The directory flag means nothing here (a POSIX symbolic
// link has no kind).
uint8_t MakeSymbolicLink(const char* linkName, const char* target, uint32_t /*flags*/) {
  const WalkLock lock(gWalkLock);
  char to[kMaxSystemName];
  if (!SystemName(target, to)) return 0;
  Place at;
  const bool ok = Enter(linkName, &at) && ::symlinkat(to, at.Fd, at.Leaf) == 0;
  Leave(&at);
  return ok ? 1 : 0;
}

}  // namespace

SymlinkService LookupSymlinkService() { return &MakeSymbolicLink; }

// ---- Kinds, permissions, times of what extraction made -------------------

namespace {

struct timespec ToTimespec(uint64_t fileTimeUtc) {
  int64_t seconds;
  uint64_t ticks;
  SplitFileTime(fileTimeUtc, &seconds, &ticks);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(ticks * 100);
  return ts;
}

}  // namespace

NodeKind InspectNode(const char* name) {
  const WalkLock lock(gWalkLock);
  const int saved = errno;
  Place at;
  struct stat st;
  const bool found = Enter(name, &at) && ::fstatat(at.Fd, at.Leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
  Leave(&at);
  errno = saved;
  if (!found) return NodeKind::kMissing;
  if (S_ISLNK(st.st_mode)) return NodeKind::kSymbolicLink;
  return S_ISDIR(st.st_mode) ? NodeKind::kDirectory : NodeKind::kOther;
}

bool SetOutputMode(OutputFile* f, uint32_t mode) {
  if (f == nullptr) return false;
  const mode_t bits = PermissionBits(mode);
  if (f->CreatedBits >= 0 && static_cast<mode_t>(f->CreatedBits) == bits) return true;  // made with them
  return ::fchmod(f->Fd, bits) == 0;
}

bool IdentifyFolder(const char* name, FolderIdentity* id) {
  const WalkLock lock(gWalkLock);
  const int saved = errno;
  Place at;
  struct stat st;
  const bool found = Enter(name, &at) && ::fstatat(at.Fd, at.Leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  Leave(&at);
  errno = saved;
  if (!found) return false;
  id->Volume = static_cast<uint64_t>(st.st_dev);
  id->Index = static_cast<uint64_t>(st.st_ino);
  return true;
}

FolderFinish FinishDirectory(const char* name, const FolderIdentity* expected, bool setMode, uint32_t mode,
                             bool setTime, uint64_t fileTimeUtc) {
  const WalkLock lock(gWalkLock);
  Place at;
  // O_NOFOLLOW with O_DIRECTORY: a symbolic link at the name fails (ELOOP),
  // so neither bits nor time ever reach what a link points to.
  const int fd = Enter(name, &at) ? ::openat(at.Fd, at.Leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  Leave(&at);
  if (fd < 0) {
    // A link, a file or nothing where the folder was: it changed.
    const bool gone = errno == ELOOP || errno == ENOTDIR || errno == ENOENT;
    return expected && gone ? FolderFinish::kChanged : FolderFinish::kFailed;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return FolderFinish::kFailed;
  }
  if (expected && (static_cast<uint64_t>(st.st_dev) != expected->Volume ||
                   static_cast<uint64_t>(st.st_ino) != expected->Index)) {
    ::close(fd);
    errno = ESTALE;  // another folder stands at the name now
    return FolderFinish::kChanged;
  }
  bool ok = true;
  if (setMode && ::fchmod(fd, PermissionBits(mode)) != 0) ok = false;
  if (setTime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(fileTimeUtc)};
    if (::futimens(fd, times) != 0) ok = false;
  }
  ::close(fd);
  return ok ? FolderFinish::kDone : FolderFinish::kFailed;
}

bool SetSymbolicLinkTime(const char* name, uint64_t fileTimeUtc) {
  const WalkLock lock(gWalkLock);
  const struct timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(fileTimeUtc)};
  Place at;
  const bool ok = Enter(name, &at) && ::utimensat(at.Fd, at.Leaf, times, AT_SYMLINK_NOFOLLOW) == 0;
  Leave(&at);
  return ok;
}

// ---- Times --------------------------------------------------------------

namespace {

// The zone read by each LoadTimeZone is one generation; offsets found
// under an earlier one are not used again.
std::atomic<uint32_t> gZoneGeneration{1};

// Offsets found lately, by their UTC second: the files of an archive share
// few times (a package's files often one), and each conversion asks for
// two or three offsets.  One table per thread, so it needs no lock.
constexpr uint32_t kOffsetMemo = 64;  // the hash below gives 6 bits
struct OffsetMemo {
  int64_t Second[kOffsetMemo];
  int64_t Offset[kOffsetMemo];
  uint32_t Generation[kOffsetMemo];  // 0: empty
};
thread_local OffsetMemo tOffsets{};

// The local time's offset from UTC, in seconds, at the UTC second t, by the
// zone LoadTimeZone read (localtime_r reads the zone only when none has been
// read yet; glibc looks at TZ and the zone file again only in tzset).
bool OffsetAt(int64_t t, int64_t* offset) {
  const uint32_t generation = gZoneGeneration.load(std::memory_order_relaxed);
  // A multiplicative hash: seconds a whole day apart, which each conversion
  // asks for, land in different slots.
  const uint32_t slot = static_cast<uint32_t>((static_cast<uint64_t>(t) * 0x9E3779B97F4A7C15ull) >> 58);
  if (tOffsets.Generation[slot] == generation && tOffsets.Second[slot] == t) {
    *offset = tOffsets.Offset[slot];
    return true;
  }
  const time_t tt = static_cast<time_t>(t);
  if (static_cast<int64_t>(tt) != t) return false;
  struct tm tm;
  if (::localtime_r(&tt, &tm) == nullptr) return false;
  *offset = static_cast<int64_t>(tm.tm_gmtoff);
  tOffsets.Second[slot] = t;
  tOffsets.Offset[slot] = *offset;
  tOffsets.Generation[slot] = generation;
  return true;
}

}  // namespace

void LoadTimeZone() {
  ::tzset();
  gZoneGeneration.fetch_add(1, std::memory_order_relaxed);
}

bool FileTimeToLocal(uint64_t utc, uint64_t* local) {
  int64_t seconds;
  uint64_t ticks;
  SplitFileTime(utc, &seconds, &ticks);
  int64_t offset;
  if (!OffsetAt(seconds, &offset)) return false;
  return JoinFileTime(seconds + offset, ticks, local);
}

bool LocalToFileTime(uint64_t local, uint64_t* utc) {
  int64_t seconds;
  uint64_t ticks;
  SplitFileTime(local, &seconds, &ticks);
  // The UTC second u with u + offset(u) = seconds.  Offsets lie within a day
  // of UTC, so the local second read as UTC, a day earlier and a day later,
  // gives the offsets before and after u.  Where they agree (no change of the
  // clock near u) the answer is plain.  (mktime would do this work too, but
  // glibc's mktime looks at the zone file again on every call.)
  constexpr int64_t kDay = kSecondsPerDay;
  int64_t before, after;
  if (!OffsetAt(seconds - kDay, &before) || !OffsetAt(seconds + kDay, &after)) return false;
  int64_t u = seconds - before;
  if (after != before) {
    // A change of the clock near u.  A local time that maps back with both
    // offsets came twice: the later UTC time is taken.  One that maps back
    // with neither was skipped: the offset from before the change puts it
    // after the change.
    auto mapsBack = [seconds](int64_t t) {
      int64_t offset;
      return OffsetAt(t, &offset) && t + offset == seconds;
    };
    const int64_t withBefore = seconds - before, withAfter = seconds - after;
    const bool beforeFits = mapsBack(withBefore), afterFits = mapsBack(withAfter);
    if (beforeFits && afterFits)
      u = withBefore > withAfter ? withBefore : withAfter;
    else if (afterFits)
      u = withAfter;
  }
  return JoinFileTime(u, ticks, utc);
}

// DOS date and time (FAT): date = (year - 1980) << 9 | month << 5 | day,
// time = hour << 11 | minute << 5 | second / 2.  The 7-bit year field spans
// 1980 to 2107; seconds come in 2-second steps, an odd second rounds down.
bool FileTimeToDos(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime) {
  const int64_t seconds = static_cast<int64_t>(fileTime / kTicksPerSecond);
  const int64_t days = seconds / kSecondsPerDay - kDaysFrom1601To1970;
  const int64_t secondOfDay = seconds % kSecondsPerDay;
  const CivilDate c = CivilFromDays(days);
  if (c.Year < 1980 || c.Year > 2107) return false;
  const uint32_t hour = static_cast<uint32_t>(secondOfDay / 3600);
  const uint32_t minute = static_cast<uint32_t>(secondOfDay / 60 % 60);
  const uint32_t second = static_cast<uint32_t>(secondOfDay % 60);
  *dosDate = static_cast<uint16_t>((c.Year - 1980) << 9 | c.Month << 5 | c.Day);
  *dosTime = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
  return true;
}

bool DosToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime) {
  const int64_t year = 1980 + (dosDate >> 9);
  const uint32_t month = (dosDate >> 5) & 0x0F;
  const uint32_t day = dosDate & 0x1F;
  const uint32_t hour = dosTime >> 11;
  const uint32_t minute = (dosTime >> 5) & 0x3F;
  const uint32_t second = (dosTime & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  const int64_t days = DaysFromCivil(year, month, day) + kDaysFrom1601To1970;
  const uint64_t total = static_cast<uint64_t>(days * kSecondsPerDay + hour * 3600 + minute * 60 + second);
  *fileTime = total * kTicksPerSecond;
  return true;
}

// ---- Threads --------------------------------------------------------------

namespace {

struct ThreadStart {
  ThreadMain Main;
  void* Arg;
};

void* ThreadEntry(void* p) {
  const ThreadStart start = *static_cast<ThreadStart*>(p);
  Release(p);
  start.Main(start.Arg);
  return nullptr;
}

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread's id fits its handle");

}  // namespace

bool StartThread(ThreadMain main, void* arg, ThreadHandle* out) {
  ThreadStart* start = static_cast<ThreadStart*>(Allocate(sizeof(ThreadStart)));
  if (start == nullptr) return false;
  start->Main = main;
  start->Arg = arg;
  // The thread starts with every signal blocked (it inherits the mask), so
  // that the host's signals (its Ctrl-C) reach the host's own threads.
  sigset_t all, was;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &was);
  pthread_t thread;
  const int failed = ::pthread_create(&thread, nullptr, &ThreadEntry, start);
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
  if (failed != 0) {
    Release(start);
    return false;
  }
  out->Value = 0;
  std::memcpy(&out->Value, &thread, sizeof thread);
  return true;
}

void JoinThread(ThreadHandle h) {
  pthread_t thread;
  std::memcpy(&thread, &h.Value, sizeof thread);
  (void)::pthread_join(thread, nullptr);
}

}  // namespace plat

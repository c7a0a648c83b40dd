// The module's only door to the operating system: files, directories, links
// and times, in our own names.  One backend per system (platform_posix.cpp,
// platform_win32.cpp); no other file of the module tests which system it is on.
//
// Names are 8-bit strings.  On every system both "\" and "/" separate path
// components in the names given here (the POSIX backend writes "\" as "/"
// before it calls the system).  Times are Windows file times: 100 ns ticks
// since 1601-01-01 00:00:00, unsigned 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// ---- The reason of a failure ---------------------------------------------
// A create that fails (CreateOutput, MakeDirectory, MakeHardLink, the
// symbolic link service) leaves the system's reason as the thread's last
// error (errno; GetLastError on Windows), and GetAttributes and InspectNode
// leave that error as they found it, so the host can name the reason in the
// ERR_CREATE report that follows.  A name the module refuses
// because it had to be cut is marked with NoteNameTooLong, which sets the
// system's own "file name too long" error; a name the module refuses
// because it stands for the output folder itself is marked with
// NoteNameExists (the system's "already exists").
void NoteNameTooLong();
void NoteNameExists();
// The thread's last error as it stands, and the same put back, so that a
// report made later names the reason of an earlier failure.
uint32_t LastErrorCode();
void RestoreErrorCode(uint32_t code);

// ---- Names below the output folder, during an extraction ----------------
// Between StartFolderWalk and EndFolderWalk, every service of this layer
// that takes a name reaches a name below the output folder (the current
// directory at StartFolderWalk: a relative name, or a full path that
// starts with the output folder's own) through folders opened one
// component at a time from the output folder, each checked to be a real
// folder and never followed if it is a symbolic link or another reparse
// point.  A name with a folder on the way that is not a real folder fails
// as the system fails a path through a file or a link (the reason: "too
// many levels of links", "not a folder", "not found").  Only the last
// component of a name is looked up by the system, where the service says
// it is not followed.
//
// The folders on the way to the last name reached stay open, at most
// heldFolders of them, for the names that follow (deeper ones are opened
// and checked for each name, and held while it is used).  A folder held
// open is the folder that was checked: on POSIX what is made in it goes
// into it even when it is moved elsewhere meanwhile; on Windows it cannot
// be moved or deleted while it is held.  On Linux a new output file is made with one call resolved from
// the output folder by the system under the same rules (no link on the
// way, no step out), by name: into the folder that stands there then.  A
// name with a ".." component, and a full path elsewhere, go to the system
// as they are.  Every call that walks may come from any thread.  False when the walk cannot start (no memory, the
// current directory cannot be opened): names then go as they are.
bool StartFolderWalk(uint32_t heldFolders);
void EndFolderWalk();

// ---- Archive file -------------------------------------------------------
// A handle of an archive opened for shared, sequential reading.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidHandle = -1;  // all bits set, like INVALID_HANDLE_VALUE

enum SeekOrigin : int { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// Opens an existing file for reading while others may still read and write it,
// with a hint that it is read from start to end.  A directory does not open.
FileHandle OpenForReading(const char* name);
// Moves the file pointer by a signed distance from origin; returns the new
// position, or -1 on failure (an unknown origin, a position below 0), in which
// case the pointer stays where it was.  A position past the end is allowed.
int64_t SeekArchiveFile(FileHandle h, int64_t distance, int origin);
// Reads up to n bytes; returns how many were read, 0 at the end or on failure.
// May deliver fewer than n bytes before the end (a pipe; a build with
// GZ_SMALL_READS=1 delivers 1 to 7 bytes per call); it never reads again by
// itself, so callers that need n bytes read again.
uint32_t ReadArchiveFile(FileHandle h, void* dst, uint32_t n);
// Last-write time as a Windows file time (100 ns since 1601-01-01, UTC).
bool GetArchiveWriteTime(FileHandle h, uint64_t* fileTime);
// Closes; true on success.
bool CloseArchiveFile(FileHandle h);

// ---- Output files -------------------------------------------------------
// A file created (or truncated) for binary writing through a 64 KiB buffer of
// its own; CreateOutput allocates the record and CloseOutput releases it.
struct OutputFile;

// Null when it cannot be created (missing folder, a directory of that name;
// on POSIX also a FIFO without a reader, which would otherwise block; on
// Windows a symbolic link at the name, which is never written through, and
// Wine's Unix links, which it shows as plain files or not at all).  On
// POSIX a new file is made with the permission bits mode & 0777 less the
// umask (as SetOutputMode sets them, which then makes no call when given
// the same bits); the file opened for writing whatever its bits.  Windows
// files have no such bits.
OutputFile* CreateOutput(const char* name, uint32_t mode = 0666);
bool IsCharacterDevice(OutputFile* f);       // console, printer, null device
// Writes n bytes; returns how many were accepted.  Bytes taken into the buffer
// count as accepted, so a failure may only show at a later write or at the
// close.  After a failure the file accepts nothing more.
uint32_t WriteOutput(OutputFile* f, const void* data, uint32_t n);
// Leaves the next n bytes of the file unwritten: a hole that reads as zeros
// (on POSIX the system stores no blocks for it; on Windows the bytes are
// zeros on disk).  Buffered data is written first.  False when the file has
// failed or the position cannot move.
bool SkipOutput(OutputFile* f, int64_t n);
// Sets the file's size to size bytes (a hole at the end reads as zeros),
// after the buffered data is written; the position stays at the end.  False
// on failure.
bool SetOutputSize(OutputFile* f, int64_t size);
// Sets the last-write time only (creation and access times stay); the
// buffered data is written first, and the time stands after the close even
// when more data is written in between.
bool SetOutputTime(OutputFile* f, uint64_t fileTimeUtc);
// What made writing an output file fail: no space left (a full disk, or a
// quota: ENOSPC, EDQUOT; ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL), or any
// other reason.
enum class WriteFailure : uint8_t { kNone, kNoSpace, kOther };
// Flushes and closes; false when the close or any earlier write failed.  The
// record is released in either case.  On failure the system's reason for the
// first loss is left as the thread's last error (for the host's ERR_WRITE
// report), and *why, when given, says what kind it was (kNone on success).
bool CloseOutput(OutputFile* f, WriteFailure* why = nullptr);
// The thread's last error says that no space is left (after a failed create
// of a file or folder).
bool NoSpaceLeft();
// Files only, not directories; on Windows never a link whose deletion by
// name would delete the file it points to (Wine's Unix links).
bool DeleteFileByName(const char* name);

// ---- Directories --------------------------------------------------------
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
constexpr uint32_t kAttributeDirectory = 0x10;

// One level: the parent must exist; false when the name exists already.
bool MakeDirectory(const char* name);
// Attributes of a path (directory bit 0x10), kInvalidAttributes when it does
// not exist.  POSIX gives 0x10 for a directory and 0x80 for anything else and
// follows a symbolic link; Windows gives its own attributes and does not.
uint32_t GetAttributes(const char* name);
// Current directory into buf; returns its length, or 0 when it fails or does
// not fit in size bytes with its zero.
uint32_t GetCurrentDir(char* buf, uint32_t size);

// ---- Links --------------------------------------------------------------
// A name from the archive that the module resolves itself (a hard link's
// target, which names another member) as the system holds that member: on
// Windows each component Windows cannot hold is mapped the way hosts map the
// names they write (windows_file_names.h); on POSIX the name stays.  False,
// with the name unchanged, when the mapped name does not fit in size bytes.
bool MapToSystemName(char* name, size_t size);
// A second name for an existing file.  On POSIX a symbolic link given as the
// existing file is followed: the new name is a link to the file behind it.
// A symbolic link given as the existing file is linked itself, not the file
// it points to; where the system cannot do that (a Unix link under Wine) no
// link is made.
bool MakeHardLink(const char* linkName, const char* existingFile);
// The system's symbolic link service: flags 1 marks a link to a directory,
// flags 2 allows a link without the privilege to make one (Windows 10
// developer mode; a system that refuses the flag is asked once more without
// it); a nonzero result is success.  The target is stored as given ("\" is
// written as "/" on POSIX systems, where the flags mean nothing); it is not
// checked.  On Windows this is CreateSymbolicLinkA, whose success counts only
// when the link's name did not exist before and exists after.
using SymlinkService = uint8_t (*)(const char* linkName, const char* target, uint32_t flags);
// Looks the service up; null when the system has none.  Always found on POSIX.
SymlinkService LookupSymlinkService();
// A junction at linkName to the existing folder (named from the current
// directory; the junction holds its full path): Windows' link to a folder
// that needs no privilege.  False with the system's reason as the last error
// when it cannot be made (nothing is left at linkName then); POSIX systems,
// whose symbolic links need no stand-in, have none.
bool MakeFolderJunction(const char* linkName, const char* folder);

// ---- Times --------------------------------------------------------------
// Conversions between UTC and local file times follow the process's time zone
// as LoadTimeZone last read it (POSIX: TZ, or the system's zone file when TZ
// is unset, with the zone's offset at the moment converted; Windows:
// FileTimeToLocalFileTime and LocalFileTimeToFileTime, which follow the
// system's zone at each call, so LoadTimeZone has nothing to do there).  The
// module calls LoadTimeZone at the start of every Open and Extract, so the
// zone is read once per archive, not for every item, and a zone changed
// between two archives counts from the next one; a conversion need not notice
// a change made after the last LoadTimeZone.  Ticks below a second pass
// unchanged.
void LoadTimeZone();
bool FileTimeToLocal(uint64_t utc, uint64_t* local);
// A local time that a change of the clock skipped (the hour lost when summer
// time begins) is taken with the offset that was in force before the change,
// so it lands after the change; one that came twice (the hour repeated when
// summer time ends) gives the later of its two UTC times.
bool LocalToFileTime(uint64_t local, uint64_t* utc);
// DOS date: (year - 1980) << 9 | month << 5 | day; DOS time:
// hour << 11 | minute << 5 | seconds / 2.  No time zone is applied: the
// fields are those of the file time as given, in both directions.  The range
// is 1980-01-01 00:00:00 to 2107-12-31 23:59:58; an odd second and ticks
// below a second round down.  False outside the range, and for invalid
// fields (month 0 or 13 to 15, day 0 or past the month's end, hour 24 or
// more, minute 60 or more, seconds field 30 or more).
bool FileTimeToDos(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime);
bool DosToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime);

// ---- What extraction leaves behind: kinds, permissions, times ----------
// What stands at a name, the name itself looked at (a symbolic link is not
// followed; on Windows any reparse point counts as a symbolic link).
enum class NodeKind : uint8_t { kMissing, kDirectory, kSymbolicLink, kOther };
NodeKind InspectNode(const char* name);
// Permission bits of an output file: mode & 0777 less the process's umask
// (never the set-user-ID, set-group-ID or sticky bits).  Windows files have
// no such bits: nothing happens there and the result is true.
bool SetOutputMode(OutputFile* f, uint32_t mode);
// Which folder a folder is: device and inode (POSIX), volume serial number
// and file index (Windows).
struct FolderIdentity {
  uint64_t Volume;
  uint64_t Index;
};
// The identity of the real folder at name; false when no folder stands
// there (a symbolic link, even to a folder, is none).  The last error stays.
bool IdentifyFolder(const char* name, FolderIdentity* id);
// The permission bits (as SetOutputMode, when setMode) and the last-write
// time (when setTime) of an existing folder.  A symbolic link standing at
// the name is never followed, and with expected given, a folder other than
// that one is not touched: kChanged (the last error tells a link or a
// missing folder from another folder); kFailed when a change is refused.
enum class FolderFinish : uint8_t { kDone, kChanged, kFailed };
FolderFinish FinishDirectory(const char* name, const FolderIdentity* expected, bool setMode, uint32_t mode,
                             bool setTime, uint64_t fileTimeUtc);
// Last-write time of a symbolic link itself, not of what it points to.
bool SetSymbolicLinkTime(const char* name, uint64_t fileTimeUtc);

// ---- Threads --------------------------------------------------------------
// The writer threads of an extraction.  A thread runs main(arg) and ends
// when it returns; it never calls the host.
using ThreadMain = void (*)(void* arg);
struct ThreadHandle {
  uintptr_t Value;
};
// False when the system cannot start one (no memory, a limit on threads).
bool StartThread(ThreadMain main, void* arg, ThreadHandle* out);
// Waits for the thread to end and releases what the system held for it.
void JoinThread(ThreadHandle h);

// ---- Heap memory and resource counts -----------------------------------
// Every heap block the module takes comes from here, so that the blocks it
// holds, the archive handles and the output files it has open can be counted
// (accounting.cpp; the backends count their handles and files).  The counts
// are plain numbers for tests and benchmarks to read between calls; they
// cost an addition per call.

// A block of size bytes, aligned for any type; null when there is no memory
// (nothing is thrown).  A size of 0 gives a block of its own.
void* Allocate(size_t size);
// A block of size bytes holding the first bytes of block (all of them when it
// grows), like std::realloc: block may be null; on failure null is returned
// and block stays as it was.
void* Reallocate(void* block, size_t size);
// Gives a block from Allocate or Reallocate back; null is ignored.
void Release(void* block);

struct ResourceCounts {
  int64_t ArchiveHandles;  // archive files open (OpenForReading not yet closed)
  int64_t OutputFiles;     // output files open (CreateOutput not yet closed)
  int64_t HeapBlocks;      // blocks from Allocate / Reallocate not yet released
  int64_t HeapBytes;       // bytes in those blocks
  int64_t HeapPeakBytes;   // the most HeapBytes has been since the last reset
  int64_t HeapFailures;    // allocations refused for lack of memory
};
ResourceCounts CurrentResources();
// Starts a new high-water mark at the bytes held now.
void ResetHeapPeak();

}  // namespace plat

// The module's only door to the operating system: files, directories, links
// and times, in our own names.  One backend per system (platform_posix.cpp,
// platform_win32.cpp); no other file of the module tests which system it is on.
//
// Names are 8-bit strings.  On every system both "\" and "/" separate path
// components in the names given here.
#pragma once

#include <cstdint>

namespace plat {

// ---- Archive file -------------------------------------------------------
// A handle of an archive opened for shared, sequential reading.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidHandle = -1;  // all bits set, like INVALID_HANDLE_VALUE

enum SeekOrigin : int { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// Opens an existing file for reading while others may still read and write it.
FileHandle OpenForReading(const char* name);
// Moves the file pointer; returns the new position, or -1 on failure.
int64_t SeekArchiveFile(FileHandle h, int64_t distance, int origin);
// Reads up to n bytes; returns how many were read, 0 at the end or on failure.
// May deliver fewer than n bytes before the end (a pipe, a test build that
// reads in small pieces); callers that need n bytes read again.
uint32_t ReadArchiveFile(FileHandle h, void* dst, uint32_t n);
// Last-write time as a Windows file time (100 ns since 1601-01-01, UTC).
bool GetArchiveWriteTime(FileHandle h, uint64_t* fileTime);
// Closes; true on success.
bool CloseArchiveFile(FileHandle h);

// ---- Output files -------------------------------------------------------
// A file created (or truncated) for binary writing through a buffer.
struct OutputFile;

OutputFile* CreateOutput(const char* name);  // null when it cannot be created
bool IsCharacterDevice(OutputFile* f);       // console, printer, null device
// Writes n bytes; returns how many were accepted.
uint32_t WriteOutput(OutputFile* f, const void* data, uint32_t n);
// Sets the last-write time only; the time stands after the close.
bool SetOutputTime(OutputFile* f, uint64_t fileTimeUtc);
// Flushes and closes; false when the close or any earlier write failed.
bool CloseOutput(OutputFile* f);
bool DeleteFileByName(const char* name);

// ---- Directories --------------------------------------------------------
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
constexpr uint32_t kAttributeDirectory = 0x10;

bool MakeDirectory(const char* name);
// Attributes of a path (directory bit 0x10), kInvalidAttributes when it does
// not exist.  A symbolic link is followed.
uint32_t GetAttributes(const char* name);
// Current directory into buf; returns its length, or 0 when it fails or does
// not fit in size bytes with its zero.
uint32_t GetCurrentDir(char* buf, uint32_t size);
bool SetCurrentDir(const char* name);
// Full path of name against the current directory; returns its length, or 0
// when it fails or does not fit in size bytes with its zero.
uint32_t GetFullPath(const char* name, char* buf, uint32_t size);

// ---- Links --------------------------------------------------------------
bool MakeHardLink(const char* linkName, const char* existingFile);
// The system's symbolic link service: flags 1 marks a link to a directory;
// a nonzero result is success.  The target is stored as given ("\" is written
// as "/" on POSIX systems).
using SymlinkService = uint8_t (*)(const char* linkName, const char* target, uint32_t flags);
// Looks the service up; null when the system has none.
SymlinkService LookupSymlinkService();

// ---- Times --------------------------------------------------------------
// Conversions between UTC and local file times follow the process's time zone.
bool FileTimeToLocal(uint64_t utc, uint64_t* local);
bool LocalToFileTime(uint64_t local, uint64_t* utc);
// DOS date: (year - 1980) << 9 | month << 5 | day; DOS time:
// hour << 11 | minute << 5 | seconds / 2.  Both directions work on the same
// time zone; false when the value is outside the DOS range or invalid.
bool FileTimeToDos(uint64_t fileTime, uint16_t* dosDate, uint16_t* dosTime);
bool DosToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime);

}  // namespace plat

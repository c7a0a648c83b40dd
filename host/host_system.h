// fmthost's door to the operating system: terminals, Ctrl-C, CRC-32, local
// time and the few file-system questions its policies ask.  This file and
// its backends (host_system_posix.cpp, host_system_win32.cpp) are the only
// parts of fmthost that know which system they run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hostsys {

// ---- Start and end --------------------------------------------------------
// Prepares the console (on Windows: output in the ANSI code page, the code
// page of the names the module hands over) and looks up the CRC-32 service.
// False, with a reason, when the CRC-32 service cannot be found.
bool StartUp(std::string* error);
// Puts the console back as StartUp found it, and lets a waiting close or
// shutdown handler end the process.
void ShutDown();

// ---- Terminals --------------------------------------------------------------
bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Writes text to the console behind stdout (which 1) or stderr (2) with one
// call of the console's own service (Windows: WriteConsoleW, the text read in
// the process code page).  False when that stream is no console, or on a
// system whose terminals take bytes: the caller then writes to the stream.
bool WriteToConsole(int which, const char* text, size_t length);
// Standard output without line-end translation (data written by x -c).
void BinaryStdout();
// Columns of the terminal behind stderr; 80 when unknown.
int TerminalColumns();
// Reads one line of the user's answer from stdin, without its line end; false
// at the end of input.
bool ReadAnswerLine(std::string* line);

// ---- Ctrl-C and other stops -----------------------------------------------
// The first stop sets the break flag; a second one ends the process at once
// with exit code 255.  Stops are Ctrl-C and the signals that ask a process
// to end (SIGINT, SIGTERM, SIGHUP); on Windows the console's Ctrl-C,
// Ctrl-Break, close and shutdown events.  For a close or a shutdown Windows
// ends the process once the handler returns: the handler waits until
// ShutDown says that the stop is complete (the module has removed what it
// left half-written), then ends the process with exit code 255.
void InstallBreakHandler();
bool BreakRequested();
// Sets the break flag as a Ctrl-C would (the user chose to quit).
void RequestBreak();
// The tests' fixed point in an extraction: the process stops itself
// (SIGSTOP) for the test to send it a signal; nothing on Windows.
void StopForTest();

// ---- CRC-32 ---------------------------------------------------------------
// The standard CRC-32 (gzip, zlib) over data, continuing from crc as zlib's
// crc32() does: the register is inverted on entry and on exit.
uint32_t Crc32(uint32_t crc, const void* data, uint32_t length);

// ---- Time -----------------------------------------------------------------
struct CivilTime {
  int Year, Month, Day, Hour, Minute, Second;
};
// The calendar time of a Unix time in local time (the process's time zone)
// or in UTC; false when the system cannot express it.  These are fmthost's
// only calendar: it does no date arithmetic of its own.
bool LocalTimeOf(int64_t unixSeconds, CivilTime* out);
bool UtcTimeOf(int64_t unixSeconds, CivilTime* out);

// ---- Names ----------------------------------------------------------------
// The separator of this system's paths.
char PathSeparator();
// True on systems whose file names follow Windows rules: "\" and "/" both
// separate, ":" names a drive or a stream, names match without regard to case.
bool WindowsNames();
// True when c separates the components of this system's paths: "/", and on
// Windows "\" too.  (Item names from archives separate at both on every
// system: extract/names.h.)
bool IsPathSeparator(char c);
// Where the last component of a path of this system begins: after its last
// separator (or, on Windows, a drive's ":"); 0 when it has none.
size_t PathLeafStart(const std::string& path);
// A name from the module as UTF-8, in the characters it lands on disk as
// (on Windows: a name that is not UTF-8 under a UTF-8 process code page, read
// in the legacy code page; under another code page, read in it).  False when
// the name's bytes are to be taken as they stand (a system whose names are
// bytes, a name that is UTF-8 already, or bytes the code page cannot read).
bool SystemNameToUtf8(const std::string& name, std::string* utf8);

// ---- The system's reasons ----------------------------------------------------
// fmthost's own calls hand their reasons back to their callers.  The
// module's cannot: a failed create leaves its reason as the calling thread's
// last system error (errno; GetLastError on Windows) for the report that
// follows, where LastSystemError reads it; 0 when none is recorded.
int LastSystemError();
// Clears it before the module's next create, so that a report after a
// refusal that made no system call does not pick up an older reason.
void ClearSystemError();
// The system's text for an error code, without a line end
// ("File name too long").
std::string SystemErrorText(int code);

// ---- Shared libraries -------------------------------------------------------
// Loads the library at path, binding every symbol now and sharing none of
// them with later loads; nullptr, with the system's reason, when it cannot be
// loaded.
void* OpenLibrary(const std::string& path, std::string* reason);
// The address of the library's export of that name; nullptr when it has none.
void* LibraryExport(void* library, const char* name);
void CloseLibrary(void* library);
// The full path of the running program; empty when the system does not tell.
std::string ProgramPath();

// ---- Files and folders ------------------------------------------------------
enum class PathKind {
  kMissing,    // no directory entry of that name
  kFile,       // a regular file (or anything that is not one of the others)
  kDirectory,  // a directory that is not a link
  kLink,       // a symbolic link or another reparse point, not followed
  kDevice,     // a character device (a console, the null device), or on
               // Windows a name that exists but does not open as a file
};
// What the directory entry path is, without following a final link.
PathKind InspectPath(const std::string& path);
// Size and last-write time (Unix seconds) of an existing file; false when
// the entry cannot be read.
bool FileFacts(const std::string& path, int64_t* size, int64_t* mtime);
// True when path is a folder that holds nothing; false when it holds
// something or cannot be read.
bool FolderIsEmpty(const std::string& path);
// Creates one directory; true when it was created.
bool MakeOneDirectory(const std::string& path);
// Creates one directory below the current directory, path relative to it:
// the folder that holds it is opened without passing through a link
// anywhere on the way (on Linux with one openat2 call that refuses links,
// or one folder at a time where the system has no openat2; a link put in a
// folder's place since it was looked at fails the call), and the new
// folder is made in it.  Windows looks at each folder on the way just
// before the folder is made.  False, with the system's reason in *reason,
// when it was not made.
bool MakeFolderBelow(const std::string& path, int* reason);
// Creates path and every missing folder above it; true when it exists as a
// directory afterwards.  Otherwise *reason is the system's reason of the
// last folder that could not be made, 0 when none failed.
bool MakeDirectories(const std::string& path, int* reason);
// Removes a non-directory entry itself (a link is removed, not what it
// points to); true when it is gone.
bool RemoveEntry(const std::string& path);
// What tells one file from every other on the machine: the device and the
// inode (on Windows the volume's serial number and the file index).  Two
// names with the same identity are one file, however they are spelt (hard
// links, case, short names, "." and ".." on the way).
struct FileIdentity {
  uint64_t Volume = 0;
  uint64_t Index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of a file open in a C stream (the file its reads reach);
// false when it cannot be learnt.
bool IdentityOf(std::FILE* file, FileIdentity* out);
// The identity of the directory entry path itself, a final link not
// followed (what a removal of path would remove); false when it cannot be
// learnt.
bool EntryIdentityOf(const std::string& path, FileIdentity* out);
// The absolute, normalised form of path; empty when it cannot be formed.
std::string FullPath(const std::string& path);
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);
// A hard link at linkPath to the existing file (not followed when it is a
// link); true when made, otherwise false with the system's reason.
bool MakeHardLink(const std::string& linkPath, const std::string& existing, int* reason);
// True when a file open in a C stream is neither a regular file nor a
// folder: a pipe, a device, a socket.
bool IsStreamLike(std::FILE* file);
// A new folder of this process's own for temporary files (in TMPDIR or
// /tmp; on Windows in the user's temporary folder); empty, with the
// system's reason, when none can be made.
std::string MakeTemporaryFolder(int* reason);
// Remembers a file and its folder to be removed when fmthost ends: by
// RemoveTemporaries at the end of the run, and by the second Ctrl-C that
// ends the process at once.
void RemoveAtExit(const std::string& file, const std::string& folder);
void RemoveTemporaries();
// Standard input without line-end translation (an archive read from it).
void BinaryStdin();

}  // namespace hostsys

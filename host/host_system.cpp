// The two backends of host_system.h: Windows (Win32 calls, CRC-32 from
// zlib's crc32, several times faster than ntdll's RtlComputeCrc32: see
// bench/results/crc-windows.md) and POSIX (Linux; CRC-32 from ISA-L where
// it is packaged, otherwise from libdeflate: see bench/results/crc-host.md).
#include "host_system.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "abi.h"

#ifdef _WIN32
#include <windows.h>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

#include <string>

#include <zlib.h>

#include "win32_paths.h"
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fcntl.h>
#include <dlfcn.h>
#if GZ_HOST_CRC_ISAL
#include <isa-l/crc.h>
#else
#include <libdeflate.h>
#endif
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hostsys {

namespace {

// What RemoveAtExit keeps: fixed buffers, so that a signal handler can
// remove them without allocating.
constexpr size_t kTemporaryPathMax = 4096;
char gTemporaryFile[kTemporaryPathMax];
char gTemporaryFolder[kTemporaryPathMax];

void KeepPath(char (&buf)[kTemporaryPathMax], const std::string& path) {
  const size_t n = path.size() < kTemporaryPathMax ? path.size() : 0;  // a longer one is not kept
  std::memcpy(buf, path.data(), n);
  buf[n] = 0;
}

void RemoveTemporaryFiles();  // each backend's own
// Makes sure that a signal ending the process (a closed pipe) takes the
// temporaries with it; each backend's own.
void GuardTemporaries();

}  // namespace

void RemoveAtExit(const std::string& file, const std::string& folder) {
  KeepPath(gTemporaryFolder, folder);
  KeepPath(gTemporaryFile, file);
  GuardTemporaries();
}

void RemoveTemporaries() { RemoveTemporaryFiles(); }

#ifdef _WIN32
// ============================================================================
// Windows
// ============================================================================

namespace {


UINT gSavedOutputCodePage = 0;
volatile LONG gBreakCount = 0;
// Set by ShutDown: a close or shutdown handler may end the process.
HANDLE gStopComplete = nullptr;

void RemoveTemporaryFiles() {
  if (gTemporaryFile[0]) DeleteFileA(gTemporaryFile);
  if (gTemporaryFolder[0]) RemoveDirectoryA(gTemporaryFolder);
  gTemporaryFile[0] = gTemporaryFolder[0] = 0;
}

void GuardTemporaries() {}  // a write to a closed pipe fails and is reported

BOOL WINAPI OnConsoleControl(DWORD event) {
  // The handler runs on a thread of its own.  After a close or a shutdown
  // the system ends the process when the handler returns (or after a few
  // seconds): the main thread is given that time to stop at its next safe
  // point and remove a partly written file.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    InterlockedCompareExchange(&gBreakCount, 1, 0);
    if (gStopComplete) WaitForSingleObject(gStopComplete, INFINITE);
    ExitProcess(255);
  }
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (InterlockedIncrement(&gBreakCount) > 1) {
    RemoveTemporaryFiles();
    ExitProcess(255);
  }
  return TRUE;
}

bool IsConsoleHandle(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

}  // namespace

bool StartUp(std::string* error) {
  gStopComplete = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The module's names are in the ANSI code page; the console shows them
  // as they are when its output code page is the same.
  if (IsConsoleHandle(STD_OUTPUT_HANDLE) || IsConsoleHandle(STD_ERROR_HANDLE)) {
    gSavedOutputCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(GetACP());
  }
  (void)error;  // zlib's CRC-32 is linked in: nothing to look up
  return true;
}

void ShutDown() {
  if (gSavedOutputCodePage) SetConsoleOutputCP(gSavedOutputCodePage);
  gSavedOutputCodePage = 0;
  if (gStopComplete) SetEvent(gStopComplete);
}

bool StdinIsTerminal() { return IsConsoleHandle(STD_INPUT_HANDLE); }
bool StdoutIsTerminal() { return IsConsoleHandle(STD_OUTPUT_HANDLE); }
bool StderrIsTerminal() { return IsConsoleHandle(STD_ERROR_HANDLE); }

bool WriteToConsole(int which, const char* text, size_t length) {
  // Whether each stream is a console is asked once: every question is a
  // call into the console's server.
  static int known[3] = {0, 0, 0};  // 0 not asked, 1 a console, 2 not one
  const DWORD id = which == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  int& k = known[which == 2 ? 2 : 1];
  if (k == 0) k = IsConsoleHandle(id) ? 1 : 2;
  if (k != 1) return false;
  if (length == 0) return true;
  const HANDLE h = GetStdHandle(id);
  // The console takes UTF-16: the whole text in one call where it fits.
  constexpr size_t kPiece = 1 << 20;
  for (size_t done = 0; done < length;) {
    const int n = static_cast<int>(length - done < kPiece ? length - done : kPiece);
    const int wide = MultiByteToWideChar(CP_ACP, 0, text + done, n, nullptr, 0);
    if (wide <= 0) return true;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text + done, n, &w[0], wide);
    for (DWORD at = 0; at < static_cast<DWORD>(wide);) {
      DWORD written = 0;
      if (!WriteConsoleW(h, w.data() + at, static_cast<DWORD>(wide) - at, &written, nullptr) || written == 0)
        return true;
      at += written;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void BinaryStdout() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

bool ReadAnswerLine(std::string* line) {
  line->clear();
  char buf[256];
  if (!std::fgets(buf, sizeof buf, stdin)) return false;
  *line = buf;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return !BreakRequested();
}

void InstallBreakHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
bool BreakRequested() { return gBreakCount > 0; }
void RequestBreak() {
  if (gBreakCount == 0) InterlockedIncrement(&gBreakCount);
}

void StopForTest() {}

uint32_t Crc32(uint32_t crc, const void* data, uint32_t length) {
  return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

namespace {

// The calendar time of a Unix time, in UTC or in local time.
bool CivilTimeOf(int64_t unixSeconds, bool local, CivilTime* out) {
  if (unixSeconds < -kUnixEpochInFileTimeSeconds || unixSeconds > INT64_MAX / static_cast<int64_t>(kFileTimeTicksPerSecond) - kUnixEpochInFileTimeSeconds)
    return false;
  const uint64_t ticks = static_cast<uint64_t>(unixSeconds + kUnixEpochInFileTimeSeconds) * kFileTimeTicksPerSecond;
  FILETIME utc, shown;
  utc.dwLowDateTime = static_cast<DWORD>(ticks);
  utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  shown = utc;
  SYSTEMTIME st;
  if ((local && !FileTimeToLocalFileTime(&utc, &shown)) || !FileTimeToSystemTime(&shown, &st)) return false;
  *out = CivilTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  return true;
}

}  // namespace

char PathSeparator() { return '\\'; }
bool WindowsNames() { return true; }

// The characters a name lands on disk as: read by the module's rule
// (win32_paths.h), which under fmthost.exe's UTF-8 code page reads a
// component that is not UTF-8 in the legacy code page.
bool SystemNameToUtf8(const std::string& name, std::string* utf8) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const bool utf8Process = GetACP() == CP_UTF8;
  if (utf8Process && plat::win32::AnsiReadsAlike(name.c_str())) return false;  // UTF-8 already
  std::wstring w(name.size() + 1, L'\0');
  if (utf8Process) {
    if (!plat::win32::NameToWide(name.c_str(), &w[0], static_cast<uint32_t>(w.size()))) return false;
  } else if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.c_str(), -1, &w[0], static_cast<int>(w.size())) <= 0) {
    return false;  // bytes the code page cannot read stand as they are
  }
  w.resize(std::wcslen(w.c_str()));
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  utf8->assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &(*utf8)[0], bytes, nullptr, nullptr);
  return true;
}

// Paths reach the wide services: converted from the process code page, in
// the "\\?\" form when they are too long for MAX_PATH (win32_paths.h).
namespace {

using plat::win32::WidePath;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool WidePathOf(const std::string& path, WidePath* out) { return plat::win32::WideName(path.c_str(), out); }

// The entry itself, opened without following a symbolic link, or
// INVALID_HANDLE_VALUE.
HANDLE OpenEntry(const WidePath& wide) {
  return CreateFileW(wide.Text, 0, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// True when the open entry named path is a link the system follows without
// showing it as a reparse point (Wine shows a Unix link to a file as a file).
bool LeadsElsewhere(HANDLE h, const std::string& path) {
  WidePath full;
  return plat::win32::WideFullPath(path.c_str(), full.Text, plat::win32::kWidePathSize) != 0 &&
         plat::win32::HandleLeadsElsewhere(h, full.Text);
}

}  // namespace

int LastSystemError() { return static_cast<int>(GetLastError()); }
void ClearSystemError() { SetLastError(0); }

std::string SystemErrorText(int code) {
  char buf[512];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
  std::string text(buf, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

void* OpenLibrary(const std::string& path, std::string* reason) {
  HMODULE h = LoadLibraryA(path.c_str());
  if (!h) {
    const DWORD error = GetLastError();
    if (reason) *reason = SystemErrorText(static_cast<int>(error)) + " (error " + std::to_string(error) + ")";
    return nullptr;
  }
  return reinterpret_cast<void*>(h);
}

void* LibraryExport(void* library, const char* name) {
  FARPROC p = GetProcAddress(static_cast<HMODULE>(library), name);
  return reinterpret_cast<void*>(p);
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string ProgramPath() {
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(buf, n) : std::string();
}

PathKind InspectPath(const std::string& path) {
  WidePath wide;
  if (!WidePathOf(path, &wide)) return PathKind::kMissing;
  const DWORD attr = GetFileAttributesW(wide.Text);
  if (attr == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kLink;
  // Device names such as NUL or AUX report attributes in any folder; the
  // object itself tells a device from a file, and its final path a hidden
  // link from the entry it seems to be.
  HANDLE h = OpenEntry(wide);
  if (h == INVALID_HANDLE_VALUE) return (attr & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kDevice;
  const DWORD type = GetFileType(h);
  const bool elsewhere = type == FILE_TYPE_DISK && LeadsElsewhere(h, path);
  CloseHandle(h);
  if (elsewhere) return PathKind::kLink;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kDirectory;
  return type == FILE_TYPE_CHAR ? PathKind::kDevice : PathKind::kFile;
}

bool FileFacts(const std::string& path, int64_t* size, int64_t* mtime) {
  WidePath wide;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!WidePathOf(path, &wide) || !GetFileAttributesExW(wide.Text, GetFileExInfoStandard, &data)) return false;
  *size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  const uint64_t ticks =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  *mtime = static_cast<int64_t>(ticks / kFileTimeTicksPerSecond) - kUnixEpochInFileTimeSeconds;
  return true;
}

bool FolderIsEmpty(const std::string& path) {
  WidePath wide;
  if (!WidePathOf(path + "\\*", &wide)) return false;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(wide.Text, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  for (;;) {
    const wchar_t* n = found.cFileName;
    if (!(n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)))) {
      empty = false;
      break;
    }
    if (!FindNextFileW(h, &found)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) empty = false;  // a listing cut short proves nothing
      break;
    }
  }
  FindClose(h);
  return empty;
}

bool MakeOneDirectory(const std::string& path) {
  WidePath wide;
  return WidePathOf(path, &wide) && CreateDirectoryW(wide.Text, nullptr) != 0;
}

bool MakeFolderBelow(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '\\' && path[i] != '/') continue;
    if (InspectPath(path.substr(0, i)) != PathKind::kDirectory) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
  }
  return MakeOneDirectory(path);
}

bool RemoveEntry(const std::string& path) {
  WidePath wide;
  if (!WidePathOf(path, &wide)) return false;
  const DWORD attr = GetFileAttributesW(wide.Text);
  if (attr == INVALID_FILE_ATTRIBUTES) return true;
  {
    // An entry that, opened without following links, still leads elsewhere
    // is a link the system resolves itself (Wine's Unix links, shown as files
    // or as reparse points): removing it by name would remove what it points
    // to, so it is left alone.
    HANDLE h = OpenEntry(wide);
    if (h != INVALID_HANDLE_VALUE) {
      const bool elsewhere = GetFileType(h) == FILE_TYPE_DISK && LeadsElsewhere(h, path);
      CloseHandle(h);
      if (elsewhere) return false;
    }
  }
  bool removed;
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A link to a directory is removed as a directory; the folder it points
    // to stays untouched.
    removed = RemoveDirectoryW(wide.Text) != 0;
  } else if (attr & FILE_ATTRIBUTE_DIRECTORY) {
    return false;
  } else {
    removed = DeleteFileW(wide.Text) != 0;
  }
  // Gone means that nothing stands at the name any more.
  return removed && GetFileAttributesW(wide.Text) == INVALID_FILE_ATTRIBUTES;
}

namespace {

bool IdentityOfHandle(HANDLE h, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  out->Volume = info.dwVolumeSerialNumber;
  out->Index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// The identity of what path names; a final reparse point followed or not.
bool IdentityOfPath(const std::string& path, bool followLink, FileIdentity* out) {
  WidePath wide;
  if (!WidePathOf(path, &wide)) return false;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(wide.Text, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  return h != INVALID_HANDLE_VALUE && IdentityOfHandle(h, out);
}

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity* out) { return IdentityOfPath(path, true, out); }
bool EntryIdentityOf(const std::string& path, FileIdentity* out) { return IdentityOfPath(path, false, out); }

std::string FullPath(const std::string& path) {
  wchar_t wide[plat::win32::kWidePathSize];
  char buf[plat::win32::kWidePathSize * 3];
  if (plat::win32::WideFullPath(path.c_str(), wide, plat::win32::kWidePathSize) == 0) return std::string();
  const uint32_t n = plat::win32::WideToAnsi(wide, buf, sizeof buf);
  if (n == 0) return std::string();
  std::string full(buf, n);
  // No trailing separator except on a root such as "C:\".
  while (full.size() > 3 && (full.back() == '\\' || full.back() == '/')) full.pop_back();
  return full;
}

// Through the wide services, which take a current directory past MAX_PATH
// where the system allows one (long paths enabled; Wine).
std::string CurrentDirectory() {
  wchar_t wide[plat::win32::kWidePathSize];
  const DWORD n = GetCurrentDirectoryW(plat::win32::kWidePathSize, wide);
  if (n == 0 || n >= plat::win32::kWidePathSize) return std::string();
  char buf[plat::win32::kWidePathSize * 3];
  const uint32_t len = plat::win32::WideToAnsi(wide, buf, sizeof buf);
  return std::string(buf, len);
}

bool ChangeDirectory(const std::string& path) {
  WidePath wide;
  return WidePathOf(path, &wide) && SetCurrentDirectoryW(wide.Text) != 0;
}

bool MakeHardLink(const std::string& linkPath, const std::string& existing) {
  WidePath link, target;
  return WidePathOf(linkPath, &link) && WidePathOf(existing, &target) &&
         CreateHardLinkW(link.Text, target.Text, nullptr) != 0;
}

bool IsStreamLike(const std::string& path) {
  WidePath wide;
  if (!WidePathOf(path, &wide)) return false;
  HANDLE h = CreateFileW(wide.Text, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

std::string MakeTemporaryFolder() {
  char base[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) return std::string();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string folder = std::string(base) + "fmthost-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

void BinaryStdin() { _setmode(_fileno(stdin), _O_BINARY); }

#else
// ============================================================================
// POSIX
// ============================================================================

namespace {

volatile sig_atomic_t gBreakCount = 0;

void RemoveTemporaryFiles() {
  // Only calls a signal handler may make.
  if (gTemporaryFile[0]) unlink(gTemporaryFile);
  if (gTemporaryFolder[0]) rmdir(gTemporaryFolder);
  gTemporaryFile[0] = gTemporaryFolder[0] = 0;
}

// A closed pipe (fmthost x -c ... | head) ends fmthost as it ends other
// programs, after the temporaries are removed.
void OnBrokenPipe(int) {
  RemoveTemporaryFiles();
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
}

void GuardTemporaries() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnBrokenPipe;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

void OnInterrupt(int) {
  if (gBreakCount > 0) {
    RemoveTemporaryFiles();
    // Leave the line of a progress bar behind us before going.
    if (isatty(STDERR_FILENO) == 1) {
      const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
      (void)ignored;
    }
    _exit(255);
  }
  gBreakCount = 1;
}

}  // namespace

bool StartUp(std::string*) { return true; }
void ShutDown() {}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool WriteToConsole(int, const char*, size_t) { return false; }
void BinaryStdout() {}

int TerminalColumns() {
  struct winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool ReadAnswerLine(std::string* line) {
  line->clear();
  // Wait in short steps so that a Ctrl-C at the question ends the wait.
  for (;;) {
    if (BreakRequested()) return false;
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&pfd, 1, 100);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char c;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return !line->empty();
    if (c == '\n') break;
    if (c != '\r') line->push_back(c);
  }
  return !BreakRequested();
}

void InstallBreakHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // Interrupted reads and writes of the module resume; the break is seen at
  // the module's next UserBreak call.
  sa.sa_flags = SA_RESTART;
  // A signal the process was started to ignore stays ignored: nohup's
  // SIGHUP, a background job's SIGINT.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was;
    if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(signal, &sa, nullptr);
  }
}

bool BreakRequested() { return gBreakCount > 0; }
void RequestBreak() {
  if (gBreakCount == 0) gBreakCount = 1;
}

void StopForTest() { raise(SIGSTOP); }

uint32_t Crc32(uint32_t crc, const void* data, uint32_t length) {
#if GZ_HOST_CRC_ISAL
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), length);
#else
  return libdeflate_crc32(crc, data, length);
#endif
}

namespace {

// The calendar time of a Unix time, in UTC or in local time.
bool CivilTimeOf(int64_t unixSeconds, bool local, CivilTime* out) {
  const time_t t = static_cast<time_t>(unixSeconds);
  if (static_cast<int64_t>(t) != unixSeconds) return false;
  struct tm tm;
  if (!(local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm))) return false;
  *out = CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return true;
}

}  // namespace

char PathSeparator() { return '/'; }
bool WindowsNames() { return false; }
bool SystemNameToUtf8(const std::string&, std::string*) { return false; }

int LastSystemError() { return errno; }
void ClearSystemError() { errno = 0; }
std::string SystemErrorText(int code) { return std::strerror(code); }

void* OpenLibrary(const std::string& path, std::string* reason) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && reason) *reason = dlerror();
  return h;
}

void* LibraryExport(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

std::string ProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

PathKind InspectPath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISLNK(st.st_mode)) return PathKind::kLink;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  if (S_ISCHR(st.st_mode)) return PathKind::kDevice;
  // Regular files, and FIFOs, sockets and block devices, which an overwrite
  // replaces by a regular file.
  return PathKind::kFile;
}

bool FileFacts(const std::string& path, int64_t* size, int64_t* mtime) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  *mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool FolderIsEmpty(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  bool empty = true;
  for (;;) {
    errno = 0;
    const struct dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) empty = false;  // a listing cut short proves nothing
      break;
    }
    const char* n = e->d_name;
    if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

bool MakeOneDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool MakeFolderBelow(const std::string& path) {
  if (path.empty() || path[0] == '/') return MakeOneDirectory(path);
  int fd = AT_FDCWD;
  size_t start = 0;
  auto closeKeepingReason = [](int d) {
    const int saved = errno;
    if (d != AT_FDCWD) close(d);
    errno = saved;
  };
  for (size_t cut; (cut = path.find('/', start)) != std::string::npos; start = cut + 1) {
    if (cut == start) continue;
    const std::string part = path.substr(start, cut - start);
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    closeKeepingReason(fd);
    if (next < 0) return false;
    fd = next;
  }
  const bool made = mkdirat(fd, path.c_str() + start, 0777) == 0;
  closeKeepingReason(fd);
  return made;
}

bool RemoveEntry(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool IdentityOf(const std::string& path, FileIdentity* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *out = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool EntryIdentityOf(const std::string& path, FileIdentity* out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  *out = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

std::string FullPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string full(resolved);
  std::free(resolved);
  return full;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return std::string();
  return std::string(buf);
}

bool ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

bool MakeHardLink(const std::string& linkPath, const std::string& existing) {
  return linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, linkPath.c_str(), 0) == 0;
}

bool IsStreamLike(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string MakeTemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fmthost-XXXXXX";
  if (!mkdtemp(&pattern[0])) return std::string();
  return pattern;
}

void BinaryStdin() {}

#endif

// ============================================================================
// Both systems
// ============================================================================

bool LocalTimeOf(int64_t unixSeconds, CivilTime* out) { return CivilTimeOf(unixSeconds, true, out); }
bool UtcTimeOf(int64_t unixSeconds, CivilTime* out) { return CivilTimeOf(unixSeconds, false, out); }

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (InspectPath(path) == PathKind::kDirectory) return true;
  // Create each missing folder from the top down.
  const bool windows = WindowsNames();
  for (size_t i = 1; i <= path.size(); ++i) {
    const bool atEnd = i == path.size();
    const char c = atEnd ? 0 : path[i];
    const bool separator = c == '/' || (windows && c == '\\');
    if (!separator && !atEnd) continue;
    const std::string part = path.substr(0, i);
    if (windows && part.size() == 2 && part[1] == ':') continue;  // a drive
    if (InspectPath(part) == PathKind::kMissing) MakeOneDirectory(part);
  }
  // A link to a directory is accepted here: the folder was named by the user.
  return FullPath(path).size() > 0 && (InspectPath(path) == PathKind::kDirectory || InspectPath(path) == PathKind::kLink);
}

}  // namespace hostsys

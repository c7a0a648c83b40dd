// fmthost's door to the system on Windows: Win32 calls, and CRC-32 from
// zlib's crc32, several times faster than ntdll's RtlComputeCrc32 (see
// bench/results/crc-windows.md).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>

#include <zlib.h>

#include <gz_fmt/abi.h>
#include "host_system.h"
#include "host_system_backend.h"
#include "win32_paths.h"

namespace hostsys {

namespace {

UINT gSavedOutputCodePage = 0;
volatile LONG gBreakCount = 0;
// Set by ShutDown: a close or shutdown handler may end the process.
HANDLE gStopComplete = nullptr;

}  // namespace

namespace backend {

void RemoveTemporaryFiles() {
  if (gTemporaryFile[0]) DeleteFileA(gTemporaryFile);
  if (gTemporaryFolder[0]) RemoveDirectoryA(gTemporaryFolder);
  gTemporaryFile[0] = gTemporaryFolder[0] = 0;
}

void GuardTemporaries() {}  // a write to a closed pipe fails and is reported

}  // namespace backend

namespace {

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
    backend::RemoveTemporaryFiles();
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

namespace backend {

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

}  // namespace backend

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

bool MakeFolderBelow(const std::string& path, int* reason) {
  *reason = 0;
  for (size_t i = 1; i < path.size(); ++i) {
    if (!IsPathSeparator(path[i])) continue;
    if (InspectPath(path.substr(0, i)) != PathKind::kDirectory) {
      *reason = ERROR_PATH_NOT_FOUND;
      return false;
    }
  }
  if (MakeOneDirectory(path)) return true;
  *reason = static_cast<int>(GetLastError());
  return false;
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
  if (GetFileInformationByHandle(h, &info) == 0) return false;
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
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOfHandle(h, out);
  CloseHandle(h);
  return known;
}

HANDLE HandleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

}  // namespace

bool IdentityOf(std::FILE* file, FileIdentity* out) { return IdentityOfHandle(HandleOf(file), out); }
bool EntryIdentityOf(const std::string& path, FileIdentity* out) { return IdentityOfPath(path, false, out); }

std::string FullPath(const std::string& path) {
  wchar_t wide[plat::win32::kWidePathSize];
  char buf[plat::win32::kWidePathSize * 3];
  if (plat::win32::WideFullPath(path.c_str(), wide, plat::win32::kWidePathSize) == 0) return std::string();
  const uint32_t n = plat::win32::WideToAnsi(wide, buf, sizeof buf);
  if (n == 0) return std::string();
  std::string full(buf, n);
  // No trailing separator except on a root such as "C:\".
  while (full.size() > 3 && IsPathSeparator(full.back())) full.pop_back();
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

bool MakeHardLink(const std::string& linkPath, const std::string& existing, int* reason) {
  WidePath link, target;
  const bool made = WidePathOf(linkPath, &link) && WidePathOf(existing, &target) &&
                    CreateHardLinkW(link.Text, target.Text, nullptr) != 0;
  *reason = made ? 0 : static_cast<int>(GetLastError());
  return made;
}

bool IsStreamLike(std::FILE* file) {
  const DWORD type = GetFileType(HandleOf(file));
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

std::string MakeTemporaryFolder(int* reason) {
  char base[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof base, base);
  *reason = 0;
  if (n == 0 || n > MAX_PATH) {
    *reason = static_cast<int>(GetLastError());
    return std::string();
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string folder = std::string(base) + "fmthost-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount() + attempt);
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
    *reason = static_cast<int>(GetLastError());
    if (*reason != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

void BinaryStdin() { _setmode(_fileno(stdin), _O_BINARY); }

}  // namespace hostsys

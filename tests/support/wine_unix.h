// Windows test programs under Wine, reaching the Linux side: Unix symbolic
// links made the way a Linux tool leaves them in a folder that a Windows
// program then works in (Wine shows such a link to a file as a plain file and
// follows it in every call, so it is made by running the Linux ln program),
// and the removal of test folders whose paths pass MAX_PATH or that hold
// such links.  Header only: the unit and the end-to-end suites both use it.
#pragma once

#ifdef _WIN32
#include <windows.h>
// The 16-bit pointer words of windows.h are not wanted as macros in tests.
#undef far
#undef near

#include <filesystem>
#include <initializer_list>
#include <string>

namespace testsupport {

inline bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Unix path of a Windows path (Wine's kernel32 exports it); empty when
// not under Wine.
inline std::string UnixPathOf(const std::string& windowsPath) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return std::string();
  wchar_t wide[4096];
  if (MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, 4096) <= 0) return std::string();
  char* unixPath = toUnix(wide);
  if (unixPath == nullptr) return std::string();
  std::string out(unixPath);
  HeapFree(GetProcessHeap(), 0, unixPath);
  return out;
}

// One argument as the C runtime's command-line parser reads it back (Wine
// builds a Linux program's argv by the same rules): quoted, each quote
// escaped, and the backslashes before a quote or before the closing quote
// doubled.
inline std::wstring QuotedArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// Runs a Linux program, named by its Unix path, with arguments (UTF-8), and
// waits for it; true when it ran and exited with status 0.  False when not
// under Wine, when it could not be started, or when it took over 30 seconds.
//
// Wine starts a Linux program given by its Windows path, but gives no handle
// to wait on: CreateProcessW succeeds with process and thread ids of 0, no
// process handle, and a thread handle it never set (whatever value its own
// stack held, often one of the caller's open handles, such as standard
// output).  Closing or waiting on those would close or wait on that other
// handle.  So the program is run through the shell, which writes its exit
// status to a marker file once it has finished, and that file is waited for;
// CREATE_SUSPENDED keeps Wine from resuming the thread handle it never set.
inline bool RunUnixProgram(const char* program, std::initializer_list<std::string> args) {
  using ToDos = WCHAR*(CDECL*)(LPCSTR);
  auto toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
  if (toDos == nullptr) return false;
  wchar_t tempDir[MAX_PATH + 1];
  const DWORD tempLength = GetTempPathW(MAX_PATH + 1, tempDir);
  if (tempLength == 0 || tempLength > MAX_PATH) return false;
  static LONG counter = 0;
  const std::wstring marker = std::wstring(tempDir) + L"gzfmt-unix-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(InterlockedIncrement(&counter)) + L".status";
  char markerAnsi[4 * MAX_PATH];
  if (WideCharToMultiByte(CP_ACP, 0, marker.c_str(), -1, markerAnsi, sizeof markerAnsi, nullptr, nullptr) <= 0)
    return false;
  const std::string unixMarker = UnixPathOf(markerAnsi);
  if (unixMarker.empty()) return false;
  WCHAR* shell = toDos("/bin/sh");
  if (shell == nullptr) return false;

  // sh -c SCRIPT MARKER PROGRAM ARGS...: $0 is the marker, "$@" the command.
  const std::string script = "\"$@\"; echo $? >\"$0.part\" && mv \"$0.part\" \"$0\"";
  std::wstring command = L"sh";
  wchar_t wide[4096];
  for (const std::string& arg : {std::string("-c"), script, unixMarker, std::string(program)}) {
    if (MultiByteToWideChar(CP_UTF8, 0, arg.c_str(), -1, wide, 4096) <= 0) {
      HeapFree(GetProcessHeap(), 0, shell);
      return false;
    }
    command += L" " + QuotedArgument(wide);
  }
  for (const std::string& arg : args) {
    if (MultiByteToWideChar(CP_UTF8, 0, arg.c_str(), -1, wide, 4096) <= 0) {
      HeapFree(GetProcessHeap(), 0, shell);
      return false;
    }
    command += L" " + QuotedArgument(wide);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(shell, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
  HeapFree(GetProcessHeap(), 0, shell);
  if (!started) return false;
  if (pi.dwProcessId != 0) {
    // A Windows process after all (not Wine's way with a Linux program): it
    // has real handles.
    ResumeThread(pi.hThread);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  for (int waited = 0; waited < 30000; ++waited) {
    HANDLE h = CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Sleep(1);
      continue;
    }
    char status[16] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(h, status, sizeof status - 1, &got, nullptr);
    CloseHandle(h);
    DeleteFileW(marker.c_str());
    return read && got > 0 && status[0] == '0' && (status[1] == '\n' || status[1] == 0);
  }
  return false;
}

// Makes linkPath (a Windows path) a Unix symbolic link whose target reads
// target (a Unix path, or one relative to the link's folder).
inline bool MakeUnixSymlink(const std::string& target, const std::string& linkPath) {
  const std::string unixLink = UnixPathOf(linkPath);
  return !unixLink.empty() && RunUnixProgram("/bin/ln", {"-s", target, unixLink});
}

// The final path of an open file or folder ("\\?\C:\..."); empty when
// it has none.
inline std::wstring FinalPathOf(HANDLE h) {
  std::wstring path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, &path[0], static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  if (n == 0 || n >= path.size()) return std::wstring();
  path.resize(n);
  return path;
}

// Removes the folder `folder` ("\\?\" form) and what it holds through
// Windows calls alone, as long as every entry is what it seems: none is a
// reparse point, and each one's final path is the folder's final path with
// its name (under Wine a Unix link to a file shows as a plain file, and its
// final path is its target's).  False, with what it met left in place, at
// the first entry that is not, or when anything stays (Wine does not list a
// link to nothing, so a folder that holds one cannot be removed).
inline bool RemoveTreeWithoutLinks(const std::wstring& folder) {
  HANDLE dir = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  const std::wstring folderFinal = FinalPathOf(dir);
  CloseHandle(dir);
  if (folderFinal.empty()) return false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool removed = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring entry = folder + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      removed = false;
      break;
    }
    HANDLE h = CreateFileW(entry.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const std::wstring final = h == INVALID_HANDLE_VALUE ? std::wstring() : FinalPathOf(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    const std::wstring expected = folderFinal + (folderFinal.back() == L'\\' ? L"" : L"\\") + name;
    if (final.empty() || CompareStringOrdinal(final.c_str(), -1, expected.c_str(), -1, TRUE) != CSTR_EQUAL) {
      removed = false;
      break;
    }
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!RemoveTreeWithoutLinks(entry)) {
        removed = false;
        break;
      }
    } else {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(entry.c_str())) {
        removed = false;
        break;
      }
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return removed && RemoveDirectoryW(folder.c_str());
}

// Removes a test folder with everything in it, also past MAX_PATH, never
// following a link: through Windows calls while every entry is what it
// seems, and under Wine through the Linux rm for the rest (rm neither
// follows links nor stops at MAX_PATH).
inline void RemoveTree(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  wchar_t wide[32768];
  if (MultiByteToWideChar(CP_ACP, 0, p.c_str(), -1, wide, 32768) > 0) {
    const std::wstring folder = std::wstring(L"\\\\?\\") + wide;
    if (RemoveTreeWithoutLinks(folder)) return;
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  }
  const std::string unixPath = UnixPathOf(path);
  if (!unixPath.empty() && unixPath != "/" && RunUnixProgram("/bin/rm", {"-rf", "--", unixPath})) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path("\\\\?\\" + p), ec);
}

}  // namespace testsupport
#endif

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

// Runs a Linux program, named by its Unix path, with arguments (UTF-8);
// false when not under Wine or it could not be started.  Wine starts a Linux
// program given by its Windows path.
inline bool RunUnixProgram(const char* program, std::initializer_list<std::string> args) {
  using ToDos = WCHAR*(CDECL*)(LPCSTR);
  auto toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
  if (toDos == nullptr) return false;
  WCHAR* exe = toDos(program);
  if (exe == nullptr) return false;
  std::wstring command = L"prog ";
  wchar_t wide[4096];
  for (const std::string& arg : args) {
    if (MultiByteToWideChar(CP_UTF8, 0, arg.c_str(), -1, wide, 4096) <= 0) {
      HeapFree(GetProcessHeap(), 0, exe);
      return false;
    }
    command += L"\"" + std::wstring(wide) + L"\" ";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(exe, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  HeapFree(GetProcessHeap(), 0, exe);
  if (!started) return false;
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return true;
}

// Makes linkPath (a Windows path) a Unix symbolic link whose target reads
// target (a Unix path, or one relative to the link's folder).
inline bool MakeUnixSymlink(const std::string& target, const std::string& linkPath) {
  const std::string unixLink = UnixPathOf(linkPath);
  return !unixLink.empty() && RunUnixProgram("/bin/ln", {"-s", target, unixLink});
}

// Removes a test folder with everything in it.  Under Wine through the Linux
// rm, which neither follows links nor stops at MAX_PATH; elsewhere by the
// "\\?\" form of its path.
inline void RemoveTree(const std::string& path) {
  const std::string unixPath = UnixPathOf(path);
  if (!unixPath.empty() && unixPath != "/" && RunUnixProgram("/bin/rm", {"-rf", "--", unixPath})) return;
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path("\\\\?\\" + p), ec);
}

}  // namespace testsupport
#endif

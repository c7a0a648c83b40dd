// Temporary folders, whole files, file times and the corpus.
#include "files.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "wine_unix.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// ---- files and folders ----

bool MakeFolderLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
  // Flag 1 asks for a directory link, and flag 2 lets an account without the symlink privilege
  // create one in developer mode. If the call fails under Wine, the link is made as a Unix symlink
  // to the target's Unix path instead.
  if (CreateSymbolicLinkA(link.c_str(), target.c_str(), 1 | 2)) return true;
  return testsupport::RunningUnderWine() && testsupport::MakeUnixSymlink(testsupport::UnixPathOf(target), link);
#else
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  return !ec;
#endif
}

// Tries up to 100 names. create_directory returns false for a name that is already there, so a
// folder left by another run is never adopted; the loop just moves on. The constructor either sets
// path_ to a folder it has just created or aborts, so the other methods need not check path_.
TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = ".";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "gzfmt-test-"
#ifdef _WIN32
         << GetCurrentProcessId()
#else
         << getpid()
#endif
         << "-" << counter++ << "-" << (rd() & 0xFFFFFF);
    fs::path p = base / name.str();
    if (fs::create_directory(p, ec)) {
      // The destructor compares path_ with the current directory as text, and the system reports
      // that directory with links resolved. Without the canonical form, a temp folder reached
      // through a link would not match.
      const fs::path canonical = fs::canonical(p, ec);
      path_ = (ec ? p : canonical).string();
      return;
    }
  }
  std::fprintf(stderr, "TempFolder: cannot create a folder under %s\n", base.string().c_str());
  std::abort();
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Make sure we are not standing inside the folder we remove.
  fs::path cwd = fs::current_path(ec);
  // rfind with position 0 matches only at the start, so this is a prefix test. Windows refuses to
  // remove a process's current directory, and on Linux later relative paths would fail.
  if (!ec && cwd.string().rfind(path_, 0) == 0) fs::current_path(fs::temp_directory_path(ec), ec);
#ifdef _WIN32
  testsupport::RemoveTree(path_);
#else
  fs::remove_all(path_, ec);
#endif
}

std::string TempFolder::Write(const std::string& relative, const std::string& bytes) const {
  const std::string p = *this / relative;
  WriteFileBytes(p, bytes);
  return p;
}

std::string TempFolder::Read(const std::string& relative) const { return ReadFileBytes(*this / relative); }

bool TempFolder::Exists(const std::string& relative) const { return FileExists(*this / relative); }

// Missing parents are created too, and a folder that already exists is no error.
std::string TempFolder::MakeDir(const std::string& relative) const {
  const std::string p = *this / relative;
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}

// A file that cannot be opened and an empty file both give an empty string; FileExists tells them
// apart.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) fs::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first brings out a write error that would otherwise stay hidden in the stream's
  // buffer until the destructor.
  return static_cast<bool>(out.flush());
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool IsEmptyDirectory(const std::string& path) {
  std::error_code ec;
  // The directory test must come first, because is_empty is also true for a regular file of size
  // zero.
  return IsDirectory(path) && fs::is_empty(path, ec) && !ec;
}

#ifdef _WIN32
namespace {
HANDLE OpenForTimes(const std::string& path, DWORD access) {
  // Without FILE_FLAG_BACKUP_SEMANTICS, CreateFile cannot open a directory, so folder times would
  // be out of reach.
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
}  // namespace

// The time is in 100 ns ticks since 1601, in UTC; 0 also means failure.
uint64_t FileWriteTime(const std::string& path) {
  HANDLE h = OpenForTimes(path, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILETIME ft{};
  BOOL ok = GetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  if (!ok) return 0;
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

bool SetFileWriteTime(const std::string& path, uint64_t fileTime) {
  HANDLE h = OpenForTimes(path, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(fileTime);
  ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok != 0;
}
#else
uint64_t FileWriteTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  // Floor division, so times before 1970 round towards 1601 like the sum above.
  int64_t ticks = ns / 100;
  // Division truncates towards zero: -150 ns gives -1 with remainder -50, and this step makes it
  // -2.
  if (ns % 100 < 0) --ticks;
  // 11644473600 is the number of seconds from 1601 to 1970, so Unix time 0 becomes
  // 116444736000000000 ticks.
  return static_cast<uint64_t>(ticks + 11644473600LL * 10000000LL);
}

bool SetFileWriteTime(const std::string& path, uint64_t fileTime) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  int64_t ticks = static_cast<int64_t>(fileTime) - 11644473600LL * 10000000LL;
  int64_t sec = ticks / 10000000LL;
  int64_t rem = ticks % 10000000LL;
  // tv_nsec must lie in 0..999999999. One tick before 1970 gives sec 0 and rem -1, which becomes
  // sec -1 and rem 9999999, or 999999900 ns.
  if (rem < 0) {
    rem += 10000000LL;
    --sec;
  }
  struct timespec times[2];
  // utimensat sets both times, so the access time read above is passed back unchanged.
  times[0] = st.st_atim;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(rem * 100);
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}
#endif

// ---- the corpus and its listings ----

std::string CorpusPath(const std::string& relative) { return std::string(GZ_TEST_CORPUS) + "/" + relative; }

std::vector<std::vector<std::string>> ReadTabRows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    // An empty field between two tabs is kept, but one after a final tab is not: "a", tab, tab,
    // "b" gives three fields, while "a", tab gives one.
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

std::string Hex8(uint32_t v) {
  // Eight digits and the terminating null; 0x1A becomes "0000001a".
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

std::string Slashed(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// ModuleTest, the loaded module and the file helpers.
#include "module_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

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
      path_ = p.string();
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
  if (!ec && cwd.string().rfind(path_, 0) == 0) fs::current_path(fs::temp_directory_path(ec), ec);
  fs::remove_all(path_, ec);
}

std::string TempFolder::Join(const std::string& relative) const { return path_ + "/" + relative; }

std::string TempFolder::Write(const std::string& relative, const std::string& bytes) const {
  std::string p = Join(relative);
  std::error_code ec;
  fs::path parent = fs::path(p).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  WriteFileBytes(p, bytes);
  return p;
}

std::string TempFolder::Read(const std::string& relative) const { return ReadFileBytes(Join(relative)); }

bool TempFolder::Exists(const std::string& relative) const { return FileExists(Join(relative)); }

std::string TempFolder::MakeDir(const std::string& relative) const {
  std::string p = Join(relative);
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::vector<std::vector<std::string>> ReadTabRows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

std::string Slashed(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string CorpusPath(const std::string& relative) { return std::string(GZ_TEST_CORPUS) + "/" + relative; }

#ifdef _WIN32
namespace {
HANDLE OpenForTimes(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
}  // namespace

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
  if (ns % 100 < 0) --ticks;
  return static_cast<uint64_t>(ticks + 11644473600LL * 10000000LL);
}

bool SetFileWriteTime(const std::string& path, uint64_t fileTime) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  int64_t ticks = static_cast<int64_t>(fileTime) - 11644473600LL * 10000000LL;
  int64_t sec = ticks / 10000000LL;
  int64_t rem = ticks % 10000000LL;
  if (rem < 0) {
    rem += 10000000LL;
    --sec;
  }
  struct timespec times[2];
  times[0] = st.st_atim;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(rem * 100);
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}
#endif

// ---- the loaded module ----

const LoadedModule& TheModule() {
  static LoadedModule module;
  static bool loaded = false;
  if (!loaded) {
    std::string error;
    if (!LoadModule(ProgramFolder() + "gz.fmt", &module, &error)) {
      std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
      std::abort();
    }
    loaded = true;
  }
  return module;
}

bool LoadFreshModule(const TempFolder& folder, LoadedModule* out, std::string* error) {
  std::error_code ec;
  std::string copy = folder.Join("gz-fresh.fmt");
  fs::copy_file(ProgramFolder() + "gz.fmt", copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    if (error) *error = "cannot copy gz.fmt: " + ec.message();
    return false;
  }
  return LoadModule(copy, out, error);
}

int OpenHandleCount() {
#ifdef _WIN32
  DWORD n = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
#else
  std::error_code ec;
  int n = 0;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
#endif
}

std::string FirstBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string buf(512, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.resize(static_cast<size_t>(in.gcount()));
  return buf;
}

ModuleTest::ModuleTest() : M(TheModule()) {}

void ModuleTest::SetUp() {
  OutDir = Temp.MakeDir("out");
  Host.DestFolder = OutDir;
  Host.Activate();
  std::memset(&Info, 0, sizeof Info);
  Info.StructSize = sizeof(FormatInfo);
  PrepareResult = M.Prepare(Host.Table(), &Info);
  ASSERT_EQ(PrepareResult, 1);
}

int32_t ModuleTest::Open(const std::string& path) { return Open(path, FirstBytes(path)); }

int32_t ModuleTest::Open(const std::string& path, const std::string& firstBytes) {
  return M.Open(path.c_str(), nullptr, reinterpret_cast<const uint8_t*>(firstBytes.data()),
                static_cast<int32_t>(firstBytes.size()));
}

int32_t ModuleTest::Close(std::string* formatName) {
  ArcTypeInfo type;
  std::memset(&type, 0, sizeof type);
  int32_t r = M.Close(&type);
  if (formatName) formatName->assign(type.FormatName, strnlen(type.FormatName, sizeof type.FormatName));
  return r;
}

Listing ModuleTest::ListAll(const std::string& path) { return ListAll(path, FirstBytes(path)); }

Listing ModuleTest::ListAll(const std::string& path, const std::string& firstBytes) {
  Listing l;
  l.OpenResult = Open(path, firstBytes);
  if (l.OpenResult == 0) return l;
  for (int i = 0; i < 100000; ++i) {
    ListedItem item;
    std::memset(&item.Info, 0, sizeof item.Info);
    std::memset(&item.Extra, 0, sizeof item.Extra);
    item.Result = M.GetListItem(&item.Info, &item.Extra);
    if (item.Result != 1) {
      l.EndResult = item.Result;
      break;
    }
    l.Items.push_back(item);
  }
  l.CloseResult = Close(&l.FormatName);
  return l;
}

void ModuleTest::FillRequest(const std::string& path, bool testMode, bool keepBroken) {
  std::memset(&Request, 0, sizeof Request);
  std::snprintf(Request.ArcName, sizeof Request.ArcName, "%s", path.c_str());
  Request.TestMode = testMode ? 1 : 0;
  Request.KeepBroken = keepBroken ? 1 : 0;
}

int32_t ModuleTest::Extract(const std::string& path, bool testMode, bool keepBroken) {
  if (Open(path) == 1) Close();
  Host.ClearRecord();
  return ExtractOnly(path, testMode, keepBroken);
}

int32_t ModuleTest::ExtractOnly(const std::string& path, bool testMode, bool keepBroken) {
  FillRequest(path, testMode, keepBroken);
  return Host.RunExtract(M, &Request);
}

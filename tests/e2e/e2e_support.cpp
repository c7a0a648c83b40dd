// Child processes, temporary folders and fixture builders for the end-to-end
// tests, on Linux (posix_spawn) and Windows (CreateProcess).
#include "e2e_support.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/wine_unix.h"
#include "module_loader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace e2e {

namespace {

std::atomic<int> gCounter{0};

std::string UniqueName(const char* stem) {
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  return std::string(stem) + "-" + std::to_string(pid) + "-" + std::to_string(gCounter++);
}

std::string SystemTemp() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  if (ec) p = ".";
  return p.string();
}

}  // namespace

// ---- Files ------------------------------------------------------------------

TempDir::TempDir() {
  fs::path p = fs::path(SystemTemp()) / UniqueName("fmthost-e2e");
  fs::create_directories(p);
  // The canonical path, so that the names fmthost prints (under its full
  // output folder) can be compared with ours.
  std::error_code ec;
  fs::path canonical = fs::canonical(p, ec);
  path_ = (ec ? p : canonical).string();
}

TempDir::~TempDir() {
#ifdef _WIN32
  testsupport::RemoveTree(path_);  // paths past MAX_PATH, Unix links under Wine
#else
  std::error_code ec;
  fs::remove_all(path_, ec);
#endif
}

std::string TempDir::operator/(const std::string& rel) const { return (fs::path(path_) / fs::path(rel)).string(); }

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::string();
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

int64_t ModificationTime(const std::string& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
#else
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtime);
#endif
}

// ---- Running fmthost --------------------------------------------------------

std::string HostPath() {
#ifdef _WIN32
  return ProgramFolder() + "fmthost.exe";
#else
  return ProgramFolder() + "fmthost";
#endif
}

#ifdef _WIN32

namespace {

// Quotes one argument by the rules the C runtime uses to split a command line.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

HANDLE InheritableFile(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

RunResult RunHost(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  TempDir capture;
  const std::string inPath = capture / "stdin", outPath = capture / "stdout", errPath = capture / "stderr";
  WriteFile(inPath, options.Stdin);

  std::string cmd = QuoteArgument(HostPath());
  for (const std::string& a : args) cmd += " " + QuoteArgument(a);

  // The environment: ours with the requested variables replaced.
  std::string env;
  {
    char* block = GetEnvironmentStringsA();
    for (char* p = block; *p; p += std::strlen(p) + 1) {
      std::string entry = p;
      bool replaced = false;
      for (const auto& [k, v] : options.Env)
        if (_strnicmp(entry.c_str(), (k + "=").c_str(), k.size() + 1) == 0) replaced = true;
      if (!replaced) env += entry + '\0';
    }
    FreeEnvironmentStringsA(block);
    for (const auto& [k, v] : options.Env) env += k + "=" + v + '\0';
    env += '\0';
  }

  HANDLE in = InheritableFile(inPath, false), out = InheritableFile(outPath, true), err = InheritableFile(errPath, true);
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi;
  std::vector<char> cmdBuf(cmd.begin(), cmd.end());
  cmdBuf.push_back(0);
  const BOOL ok = CreateProcessA(nullptr, cmdBuf.data(), nullptr, nullptr, TRUE, 0, env.data(),
                                 options.Cwd.empty() ? nullptr : options.Cwd.c_str(), &si, &pi);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!ok) {
    result.Err = "CreateProcess failed with error " + std::to_string(GetLastError());
    return result;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  result.ExitCode = static_cast<int>(code);
  result.Out = ReadFile(outPath);
  result.Err = ReadFile(errPath);
  return result;
}

bool HaveTool(const std::string&) { return false; }
int Shell(const std::string& command) { return std::system(command.c_str()); }

#else

RunResult RunHost(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  TempDir capture;
  const std::string inPath = capture / "stdin", outPath = capture / "stdout", errPath = capture / "stderr";
  WriteFile(inPath, options.Stdin);

  const std::string host = HostPath();
  std::vector<std::string> argvStore;
  argvStore.push_back(host);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& [k, v] : options.Env)
      if (std::strncmp(*e, (k + "=").c_str(), k.size() + 1) == 0) replaced = true;
    if (!replaced) envStore.push_back(*e);
  }
  for (const auto& [k, v] : options.Env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!options.Cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.Cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.Err = std::string("posix_spawn failed: ") + std::strerror(rc);
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Out = ReadFile(outPath);
  result.Err = ReadFile(errPath);
  return result;
}

bool HaveTool(const std::string& name) { return Shell("command -v " + name + " >/dev/null 2>&1") == 0; }

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

// ---- Fixtures ---------------------------------------------------------------

namespace {

void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string RawDeflate(const std::string& data, int level) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An octal field of width bytes: width - 1 digits, then a zero byte.
void PutOctal(char* field, size_t width, uint64_t value) {
  for (size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
  field[width - 1] = 0;
}

}  // namespace

std::string GzipMember(const std::string& data, const GzipOptions& o) {
  std::string out;
  out.push_back('\x1f');
  out.push_back('\x8b');
  out.push_back(8);  // CM: deflate
  uint8_t flags = o.ExtraFlags;
  if (o.HasName) flags |= 0x08;
  if (o.HasComment) flags |= 0x10;
  out.push_back(static_cast<char>(flags));
  PutLe32(&out, o.MTime);
  out.push_back(0);  // XFL
  out.push_back(static_cast<char>(o.Os));
  if (o.HasName) out += o.Name + '\0';
  if (o.HasComment) out += o.Comment + '\0';
  out += RawDeflate(data, o.Level);
  PutLe32(&out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  PutLe32(&out, static_cast<uint32_t>(data.size()));
  return out;
}

void TarBuilder::Header(const std::string& name, char type, int64_t size, int64_t mtime, const std::string& link,
                        uint32_t mode) {
  char block[512];
  std::memset(block, 0, sizeof block);
  // Names up to 100 bytes go in the name field; longer ones are split at a
  // "/" into the 155-byte prefix and the name.  A name that cannot be split
  // so keeps its first 100 bytes, as GNU tar writes the entry that follows a
  // long-name header.
  const size_t cut = name.size() <= 100 ? std::string::npos : name.rfind('/', 155);
  if (name.size() <= 100) {
    std::memcpy(block, name.data(), name.size());
  } else if (cut != std::string::npos && name.size() - cut - 1 <= 100) {
    std::memcpy(block + 345, name.data(), cut);
    std::memcpy(block, name.data() + cut + 1, name.size() - cut - 1);
  } else {
    std::memcpy(block, name.data(), 100);
  }
  PutOctal(block + 100, 8, mode);
  PutOctal(block + 108, 8, 1000);  // uid
  PutOctal(block + 116, 8, 1000);  // gid
  PutOctal(block + 124, 12, static_cast<uint64_t>(size));
  PutOctal(block + 136, 12, static_cast<uint64_t>(mtime));
  block[156] = type;
  std::memcpy(block + 157, link.data(), link.size() < 100 ? link.size() : 100);
  std::memcpy(block + 257, "ustar", 6);  // magic with its zero
  std::memcpy(block + 263, "00", 2);     // version
  std::memcpy(block + 265, "user", 4);
  std::memcpy(block + 297, "group", 5);
  // Checksum: the sum of all bytes with the checksum field as spaces.
  std::memset(block + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  std::snprintf(block + 148, 8, "%06o", sum);
  block[155] = ' ';
  data_.append(block, sizeof block);
}

void TarBuilder::File(const std::string& name, const std::string& data, int64_t mtime, char type) {
  Header(name, type, static_cast<int64_t>(data.size()), mtime, "", 0644);
  data_ += data;
  data_.append((512 - data.size() % 512) % 512, '\0');
}

void TarBuilder::Directory(const std::string& name, int64_t mtime) {
  // Folders are named with a trailing "/", as tar programs write them.
  Header(name.empty() || name.back() == '/' ? name : name + "/", '5', 0, mtime, "", 040755);
}
void TarBuilder::Symlink(const std::string& name, const std::string& target) {
  Header(name, '2', 0, 1700000000, target, 0777);
}
void TarBuilder::Hardlink(const std::string& name, const std::string& target) {
  Header(name, '1', 0, 1700000000, target, 0644);
}

void TarBuilder::Entry(const std::string& name, char type, const std::string& link, uint32_t mode) {
  Header(name, type, 0, 1700000000, link, mode);
}

void TarBuilder::LongName(char type, const std::string& value) {
  // GNU tar counts the name's zero in the size and stores it.
  File("././@LongLink", value + '\0', 0, type);
}

void TarBuilder::Extended(char type, const std::string& records, const std::string& name) {
  File(name, records, 1700000000, type);
}

std::string TarBuilder::PaxRecord(const std::string& key, const std::string& value) {
  // The length counts its own digits: try each count of digits until it fits.
  const size_t rest = 1 + key.size() + 1 + value.size() + 1;  // " KEY=VALUE\n"
  size_t digits = 1;
  while (std::to_string(rest + digits).size() != digits) ++digits;
  return std::to_string(rest + digits) + " " + key + "=" + value + "\n";
}

std::string TarBuilder::Bytes() const { return data_ + std::string(1024, '\0'); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> JsonStrings(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  const std::string start = "\"" + key + "\":\"";
  for (const std::string& line : Lines(text)) {
    const size_t at = line.find(start);
    if (at == std::string::npos) continue;
    std::string value;
    for (size_t i = at + start.size(); i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"')) ++i;
      value += line[i];
    }
    values.push_back(value);
  }
  return values;
}

std::vector<std::string> ListedNames(const std::string& jsonText) {
  std::vector<std::string> names = JsonStrings(jsonText, "name");
  for (std::string& n : names)
    for (char& c : n)
      if (c == '\\') c = '/';
  std::sort(names.begin(), names.end());
  return names;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string PseudoText(size_t size, uint32_t seed) {
  static const char kAlphabet[] = "etaoin shrdlu\n";
  std::string out(size, ' ');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = kAlphabet[(x >> 24) % (sizeof kAlphabet - 1)];
  }
  return out;
}

}  // namespace e2e

// fmthost's door to the system on POSIX (Linux), with CRC-32 from ISA-L
// where it is packaged, otherwise from libdeflate (see
// bench/results/crc-host.md).
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#if GZ_HOST_CRC_ISAL
#include <isa-l/crc.h>
#else
#include <libdeflate.h>
#endif
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#endif

#include "host_system.h"
#include "host_system_backend.h"

namespace hostsys {

namespace backend {

void RemoveTemporaryFiles() {
  // Only calls a signal handler may make.
  if (gTemporaryFile[0]) unlink(gTemporaryFile);
  if (gTemporaryFolder[0]) rmdir(gTemporaryFolder);
  gTemporaryFile[0] = gTemporaryFolder[0] = 0;
}

}  // namespace backend

namespace {

volatile sig_atomic_t gBreakCount = 0;

// A closed pipe (fmthost x -c ... | head) ends fmthost as it ends other
// programs, after the temporaries are removed.
void OnBrokenPipe(int) {
  backend::RemoveTemporaryFiles();
  signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
}

void OnInterrupt(int) {
  if (gBreakCount > 0) {
    backend::RemoveTemporaryFiles();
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

void backend::GuardTemporaries() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnBrokenPipe;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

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

namespace backend {

bool CivilTimeOf(int64_t unixSeconds, bool local, CivilTime* out) {
  const time_t t = static_cast<time_t>(unixSeconds);
  if (static_cast<int64_t>(t) != unixSeconds) return false;
  struct tm tm;
  if (!(local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm))) return false;
  *out = CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return true;
}

}  // namespace backend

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

namespace {

#if defined(__linux__) && defined(SYS_openat2)
// Set once the system has answered that it has no openat2 (before Linux
// 5.6): the folders on the way are then opened one at a time.
std::atomic<bool> gNoOpenat2{false};
#endif

// The folder path (relative to the current directory, clean: no empty, "."
// or ".." component) opened to make a name in it, with one call: openat2
// resolves it from the current directory refusing a symbolic link anywhere
// on the way, the last component included (RESOLVE_NO_SYMLINKS), and any
// step out of it (RESOLVE_BENEATH).  O_PATH needs only search permission,
// as a path lookup does.  -1 with errno when it is no real folder; -2 when
// the system has no openat2.
int OpenFolderBeneath(const char* path) {
#if defined(__linux__) && defined(SYS_openat2)
  if (gNoOpenat2.load(std::memory_order_relaxed)) return -2;
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS) return -1;
  gNoOpenat2.store(true, std::memory_order_relaxed);
#else
  (void)path;
#endif
  return -2;
}

// The same one folder at a time, each opened in the one above it without
// following a link.
int OpenFolderByParts(const std::string& path) {
  int fd = AT_FDCWD;
  size_t start = 0;
  for (;;) {
    const size_t cut = path.find('/', start);
    const std::string part = path.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (!part.empty()) {
      const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int error = errno;
      if (fd != AT_FDCWD) close(fd);
      errno = error;
      if (next < 0) return -1;
      fd = next;
    }
    if (cut == std::string::npos) return fd;
    start = cut + 1;
  }
}

}  // namespace

bool MakeFolderBelow(const std::string& path, int* reason) {
  *reason = 0;
  if (path.empty() || path[0] == '/') {
    if (MakeOneDirectory(path)) return true;
    *reason = errno;
    return false;
  }
  // The new folder is made in the one that holds it, opened just now: a
  // link put in the place of a folder on the way since it was looked at
  // fails the open.
  const size_t leaf = path.rfind('/');
  int fd = AT_FDCWD;
  if (leaf != std::string::npos) {
    const std::string folder = path.substr(0, leaf);
    fd = OpenFolderBeneath(folder.c_str());
    if (fd == -2) fd = OpenFolderByParts(folder);
    if (fd < 0) {
      *reason = errno;
      return false;
    }
  }
  const bool made = mkdirat(fd, path.c_str() + (leaf == std::string::npos ? 0 : leaf + 1), 0777) == 0;
  if (!made) *reason = errno;
  if (fd != AT_FDCWD) close(fd);
  return made;
}

bool RemoveEntry(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool IdentityOf(std::FILE* file, FileIdentity* out) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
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

bool MakeHardLink(const std::string& linkPath, const std::string& existing, int* reason) {
  const bool made = linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, linkPath.c_str(), 0) == 0;
  *reason = made ? 0 : errno;
  return made;
}

bool IsStreamLike(std::FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string MakeTemporaryFolder(int* reason) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fmthost-XXXXXX";
  *reason = 0;
  if (!mkdtemp(&pattern[0])) {
    *reason = errno;
    return std::string();
  }
  return pattern;
}

void BinaryStdin() {}

}  // namespace hostsys

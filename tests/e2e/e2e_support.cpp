// Child processes and their output for the end-to-end tests, on Linux
// (posix_spawn) and Windows (CreateProcess).
#include "e2e_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module_loader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program; RunHost copies the child's environment from it.
extern char** environ;
#endif

namespace e2e {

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
  // Backslashes alone need no quoting, since they are literal unless a double quote follows. An
  // empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  // A run of backslashes is held back until the next character shows its meaning. Before a quote
  // it is doubled and one more escapes the quote, so a\"b becomes a\\\"b inside the quotes; before
  // anything else it is copied as it is.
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

// The child's streams are files in a temporary folder, not pipes, so large output cannot block it
// while the parent waits. If the start fails, ExitCode stays -1 and Err holds the reason.
RunResult RunHost(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  TempFolder capture;
  const std::string inPath = capture / "stdin", outPath = capture / "stdout", errPath = capture / "stderr";
  WriteFileBytes(inPath, options.Stdin);

  std::string cmd = QuoteArgument(options.Program.empty() ? HostPath() : options.Program);
  for (const std::string& a : args) cmd += " " + QuoteArgument(a);

  // The environment: ours with the requested variables replaced.
  std::string env;
  {
    char* block = GetEnvironmentStringsA();
    // The block is a run of NUL-terminated strings closed by an empty one, so each step skips a
    // string and its NUL.
    for (char* p = block; *p; p += std::strlen(p) + 1) {
      std::string entry = p;
      bool replaced = false;
      // Windows variable names ignore case. Comparing the "=" as well keeps a key PATH from also
      // dropping PATHEXT.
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
  // With no separate program name, the program is taken from the first quoted word of the command
  // line. The TRUE lets the child inherit the three stream handles.
  BOOL ok = CreateProcessA(nullptr, cmdBuf.data(), nullptr, nullptr, TRUE, 0, env.data(),
                           options.Cwd.empty() ? nullptr : options.Cwd.c_str(), &si, &pi);
  // Wine's server, busy with the other suites' processes, now and then fails
  // a start with ERROR_INTERNAL_ERROR before the program runs at all; one
  // more start after a pause is the same run of the host.
  if (!ok && GetLastError() == ERROR_INTERNAL_ERROR) {
    Sleep(200);
    ok = CreateProcessA(nullptr, cmdBuf.data(), nullptr, nullptr, TRUE, 0, env.data(),
                        options.Cwd.empty() ? nullptr : options.Cwd.c_str(), &si, &pi);
  }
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
  // An exit code above the int range turns negative: an access violation, 0xC0000005, is seen as
  // -1073741819.
  result.ExitCode = static_cast<int>(code);
  result.Out = ReadFileBytes(outPath);
  result.Err = ReadFileBytes(errPath);
  return result;
}

bool HaveTool(const std::string&) { return false; }
int Shell(const std::string& command) { return std::system(command.c_str()); }

#else

RunResult RunHost(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  TempFolder capture;
  const std::string inPath = capture / "stdin", outPath = capture / "stdout", errPath = capture / "stderr";
  WriteFileBytes(inPath, options.Stdin);

  const std::string host = options.Program.empty() ? HostPath() : options.Program;
  std::vector<std::string> argvStore;
  argvStore.push_back(host);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once argvStore is complete; adding a string later could move the others and
  // leave these dangling.
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    // An inherited entry is dropped when its key is requested, so the child does not see the old
    // value beside the new one. Case counts here, unlike on Windows.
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
  // File actions run in the order added, so the streams are opened before the folder changes. The
  // program is started after it, so a relative Program path is resolved from Cwd.
  if (!options.Cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.Cwd.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) {
    result.Err = std::string("posix_spawn failed: ") + std::strerror(rc);
    return result;
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends; the wait is then repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported the way shells do it: SIGSEGV, 11, gives 139.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.Out = ReadFileBytes(outPath);
  result.Err = ReadFileBytes(errPath);
  return result;
}

bool HaveTool(const std::string& name) { return Shell("command -v " + name + " >/dev/null 2>&1") == 0; }

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // system() returns a wait status, not an exit code. A command the shell cannot find gives 127; a
  // shell ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

// ---- Fixtures ---------------------------------------------------------------

std::string WriteTarGz(const TempFolder& dir, const TarBuilder& tar, const std::string& name) {
  return dir.Write(name, Gzip(tar.Bytes()));
}

// ---- Output -----------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
  // Blank lines are kept, but a final newline adds none: "a\r\n\nb\n" gives "a", "" and "b".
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
  // This is a text search, not a JSON parser: the key, colon and value must stand without spaces
  // between them, and a line yields its first match at most.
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
  // Separators are unified before sorting because "/" sorts before letters and "\" after the
  // capitals, which would give each system its own order.
  for (std::string& n : names) n = Slashed(n);
  std::sort(names.begin(), names.end());
  return names;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Matches do not overlap: "aa" is counted twice in "aaaa". The text sought must not be empty, or
  // the search would never advance.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string ShownName(std::string name) {
#ifdef _WIN32
  std::replace(name.begin(), name.end(), '/', '\\');
#else
  std::replace(name.begin(), name.end(), '\\', '/');
#endif
  return name;
}

std::string JsonText(const std::string& text) {
  std::string out;
  // Quotes and control characters pass unchanged, so this suits texts whose only character to
  // escape is the backslash.
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string HexBytes(const std::string& bytes) {
  std::string out;
  // As a signed char, 0x80 would widen to ffffff80 and be cut to "ff" in the three-byte buffer.
  for (unsigned char c : bytes) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

std::string PseudoText(size_t size, uint32_t seed) {
  static const char kAlphabet[] = "etaoin shrdlu\n";
  std::string out(size, ' ');
  // Unsigned arithmetic wraps at 32 bits by definition, so a size and seed give the same text on
  // every system and tests can rebuild it for comparison.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat quickly. The -1 leaves
    // out the terminating NUL: of 14 characters, a byte of 200 picks index 4, "i".
    out[i] = kAlphabet[(x >> 24) % (sizeof kAlphabet - 1)];
  }
  return out;
}

}  // namespace e2e

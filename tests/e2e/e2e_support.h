// Helpers of the end-to-end tests: running the built fmthost as a child
// process, temporary folders, and small builders for gzip members and tar
// archives (zlib does the deflate work).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// ---- Running fmthost --------------------------------------------------------
struct RunResult {
  int ExitCode = -1;
  std::string Out;  // stdout
  std::string Err;  // stderr
};

struct RunOptions {
  std::string Cwd;                                           // empty: the test's own
  std::string Stdin;                                         // fed to the child's stdin
  std::vector<std::pair<std::string, std::string>> Env;      // set for the child only

  RunOptions& InFolder(const std::string& cwd) { Cwd = cwd; return *this; }
  RunOptions& WithEnv(const std::string& key, const std::string& value) { Env.emplace_back(key, value); return *this; }
};

// The built fmthost beside the test program.
std::string HostPath();
RunResult RunHost(const std::vector<std::string>& args, const RunOptions& options = RunOptions());

// ---- Files ------------------------------------------------------------------
// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path joined with a relative name ("/" separators are fine on Windows).
  std::string operator/(const std::string& rel) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);           // the entry itself (a link is not followed)
bool IsDirectory(const std::string& path);
int64_t ModificationTime(const std::string& path);  // Unix seconds

// ---- Fixtures ---------------------------------------------------------------
struct GzipOptions {
  bool HasName = true;
  std::string Name = "data.txt";
  uint32_t MTime = 1700000000;  // 2023-11-14 22:13:20 UTC
  uint8_t Os = 3;               // UNIX
  bool HasComment = false;
  std::string Comment;
  uint8_t ExtraFlags = 0;       // further FLG bits, such as 0x20 (encrypted)
  int Level = 6;

  GzipOptions& Named(const std::string& name) { HasName = true; Name = name; return *this; }
  GzipOptions& Unnamed() { HasName = false; return *this; }
  GzipOptions& Time(uint32_t mtime) { MTime = mtime; return *this; }
  GzipOptions& System(uint8_t os) { Os = os; return *this; }
  GzipOptions& WithComment(const std::string& text) { HasComment = true; Comment = text; return *this; }
  GzipOptions& Flags(uint8_t bits) { ExtraFlags = bits; return *this; }
  GzipOptions& AtLevel(int level) { Level = level; return *this; }
};
// One gzip member (header, raw deflate data from zlib, CRC-32, ISIZE).
std::string GzipMember(const std::string& data, const GzipOptions& options = GzipOptions());

// A tar archive in the POSIX ustar form, built entry by entry.
class TarBuilder {
 public:
  void File(const std::string& name, const std::string& data, int64_t mtime = 1700000000, char type = '0');
  void Directory(const std::string& name, int64_t mtime = 1700000000);
  void Symlink(const std::string& name, const std::string& target);
  void Hardlink(const std::string& name, const std::string& target);
  // An entry of any type with no data; the link field holds at most 100 bytes
  // of link.
  void Entry(const std::string& name, char type, const std::string& link = "", uint32_t mode = 0644);
  // A GNU long-name header ("././@LongLink"): type 'L' gives the next
  // entry's name, 'K' its link target.
  void LongName(char type, const std::string& value);
  // A pax header: type 'x' for the next entry, 'g' for the archive, holding
  // records made by PaxRecord.
  void Extended(char type, const std::string& records, const std::string& name = "PaxHeader/entry");
  // One "LENGTH KEY=VALUE\n" record.
  static std::string PaxRecord(const std::string& key, const std::string& value);
  // The archive with its end marker (two zero blocks).
  std::string Bytes() const;

 private:
  void Header(const std::string& name, char type, int64_t size, int64_t mtime, const std::string& link, uint32_t mode);
  std::string data_;
};

// Data that compresses to about a quarter of its size: text over a small
// alphabet from a fixed pseudo-random sequence.
std::string PseudoText(size_t size, uint32_t seed = 1);

// ---- Output -----------------------------------------------------------------
std::vector<std::string> Lines(const std::string& text);
// The values of a string key in every JSON line of text, unescaped ("\\"
// and "\"" only; other escapes stay as written).
std::vector<std::string> JsonStrings(const std::string& text, const std::string& key);
// The names of a JSON listing with "/" for "\", sorted.
std::vector<std::string> ListedNames(const std::string& jsonText);
size_t CountOf(const std::string& text, const std::string& what);

// True when a command-line tool can be run (Linux tests that use GNU tar or
// gzip to make fixtures).
bool HaveTool(const std::string& name);
// Runs a shell command; its exit code.
int Shell(const std::string& command);

}  // namespace e2e

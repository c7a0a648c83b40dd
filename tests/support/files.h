// Files and folders for every suite: a temporary folder per test, whole-file
// reads and writes, file times, and the corpus with its listings.  Nothing
// here loads the module, so the end-to-end suite uses it as the unit and ABI
// suites do.
//
//   TempFolder dir;
//   std::string arc = dir.Write("a.gz", GzipMember("hello", {.Name = "a"}));
//   EXPECT_EQ(ReadFileBytes(dir / "out/a"), "hello");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes away (on Windows also past MAX_PATH, and
// under Wine without following the Unix links a test left in it).  Its path
// is canonical, so it compares with the full paths a program prints; a
// caller's part is joined with "/" (both separators work on Windows).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes bytes to *this / relative, creating folders on the way; returns the path.
  std::string Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;   // "" when missing
  bool Exists(const std::string& relative) const;
  std::string MakeDir(const std::string& relative) const;  // creates; returns the path

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);  // "" when missing
// Creates the file's folders first; false when the file cannot be written.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// The entry itself, a link not followed: file, folder, link or device.
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);          // a folder, not a link to one
// Makes link a symbolic link to the folder target, as a second program
// would: on Windows by the system's service, or under Wine (which makes
// none for a program without the privilege) as a Unix link by the Linux ln.
bool MakeFolderLink(const std::string& target, const std::string& link);
bool IsEmptyDirectory(const std::string& path);

// Last-write times as Windows file times (100 ns units since 1601-01-01 UTC),
// the unit of ItemInfo.MTime.  0 when the file cannot be read.
uint64_t FileWriteTime(const std::string& path);
bool SetFileWriteTime(const std::string& path, uint64_t fileTime);
constexpr uint64_t FileTimeFromUnix(int64_t unixSeconds) {
  return static_cast<uint64_t>((unixSeconds + 11644473600LL) * 10000000LL);
}

// ---- the corpus and its listings ----

// Path of a file in tests/corpus, e.g. CorpusPath("gz/hello-gzip.gz").
std::string CorpusPath(const std::string& relative);
// The rows of a tab-separated listing file (the corpus's .list files):
// each row's fields, blank lines and "#" comments left out.
std::vector<std::vector<std::string>> ReadTabRows(const std::string& path);
// A CRC as 8 lowercase hex digits, as the listings write it.
std::string Hex8(uint32_t v);
// A listed name with "/" for every "\".
std::string Slashed(std::string name);

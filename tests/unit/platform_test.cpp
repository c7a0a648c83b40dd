// The platform layer's contract, tested on the backend of the system the test
// runs on: natively on Linux, and as the Windows build under wine64.  Each
// test works in a fresh folder under the system's temporary directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "platform/folder_walk_names.h"
#include "platform/platform.h"
#include "platform/test_seams.h"
#include "wine_unix.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

constexpr uint64_t FileTimeOfUnix(int64_t seconds, uint64_t ticks = 0) {
  return static_cast<uint64_t>(seconds + kUnixEpochSeconds) * kTicksPerSecond + ticks;
}

// DOS date and time fields, packed as FAT stores them.
constexpr uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
constexpr uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Bytes that differ at every offset within a short stretch, so a byte read
// from the wrong place shows.
std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// ReadArchiveFile may deliver fewer bytes than asked; read until n or the end.
uint32_t ReadFully(plat::FileHandle h, char* dst, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    uint32_t got = plat::ReadArchiveFile(h, dst + done, n - done);
    if (got == 0) break;
    EXPECT_LE(got, n - done);
    done += got;
  }
  return done;
}

uint64_t WriteTimeOf(const std::string& name) {
  plat::FileHandle h = plat::OpenForReading(name.c_str());
  EXPECT_NE(h, plat::kInvalidHandle) << name;
  uint64_t t = 0;
  EXPECT_TRUE(plat::GetArchiveWriteTime(h, &t));
  plat::CloseArchiveFile(h);
  return t;
}

// Puts the current directory back however a test ends.
class CurrentDirGuard {
 public:
  CurrentDirGuard() : saved_(fs::current_path()) {}
  ~CurrentDirGuard() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The name itself is a symbolic link (on Windows any reparse point, or a
// Unix link under Wine), as the platform layer sees it.
bool IsLink(const char* name) { return plat::InspectNode(name) == plat::NodeKind::kSymbolicLink; }

class PlatformTest : public ::testing::Test {
 protected:
  TempFolder Temp;
};

// ---- Archive file -------------------------------------------------------

TEST_F(PlatformTest, ArchiveFileOpensOnlyExistingFiles) {
  EXPECT_EQ(plat::OpenForReading((Temp / "missing.gz").c_str()), plat::kInvalidHandle);
  EXPECT_EQ(plat::OpenForReading((Temp / "no/such/dir/a.gz").c_str()), plat::kInvalidHandle);
  // A directory is not an archive (Windows refuses it; POSIX open(2) would
  // accept it and fail at the first read).
  ASSERT_TRUE(fs::create_directory(Temp / "folder"));
  EXPECT_EQ(plat::OpenForReading((Temp / "folder").c_str()), plat::kInvalidHandle);
}

TEST_F(PlatformTest, ArchiveFileSeeksAndReads) {
  const std::string data = Pattern(10000);
  WriteFileBytes(Temp / "a.bin", data);
  plat::FileHandle h = plat::OpenForReading((Temp / "a.bin").c_str());
  ASSERT_NE(h, plat::kInvalidHandle);

  char buf[10000];
  ASSERT_EQ(ReadFully(h, buf, 100), 100u);
  EXPECT_EQ(std::string(buf, 100), data.substr(0, 100));
  EXPECT_EQ(plat::SeekArchiveFile(h, 0, plat::kSeekCur), 100);

  struct Move {
    int64_t distance;
    int origin;
    int64_t expected;  // new position, -1 for a refused move
  };
  // Each move starts where the one before left the pointer; a refused move
  // leaves it there.
  const Move moves[] = {
      {5000, plat::kSeekSet, 5000},
      {-1000, plat::kSeekCur, 4000},
      {0, plat::kSeekEnd, 10000},
      {-1, plat::kSeekEnd, 9999},
      {-1, plat::kSeekSet, -1},
      {-10000, plat::kSeekCur, -1},
      {-10001, plat::kSeekEnd, -1},
      {0, plat::kSeekCur, 9999},
      {-9999, plat::kSeekCur, 0},
      {7, 3, -1},  // no such origin
      {0, plat::kSeekCur, 0},
  };
  for (const Move& m : moves) {
    EXPECT_EQ(plat::SeekArchiveFile(h, m.distance, m.origin), m.expected)
        << "distance " << m.distance << " origin " << m.origin;
  }

  ASSERT_EQ(plat::SeekArchiveFile(h, 4321, plat::kSeekSet), 4321);
  ASSERT_EQ(ReadFully(h, buf, 1000), 1000u);
  EXPECT_EQ(std::string(buf, 1000), data.substr(4321, 1000));

  // A read across the end delivers what is there; at the end a read gives 0.
  ASSERT_EQ(plat::SeekArchiveFile(h, -10, plat::kSeekEnd), 9990);
  EXPECT_EQ(ReadFully(h, buf, 100), 10u);
  EXPECT_EQ(std::string(buf, 10), data.substr(9990));
  EXPECT_EQ(plat::ReadArchiveFile(h, buf, 1), 0u);
  // So does a read from past the end, where a seek may go.
  EXPECT_EQ(plat::SeekArchiveFile(h, 20000, plat::kSeekSet), 20000);
  EXPECT_EQ(plat::ReadArchiveFile(h, buf, 100), 0u);
  EXPECT_TRUE(plat::CloseArchiveFile(h));
}

TEST_F(PlatformTest, ArchiveFileSeeksBeyondFourGigabytes) {
  // Windows moves the file pointer in two 32-bit halves; positions past 4 GiB
  // and a low half of all ones (also the failure value) must come back whole.
  WriteFileBytes(Temp / "small.bin", "abc");
  plat::FileHandle h = plat::OpenForReading((Temp / "small.bin").c_str());
  ASSERT_NE(h, plat::kInvalidHandle);
  const int64_t far = (int64_t{5} << 30) + 7;
  EXPECT_EQ(plat::SeekArchiveFile(h, far, plat::kSeekSet), far);
  EXPECT_EQ(plat::SeekArchiveFile(h, 0, plat::kSeekCur), far);
  EXPECT_EQ(plat::SeekArchiveFile(h, -far + 1, plat::kSeekCur), 1);
  EXPECT_EQ(plat::SeekArchiveFile(h, 0xFFFFFFFFll, plat::kSeekSet), 0xFFFFFFFFll);
  EXPECT_EQ(plat::SeekArchiveFile(h, 1, plat::kSeekCur), 0x100000000ll);
  EXPECT_EQ(plat::SeekArchiveFile(h, -0x100000001ll, plat::kSeekCur), -1);
  EXPECT_EQ(plat::SeekArchiveFile(h, 0, plat::kSeekCur), 0x100000000ll);
  EXPECT_TRUE(plat::CloseArchiveFile(h));
}

TEST_F(PlatformTest, ArchiveFileStaysReadableByOthers) {
  WriteFileBytes(Temp / "shared.bin", "before");
  plat::FileHandle h = plat::OpenForReading((Temp / "shared.bin").c_str());
  ASSERT_NE(h, plat::kInvalidHandle);
  // Another reader and another writer may open the file meanwhile.
  EXPECT_EQ(ReadFileBytes(Temp / "shared.bin"), "before");
  {
    std::ofstream out(Temp / "shared.bin", std::ios::binary | std::ios::app);
    EXPECT_TRUE(out.good());
    out << "+after";
  }
  char buf[32];
  EXPECT_EQ(ReadFully(h, buf, sizeof buf), 12u);
  EXPECT_EQ(std::string(buf, 12), "before+after");
  EXPECT_TRUE(plat::CloseArchiveFile(h));
}

TEST_F(PlatformTest, ArchiveWriteTimeIsTheFilesLastWriteTime) {
  const uint64_t when = FileTimeOfUnix(1000000000, 1234500);  // 2001-09-09 01:46:40.12345 UTC
  plat::OutputFile* f = plat::CreateOutput((Temp / "stamped.gz").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat::WriteOutput(f, "x", 1), 1u);
  EXPECT_TRUE(plat::SetOutputTime(f, when));
  EXPECT_TRUE(plat::CloseOutput(f));
  EXPECT_EQ(WriteTimeOf(Temp / "stamped.gz"), when);
#ifndef _WIN32
  // Against the system's own view: st_mtim in seconds and nanoseconds.
  struct stat st;
  ASSERT_EQ(::stat((Temp / "stamped.gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123450000);
#endif
}

// ---- Output files -------------------------------------------------------

TEST_F(PlatformTest, OutputKeepsEveryByteInOrder) {
  // Pieces below, at and above the output buffer's size, so that bytes pass
  // through the buffer, fill it exactly, and go straight to the file.
  const std::string data = Pattern(600000, 7);
  const uint32_t pieces[] = {1, 2047, 65536, 3, 70000, 65533, 131072, 1, 0, 200000};
  plat::OutputFile* f = plat::CreateOutput((Temp / "out.bin").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(plat::IsCharacterDevice(f));
  size_t at = 0;
  for (uint32_t n : pieces) {
    ASSERT_LE(at + n, data.size());
    EXPECT_EQ(plat::WriteOutput(f, data.data() + at, n), n);
    at += n;
  }
  EXPECT_TRUE(plat::CloseOutput(f));
  EXPECT_EQ(ReadFileBytes(Temp / "out.bin"), data.substr(0, at));
}

TEST_F(PlatformTest, OutputTruncatesAnExistingFile) {
  WriteFileBytes(Temp / "old.txt", std::string(5000, 'o'));
  plat::OutputFile* f = plat::CreateOutput((Temp / "old.txt").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat::WriteOutput(f, "new", 3), 3u);
  EXPECT_TRUE(plat::CloseOutput(f));
  EXPECT_EQ(ReadFileBytes(Temp / "old.txt"), "new");

  // Nothing written at all: an empty file.
  f = plat::CreateOutput((Temp / "old.txt").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(plat::CloseOutput(f));
  EXPECT_EQ(ReadFileBytes(Temp / "old.txt"), "");
}

TEST_F(PlatformTest, OutputCannotBeCreatedWhereNoFileCanBe) {
  EXPECT_EQ(plat::CreateOutput((Temp / "no/such/dir/f.txt").c_str()), nullptr);
  ASSERT_TRUE(fs::create_directory(Temp / "taken"));
  EXPECT_EQ(plat::CreateOutput((Temp / "taken").c_str()), nullptr);
  EXPECT_TRUE(fs::is_directory(Temp / "taken"));
}

TEST_F(PlatformTest, NullDeviceIsACharacterDevice) {
#ifdef _WIN32
  const char* device = "NUL";
#else
  const char* device = "/dev/null";
#endif
  plat::OutputFile* f = plat::CreateOutput(device);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(plat::IsCharacterDevice(f));
  EXPECT_EQ(plat::WriteOutput(f, "gone", 4), 4u);
  EXPECT_TRUE(plat::CloseOutput(f));
}

#ifndef _WIN32
TEST_F(PlatformTest, FailedWritesMakeTheCloseFail) {
  // /dev/full refuses every write with ENOSPC, as a full disk does.  A small
  // write is only buffered and accepted; the loss shows at the close.
  plat::OutputFile* f = plat::CreateOutput("/dev/full");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat::WriteOutput(f, "data", 4), 4u);
  // The close says what kind of failure it was and leaves the system's
  // reason as the last error, for the host's report.
  plat::WriteFailure why = plat::WriteFailure::kNone;
  errno = 0;
  EXPECT_FALSE(plat::CloseOutput(f, &why));
  EXPECT_EQ(why, plat::WriteFailure::kNoSpace);
  EXPECT_EQ(errno, ENOSPC);

  // A write larger than the buffer goes to the file at once and comes back
  // short; the close still reports the failure.
  const std::string big = Pattern(200000);
  f = plat::CreateOutput("/dev/full");
  ASSERT_NE(f, nullptr);
  EXPECT_LT(plat::WriteOutput(f, big.data(), static_cast<uint32_t>(big.size())), big.size());
  EXPECT_FALSE(plat::CloseOutput(f));

  // A failure while the buffer spills, followed by writes that fit again in
  // the buffer: the earlier loss is not forgotten.
  f = plat::CreateOutput("/dev/full");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat::WriteOutput(f, big.data(), 40000), 40000u);
  EXPECT_LT(plat::WriteOutput(f, big.data(), 40000), 40000u);
  plat::WriteOutput(f, "x", 1);
  errno = 0;
  EXPECT_FALSE(plat::CloseOutput(f, &why));
  EXPECT_EQ(why, plat::WriteFailure::kNoSpace);
  EXPECT_EQ(errno, ENOSPC);  // the first loss's reason, kept through the close

  // A file that took every byte: no failure, whatever the last error was.
  f = plat::CreateOutput((Temp / "fine").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat::WriteOutput(f, "data", 4), 4u);
  why = plat::WriteFailure::kOther;
  EXPECT_TRUE(plat::CloseOutput(f, &why));
  EXPECT_EQ(why, plat::WriteFailure::kNone);
}

// A new name is made with one exclusive open.  Where something stands (the
// host has agreed to overwrite it), a file or a link is removed and the
// file made anew, so neither a symbolic link nor a hard link to a file
// elsewhere is ever written through.  A failed create leaves its reason.
TEST_F(PlatformTest, OutputIsNeverWrittenThroughALink) {
  ASSERT_TRUE(fs::create_directory((Temp / "outside")));
  WriteFileBytes((Temp / "outside/secret.txt"), "secret");
  fs::create_symlink((Temp / "outside/secret.txt"), (Temp / "to-file"));
  fs::create_symlink((Temp / "outside/missing.txt"), (Temp / "to-nothing"));
  fs::create_directory_symlink((Temp / "outside"), (Temp / "to-folder"));
  fs::create_hard_link((Temp / "outside/secret.txt"), (Temp / "hard"));
  for (const char* name : {"to-file", "to-nothing", "to-folder", "hard"}) {
    plat::OutputFile* f = plat::CreateOutput((Temp / name).c_str());
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(plat::WriteOutput(f, "new", 3), 3u);
    EXPECT_TRUE(plat::CloseOutput(f));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Temp / name))) << name;
    EXPECT_EQ(fs::hard_link_count(Temp / name), 1u) << name;
    EXPECT_EQ(ReadFileBytes(Temp / name), "new") << name;
  }
  errno = 0;
  EXPECT_EQ(plat::CreateOutput((Temp / "no-such-folder/f.txt").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(plat::CreateOutput((Temp / "outside").c_str()), nullptr);  // a folder stays
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(ReadFileBytes((Temp / "outside/secret.txt")), "secret");
  EXPECT_FALSE(fs::exists((Temp / "outside/missing.txt")));
  EXPECT_EQ(fs::directory_iterator((Temp / "outside"))->path().filename(), "secret.txt");

  // A new file is a plain file with the usual permission bits.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  plat::OutputFile* f = plat::CreateOutput((Temp / "new.txt").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(plat::IsCharacterDevice(f));
  EXPECT_TRUE(plat::CloseOutput(f));
  struct stat st;
  ASSERT_EQ(::lstat((Temp / "new.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

TEST_F(PlatformTest, OutputToAFifoWithoutReaderFailsInsteadOfWaiting) {
  ASSERT_EQ(::mkfifo((Temp / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(plat::CreateOutput((Temp / "pipe").c_str()), nullptr);
}

// A file is made with the bits it is given (less the umask), writable
// through its descriptor whatever they are; SetOutputMode with the same
// bits keeps them, with others sets those, also on a file that stood there
// before and was made anew.
TEST_F(PlatformTest, OutputIsMadeWithItsBitsAndSetOutputModeChangesOnlyOthers) {
  const mode_t oldMask = ::umask(027);
  struct Case {
    const char* Name;
    uint32_t Made;     // given to CreateOutput
    uint32_t Asked;    // given to SetOutputMode afterwards
    mode_t Expected;
  };
  const Case cases[] = {
      {"plain", 0644, 0644, 0640},  {"script", 0755, 0755, 0750}, {"read-only", 0444, 0444, 0440},
      {"narrowed", 0666, 0600, 0600}, {"widened", 0600, 0755, 0750}, {"special", 04755, 04755, 0750},
  };
  WriteFileBytes(Temp / "widened", "old");  // replaced: made anew with the bits given
  // The umask is read when a walk starts.
  ASSERT_TRUE(plat::StartFolderWalk(4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    plat::OutputFile* f = plat::CreateOutput((Temp / c.Name).c_str(), c.Made);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(plat::WriteOutput(f, "data", 4), 4u);
    EXPECT_TRUE(plat::SetOutputMode(f, c.Asked));
    EXPECT_TRUE(plat::CloseOutput(f));
    struct stat st;
    ASSERT_EQ(::lstat((Temp / c.Name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Expected);
    EXPECT_EQ(ReadFileBytes(Temp / c.Name), "data");
  }
  plat::EndFolderWalk();
  ::umask(oldMask);
  plat::StartFolderWalk(1);  // the process's own mask again for what follows
  plat::EndFolderWalk();
}
#endif

TEST_F(PlatformTest, OutputTimeStandsAfterTheClose) {
  const uint64_t when = FileTimeOfUnix(951827696);  // 2000-02-29 12:34:56 UTC
  const std::string data = Pattern(100000);

  // Data written before the time, some of it still in the buffer.
  plat::OutputFile* f = plat::CreateOutput((Temp / "before.bin").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat::WriteOutput(f, data.data(), 70000), 70000u);
  EXPECT_EQ(plat::WriteOutput(f, data.data() + 70000, 30000), 30000u);
  EXPECT_TRUE(plat::SetOutputTime(f, when));
  EXPECT_TRUE(plat::CloseOutput(f));
  EXPECT_EQ(ReadFileBytes(Temp / "before.bin"), data);
  EXPECT_EQ(WriteTimeOf(Temp / "before.bin"), when);

  // Data written after the time: the close must not leave the time moved.
  f = plat::CreateOutput((Temp / "after.bin").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat::WriteOutput(f, data.data(), 10), 10u);
  EXPECT_TRUE(plat::SetOutputTime(f, when));
  EXPECT_EQ(plat::WriteOutput(f, data.data() + 10, 99990), 99990u);
  EXPECT_TRUE(plat::CloseOutput(f));
  EXPECT_EQ(ReadFileBytes(Temp / "after.bin"), data);
  EXPECT_EQ(WriteTimeOf(Temp / "after.bin"), when);

#ifndef _WIN32
  // Only the last-write time is set: the access time is left alone.
  struct stat st;
  ASSERT_EQ(::stat((Temp / "after.bin").c_str(), &st), 0);
  EXPECT_NE(st.st_atim.tv_sec, 951827696);
#endif
}

TEST_F(PlatformTest, DeleteRemovesFilesOnly) {
  WriteFileBytes(Temp / "doomed.txt", "x");
  EXPECT_TRUE(plat::DeleteFileByName((Temp / "doomed.txt").c_str()));
  EXPECT_FALSE(fs::exists(Temp / "doomed.txt"));
  EXPECT_FALSE(plat::DeleteFileByName((Temp / "doomed.txt").c_str()));
  ASSERT_TRUE(fs::create_directory(Temp / "dir"));
  EXPECT_FALSE(plat::DeleteFileByName((Temp / "dir").c_str()));
  EXPECT_TRUE(fs::is_directory(Temp / "dir"));
}

// ---- Directories --------------------------------------------------------

TEST_F(PlatformTest, DirectoriesAndAttributes) {
  EXPECT_EQ(plat::GetAttributes((Temp / "d").c_str()), plat::kInvalidAttributes);
  EXPECT_TRUE(plat::MakeDirectory((Temp / "d").c_str()));
  const uint32_t dirAttr = plat::GetAttributes((Temp / "d").c_str());
  ASSERT_NE(dirAttr, plat::kInvalidAttributes);
  EXPECT_NE(dirAttr & plat::kAttributeDirectory, 0u);

  EXPECT_FALSE(plat::MakeDirectory((Temp / "d").c_str()));        // one that exists
  EXPECT_FALSE(plat::MakeDirectory((Temp / "x/y/z").c_str()));    // one level only
  EXPECT_FALSE(fs::exists(Temp / "x"));
  EXPECT_TRUE(plat::MakeDirectory((Temp / "d/e").c_str()));
  EXPECT_TRUE(fs::is_directory(Temp / "d/e"));

  WriteFileBytes(Temp / "d/file.txt", "x");
  const uint32_t fileAttr = plat::GetAttributes((Temp / "d/file.txt").c_str());
  ASSERT_NE(fileAttr, plat::kInvalidAttributes);
  EXPECT_EQ(fileAttr & plat::kAttributeDirectory, 0u);
  EXPECT_FALSE(plat::MakeDirectory((Temp / "d/file.txt").c_str()));
}

TEST_F(PlatformTest, BackslashSeparatesComponentsInEveryName) {
  // Windows takes "\" natively; the POSIX backend must write it as "/" for
  // every service that takes a name.
  ASSERT_TRUE(plat::MakeDirectory((Temp / "top").c_str()));
  EXPECT_TRUE(plat::MakeDirectory((Temp / "top\\sub").c_str()));
  EXPECT_TRUE(fs::is_directory(Temp / "top/sub"));
  EXPECT_NE(plat::GetAttributes((Temp / "top\\sub").c_str()) & plat::kAttributeDirectory, 0u);

  plat::OutputFile* f = plat::CreateOutput((Temp / "top\\sub\\f.txt").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(plat::WriteOutput(f, "hello", 5), 5u);
  EXPECT_TRUE(plat::CloseOutput(f));
  EXPECT_EQ(ReadFileBytes(Temp / "top/sub/f.txt"), "hello");

  plat::FileHandle h = plat::OpenForReading((Temp / "top\\sub\\f.txt").c_str());
  ASSERT_NE(h, plat::kInvalidHandle);
  EXPECT_TRUE(plat::CloseArchiveFile(h));

  EXPECT_TRUE(plat::MakeHardLink((Temp / "top\\hard.txt").c_str(), (Temp / "top\\sub\\f.txt").c_str()));
  EXPECT_EQ(ReadFileBytes(Temp / "top/hard.txt"), "hello");

  EXPECT_TRUE(plat::DeleteFileByName((Temp / "top\\sub\\f.txt").c_str()));
  EXPECT_FALSE(fs::exists(Temp / "top/sub/f.txt"));
#ifndef _WIN32
  // No file with a "\" in its name was made anywhere along the way.
  for (const auto& e : fs::recursive_directory_iterator(Temp.Path())) {
    EXPECT_EQ(e.path().filename().string().find('\\'), std::string::npos) << e.path();
  }
#endif
}

TEST_F(PlatformTest, CurrentDirectoryIsReported) {
  CurrentDirGuard guard;
  char saved[1024];
  const uint32_t savedLen = plat::GetCurrentDir(saved, sizeof saved);
  ASSERT_GT(savedLen, 0u);
  EXPECT_EQ(savedLen, std::strlen(saved));

  fs::current_path(Temp.Path());
  char here[1024];
  const uint32_t hereLen = plat::GetCurrentDir(here, sizeof here);
  ASSERT_GT(hereLen, 0u);
  // The reported directory is where relative names now land.
  WriteFileBytes("marker", "m");
  EXPECT_TRUE(fs::exists(Temp / "marker"));
  EXPECT_TRUE(fs::exists(std::string(here) + "/marker"));

  // It fits only with room for its zero.
  char tight[1024];
  EXPECT_EQ(plat::GetCurrentDir(tight, hereLen), 0u);
  EXPECT_EQ(plat::GetCurrentDir(tight, hereLen + 1), hereLen);
  EXPECT_STREQ(tight, here);

  fs::current_path(saved);
  EXPECT_EQ(plat::GetCurrentDir(tight, sizeof tight), savedLen);
  EXPECT_STREQ(tight, saved);
}

// The folder walk takes names apart the same way on every system: empty
// components and "." dropped, ".." and a name too long for the buffer left
// to the system, the last component apart from the folders.
TEST(FolderWalkNames, CleanComponents) {
  struct Case {
    const char* name;
    bool backslash;
    bool walked;
    const char* clean;
    size_t folders;  // where the folders end
  };
  const Case cases[] = {
      {"a/b/c.txt", false, true, "a/b/c.txt", 3},
      {"//a/./b//c/", false, true, "a/b/c", 3},
      {"a\\b", false, true, "a\\b", 0},  // one component where only "/" separates
      {"a\\.\\b\\c", true, true, "a\\b\\c", 3},
      {"only", true, true, "only", 0},
      {"./", true, true, "", 0},
      {"a/../b", false, false, "", 0},
      {"..\\b", true, false, "", 0},
      {"a/..b/c", false, true, "a/..b/c", 5},  // "..b" is a name
  };
  for (const Case& c : cases) {
    char out[64];
    size_t length = 99, leaf = 99;
    const bool walked = plat::CleanComponents(c.name, c.backslash, c.backslash ? '\\' : '/', out, sizeof out, &length, &leaf);
    ASSERT_EQ(walked, c.walked) << c.name;
    if (!walked) continue;
    EXPECT_STREQ(out, c.clean) << c.name;
    EXPECT_EQ(length, std::strlen(c.clean)) << c.name;
    EXPECT_EQ(plat::FoldersEnd(leaf), c.folders) << c.name;
  }
  // Exactly the room for the clean name and its zero, then one byte less.
  char out[8];
  size_t length = 0, leaf = 0;
  EXPECT_TRUE(plat::CleanComponents("ab/./cd/e", false, '/', out, 8, &length, &leaf));
  EXPECT_STREQ(out, "ab/cd/e");
  EXPECT_FALSE(plat::CleanComponents("ab/./cd/e", false, '/', out, 7, &length, &leaf));
}

// The held folders' names: a held folder is reused for a later name only
// while it is that name's folder at the same depth, whole components only.
TEST(FolderWalkNames, HeldNamesMatchWholeComponents) {
  char path[64];
  uint32_t ends[3];
  plat::HeldNames held{path, sizeof path, ends, 0, 3, '/'};
  plat::HoldName(held, "alpha", 5);
  plat::HoldName(held, "beta", 4);
  ASSERT_EQ(held.Depth, 2u);
  EXPECT_EQ(std::string(path, ends[1]), "alpha/beta");
  size_t next = 0;
  EXPECT_TRUE(plat::HeldMatches(held, 0, "alpha/beta/x", 0, 12, &next));
  EXPECT_EQ(next, 6u);
  EXPECT_TRUE(plat::HeldMatches(held, 1, "alpha/beta/x", 6, 12, &next));
  EXPECT_EQ(next, 11u);
  EXPECT_TRUE(plat::HeldMatches(held, 1, "alpha/beta", 6, 10, &next));
  EXPECT_EQ(next, 10u);
  EXPECT_FALSE(plat::HeldMatches(held, 0, "alphabet/x", 0, 10, &next));  // a longer name
  EXPECT_FALSE(plat::HeldMatches(held, 0, "alp", 0, 3, &next));          // a shorter one
  EXPECT_FALSE(plat::HeldMatches(held, 1, "alpha/gamma", 6, 11, &next));
}

// ---- Links --------------------------------------------------------------

TEST_F(PlatformTest, HardLinksShareTheFile) {
  WriteFileBytes(Temp / "target.txt", "shared");
  EXPECT_TRUE(plat::MakeHardLink((Temp / "link.txt").c_str(), (Temp / "target.txt").c_str()));
  EXPECT_EQ(ReadFileBytes(Temp / "link.txt"), "shared");
  // One file under two names: a change through one shows through the other.
  {
    std::ofstream out(Temp / "link.txt", std::ios::binary | std::ios::app);
    out << " and changed";
  }
  EXPECT_EQ(ReadFileBytes(Temp / "target.txt"), "shared and changed");

  EXPECT_FALSE(plat::MakeHardLink((Temp / "link.txt").c_str(), (Temp / "target.txt").c_str()));  // taken
  EXPECT_FALSE(plat::MakeHardLink((Temp / "ghost.txt").c_str(), (Temp / "missing.txt").c_str()));
  EXPECT_FALSE(fs::exists(Temp / "ghost.txt"));
  ASSERT_TRUE(fs::create_directory(Temp / "dir"));
  EXPECT_FALSE(plat::MakeHardLink((Temp / "dirlink").c_str(), (Temp / "dir").c_str()));
}

// Another program renames a folder on the way to either name of a hard link
// while the link is being made (after both names were checked, before the
// system makes it) and puts a link to a folder outside in its place, where
// the outside folder holds a file at the same path.  The link must join the
// two names that were checked, never the outside file, and no name may be
// made outside.  On Windows every folder of both ways is held, so the rename
// is refused; on POSIX the link is made in and from the folders opened
// before, wherever they now are.
struct FolderSwap {
  std::string Out, Outside;
  std::string Folder;  // below Out, with "/"
  bool Swapped = false;
};

void SwapFolderForLink(void* context) {
  FolderSwap& s = *static_cast<FolderSwap*>(context);
  std::error_code ec;
  fs::rename(s.Out + "/" + s.Folder, s.Out + "/" + s.Folder + ".old", ec);
  s.Swapped = !ec && MakeFolderLink(s.Outside + "/" + s.Folder, s.Out + "/" + s.Folder);
}

TEST_F(PlatformTest, HardLinkKeepsTheFoldersOfBothNamesUntilItIsMade) {
  struct Case {
    const char* Link;     // the new name, below the output folder
    const char* Swapped;  // the folder swapped for a link while it is made
    uint32_t Held;        // folders the walk keeps open between names
  };
  // The existing file is src/deep/f.txt.
  const Case cases[] = {
      {"dst\\sub\\h.txt", "src", 8},       // a folder on the way to the existing file
      {"dst\\sub\\h.txt", "src/deep", 8},  // the existing file's own folder
      {"dst\\sub\\h.txt", "dst", 8},       // a folder on the way to the link
      {"dst\\sub\\h.txt", "dst/sub", 8},   // the link's own folder
      {"src\\deep\\h.txt", "src", 8},      // both names in one folder
      {"dst\\sub\\h.txt", "src/deep", 1},  // folders past those the walk keeps between names
      {"dst\\sub\\h.txt", "dst/sub", 1},
  };
  CurrentDirGuard guard;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Link) + ", " + c.Swapped + " swapped, " + std::to_string(c.Held) + " held");
    FolderSwap swap;
    swap.Out = Temp / ("out" + std::to_string(n));
    swap.Outside = Temp / ("outside" + std::to_string(n++));
    swap.Folder = c.Swapped;
    for (const std::string& root : {swap.Out, swap.Outside}) {
      ASSERT_TRUE(fs::create_directories(root + "/src/deep"));
      ASSERT_TRUE(fs::create_directories(root + "/dst/sub"));
    }
    WriteFileBytes(swap.Out + "/src/deep/f.txt", "inside");
    WriteFileBytes(swap.Outside + "/src/deep/f.txt", "secret");
    // Where a name below the output folder is after the swap on POSIX,
    // which moves the folders it was made in.
    const auto moved = [&](std::string rel) {
      const std::string prefix = swap.Folder + "/";
      if (swap.Swapped && rel.compare(0, prefix.size(), prefix) == 0) rel = swap.Folder + ".old/" + rel.substr(prefix.size());
      return swap.Out + "/" + rel;
    };

    fs::current_path(swap.Out);
    ASSERT_TRUE(plat::StartFolderWalk(c.Held));
    plat::seams::SetBeforeHardLink(&SwapFolderForLink, &swap);
    const bool made = plat::MakeHardLink(c.Link, "src\\deep\\f.txt");
    plat::seams::SetBeforeHardLink(nullptr, nullptr);
    plat::EndFolderWalk();
    fs::current_path(Temp.Path());

    EXPECT_EQ(ReadFileBytes(swap.Outside + "/src/deep/f.txt"), "secret");
    EXPECT_TRUE(fs::is_empty(swap.Outside + "/dst/sub"));
    EXPECT_FALSE(fs::exists(swap.Outside + "/src/deep/h.txt"));
    std::string link(c.Link);
    for (char& ch : link) ch = ch == '\\' ? '/' : ch;
    EXPECT_TRUE(made);
    if (made) {
      // One file under the two names checked.
      std::error_code ec;
      EXPECT_TRUE(fs::equivalent(moved(link), moved("src/deep/f.txt"), ec)) << ec.message();
      EXPECT_FALSE(fs::equivalent(moved(link), swap.Outside + "/src/deep/f.txt", ec)) << ec.message();
      EXPECT_EQ(ReadFileBytes(moved(link)), "inside");
    }
#ifdef _WIN32
    EXPECT_FALSE(swap.Swapped) << "a held folder was renamed";
#else
    EXPECT_TRUE(swap.Swapped);
#endif
  }
}

// The same for the existing file itself: renamed while the link is made,
// with a link to a file outside put at its name (under Wine a Unix link,
// which Wine shows as a plain file and follows).  On Windows the file is
// held, so the rename is refused and the link joins the file checked; on
// POSIX the name is linked as it stands then, and a symbolic link is linked
// itself, so the outside file gains no name either way.
struct FileSwap {
  std::string File, Outside;
  bool Swapped = false;
};

void SwapFileForLink(void* context) {
  FileSwap& s = *static_cast<FileSwap*>(context);
  std::error_code ec;
  fs::rename(s.File, s.File + ".old", ec);
  if (ec) return;
#ifdef _WIN32
  s.Swapped = CreateSymbolicLinkA(s.File.c_str(), s.Outside.c_str(), 2) ||
              (testsupport::RunningUnderWine() &&
               testsupport::MakeUnixSymlink(testsupport::UnixPathOf(s.Outside), s.File));
#else
  fs::create_symlink(s.Outside, s.File, ec);
  s.Swapped = !ec;
#endif
}

TEST_F(PlatformTest, HardLinkKeepsTheExistingFileUntilItIsMade) {
  ASSERT_TRUE(fs::create_directories(Temp / "out/src"));
  ASSERT_TRUE(fs::create_directories(Temp / "outside"));
  WriteFileBytes(Temp / "out/src/f.txt", "inside");
  WriteFileBytes(Temp / "outside/f.txt", "secret");
  FileSwap swap{Temp / "out/src/f.txt", Temp / "outside/f.txt"};
  CurrentDirGuard guard;
  fs::current_path(Temp / "out");
  ASSERT_TRUE(plat::StartFolderWalk(8));
  plat::seams::SetBeforeHardLink(&SwapFileForLink, &swap);
  const bool made = plat::MakeHardLink("h.txt", "src\\f.txt");
  plat::seams::SetBeforeHardLink(nullptr, nullptr);
  plat::EndFolderWalk();

  EXPECT_EQ(ReadFileBytes(Temp / "outside/f.txt"), "secret");
  std::error_code ec;
#ifdef _WIN32
  EXPECT_FALSE(swap.Swapped) << "the held file was renamed";
  EXPECT_TRUE(made);
  EXPECT_TRUE(fs::equivalent(Temp / "out/h.txt", Temp / "out/src/f.txt", ec)) << ec.message();
#else
  ASSERT_TRUE(swap.Swapped);
  EXPECT_EQ(fs::hard_link_count(Temp / "outside/f.txt"), 1u);
  EXPECT_TRUE(made);
  EXPECT_TRUE(fs::is_symlink(Temp / "out/h.txt"));
#endif
}

TEST_F(PlatformTest, SymbolicLinkKeepsItsTargetAsGiven) {
  plat::SymlinkService makeSymlink = plat::LookupSymlinkService();
#ifndef _WIN32
  ASSERT_NE(makeSymlink, nullptr);  // always there on POSIX systems
#endif
  if (makeSymlink == nullptr) GTEST_SKIP() << "no symbolic link service on this system";
  ASSERT_TRUE(fs::create_directories(Temp / "a/sub"));
  WriteFileBytes(Temp / "a/sub/b.txt", "through the link");

  // A relative target is looked up from the link's own folder.
  const uint8_t made = makeSymlink((Temp / "a\\link").c_str(), "sub\\b.txt", 0);
#ifdef _WIN32
  if (made == 0) {
    // Windows refuses symbolic links without the privilege to make them, and
    // Wine makes none; a refusal must then leave nothing behind.
    EXPECT_EQ(plat::GetAttributes((Temp / "a\\link").c_str()), plat::kInvalidAttributes);
    GTEST_SKIP() << "this system makes no symbolic links";
  }
#endif
  ASSERT_NE(made, 0);
  EXPECT_EQ(ReadFileBytes(Temp / "a/link"), "through the link");
  EXPECT_EQ(makeSymlink((Temp / "a\\link").c_str(), "sub\\b.txt", 0), 0);  // the name is taken
#ifndef _WIN32
  char stored[256];
  const ssize_t n = ::readlink((Temp / "a/link").c_str(), stored, sizeof stored);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(stored, static_cast<size_t>(n)), "sub/b.txt");

  // A dangling link is made all the same; its target is not checked.
  EXPECT_EQ(makeSymlink((Temp / "a/dangling").c_str(), "nowhere\\x", 1), 1);
  EXPECT_TRUE(fs::is_symlink(Temp / "a/dangling"));
  EXPECT_EQ(plat::GetAttributes((Temp / "a/dangling").c_str()), plat::kInvalidAttributes);
#endif
}

TEST_F(PlatformTest, SymbolicLinkToAFolderWithTheUnprivilegedFlag) {
  // Flags 1 | 2: a link to a folder that a user without the privilege may
  // make in developer mode.  A system that does not know flag 2 is asked
  // again without it; one that makes no link leaves nothing behind.
  plat::SymlinkService makeSymlink = plat::LookupSymlinkService();
  if (makeSymlink == nullptr) GTEST_SKIP() << "no symbolic link service on this system";
  ASSERT_TRUE(fs::create_directories(Temp / "a/sub"));
  WriteFileBytes(Temp / "a/sub/f.txt", "inside");
  if (makeSymlink((Temp / "a\\dirlink").c_str(), "sub", 3) == 0) {
    EXPECT_EQ(plat::GetAttributes((Temp / "a\\dirlink").c_str()), plat::kInvalidAttributes);
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  EXPECT_TRUE(IsLink((Temp / "a\\dirlink").c_str()));
  EXPECT_NE(plat::GetAttributes((Temp / "a\\dirlink").c_str()) & plat::kAttributeDirectory, 0u);
  EXPECT_EQ(ReadFileBytes(Temp / "a/dirlink/f.txt"), "inside");
}

// Reads a whole file through the platform's own reader, which takes names of
// any length.
std::string ReadThroughPlatform(const std::string& name) {
  plat::FileHandle h = plat::OpenForReading(name.c_str());
  if (h == plat::kInvalidHandle) return "(cannot open)";
  std::string data;
  char buf[4096];
  for (uint32_t got; (got = plat::ReadArchiveFile(h, buf, sizeof buf)) > 0;) data.append(buf, got);
  plat::CloseArchiveFile(h);
  return data;
}

TEST_F(PlatformTest, NamesPastMaxPathReachEveryService) {
  // Windows' ANSI services stop at 260 characters (248 for a folder to be
  // created); deep trees pass that all the time.  Folders of 60 characters,
  // ten levels down, give full paths from about 100 to 700 characters, with
  // every service used at each depth.
  const std::string sep = "\\";
  std::string rel;
  for (int level = 0; level < 10; ++level) {
    rel += (level ? sep : "") + std::string(57, static_cast<char>('a' + level)) + std::to_string(100 + level);
    const std::string folder = Temp / rel;
    SCOPED_TRACE("full path of " + std::to_string(folder.size()) + " characters");
    ASSERT_TRUE(plat::MakeDirectory(folder.c_str()));
    EXPECT_FALSE(plat::MakeDirectory(folder.c_str()));
    EXPECT_NE(plat::GetAttributes(folder.c_str()) & plat::kAttributeDirectory, 0u);
    EXPECT_FALSE(IsLink(folder.c_str()));

    const std::string file = folder + sep + "file.txt";
    const uint64_t when = FileTimeOfUnix(1500000000 + level);
    plat::OutputFile* f = plat::CreateOutput(file.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(plat::IsCharacterDevice(f));
    EXPECT_EQ(plat::WriteOutput(f, "deep", 4), 4u);
    EXPECT_TRUE(plat::SetOutputTime(f, when));
    EXPECT_TRUE(plat::CloseOutput(f));
    EXPECT_EQ(ReadThroughPlatform(file), "deep");
    EXPECT_EQ(WriteTimeOf(file), when);
    EXPECT_EQ(plat::GetAttributes(file.c_str()) & plat::kAttributeDirectory, 0u);

    // Truncated when it is created again.
    f = plat::CreateOutput(file.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(plat::WriteOutput(f, "x", 1), 1u);
    EXPECT_TRUE(plat::CloseOutput(f));
    EXPECT_EQ(ReadThroughPlatform(file), "x");

    const std::string hard = folder + sep + "hard.txt";
    EXPECT_TRUE(plat::MakeHardLink(hard.c_str(), file.c_str()));
    EXPECT_EQ(ReadThroughPlatform(hard), "x");
    EXPECT_TRUE(plat::DeleteFileByName(hard.c_str()));
    EXPECT_EQ(plat::GetAttributes(hard.c_str()), plat::kInvalidAttributes);

    plat::SymlinkService makeSymlink = plat::LookupSymlinkService();
    const std::string soft = folder + sep + "soft.txt";
    if (makeSymlink && makeSymlink(soft.c_str(), "file.txt", 0)) {
      EXPECT_TRUE(IsLink(soft.c_str()));
      EXPECT_EQ(ReadThroughPlatform(soft), "x");
    } else {
      EXPECT_EQ(plat::GetAttributes(soft.c_str()), plat::kInvalidAttributes);
    }
  }

  // Relative names too: the full path is what passes the limit.
  CurrentDirGuard guard;
  fs::current_path(Temp.Path());
  const std::string relFile = rel + sep + "relative.txt";
  plat::OutputFile* f = plat::CreateOutput(relFile.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(plat::CloseOutput(f));
  EXPECT_NE(plat::GetAttributes(relFile.c_str()), plat::kInvalidAttributes);
  EXPECT_GT(fs::current_path().string().size() + 1 + relFile.size(), 600u);  // the full path's length
  EXPECT_TRUE(plat::MakeHardLink((rel + sep + "h2").c_str(), relFile.c_str()));
  EXPECT_TRUE(plat::DeleteFileByName(relFile.c_str()));
  EXPECT_EQ(plat::GetAttributes(relFile.c_str()), plat::kInvalidAttributes);
  EXPECT_NE(plat::GetAttributes((rel + sep + "h2").c_str()), plat::kInvalidAttributes);
}

TEST_F(PlatformTest, FolderJustPastTheCreateDirectoryLimit) {
  // CreateDirectoryA stops 12 characters short of the other services: a
  // folder whose full path has 248 to 259 characters.
  for (size_t length : {247u, 248u, 250u, 259u, 260u}) {
    const std::string base = Temp / "";
    if (base.size() + 1 >= length) continue;
    const std::string folder = base + std::string(length - base.size(), 'f');
    ASSERT_EQ(folder.size(), length);
    EXPECT_TRUE(plat::MakeDirectory(folder.c_str())) << length;
    EXPECT_NE(plat::GetAttributes(folder.c_str()) & plat::kAttributeDirectory, 0u) << length;
    const std::string file = folder + "\\f";
    plat::OutputFile* f = plat::CreateOutput(file.c_str());
    ASSERT_NE(f, nullptr) << length;
    EXPECT_TRUE(plat::CloseOutput(f));
  }
}

#ifdef _WIN32
// A Linux tool may leave a symbolic link in the folder a Windows program
// then extracts into.  Wine shows a Unix link to a file as a plain file and
// follows it in every call: truncating, deleting or hard-linking it by name
// would reach the file it points to, outside the folder.
TEST_F(PlatformTest, UnixLinksUnderWineAreNeverWrittenThrough) {
  if (!testsupport::RunningUnderWine()) GTEST_SKIP() << "only Wine shows Unix links";
  ASSERT_TRUE(fs::create_directories(Temp / "outside"));
  ASSERT_TRUE(fs::create_directories(Temp / "out"));
  WriteFileBytes(Temp / "outside/secret.txt", "secret");
  ASSERT_TRUE(testsupport::MakeUnixSymlink(testsupport::UnixPathOf(Temp / "outside\\secret.txt"), Temp / "out\\f"));
  ASSERT_TRUE(testsupport::MakeUnixSymlink(testsupport::UnixPathOf(Temp / "outside") + "/missing.txt", Temp / "out\\dangling"));
  ASSERT_EQ(ReadFileBytes(Temp / "out/f"), "secret");  // the link is there and is followed

  EXPECT_TRUE(IsLink((Temp / "out\\f").c_str()));
  EXPECT_EQ(plat::CreateOutput((Temp / "out\\f").c_str()), nullptr);
  // A link to nothing: refused, or (where Wine opens the link itself, which
  // it does on some runs) never written through: nothing appears where it
  // points.
  if (plat::OutputFile* d = plat::CreateOutput((Temp / "out\\dangling").c_str())) {
    plat::WriteOutput(d, "x", 1);
    plat::CloseOutput(d);
  }
  EXPECT_FALSE(plat::DeleteFileByName((Temp / "out\\f").c_str()));
  EXPECT_FALSE(plat::MakeHardLink((Temp / "out\\h").c_str(), (Temp / "out\\f").c_str()));
  EXPECT_EQ(plat::GetAttributes((Temp / "out\\h").c_str()), plat::kInvalidAttributes);

  EXPECT_EQ(ReadFileBytes(Temp / "outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(Temp / "outside/missing.txt"));
  // Plain files beside them are written, truncated and deleted as ever.
  WriteFileBytes(Temp / "out/plain.txt", "old contents");
  EXPECT_FALSE(IsLink((Temp / "out\\plain.txt").c_str()));
  plat::OutputFile* f = plat::CreateOutput((Temp / "out\\plain.txt").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(plat::CloseOutput(f));
  EXPECT_EQ(ReadFileBytes(Temp / "out/plain.txt"), "");
  EXPECT_TRUE(plat::MakeHardLink((Temp / "out\\h").c_str(), (Temp / "out\\plain.txt").c_str()));
  EXPECT_TRUE(plat::DeleteFileByName((Temp / "out\\plain.txt").c_str()));
}
#endif

#ifndef _WIN32
TEST_F(PlatformTest, LinksAreSeenThroughTheirTargets) {
  ASSERT_TRUE(fs::create_directory(Temp / "dir"));
  WriteFileBytes(Temp / "file.txt", "content");
  fs::create_directory_symlink("dir", Temp / "dirlink");
  fs::create_symlink("file.txt", Temp / "filelink");

  // Attributes follow a symbolic link to what it points at.
  EXPECT_NE(plat::GetAttributes((Temp / "dirlink").c_str()) & plat::kAttributeDirectory, 0u);
  EXPECT_EQ(plat::GetAttributes((Temp / "filelink").c_str()) & plat::kAttributeDirectory, 0u);

  // A hard link made to a symbolic link's name links the symbolic link
  // itself, never the file behind it.
  EXPECT_TRUE(plat::MakeHardLink((Temp / "hard.txt").c_str(), (Temp / "filelink").c_str()));
  EXPECT_TRUE(fs::is_symlink(Temp / "hard.txt"));
  EXPECT_EQ(fs::read_symlink(Temp / "hard.txt"), fs::path("file.txt"));
  EXPECT_EQ(fs::hard_link_count(Temp / "file.txt"), 1u);
  EXPECT_TRUE(IsLink((Temp / "filelink").c_str()));
  EXPECT_TRUE(IsLink((Temp / "dirlink").c_str()));
  EXPECT_FALSE(IsLink((Temp / "file.txt").c_str()));
  EXPECT_FALSE(IsLink((Temp / "missing").c_str()));
}
#endif

// ---- Times --------------------------------------------------------------

TEST(PlatformTimes, DosDateAndTimeRoundTrip) {
  struct Case {
    const char* what;
    uint64_t fileTime;
    uint16_t date;
    uint16_t time;
    uint64_t back;  // the file time the DOS fields stand for
  };
  const Case cases[] = {
      {"first DOS moment 1980-01-01 00:00:00", FileTimeOfUnix(315532800),
       DosDate(1980, 1, 1), DosTime(0, 0, 0), FileTimeOfUnix(315532800)},
      {"last DOS moment 2107-12-31 23:59:59.9999999 rounds down to :58",
       FileTimeOfUnix(4354819199, kTicksPerSecond - 1), DosDate(2107, 12, 31),
       DosTime(23, 59, 58), FileTimeOfUnix(4354819198)},
      {"leap day 2000-02-29 12:34:57 rounds down to :56", FileTimeOfUnix(951827697),
       DosDate(2000, 2, 29), DosTime(12, 34, 56), FileTimeOfUnix(951827696)},
      {"2100 is no leap year: 2100-02-28 23:00:01", FileTimeOfUnix(4107538801),
       DosDate(2100, 2, 28), DosTime(23, 0, 0), FileTimeOfUnix(4107538800)},
      {"past 32-bit Unix time 2038-01-19 03:14:08", FileTimeOfUnix(2147483648),
       DosDate(2038, 1, 19), DosTime(3, 14, 8), FileTimeOfUnix(2147483648)},
  };
  for (const Case& c : cases) {
    uint16_t date = 0;
    uint16_t time = 0;
    ASSERT_TRUE(plat::FileTimeToDos(c.fileTime, &date, &time)) << c.what;
    EXPECT_EQ(date, c.date) << c.what;
    EXPECT_EQ(time, c.time) << c.what;
    uint64_t back = 0;
    ASSERT_TRUE(plat::DosToFileTime(date, time, &back)) << c.what;
    EXPECT_EQ(back, c.back) << c.what;
  }
}

TEST(PlatformTimes, DosRangeAndInvalidFieldsFail) {
  uint16_t date = 0;
  uint16_t time = 0;
  // Just before 1980 and from 2108 on there is no DOS date.
  EXPECT_FALSE(plat::FileTimeToDos(FileTimeOfUnix(315532799, kTicksPerSecond - 1), &date, &time));
  EXPECT_FALSE(plat::FileTimeToDos(FileTimeOfUnix(4354819200), &date, &time));
  EXPECT_FALSE(plat::FileTimeToDos(0, &date, &time));
  EXPECT_FALSE(plat::FileTimeToDos(UINT64_MAX, &date, &time));

  struct Case {
    const char* what;
    uint16_t date;
    uint16_t time;
  };
  const Case invalid[] = {
      {"month 0", DosDate(2000, 0, 1), DosTime(12, 0, 0)},
      {"month 13", DosDate(2000, 13, 1), DosTime(12, 0, 0)},
      {"day 0", DosDate(2000, 1, 0), DosTime(12, 0, 0)},
      {"hour 24", DosDate(2000, 1, 1), DosTime(24, 0, 0)},
      {"minute 60", DosDate(2000, 1, 1), DosTime(12, 60, 0)},
      {"seconds field 30", DosDate(2000, 1, 1), static_cast<uint16_t>(DosTime(12, 0, 0) | 30)},
      {"seconds field 31", DosDate(2000, 1, 1), static_cast<uint16_t>(DosTime(12, 0, 0) | 31)},
      {"February 30", DosDate(2000, 2, 30), DosTime(12, 0, 0)},
      {"April 31", DosDate(2000, 4, 31), DosTime(12, 0, 0)},
      {"February 29 of 2001", DosDate(2001, 2, 29), DosTime(12, 0, 0)},
  };
  for (const Case& c : invalid) {
    uint64_t ft = 0;
    EXPECT_FALSE(plat::DosToFileTime(c.date, c.time, &ft)) << c.what;
  }
  uint64_t ft = 0;
  EXPECT_TRUE(plat::DosToFileTime(DosDate(2000, 1, 1), DosTime(23, 59, 58), &ft));
  EXPECT_EQ(ft, FileTimeOfUnix(946771198));  // 2000-01-01 23:59:58 UTC
}

TEST(PlatformTimes, LocalTimeIsTheInverseOfUtc) {
  // Whatever the process's zone: back and forth is the identity, sub-second
  // ticks survive, and the offset is whole minutes within a day.
  const uint64_t utc = FileTimeOfUnix(1626350400, 4321);  // 2021-07-15 12:00 UTC
  uint64_t local = 0;
  ASSERT_TRUE(plat::FileTimeToLocal(utc, &local));
  const int64_t offset = static_cast<int64_t>(local) - static_cast<int64_t>(utc);
  EXPECT_EQ(offset % (60 * static_cast<int64_t>(kTicksPerSecond)), 0);
  EXPECT_LT(offset < 0 ? -offset : offset, 24 * 3600 * static_cast<int64_t>(kTicksPerSecond));
  uint64_t back = 0;
  ASSERT_TRUE(plat::LocalToFileTime(local, &back));
  EXPECT_EQ(back, utc);
}

#ifndef _WIN32
// Sets TZ for one test and puts the earlier value back.  After setting it,
// it asks the platform to read the zone, as Open and Extract do: the
// conversions keep the zone they were given until then.  (Under Wine the
// Windows time conversions follow the Linux host's zone, not the TZ of the
// Windows process, so this runs on POSIX systems only.)
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    ::setenv("TZ", zone, 1);
    plat::LoadTimeZone();
  }
  ~TimeZoneGuard() {
    if (hadOld_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST(PlatformTimes, LocalTimeFollowsTheProcessTimeZone) {
  struct Case {
    const char* zone;
    int64_t utcSeconds;
    int offsetHours;  // of local time against UTC at that moment
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1610712000, 1},  // 2021-01-15 12:00 UTC, winter
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1626350400, 2},  // 2021-07-15 12:00 UTC, summer
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1616893199, 1},  // 2021-03-28 00:59:59 UTC, last winter second
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1616893200, 2},  // 2021-03-28 01:00:00 UTC, first summer second
      {"EST5EDT", 1610712000, -5},
      {"EST5EDT", 1626350400, -4},
      {"UTC0", 1626350400, 0},
  };
  for (const Case& c : cases) {
    TimeZoneGuard zone(c.zone);
    const uint64_t utc = FileTimeOfUnix(c.utcSeconds, 77);
    const uint64_t expected = FileTimeOfUnix(c.utcSeconds + c.offsetHours * 3600, 77);
    uint64_t local = 0;
    ASSERT_TRUE(plat::FileTimeToLocal(utc, &local)) << c.zone << " " << c.utcSeconds;
    EXPECT_EQ(local, expected) << c.zone << " " << c.utcSeconds;
    uint64_t back = 0;
    ASSERT_TRUE(plat::LocalToFileTime(expected, &back)) << c.zone << " " << c.utcSeconds;
    EXPECT_EQ(back, utc) << c.zone << " " << c.utcSeconds;
  }
}

// Local times at a change of the clock: one skipped when summer time begins
// is read with the offset from before the change (it lands after it), one
// that comes twice when summer time ends gives the later UTC time.  Zones
// east and west of Greenwich, because the search for the offset starts from
// the local time read as UTC.
TEST(PlatformTimes, LocalTimesAtAChangeOfTheClock) {
  struct Case {
    const char* zone;
    int64_t localSeconds;  // the local calendar time, written as if it were UTC
    int64_t utcSeconds;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1616898600, 1616895000},  // 2021-03-28 02:30 skipped -> 01:30 UTC (03:30 CEST)
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1635647400, 1635643800},  // 2021-10-31 02:30 twice -> 01:30 UTC (CET)
      {"EST5EDT", 1615689000, 1615707000},                     // 2021-03-14 02:30 skipped -> 07:30 UTC (03:30 EDT)
      {"EST5EDT", 1636248600, 1636266600},                     // 2021-11-07 01:30 twice -> 06:30 UTC (EST)
      {"EST5EDT", 1636243200, 1636257600},                     // 2021-11-07 00:00, just before -> 04:00 UTC (EDT)
  };
  for (const Case& c : cases) {
    TimeZoneGuard zone(c.zone);
    uint64_t utc = 0;
    ASSERT_TRUE(plat::LocalToFileTime(FileTimeOfUnix(c.localSeconds, 5), &utc)) << c.zone << " " << c.localSeconds;
    EXPECT_EQ(utc, FileTimeOfUnix(c.utcSeconds, 5)) << c.zone << " " << c.localSeconds;
  }
}

TEST(PlatformTimes, DosConversionIgnoresTheTimeZone) {
  TimeZoneGuard zone("EST5EDT");
  uint16_t date = 0;
  uint16_t time = 0;
  ASSERT_TRUE(plat::FileTimeToDos(FileTimeOfUnix(1626350400), &date, &time));
  EXPECT_EQ(date, DosDate(2021, 7, 15));
  EXPECT_EQ(time, DosTime(12, 0, 0));
  uint64_t ft = 0;
  ASSERT_TRUE(plat::DosToFileTime(date, time, &ft));
  EXPECT_EQ(ft, FileTimeOfUnix(1626350400));
}
#endif

}  // namespace

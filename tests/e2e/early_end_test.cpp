// Archives that end early and disks that fill up: what fmthost leaves on
// disk and what it says.  A file cut short holds exactly the bytes the
// archive determines (zlib's output for the same cut bytes is the measure)
// and not its stored time; the item is named once, with how much of it came;
// the exit code is 2.  A full disk stops the extraction at its first failed
// write with the system's reason, and leaves no partial or empty file.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

#ifndef _WIN32
#include <sys/mount.h>
#endif

using namespace e2e;

namespace {

namespace fs = std::filesystem;

// What zlib gives out for a gzip file cut anywhere: every byte that the
// bytes present determine.
std::string ZlibGunzipPrefix(const std::string& gz) {
  std::string out;
  (void)ZlibGunzip(gz, &out);
  return out;
}

std::string Extracted(const std::string& path) { return FileExists(path) ? ReadFileBytes(path) : std::string("(missing)"); }

}  // namespace

TEST(EarlyEnd, CutTarGzKeepsWhatTheArchiveHoldsAndNamesTheFile) {
  TempFolder dir;
  const std::string whole = PseudoText(3000), cut = PseudoText(100000, 2);
  TarBuilder tar;
  tar.File("whole.txt", whole);
  tar.File("cut.txt", cut);
  tar.File("after.txt", "never reached");
  const std::string gz = Gzip(tar.Bytes());
  const std::string archive = dir.Write("cut.tgz", gz.substr(0, gz.size() / 2));
  const std::string determined = ZlibGunzipPrefix(gz.substr(0, gz.size() / 2));
  const size_t dataAt = 512 + 3072 + 512;  // whole.txt's header and padded data, cut.txt's header
  ASSERT_GT(determined.size(), dataAt);
  ASSERT_LT(determined.size(), dataAt + cut.size());
  const std::string have = determined.substr(dataAt);
  const std::string message = ShownName("cut.txt") + ": unexpected end of archive, " + std::to_string(have.size()) +
                              " of 100000 bytes";

  RunResult x = RunHost({"x", archive, "-o", dir / "out"});
  EXPECT_EQ(x.ExitCode, 2) << x.Err;
  EXPECT_EQ(CountOf(x.Err, message), 1u) << x.Err;
  EXPECT_EQ(CountOf(x.Err, "CRC failed"), 0u) << x.Err;
  EXPECT_EQ(CountOf(x.Err, "Damaged"), 0u) << x.Err;
  EXPECT_EQ(Extracted(dir / "out/whole.txt"), whole);
  EXPECT_EQ(FileWriteTime(dir / "out/whole.txt"), FileTimeFromUnix(kFixtureTime));
  EXPECT_TRUE(Extracted(dir / "out/cut.txt") == have);  // not one byte that is not the archive's
  EXPECT_NE(FileWriteTime(dir / "out/cut.txt"), FileTimeFromUnix(kFixtureTime));
  EXPECT_FALSE(FileExists(dir / "out/after.txt"));

  RunResult t = RunHost({"t", archive});
  EXPECT_EQ(t.ExitCode, 2) << t.Err;
  EXPECT_EQ(CountOf(t.Err, message), 1u) << t.Err;
  EXPECT_EQ(CountOf(t.Err, "CRC failed"), 0u) << t.Err;

  RunResult l = RunHost({"l", archive});
  EXPECT_EQ(l.ExitCode, 2) << l.Err;
  EXPECT_EQ(CountOf(l.Err, ShownName("cut.txt") + ": unexpected end of archive"), 1u) << l.Err;
}

TEST(EarlyEnd, CutGzipKeepsTheDeterminedBytesWithoutItsTime) {
  TempFolder dir;
  const std::string data = PseudoText(200000, 3);
  const std::string gz = GzipMember(data, {.MTime = kFixtureTime, .Name = "data.txt"});
  for (size_t cut : {gz.size() / 2, gz.size() - 5}) {  // inside the deflate data; inside the trailer
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string archive = dir.Write("data.gz", gz.substr(0, cut));
    const std::string determined = ZlibGunzipPrefix(gz.substr(0, cut));
    const std::string message = "data.txt: unexpected end of archive, " + std::to_string(determined.size()) + " bytes";
    const std::string out = dir / ("out" + std::to_string(cut));
    RunResult x = RunHost({"x", archive, "-o", out});
    EXPECT_EQ(x.ExitCode, 2) << x.Err;
    EXPECT_EQ(CountOf(x.Err, message), 1u) << x.Err;
    EXPECT_EQ(CountOf(x.Err, "CRC failed"), 0u) << x.Err;
    EXPECT_TRUE(Extracted(out + "/data.txt") == determined);
    EXPECT_NE(FileWriteTime(out + "/data.txt"), FileTimeFromUnix(kFixtureTime));

    RunResult t = RunHost({"t", archive});
    EXPECT_EQ(t.ExitCode, 2) << t.Err;
    EXPECT_EQ(CountOf(t.Err, message), 1u) << t.Err;
  }
}

// The gzip layer is sound, the tar inside it promises more than follows.
TEST(EarlyEnd, TarStreamEndingInsideAnEntryIsAnEarlyEnd) {
  const std::string data = PseudoText(100000, 4);
  const std::string header = TarHeader({.Name = "big", .Size = 100000, .MTime = kFixtureTime});
  // A sparse file of real size 100000 whose map stores 70000 bytes, in a
  // pax 0.1 header, with 3000 of them present.
  const std::string sparseRecords = PaxRecord("GNU.sparse.size", "100000") + PaxRecord("GNU.sparse.name", "big") +
                                    PaxRecord("GNU.sparse.map", "0,50000,80000,20000");
  const std::string sparse = PaxHeader(sparseRecords) +
                             TarHeader({.Name = "GNUSparseFile.1/big", .Size = 70000, .MTime = kFixtureTime}) +
                             data.substr(0, 3000);
  struct Case {
    const char* What;
    std::string Tar;
    std::string Have;  // what big holds after the extraction
  };
  const Case cases[] = {
      {"gzip member closed inside the data", header + data.substr(0, 3000), data.substr(0, 3000)},
      {"pax size larger than the data", PaxHeader(PaxRecord("size", "100000")) +
                                            TarEntry(TarHeader({.Name = "big", .Size = 3000, .MTime = kFixtureTime}),
                                                     data.substr(0, 3000)) + TarEnd(),
       data.substr(0, 3000) + std::string(72 + 1024, '\0')},
      {"sparse map promising more than follows", sparse, data.substr(0, 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempFolder dir;
    const std::string archive = dir.Write("short.tgz", Gzip(c.Tar));
    RunResult x = RunHost({"x", archive, "-o", dir / "out"});
    EXPECT_EQ(x.ExitCode, 2) << x.Err;
    EXPECT_EQ(CountOf(x.Err, "big: unexpected end of archive, " + std::to_string(c.Have.size()) + " of 100000 bytes"), 1u)
        << x.Err;
    EXPECT_EQ(CountOf(x.Err, "Extracted"), 0u);
    EXPECT_TRUE(Extracted(dir / "out/big") == c.Have);
    EXPECT_NE(FileWriteTime(dir / "out/big"), FileTimeFromUnix(kFixtureTime));

    RunResult t = RunHost({"t", archive});
    EXPECT_EQ(t.ExitCode, 2) << t.Err;
    EXPECT_EQ(CountOf(t.Out + t.Err, "No errors found"), 0u);
    EXPECT_EQ(CountOf(t.Err, "big: unexpected end of archive"), 1u) << t.Err;

    RunResult l = RunHost({"l", archive});
    EXPECT_EQ(l.ExitCode, 2) << l.Err;
    EXPECT_EQ(CountOf(l.Err, "big: unexpected end of archive"), 1u) << l.Err;
  }
}

#ifndef _WIN32
namespace {

// A tmpfs of a few hundred KiB mounted for one test; Mounted() is false
// where this process may not mount (not root, a container without the
// capability), and the test is then skipped.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path) : path_(path) {
    fs::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=512k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Every regular file under root, with its size.
std::vector<std::pair<std::string, uintmax_t>> FilesUnder(const std::string& root) {
  std::vector<std::pair<std::string, uintmax_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.emplace_back(e.path().filename().string(), e.file_size());
  return out;
}

}  // namespace

TEST(FullDisk, ExtractionStopsAtTheFirstFailedWriteWithTheReason) {
  TempFolder dir;
  SmallDisk disk(dir / "disk");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";

  TarBuilder tar;
  for (int i = 0; i < 40; ++i) tar.File("f" + std::to_string(100 + i), PseudoText(60000, 10 + i));
  const std::string tgz = WriteTarGz(dir, tar, "many.tgz");
  RunResult x = RunHost({"x", "-y", tgz, "-o", dir / "disk/out"});
  EXPECT_EQ(x.ExitCode, 2) << x.Err;
  EXPECT_EQ(CountOf(x.Err, "Write error: "), 1u) << x.Err;
  EXPECT_EQ(CountOf(x.Err, ": No space left on device"), 1u) << x.Err;
  EXPECT_EQ(CountOf(x.Err, "CRC failed"), 0u) << x.Err;
  EXPECT_EQ(CountOf(x.Err, "Cannot create"), 0u) << x.Err;
  // What is there is whole; the file being written is gone, and nothing
  // after it was made.
  const auto files = FilesUnder(dir / "disk/out");
  EXPECT_GT(files.size(), 0u);
  EXPECT_LT(files.size(), 40u);
  for (const auto& [name, size] : files) {
    EXPECT_EQ(size, 60000u) << name;
    EXPECT_EQ(ReadFileBytes(dir / ("disk/out/" + name)), PseudoText(60000, 10 + std::stoi(name.substr(1)) - 100)) << name;
  }

  // A plain gzip larger than the disk: one message, no file left.
  const std::string gz = dir.Write("big.gz", GzipMember(PseudoText(2000000, 5), {.Name = "big.txt"}));
  RunResult single = RunHost({"x", "-y", gz, "-o", dir / "disk/single"});
  EXPECT_EQ(single.ExitCode, 2) << single.Err;
  EXPECT_EQ(CountOf(single.Err, "Write error: "), 1u) << single.Err;
  EXPECT_EQ(CountOf(single.Err, "big.txt: No space left on device"), 1u) << single.Err;
  EXPECT_EQ(CountOf(single.Err, "CRC failed"), 0u) << single.Err;
  EXPECT_FALSE(FileExists(dir / "disk/single/big.txt"));
}
#endif

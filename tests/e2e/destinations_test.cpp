// fmthost x: where items go and what is said when one cannot be made.
// Destinations are names relative to the output folder, so the folder's own
// path length does not count; a plain gzip file lands under the last
// component of its stored name; every "Cannot create" names the reason.
#include <gtest/gtest.h>

#include "e2e_support.h"

using namespace e2e;

#ifndef _WIN32
// Names near the file system's limits (Linux: 255 bytes a component, 4096 a
// path), under an output folder whose own path is long.  Before, the output
// folder's path and the name had to fit in 1024 bytes together.
TEST(Destinations, LongNamesAndALongOutputFolder) {
  TempFolder dir;
  const std::string out = dir.Path() + "/" + std::string(230 - dir.Path().size() - 1, 'o');
  ASSERT_EQ(out.size(), 230u);
  std::string folders;
  for (int i = 0; i < 4; ++i) folders += std::string(200, static_cast<char>('a' + i)) + "/";
  struct Case {
    const char* what;
    std::string name;
    int exitCode;
    const char* message;  // in stderr, after "Cannot create NAME: "; null: none
  } cases[] = {
      {"839 bytes in five components", folders + std::string(35, 'f'), 0, nullptr},
      {"a file name of 304 bytes", std::string(304, 'n'), 2, "File name too long"},
      {"a folder name of 300 bytes", std::string(300, 'd') + "/x.txt", 2, "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TarBuilder tar;
    tar.LongName('L', c.name);
    tar.File(c.name, "long\n");
    tar.File("short.txt", "short\n");
    const std::string archive = WriteTarGz(dir, tar, "long.tgz");
    RunResult r = RunHost({"x", "-y", archive, "-o", out});
    EXPECT_EQ(r.ExitCode, c.exitCode) << r.Err;
    EXPECT_EQ(ReadFileBytes(out + "/short.txt"), "short\n");
    if (c.message) {
      EXPECT_NE(r.Err.find("Cannot create " + c.name + ": "), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
    } else {
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(ReadFileBytes(out + "/" + c.name), "long\n");
    }
  }
}

// A file in the way of a folder: the folder that could not be made is named,
// with the system's reason.
TEST(Destinations, AFolderThatCannotBeMadeIsNamedWithTheReason) {
  TempFolder dir;
  const std::string out = dir / "out";
  WriteFileBytes(out + "/top", "a file, not a folder");
  TarBuilder tar;
  tar.File("top/a.txt", "a");
  tar.File("b.txt", "b");
  RunResult r = RunHost({"x", WriteTarGz(dir, tar, "t.tgz"), "-o", out});
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find("Cannot create top/a.txt: cannot make the folder top: File exists"), std::string::npos)
      << r.Err;
  EXPECT_EQ(ReadFileBytes(out + "/top"), "a file, not a folder");
  EXPECT_EQ(ReadFileBytes(out + "/b.txt"), "b");
}
#endif

// gzip -N writes a stored "sub/dir/c.txt" as c.txt: the name's folders are
// not made, neither when the file is written nor when it fails its CRC and
// is removed.  The listing still shows the stored name.
TEST(Destinations, PlainGzipLandsUnderTheLastComponentOfItsStoredName) {
  TempFolder dir;
  const std::string member = GzipMember("see\n", {.MTime = kFixtureTime, .Name = "sub/dir/c.txt"});
  std::string broken = member;
  broken[broken.size() - 8] ^= 0x01;  // the stored CRC-32
  struct Case {
    const char* what;
    std::string bytes;
    int exitCode;
    bool written;
  } cases[] = {
      {"sound", member, 0, true},
      {"fails its CRC", broken, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = dir / "c.gz";
    WriteFileBytes(archive, c.bytes);
    const std::string out = dir / (std::string("out-") + (c.written ? "sound" : "broken"));
    RunResult r = RunHost({"x", archive, "-o", out});
    EXPECT_EQ(r.ExitCode, c.exitCode) << r.Err;
    if (c.written) {
      EXPECT_EQ(ReadFileBytes(out + "/c.txt"), "see\n");
      EXPECT_FALSE(FileExists(out + "/sub"));
    } else {
      EXPECT_TRUE(IsEmptyDirectory(out)) << "the failed output and no folders are left";
    }
  }
  RunResult l = RunHost({"l", "--json", dir / "c.gz"});
  EXPECT_EQ(ListedNames(l.Out), std::vector<std::string>{"sub/dir/c.txt"}) << l.Out;
}

// A file entry whose name ends in a separator is not made as a regular file
// under the name without it.
TEST(Destinations, AFileNameEndingInASeparatorIsNotMadeAsAFile) {
  TempFolder dir;
  TarBuilder tar;
  tar.File("f.txt\\", "f");
  tar.File("g.txt", "g");
  struct Case {
    const char* what;
    std::string archive;
    const char* name;  // as fmthost shows it
  } cases[] = {
      {"plain gzip", "", "c.txt"},
      {"tar entry", WriteTarGz(dir, tar, "sep.tgz"), "f.txt"},
  };
  cases[0].archive = dir / "sep.gz";
  WriteFileBytes(cases[0].archive, GzipMember("c", {.MTime = kFixtureTime, .Name = "c.txt\\"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir / (std::string("out-") + c.name);
    RunResult r = RunHost({"x", c.archive, "-o", out});
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
    EXPECT_NE(r.Err.find(std::string("Cannot create ") + c.name), std::string::npos) << r.Err;
    EXPECT_FALSE(FileExists(out + "/" + c.name));
  }
  EXPECT_EQ(ReadFileBytes(dir / "out-f.txt/g.txt"), "g");
}

// A stored gzip name longer than the 1023 bytes a name can hold: not written
// under the cut name.
TEST(Destinations, AGzipNameLongerThanANameHoldsIsRefused) {
  TempFolder dir;
  const std::string name = std::string(1100, 'z');
  const std::string archive = dir / "long.gz";
  WriteFileBytes(archive, GzipMember("data", {.MTime = kFixtureTime, .Name = name}));
  const std::string out = dir / "out";
  RunResult r = RunHost({"x", archive, "-o", out});
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find("Cannot create " + name.substr(0, 1023) + ": "), std::string::npos) << r.Err;
#ifndef _WIN32
  EXPECT_NE(r.Err.find("File name too long"), std::string::npos) << r.Err;
#endif
  EXPECT_TRUE(!FileExists(out) || IsEmptyDirectory(out));
  // Testing writes nothing and checks the data all the same.
  RunResult t = RunHost({"t", archive});
  EXPECT_EQ(t.ExitCode, 0) << t.Err;
}

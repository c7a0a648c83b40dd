// Destinations stay inside the output folder: names that climb out of it,
// absolute names, and names that pass through a symbolic link already there.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

using namespace e2e;

TEST(Safety, NamesThatClimbOutOfTheOutputFolderAreRefused) {
  TempFolder dir;
  TarBuilder tar;
  tar.File("../escaped-1.txt", "no");
  tar.File("sub/../../escaped-2.txt", "no");
  tar.File("..\\escaped-3.txt", "no");
  tar.File("fine.txt", "yes");
  const std::string archive = WriteTarGz(dir, tar, "evil.tgz");
  const std::string out = dir / "out";
  RunResult r = RunHost({"x", archive, "-o", out});
  // Refused by the module (an error) or by fmthost (a warning): never written.
  EXPECT_TRUE(r.ExitCode == 1 || r.ExitCode == 2) << r.ExitCode;
  for (const char* name : {"escaped-1.txt", "escaped-2.txt", "escaped-3.txt"}) {
    EXPECT_FALSE(FileExists(dir / name)) << name;
    EXPECT_NE(r.Err.find(name), std::string::npos) << name << " is not named in\n" << r.Err;
  }
  EXPECT_EQ(ReadFileBytes(out + "/fine.txt"), "yes");
}

TEST(Safety, AbsoluteNamesLandInsideTheOutputFolder) {
  TempFolder dir;
  TempFolder elsewhere;
  // A name that points at a real folder outside, written as an absolute path
  // with "/" separators.
  std::string absolute = elsewhere / "planted.txt";
  for (char& c : absolute)
    if (c == '\\') c = '/';
  TarBuilder tar;
  tar.File(absolute, "planted");
  const std::string archive = WriteTarGz(dir, tar, "evil.tgz");
  const std::string out = dir / "out";
  RunResult r = RunHost({"x", archive, "-o", out});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_FALSE(FileExists(elsewhere / "planted.txt"));
  // The name loses its root ("/", or a drive such as "C:/") and stays below the output folder.
  size_t cut = 0;
  for (;;) {
    if (cut < absolute.size() && absolute[cut] == '/') cut += 1;
    else if (cut + 1 < absolute.size() && absolute[cut + 1] == ':') cut += 2;
    else break;
  }
  EXPECT_EQ(ReadFileBytes(out + "/" + absolute.substr(cut)), "planted") << absolute.substr(cut);
}

#ifndef _WIN32
TEST(Safety, AnExistingSymbolicLinkInsideTheOutputFolderIsNotWrittenThrough) {
  TempFolder dir;
  TempFolder outside;
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  std::filesystem::create_directory_symlink(outside.Path(), out + "/door");
  TarBuilder tar;
  tar.File("door/pwned.txt", "gotcha");
  tar.File("door/deeper/pwned.txt", "gotcha");
  tar.File("ok.txt", "ok");
  const std::string archive = WriteTarGz(dir, tar, "evil.tgz");
  RunResult r = RunHost({"x", "-y", archive, "-o", out});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find("symbolic link door"), std::string::npos) << r.Err;
  EXPECT_FALSE(FileExists(outside / "pwned.txt"));
  EXPECT_FALSE(FileExists(outside / "deeper"));
  EXPECT_EQ(ReadFileBytes(out + "/ok.txt"), "ok");
}

// The classic two-step attack: one archive plants a link to a folder outside,
// a later one writes through it.
TEST(Safety, ALinkPlantedByOneArchiveCannotBeUsedByTheNext) {
  TempFolder dir;
  TempFolder outside;
  const std::string out = dir / "out";
  TarBuilder first;
  first.Symlink("escape", outside.Path());
  RunResult r1 = RunHost({"x", WriteTarGz(dir, first, "first.tgz"), "-o", out});
  ASSERT_EQ(r1.ExitCode, 0) << r1.Err;
  ASSERT_TRUE(std::filesystem::is_symlink(out + "/escape"));

  TarBuilder second;
  second.File("escape/pwned.txt", "gotcha");
  RunResult r2 = RunHost({"x", "-y", WriteTarGz(dir, second, "second.tgz"), "-o", out});
  EXPECT_EQ(r2.ExitCode, 1) << r2.Err;
  EXPECT_NE(r2.Err.find("refused"), std::string::npos) << r2.Err;
  EXPECT_FALSE(FileExists(outside / "pwned.txt"));
}

// Within one archive, links are made after every file, so a file listed
// after a link of the same name goes into a real folder.
TEST(Safety, ALinkAndAFileThroughItInOneArchive) {
  TempFolder dir;
  TempFolder outside;
  const std::string out = dir / "out";
  TarBuilder tar;
  tar.Symlink("door", outside.Path());
  tar.File("door/pwned.txt", "gotcha");
  RunResult r = RunHost({"x", WriteTarGz(dir, tar, "evil.tgz"), "-o", out});
  EXPECT_EQ(r.ExitCode, 2) << r.Err;  // the link that cannot be made is reported
  EXPECT_NE(r.Err.find("door"), std::string::npos) << r.Err;
  EXPECT_FALSE(FileExists(outside / "pwned.txt"));
  EXPECT_EQ(ReadFileBytes(out + "/door/pwned.txt"), "gotcha");
}

// A link is made only where its own folders are real folders when it is
// made: here the file d, replaced (with -y) by a symbolic link d pointing
// out, would otherwise carry the links d/evil and d/soft out of the
// destination, made in a later pass.
TEST(Safety, LinksNeverPassThroughASymbolicLinkTheArchiveMadeLater) {
  TempFolder dir;
  TempFolder outside;
  const std::string out = dir / "out";
  TarBuilder tar;
  tar.File("f", "secret");
  tar.File("d", "a file for now");
  tar.Hardlink("d/evil", "f");
  tar.Symlink("d/soft", "../f");
  tar.Symlink("d", outside.Path());
  RunResult r = RunHost({"x", "-y", WriteTarGz(dir, tar, "evil.tgz"), "-o", out});
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find("evil"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("soft"), std::string::npos) << r.Err;
  EXPECT_FALSE(FileExists(outside / "evil"));
  EXPECT_FALSE(FileExists(outside / "soft"));
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
}
#endif

// An entry that is not a folder but is named for the output folder itself
// ("./", ".", "/") is refused: it would give the output folder its mode and
// time, or stand a link in its place.  GNU tar and bsdtar refuse it too.
TEST(Safety, ANonFolderEntryNamedForTheOutputFolderIsRefused) {
  struct Case {
    const char* what;
    std::string name;
    char type;
    std::string link;
  } cases[] = {
      {"symbolic link", "./", '2', "elsewhere"},
      {"hard link", "./", '1', "f"},
      {"FIFO", "./", '6', ""},
      {"character device", ".", '3', ""},
      {"symbolic link named /", "/", '2', "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string out = dir / "out";
    std::filesystem::create_directories(out);
    const auto before = std::filesystem::status(out).permissions();
    const auto timeBefore = std::filesystem::last_write_time(out);
    TarBuilder tar;
    tar.File("f", "data");
    tar.Entry(c.name, c.type, c.link, 0);
    RunResult r = RunHost({"x", "-y", WriteTarGz(dir, tar, "dot.tgz"), "-o", out});
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
    EXPECT_NE(r.Err.find("Cannot create ."), std::string::npos) << r.Err;
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(out)));
    EXPECT_EQ(std::filesystem::status(out).permissions(), before);
    EXPECT_EQ(std::filesystem::last_write_time(out) >= timeBefore, true);
    EXPECT_EQ(ReadFileBytes(out + "/f"), "data");
  }
}

// A trailing "/" makes a folder of a folder entry (or an old-style file
// entry), never of a link: "sub/" as a symbolic link is the link sub.
TEST(Safety, ATrailingSlashOnALinkStillMakesTheLink) {
  TempFolder dir;
  const std::string out = dir / "out";
  TarBuilder tar;
  tar.File("t", "target");
  tar.Entry("sub/", '2', "t", 0644);
  tar.Entry("old/", '0', "", 0755);  // an old-style folder
  RunResult r = RunHost({"x", WriteTarGz(dir, tar, "slash.tgz"), "-o", out});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
#ifndef _WIN32
  ASSERT_TRUE(std::filesystem::is_symlink(out + "/sub"));
  EXPECT_EQ(std::filesystem::read_symlink(out + "/sub"), "t");
#else
  EXPECT_FALSE(std::filesystem::is_directory(std::filesystem::symlink_status(out + "/sub")));
  EXPECT_EQ(ReadFileBytes(out + "/sub"), "target");
#endif
  EXPECT_TRUE(std::filesystem::is_directory(out + "/old"));
}

// A folder entry where a file stands: replaced when overwriting is allowed
// (as GNU tar and bsdtar do), otherwise skipped with a warning that says
// so, never a silent success.
TEST(Safety, AFolderEntryOverAFile) {
  TempFolder dir;
  TarBuilder tar;
  tar.File("a", "a file for now");
  tar.Directory("a");
  tar.File("a/inside.txt", "inside");
  tar.Directory("b");
  const std::string archive = WriteTarGz(dir, tar, "over.tgz");

  const std::string yes = dir / "yes";
  std::filesystem::create_directories(yes);
  WriteFileBytes(yes + "/b", "existing");
  RunResult r = RunHost({"x", "-y", archive, "-o", yes});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(std::filesystem::is_directory(yes + "/a"));
  EXPECT_EQ(ReadFileBytes(yes + "/a/inside.txt"), "inside");
  EXPECT_TRUE(std::filesystem::is_directory(yes + "/b"));

  const std::string ask = dir / "ask";
  std::filesystem::create_directories(ask);
  WriteFileBytes(ask + "/b", "existing");
  r = RunHost({"x", archive, "-o", ask});
  EXPECT_NE(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Err.find("skipped existing file " + ShownName("b")), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFileBytes(ask + "/b"), "existing");

  const std::string keep = dir / "keep";
  std::filesystem::create_directories(keep);
  WriteFileBytes(keep + "/b", "existing");
  r = RunHost({"x", "-n", archive, "-o", keep});
  EXPECT_EQ(ReadFileBytes(keep + "/b"), "existing");
}

// A hard link to a file outside, standing at a name the archive writes:
// replaced by a new file with -y (never written through), kept with -n and
// without an answer.
TEST(Safety, AnExistingHardLinkToAFileOutsideIsNeverWrittenThrough) {
  TempFolder dir;
  TarBuilder tar;
  tar.Directory("d");
  tar.File("d/name.txt", "archive");
  const std::string archive = WriteTarGz(dir, tar, "hard.tgz");
  struct Case {
    const char* option;
    bool replaced;
  } cases[] = {{"-y", true}, {"-n", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "no answer");
    TempFolder outside;
    WriteFileBytes(outside / "secret.txt", "secret");
    const std::string out = dir / (std::string("out") + (c.option ? c.option : ""));
    std::filesystem::create_directories(out + "/d");
    std::filesystem::create_hard_link(outside / "secret.txt", out + "/d/name.txt");
    std::vector<std::string> args{"x", archive, "-o", out};
    if (c.option) args.insert(args.begin() + 1, c.option);
    RunResult r = RunHost(args);
    EXPECT_EQ(ReadFileBytes(outside / "secret.txt"), "secret");
    EXPECT_EQ(ReadFileBytes(out + "/d/name.txt"), c.replaced ? "archive" : "secret");
    if (c.replaced) {
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
#ifndef _WIN32
      EXPECT_EQ(std::filesystem::hard_link_count(outside / "secret.txt"), 1u);
#endif
    }
  }
}

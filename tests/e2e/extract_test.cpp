// fmthost t and x: output folder, names, times, selection, -v / -q, and the
// answers for files that already exist.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

using namespace e2e;

namespace {

std::string SmallTree(const TempFolder& dir) {
  TarBuilder tar;
  tar.Directory("top");
  tar.File("top/a.txt", "alpha\n", 1700000000);
  tar.Directory("top/sub");
  tar.File("top/sub/b.txt", PseudoText(70000), 1600000000);
  tar.File("c.txt", "", 1500000000);
  return WriteTarGz(dir, tar, "tree.tgz");
}

// Names that differ only in case are one file on Windows.
#ifdef _WIN32
constexpr bool kNamesMatchWithoutCase = true;
#else
constexpr bool kNamesMatchWithoutCase = false;
#endif

}  // namespace

TEST(Extract, TarIntoAMissingNestedOutputFolder) {
  TempFolder dir;
  const std::string archive = SmallTree(dir);
  const std::string out = dir / "out/deeper";
  // A time zone away from UTC (5:30 east, no time zone data needed): the
  // times pass through local DOS times and must still come out exact.
  RunResult r = RunHost({"x", archive, "-o", out}, RunOptions().WithEnv("TZ", "IST-5:30"));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(IsDirectory(out + "/top/sub"));
  EXPECT_EQ(ReadFileBytes(out + "/top/a.txt"), "alpha\n");
  EXPECT_EQ(ReadFileBytes(out + "/top/sub/b.txt"), PseudoText(70000));
  EXPECT_TRUE(FileExists(out + "/c.txt"));
  EXPECT_EQ(ReadFileBytes(out + "/c.txt"), "");
  EXPECT_EQ(FileWriteTime(out + "/top/a.txt"), FileTimeFromUnix(1700000000));
  EXPECT_EQ(FileWriteTime(out + "/top/sub/b.txt"), FileTimeFromUnix(1600000000));
  EXPECT_NE(r.Out.find("Extracted"), std::string::npos) << r.Out;
}

TEST(Extract, DefaultOutputFolderIsTheCurrentOne) {
  TempFolder dir;
  const std::string archive = SmallTree(dir);
  TempFolder work;
  RunResult r = RunHost({"x", archive}, RunOptions().InFolder(work.Path()));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(ReadFileBytes(work / "top/a.txt"), "alpha\n");
}

TEST(Extract, PlainGzipByStoredNameOrByArchiveName) {
  TempFolder dir;
  const std::string data = PseudoText(100000, 7);
  WriteFileBytes(dir / "one.gz", GzipMember(data, {.MTime = 1650000000, .Name = "stored-name.txt"}));
  WriteFileBytes(dir / "two.txt.gz", GzipMember(data, {.MTime = kFixtureTime}));
  const std::string out = dir / "out";
  RunResult r1 = RunHost({"x", dir / "one.gz", "-o", out});
  ASSERT_EQ(r1.ExitCode, 0) << r1.Err;
  EXPECT_EQ(ReadFileBytes(out + "/stored-name.txt"), data);
  EXPECT_EQ(FileWriteTime(out + "/stored-name.txt"), FileTimeFromUnix(1650000000));
  RunResult r2 = RunHost({"x", dir / "two.txt.gz", "-o", out});
  ASSERT_EQ(r2.ExitCode, 0) << r2.Err;
  EXPECT_EQ(ReadFileBytes(out + "/two.txt"), data);
}

TEST(Extract, ConcatenatedMembersBecomeOneFile) {
  TempFolder dir;
  const std::string archive = dir / "joined.gz";
  WriteFileBytes(archive, GzipMember("first part, ", {.MTime = kFixtureTime, .Name = "joined.txt"}) + GzipMember("second part", {.MTime = kFixtureTime, .Name = "data.txt"}));
  RunResult r = RunHost({"x", archive, "-o", dir / "out"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(ReadFileBytes(dir / "out/joined.txt"), "first part, second part");
}

TEST(Extract, TestReadsEverythingAndWritesNothing) {
  TempFolder dir;
  const std::string archive = SmallTree(dir);
  TempFolder work;
  RunResult r = RunHost({"t", archive}, RunOptions().InFolder(work.Path()));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("No errors found"), std::string::npos) << r.Out;
  EXPECT_TRUE(IsEmptyDirectory(work.Path()));
}

TEST(Extract, VerboseNamesEachItemAndQuietPrintsNothing) {
  TempFolder dir;
  const std::string archive = SmallTree(dir);
  RunResult v = RunHost({"t", "-v", archive});
  ASSERT_EQ(v.ExitCode, 0) << v.Err;
#ifdef _WIN32
  EXPECT_NE(v.Out.find("top\\sub\\b.txt"), std::string::npos) << v.Out;
#else
  EXPECT_NE(v.Out.find("top/sub/b.txt"), std::string::npos) << v.Out;
#endif
  EXPECT_NE(v.Out.find("c.txt"), std::string::npos) << v.Out;

  RunResult q = RunHost({"x", "-q", archive, "-o", dir / "out"});
  ASSERT_EQ(q.ExitCode, 0) << q.Err;
  EXPECT_EQ(q.Out, "");
  EXPECT_EQ(q.Err, "");
}

TEST(Extract, PatternsChooseWhatIsWritten) {
  TempFolder dir;
  const std::string archive = SmallTree(dir);
  const std::string out = dir / "out";
  RunResult r = RunHost({"x", archive, "-o", out, "top\\sub", "c.*"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(FileExists(out + "/top/sub/b.txt"));
  EXPECT_TRUE(FileExists(out + "/c.txt"));
  EXPECT_FALSE(FileExists(out + "/top/a.txt"));
}

TEST(Extract, ExistingFilesFollowTheOverwriteChoice) {
  struct Case {
    const char* Label;
    std::vector<std::string> Flags;
    std::string Content;  // of the existing file afterwards
    int ExitCode;
    bool Warned;
  };
  const Case cases[] = {
      {"-y overwrites", {"-y"}, "alpha\n", 0, false},
      {"-n skips quietly", {"-n"}, "old", 0, false},
      {"no terminal: skipped with a warning", {}, "old", 1, true},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string archive = SmallTree(dir);
    const std::string out = dir / "out";
    WriteFileBytes(out + "/top/a.txt", "old");
    std::vector<std::string> args = {"x", archive, "-o", out};
    args.insert(args.end(), c.Flags.begin(), c.Flags.end());
    RunResult r = RunHost(args);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Label << "\n" << r.Err;
    EXPECT_EQ(ReadFileBytes(out + "/top/a.txt"), c.Content) << c.Label;
    EXPECT_EQ(r.Err.find("skipped existing file") != std::string::npos, c.Warned) << c.Label << "\n" << r.Err;
    // The other files are written all the same.
    EXPECT_EQ(ReadFileBytes(out + "/top/sub/b.txt"), PseudoText(70000)) << c.Label;
  }
}

// fmthost does not look on the disk for names in folders the run made
// itself (or found empty): it remembers what it gave out.  A name the run
// has written already, in any such folder and under any case the file
// system may take for the same name, gets the overwrite choice all the
// same; a folder or file that stands in the way of a later item stays.
TEST(Extract, NamesTheRunWroteItselfGetTheOverwriteChoice) {
  TarBuilder tar;
  tar.File("t.txt", "first");
  tar.File("top/a.txt", "first");
  tar.Directory("made");
  tar.File("made/x.txt", "first");
  tar.File("top/Case.txt", "first");
  tar.File("t.txt", "second");
  tar.File("top/a.txt", "second");
  tar.File("made/x.txt", "second");
  tar.File("top/case.txt", "second");
  // Where names match without regard to case, case.txt is Case.txt, and the
  // choice applies to it too.
  const bool caseBlind = kNamesMatchWithoutCase;
  struct Case {
    const char* Label;
    std::vector<std::string> Flags;
    const char* Before;  // what the output folder holds first: "" nothing, "-" no folder
    const char* Content;  // of each name written twice, afterwards
    int ExitCode;
  };
  const Case cases[] = {
      {"-y, new output folder", {"-y"}, "-", "second", 0},
      {"-y, empty output folder", {"-y"}, "", "second", 0},
      {"-y, output folder holding other files", {"-y"}, "other.txt", "second", 0},
      {"-n, new output folder", {"-n"}, "-", "first", 0},
      {"-n, empty output folder", {"-n"}, "", "first", 0},
      {"-n, output folder holding other files", {"-n"}, "other.txt", "first", 0},
      {"no terminal, empty output folder", {}, "", "first", 1},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string archive = WriteTarGz(dir, tar, "names.tgz");
    const std::string out = dir / "out";
    if (std::string(c.Before) != "-") std::filesystem::create_directories(out);
    if (std::string(c.Before) != "-" && c.Before[0] != 0) WriteFileBytes(out + "/" + c.Before, "other");
    std::vector<std::string> args = {"x", archive, "-o", out};
    args.insert(args.end(), c.Flags.begin(), c.Flags.end());
    RunResult r = RunHost(args);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Label << "\n" << r.Err;
    for (const char* name : {"t.txt", "top/a.txt", "made/x.txt"})
      EXPECT_EQ(ReadFileBytes(out + "/" + name), c.Content) << c.Label << ": " << name;
    if (caseBlind) {
      EXPECT_EQ(ReadFileBytes(out + "/top/Case.txt"), c.Content) << c.Label;
    } else {
      EXPECT_EQ(ReadFileBytes(out + "/top/Case.txt"), "first") << c.Label;
      EXPECT_EQ(ReadFileBytes(out + "/top/case.txt"), "second") << c.Label;
    }
  }
}

TEST(Extract, WhatTheRunMadeStaysInTheWayOfALaterItem) {
  TempFolder dir;
  TarBuilder tar;
  tar.Directory("d");
  tar.File("d/in.txt", "in");
  tar.File("f", "file");
  tar.File("d", "not a folder");
  tar.File("f/below.txt", "below");
  tar.File("g/sub/x.txt", "x");
  tar.File("g/sub", "not a folder");
  const std::string out = dir / "out";
  RunResult r = RunHost({"x", "-y", WriteTarGz(dir, tar, "names.tgz"), "-o", out});
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find("Cannot create " + ShownName("d")), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("Cannot create " + ShownName("f/below.txt")), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("Cannot create " + ShownName("g/sub")), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFileBytes(out + "/d/in.txt"), "in");
  EXPECT_EQ(ReadFileBytes(out + "/f"), "file");
  EXPECT_EQ(ReadFileBytes(out + "/g/sub/x.txt"), "x");
}

#ifndef _WIN32
TEST(Extract, TimesOutsideTheDosRangeAreClamped) {
  TempFolder dir;
  TarBuilder tar;
  tar.File("old.txt", "1973", 100000000);   // 1973-03-03
  tar.File("far.txt", "2128", 5000000000);  // 2128-06-11
  const std::string archive = WriteTarGz(dir, tar, "times.tgz");
  RunResult r = RunHost({"x", archive, "-o", dir / "out"}, RunOptions().WithEnv("TZ", "UTC"));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(FileWriteTime(dir / "out/old.txt"), FileTimeFromUnix(315532800));   // 1980-01-01 00:00:00
  EXPECT_EQ(FileWriteTime(dir / "out/far.txt"), FileTimeFromUnix(4354819198));  // 2107-12-31 23:59:58
}

TEST(Extract, LinksOfATarArchiveAreMadeInsideTheOutputFolder) {
  TempFolder dir;
  TarBuilder tar;
  tar.Directory("d");
  tar.File("d/target.txt", "shared");
  tar.Symlink("d/soft", "target.txt");
  tar.Hardlink("d/hard", "d/target.txt");
  const std::string archive = WriteTarGz(dir, tar, "links.tgz");
  const std::string out = dir / "out";
  RunResult r = RunHost({"x", archive, "-o", out}, RunOptions().InFolder(dir.Path()));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_symlink(out + "/d/soft", ec));
  EXPECT_EQ(std::filesystem::read_symlink(out + "/d/soft", ec).string(), "target.txt");
  EXPECT_EQ(ReadFileBytes(out + "/d/hard"), "shared");
  EXPECT_EQ(std::filesystem::hard_link_count(out + "/d/target.txt", ec), 2u);
  // Nothing landed beside the output folder, where fmthost was started.
  EXPECT_FALSE(FileExists(dir / "d"));
}

// A link standing where a file is to be written is replaced, not written
// through.
TEST(Extract, OverwritingALinkReplacesTheLink) {
  TempFolder dir;
  TempFolder outside;
  WriteFileBytes(outside / "precious.txt", "keep me");
  const std::string archive = SmallTree(dir);
  const std::string out = dir / "out";
  std::filesystem::create_directories(out + "/top");
  std::filesystem::create_symlink(outside / "precious.txt", out + "/top/a.txt");
  RunResult r = RunHost({"x", "-y", archive, "-o", out});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(ReadFileBytes(outside / "precious.txt"), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(out + "/top/a.txt"));
  EXPECT_EQ(ReadFileBytes(out + "/top/a.txt"), "alpha\n");
}
#endif

#ifdef _WIN32
// A device name in any folder (NUL, CON, COM1...) is no file name on Windows:
// fmthost gives the item a "_" in front, as Windows archivers do, and does
// not take the device for an existing file.  (The module's own refusal of a
// character device, for hosts that hand it such a name, is in the ABI suite.)
TEST(Extract, DeviceNamesLandUnderMappedNames) {
  TempFolder dir;
  const std::string archive = dir / "device.gz";
  WriteFileBytes(archive, GzipMember("not for the null device", {.MTime = kFixtureTime, .Name = "NUL"}));
  RunResult r = RunHost({"x", "-v", archive, "-o", dir / "out"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(ReadFileBytes(dir / "out/_NUL"), "not for the null device");
  EXPECT_NE(r.Out.find("renamed NUL to _NUL"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Err.find("skipped existing"), std::string::npos) << r.Err;
}
#endif

// A link that cannot be made is one line naming it, its target and why, and
// the run says it failed.
TEST(Extract, LostLinksAreNamedWithTheirTargetAndReason) {
  TempFolder dir;
  TarBuilder tar;
  tar.File("f", "x");
  tar.Directory("dir");
  tar.Hardlink("missing", "nosuch");
  tar.Hardlink("up", "../f");
  tar.Hardlink("todir", "dir");
  tar.Symlink("dir", "f");  // a folder of that name is there already
  tar.Hardlink("made", "f");
  const std::string archive = WriteTarGz(dir, tar, "lost.tgz");
  RunResult r = RunHost({"x", archive, "-o", dir / "out"});
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  for (const std::string& line : std::vector<std::string>{"Cannot create link missing -> nosuch: its target does not exist",
                                  "Cannot create link up -> .." + sep + "f: its target has \"..\" in the path",
                                  "Cannot create link todir -> dir: its target is a folder",
                                  "Cannot create link dir -> f: a folder of that name exists"})
    EXPECT_NE(r.Err.find(line), std::string::npos) << line << "\n" << r.Err;
  EXPECT_EQ(ReadFileBytes(dir / "out/made"), "x");
}

// -o naming a file: said as it is, not as a failed create.
TEST(Extract, AnOutputFolderThatIsAFileIsNamedAsOne) {
  TempFolder dir;
  const std::string archive = SmallTree(dir);
  const std::string file = dir.Write("afile", "x");
  RunResult r = RunHost({"x", archive, "-o", file});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("Cannot extract into " + file + ": it is a file, not a folder"), std::string::npos) << r.Err;
}

// A symbolic link to a folder inside the output folder: a directory symbolic
// link where the system allows one, else a junction; where the system makes
// neither (Wine 8 makes no directory symbolic link and supports no
// junction), the report names the system's reason.
TEST(Extract, SymbolicLinksToFoldersAreMadeOrReportedWithTheSystemsReason) {
  TempFolder dir;
  TarBuilder tar;
  tar.Directory("doc");
  tar.Directory("doc/base");
  tar.File("doc/base/copyright", "text");
  tar.Symlink("doc/alias", "base");
  const std::string archive = WriteTarGz(dir, tar, "folders.tgz");
  RunResult r = RunHost({"x", archive, "-o", dir / "out"});
  if (r.ExitCode == 0) {
    EXPECT_EQ(ReadFileBytes(dir / "out/doc/alias/copyright"), "text") << r.Err;
  } else {
    EXPECT_EQ(r.ExitCode, 2);
#ifdef _WIN32
    EXPECT_NE(r.Err.find("Cannot create link doc\\alias -> base: its target is a folder, and the system made "
                         "neither a directory symbolic link nor a junction: "),
              std::string::npos)
        << r.Err;
#else
    ADD_FAILURE() << "a symbolic link to a folder is always made on this system: " << r.Err;
#endif
  }
  EXPECT_EQ(ReadFileBytes(dir / "out/doc/base/copyright"), "text");
}

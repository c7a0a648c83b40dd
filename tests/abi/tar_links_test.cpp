// Hard and symbolic links of tar archives, made after every file, checked on
// disk.  On Linux the platform makes real symbolic links; under Wine the
// kind of link is whatever kernel32 gives, so there only the file and its
// content are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "module_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

#ifdef _WIN32
constexpr bool kRealSymlinks = false;
#else
constexpr bool kRealSymlinks = true;
#endif

class TarLinksTest : public ModuleTest {
 protected:
  void ExtractTar(const std::string& tar) {
    ASSERT_EQ(Extract(Temp.Write("links.tgz", Gzip(tar))), 1);
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  }
  // Re-prepares the module so that it sees another WinVersion.
  void SetWinVersion(uint32_t version) {
    Host.WinVersion = version;
    ASSERT_EQ(M.Prepare(Host.Table(), &Info), 1);
  }
  fs::path OutPath(const std::string& relative) const { return fs::path(OutDir) / fs::path(relative); }
  bool IsSymlink(const std::string& relative) const {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(OutPath(relative), ec));
  }
  std::string SymlinkTarget(const std::string& relative) const {
    std::error_code ec;
    return fs::read_symlink(OutPath(relative), ec).generic_string();
  }
  uintmax_t LinkCount(const std::string& relative) const {
    std::error_code ec;
    return fs::hard_link_count(OutPath(relative), ec);
  }
  bool LinkExists(const std::string& relative) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(OutPath(relative), ec));
  }
  // ShowItem calls made by the link passes: those after the last entry's.
  Names LinkPassShows(size_t entries) const {
    Names names;
    std::vector<HostCall> shown = Host.CallsOf("ShowItem");
    for (size_t i = entries; i < shown.size(); ++i) names.push_back(shown[i].Name);
    return names;
  }
};

TEST_F(TarLinksTest, SymbolicLinkKeepsItsRelativeTarget) {
  ExtractTar(TarDir("a/") + TarFile("a/b.txt", "hello") + TarSymlink("a/link", "b.txt") + TarEnd());
  EXPECT_EQ(Out("a/link"), "hello");
  if (kRealSymlinks) {
    EXPECT_TRUE(IsSymlink("a/link"));
    EXPECT_EQ(SymlinkTarget("a/link"), "b.txt");
  }
}

TEST_F(TarLinksTest, SymbolicLinkToADirectory) {
  // Where the system refuses the symbolic link, no hard link can stand in
  // for a folder: the link is reported.
  ASSERT_EQ(Extract(Temp.Write("links.tgz", Gzip(TarDir("a/") + TarDir("a/sub/") + TarFile("a/sub/f", "in sub") +
                                                  TarSymlink("a/dlink", "sub") + TarEnd()))), 1);
  if (!IsSymlink("a/dlink")) {
    EXPECT_EQ(Host.ErrorsWithNames(), (std::vector<std::pair<int32_t, std::string>>{{ERR_CREATE, Dest("a/dlink")}}));
  } else {
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  }
  if (kRealSymlinks) {
    EXPECT_TRUE(IsSymlink("a/dlink"));
    EXPECT_EQ(SymlinkTarget("a/dlink"), "sub");
    EXPECT_EQ(Out("a/dlink/f"), "in sub");
  }
}

TEST_F(TarLinksTest, SymbolicLinksOnlyOnNewerSystems) {
  // Version 5.1 has no symbolic links: a hard link to the file the target
  // names, looked up from the link's own directory.
  SetWinVersion(0x0501);
  ExtractTar(TarDir("a/") + TarFile("a/b.txt", "hello") + TarSymlink("a/link", "b.txt") + TarEnd());
  EXPECT_EQ(Out("a/link"), "hello");
  EXPECT_FALSE(IsSymlink("a/link"));
  if (kRealSymlinks) {
    EXPECT_EQ(LinkCount("a/b.txt"), 2u);
  }
}

TEST_F(TarLinksTest, SymbolicLinkTargetsStayAsNamed) {
  // A symbolic link may point anywhere; it is made after every file, so no
  // file of the archive is written through it.
  // (Wine may refuse such a link; nothing is reported then.)
  ExtractTar(TarFile("top.txt", "top") + TarDir("a/") + TarSymlink("a/up", "../top.txt") + TarEnd());
  if (kRealSymlinks) {
    EXPECT_EQ(SymlinkTarget("a/up"), "../top.txt");
    EXPECT_EQ(Out("a/up"), "top");
  }
}

// Hard links to files written earlier, wherever both names lie: beside the
// file, in another folder, more folders down than the extraction keeps open
// from one name to the next, and past the 260 characters of the ANSI
// services.  Each name comes in a pax header, so that none is cut.
TEST_F(TarLinksTest, HardLinksReachEarlierFilesWhereverBothNamesLie) {
  std::string deepFile, deepLink, longFile, longLink;
  for (int i = 0; i < 70; ++i) {
    deepFile += "d/";
    deepLink += "e/";
  }
  for (int i = 0; i < 5; ++i) {
    longFile += std::string(60, static_cast<char>('f' + i)) + "/";
    longLink += std::string(60, static_cast<char>('k' + i)) + "/";
  }
  struct Case {
    std::string File, Link;
  };
  const Case cases[] = {
      {"a/f.txt", "a/h.txt"},              // beside it
      {"a/f.txt", "b/c/h.txt"},            // in another folder
      {deepFile + "f.txt", deepLink + "h.txt"},  // 70 folders down each
      {deepFile + "f.txt", "h.txt"},       // from deep up to the output folder
      {longFile + "f.txt", longLink + "h.txt"},  // full paths past 260 characters
  };
  const auto named = [](const std::string& name, const std::string& target, const std::string& entry) {
    std::string records = PaxRecord("path", name);
    if (!target.empty()) records += PaxRecord("linkpath", target);
    return PaxHeader(records) + entry;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Link + " -> " + c.File);
    fs::remove_all(OutDir);
    fs::create_directories(OutDir);
    Host.ClearRecord();
    const std::string data = "data " + std::to_string(n++);
    ExtractTar(named(c.File, "", TarFile("file", data)) + named(c.Link, c.File, TarHardlink("link", "file")) +
               TarEnd());
    EXPECT_EQ(Out(c.Link), data);
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(OutPath(c.Link), OutPath(c.File), ec)) << ec.message();
  }
}

TEST_F(TarLinksTest, HardLinkToALinkLaterInTheList) {
  ExtractTar(TarFile("f", "data") + TarHardlink("h1", "h2") + TarHardlink("h2", "f") + TarEnd());
  EXPECT_EQ(Out("h1"), "data");
  EXPECT_EQ(Out("h2"), "data");
  // First pass: h1 fails, h2 is made; second: h1; third: nothing to show.
  EXPECT_EQ(LinkPassShows(3), (Names{Dest("h1"), Dest("h2"), Dest("h1")}));
  if (kRealSymlinks) {
    EXPECT_EQ(LinkCount("f"), 3u);
  }
}

TEST_F(TarLinksTest, EveryLinkMadeInTheFirstPassNeedsNoSecondPass) {
  ExtractTar(TarFile("f", "data") + TarHardlink("h", "f") + TarEnd());
  EXPECT_EQ(LinkPassShows(2), (Names{Dest("h")}));
  // The one try asks for a break first.
  const Names seq = Host.Sequence({"UpdateCrc", "ShowProgress", "UnixToDosTime", "PointToName"});
  EXPECT_EQ(Names(seq.end() - 2, seq.end()), (Names{"UserBreak", "ShowItem"})) << Host.Dump();
}

TEST_F(TarLinksTest, LinksThatCannotBeMadeAreReportedOnceEach) {
  Temp.Write("outside.txt", "outside");
  const std::string tar = TarDir("dir/") + TarFile("file", "f") +
                          TarHardlink("missing", "no-such-file") +   // target does not exist
                          TarHardlink("todir", "dir") +              // a directory
                          TarHardlink("up", "../outside.txt") +      // climbs out
                          TarHardlink("abs", "/etc/passwd") +        // absolute: no member etc/passwd
                          TarHardlink("drive", "C:\\x") +            // a drive: no member x
                          TarEnd();
  ASSERT_EQ(Extract(Temp.Write("links.tgz", Gzip(tar))), 1);
  for (const char* name : {"missing", "todir", "up", "abs", "drive"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(LinkExists(name));
  }
  // Each tried once (nothing made could bring any of them), then each
  // reported with its name and target, a target as the link looked for it:
  // without the root or drive a member's name loses too.
  EXPECT_EQ(LinkPassShows(7), (Names{Dest("missing"), Dest("todir"), Dest("up"), Dest("abs"), Dest("drive")}));
  std::vector<std::string> lost;
  for (const HostCall& c : Host.CallsOf("ReportError")) {
    EXPECT_EQ(c.Ints[0], ERR_CREATE);
    lost.push_back(c.Name + " -> " + c.Name2);
  }
  EXPECT_EQ(lost, (std::vector<std::string>{Dest("missing") + " -> no-such-file", Dest("todir") + " -> dir",
                                            Dest("up") + " -> ..\\outside.txt", Dest("abs") + " -> etc\\passwd",
                                            Dest("drive") + " -> x"}));
}

TEST_F(TarLinksTest, HardLinkFallbackOfASymbolicLinkIsConfinedToo) {
  SetWinVersion(0x0501);
  Temp.Write("outside.txt", "outside");
  ASSERT_EQ(Extract(Temp.Write("links.tgz", Gzip(TarDir("a/") + TarSymlink("a/up", "../../outside.txt") +
                                                  TarSymlink("a/abs", "/etc/passwd") + TarEnd()))), 1);
  EXPECT_FALSE(LinkExists("a/up"));
  EXPECT_FALSE(LinkExists("a/abs"));
  EXPECT_EQ(Host.ErrorCodes(), (std::vector<int32_t>{ERR_CREATE, ERR_CREATE}));
}

TEST_F(TarLinksTest, HardLinkFallbackMayClimbWithinTheDestination) {
  SetWinVersion(0x0501);
  ExtractTar(TarFile("top.txt", "top") + TarDir("a/") + TarDir("a/b/") + TarSymlink("a/b/up", "../../top.txt") + TarEnd());
  EXPECT_EQ(Out("a/b/up"), "top");
  EXPECT_FALSE(IsSymlink("a/b/up"));
}

TEST_F(TarLinksTest, CurrentDirectoryIsRestored) {
  // Extract without the host's own restoring, from the output folder.
  const std::string arc = Temp.Write("cd.tgz", Gzip(TarDir("a/") + TarDir("a/b/") + TarFile("a/b/f", "x") +
                                                    TarSymlink("a/b/s", "f") + TarHardlink("h", "a/b/f") + TarEnd()));
  if (Open(arc) == 1) Close();
  FillRequest(arc, false, false);
  std::error_code ec;
  const fs::path before = fs::current_path(ec);
  fs::current_path(OutDir, ec);
  ASSERT_FALSE(ec);
  const fs::path inside = fs::current_path(ec);
  Host.Activate();
  ASSERT_EQ(M.Extract(&Request), 1);
  const fs::path after = fs::current_path(ec);
  fs::current_path(before, ec);
  EXPECT_EQ(after, inside);
  EXPECT_EQ(Out("h"), "x");
  EXPECT_EQ(Out("a/b/s"), "x");
}

}  // namespace

// Extraction takes the root off absolute member names and hard-link targets
// (a tar made with -P, or by old writers), so that every item lands inside
// the output folder and every hard link finds its member.  fmthost says
// so once for the archive each, in GNU tar's words, for l and x alike; the
// items are all made, so the exit code stays 0, as GNU tar's does, and -q
// leaves the notices out.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

using namespace e2e;

namespace {

std::string NamesNotice(const std::string& prefix) {
  return "Removing leading `" + ShownName(prefix) + "' from member names";
}
std::string LinksNotice(const std::string& prefix) {
  return "Removing leading `" + ShownName(prefix) + "' from hard link targets";
}

}  // namespace

TEST(PrefixNotices, AbsoluteNamesAndHardLinkTargetsAreToldOnceAndStillMade) {
  TempFolder dir;
  TarBuilder tar;
  tar.File("/abs/dir/file", "hello");
  tar.Hardlink("/abs/dir/hard", "/abs/dir/file");
  tar.Hardlink("/abs/dir/hard2", "//abs/dir/file");  // a longer root: the first one removed is named
  tar.Symlink("/abs/dir/sym", "file");
  tar.File("rel/other", "other");
  tar.Hardlink("rel/to-abs", "/rel/other");
  const std::string archive = WriteTarGz(dir, tar, "abs.tar.gz");

  struct Case {
    const char* What;
    std::vector<std::string> Args;
    bool Told;  // the two notices are given
  } cases[] = {
      {"x", {"x", archive, "-o", dir / "x"}, true},
      {"l", {"l", archive}, true},
      {"l --json", {"l", "--json", archive}, true},
      {"x -q", {"x", "-q", archive, "-o", dir / "x-quiet"}, false},
      {"l -q", {"l", "-q", archive}, false},
      // Nothing lands under a name: nothing is removed.
      {"t", {"t", archive}, false},
      {"x -c", {"x", "-c", archive}, false},
      // The items listed have no root: nothing to tell.
      {"l of relative names only", {"l", archive, "rel/other"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    RunResult r = RunHost(c.Args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(CountOf(r.Err, NamesNotice("/")), c.Told ? 1u : 0u) << r.Err;
    EXPECT_EQ(CountOf(r.Err, LinksNotice("/")), c.Told ? 1u : 0u) << r.Err;
    EXPECT_EQ(CountOf(r.Err, "Removing leading"), c.Told ? 2u : 0u) << r.Err;
    // Notices are no warnings: no summary line counts them.
    EXPECT_EQ(r.Err.find("warning"), std::string::npos) << r.Err;
  }
  // The listing still shows the names as stored.
  RunResult l = RunHost({"l", "--json", archive});
  EXPECT_NE(l.Out.find("\"name\":\"" + JsonText(ShownName("/abs/dir/file")) + "\""), std::string::npos) << l.Out;

  // Every item is made below the output folder, the hard links included.
  for (const char* out : {"x", "x-quiet"}) {
    SCOPED_TRACE(out);
    const std::string root = dir / out;
    EXPECT_EQ(ReadFileBytes(root + "/abs/dir/file"), "hello");
    EXPECT_EQ(ReadFileBytes(root + "/abs/dir/hard"), "hello");
    EXPECT_EQ(ReadFileBytes(root + "/abs/dir/hard2"), "hello");
    EXPECT_EQ(ReadFileBytes(root + "/rel/to-abs"), "other");
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::equivalent(root + "/abs/dir/hard", root + "/abs/dir/file"));
    EXPECT_TRUE(std::filesystem::equivalent(root + "/rel/to-abs", root + "/rel/other"));
#endif
  }
}

TEST(PrefixNotices, EachKindIsToldOnlyWhereItsNamesHaveARoot) {
  struct Case {
    const char* What;
    TarBuilder Tar;
    std::string Link;   // the hard link's name below the output folder
    std::string Names;  // the names notice expected, "" for none
    std::string Links;  // the targets notice expected, "" for none
  };
  std::vector<Case> cases;
  {
    TarBuilder t;
    t.File("keep/file", "kept");
    t.Hardlink("keep/link", "/keep/file");
    cases.push_back({"only a hard-link target", t, "keep/link", "", LinksNotice("/")});
  }
  {
    TarBuilder t;
    t.File("/top/file", "kept");
    t.Hardlink("/top/link", "top/file");
    cases.push_back({"only member names", t, "top/link", NamesNotice("/"), ""});
  }
  {
    // A drive, as an archive made on Windows may hold: removed with the
    // separator after it.
    TarBuilder t;
    t.File("C:/dos/file", "kept");
    t.Hardlink("dos/link", "C:/dos/file");
    cases.push_back({"a drive", t, "dos/link", NamesNotice("C:/"), LinksNotice("C:/")});
  }
  {
    TarBuilder t;
    t.File("plain/file", "kept");
    t.Hardlink("plain/link", "plain/file");
#ifndef _WIN32
    t.Symlink("plain/sym", "/etc/hosts");  // a symbolic link's target is written as it stands
#endif
    cases.push_back({"no root anywhere", t, "plain/link", "", ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempFolder dir;
    const std::string archive = WriteTarGz(dir, c.Tar, "case.tar.gz");
    for (const char* command : {"l", "x"}) {
      SCOPED_TRACE(command);
      RunResult r = std::string(command) == "l" ? RunHost({"l", archive}) : RunHost({"x", archive, "-o", dir / "out"});
      EXPECT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_EQ(CountOf(r.Err, "Removing leading"), (c.Names.empty() ? 0u : 1u) + (c.Links.empty() ? 0u : 1u))
          << r.Err;
      if (!c.Names.empty()) {
        EXPECT_EQ(CountOf(r.Err, c.Names), 1u) << r.Err;
      }
      if (!c.Links.empty()) {
        EXPECT_EQ(CountOf(r.Err, c.Links), 1u) << r.Err;
      }
    }
    EXPECT_EQ(ReadFileBytes(dir / ("out/" + c.Link)), "kept");
  }
}

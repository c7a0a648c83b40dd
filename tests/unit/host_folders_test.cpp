// fmthost's folders below the output folder: a folder on the way that was
// swapped for a link since it was looked at is never followed when the
// folders leading to an item are made, and a folder that cannot be made
// says why.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files.h"
#include "destinations.h"
#include "extract/names.h"
#include "host_system.h"

namespace fs = std::filesystem;

namespace {

// A path of this system from "/"-separated parts.
std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = hostsys::PathSeparator();
  return path;
}

TEST(HostFolders, AFolderIsMadeOnlyInARealFolderBelowTheCurrentOne) {
  TempFolder temp;
  const std::string out = temp.MakeDir("out");
  const std::string outside = temp.MakeDir("outside");
  fs::create_directories(out + "/real/deeper");
  fs::create_directories(out + "/was");
  WriteFileBytes(out + "/file", "not a folder");
  ASSERT_TRUE(MakeFolderLink(outside, out + "/door"));
  ASSERT_TRUE(MakeFolderLink(outside, out + "/real/door"));
  ASSERT_TRUE(MakeFolderLink(out + "/real", out + "/inside"));  // a link that stays inside is no folder either

  struct Case {
    const char* Path;
    bool Made;
    int Reason;  // the system's reason on POSIX; on Windows only "some reason"
    bool PosixOnly = false;
  };
  const Case cases[] = {
      {"top", true, 0},
      {"real/deeper/new", true, 0},
      {"real/deeper/new/newer", true, 0},  // in the folder made just before
      {"door/new", false, ELOOP},
      {"real/door/new", false, ELOOP},
      {"real/door/new/deeper", false, ELOOP},
      {"inside/new", false, ELOOP},
      {"file/new", false, ENOTDIR},
      {"missing/new", false, ENOENT},
      {"real", false, EEXIST},
      // The link itself stands there (Wine's CreateDirectory takes a Unix
      // link to a folder for the folder).
      {"door", false, EEXIST, true},
  };
  const fs::path before = fs::current_path();
  fs::current_path(out);
  for (const Case& c : cases) {
    if (c.PosixOnly && hostsys::WindowsNames()) continue;
    SCOPED_TRACE(c.Path);
    int reason = -1;
    EXPECT_EQ(hostsys::MakeFolderBelow(Native(c.Path), &reason), c.Made);
    if (c.Made) {
      EXPECT_EQ(reason, 0);
    } else {
      EXPECT_NE(reason, 0);
      if (!hostsys::WindowsNames()) {
        EXPECT_EQ(reason, c.Reason) << hostsys::SystemErrorText(reason);
      }
    }
  }

  // A folder swapped for a link to the outside after it was made: the next
  // folder below it is refused.
  fs::rename(out + "/was", out + "/was.moved");
  ASSERT_TRUE(MakeFolderLink(outside, out + "/was"));
  int reason = 0;
  EXPECT_FALSE(hostsys::MakeFolderBelow(Native("was/new"), &reason));
  EXPECT_NE(reason, 0);
  fs::current_path(before);

  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_directory(out + "/real/deeper/new/newer"));
  EXPECT_TRUE(fs::is_directory(out + "/top"));
  EXPECT_TRUE(fs::is_empty(out + "/was.moved"));
}

// A deep tree, one folder at a time from the top, as the folders leading to
// the items of a deep archive are made: every level is reached from the
// current folder anew, down to a name of the longest length an item has.
TEST(HostFolders, ADeepTreeIsMadeOneLevelAtATime) {
  TempFolder temp;
  const std::string out = temp.MakeDir("out");
  const fs::path before = fs::current_path();
  fs::current_path(out);
  std::string path;
  bool allMade = true;
  for (int level = 0; level < 40 && allMade; ++level) {
    path += (path.empty() ? "" : std::string(1, hostsys::PathSeparator())) + std::string(20, 'a' + level % 26) +
            std::to_string(level + 100);
    int reason = 0;
    allMade = hostsys::MakeFolderBelow(path, &reason);
    EXPECT_TRUE(allMade) << "level " << level << ": " << hostsys::SystemErrorText(reason);
  }
  fs::current_path(before);
  EXPECT_LT(path.size(), kMaxItemName);
  EXPECT_TRUE(fs::is_directory(out + "/" + path));
}

// The quick destination of a tar item is the one its parts give: the
// components SplitSafeName takes apart, joined by "/", a file keeping a
// separator at its end.  Every name of up to six characters over the
// characters that make names unclean, and some longer ones, as files and
// as folders.
TEST(HostFolders, AQuickDestinationIsTheOneItsPartsGive) {
  if (hostsys::WindowsNames()) GTEST_SKIP() << "Windows renames components: every name goes through SplitSafeName";
  const char alphabet[] = {'a', '.', '/', '\\', ':', 'C'};
  std::vector<std::string> names = {"usr\\share\\doc\\a.txt", "usr/share/doc/a.txt", "a/", "a\\", "a/b\\",
                                    "...", "a/.../b", ".a/..b/c..", "C:x", "x:C", "./a", "a/.", "a/..", "/a",
                                    "\\a", "a//b", "a\\/b", std::string(300, 'n') + "\\x"};
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 6; ++length) {
    std::vector<std::string> next;
    for (const std::string& stem : level)
      for (char c : alphabet) next.push_back(stem + c);
    names.insert(names.end(), next.begin(), next.end());
    level.swap(next);
  }
  size_t quick = 0;
  for (const std::string& name : names) {
    for (const bool directory : {false, true}) {
      std::string rel;
      if (!QuickDestination(name, directory, &rel)) continue;
      ++quick;
      SCOPED_TRACE(name + (directory ? " (folder)" : " (file)"));
      std::vector<std::string> parts;
      std::string why;
      bool renamed = false;
      ASSERT_TRUE(SplitSafeName(name, &parts, &why, &renamed)) << why;
      EXPECT_FALSE(renamed);
      std::string joined;
      for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
      if (!directory && IsNameSeparator(name.back())) joined += name.back();
      EXPECT_EQ(rel, joined);
    }
  }
  EXPECT_GT(quick, 1000u);  // the common names do take the quick way
  std::string rel;
  EXPECT_TRUE(QuickDestination("usr\\share\\a.txt", false, &rel));
  EXPECT_EQ(rel, "usr/share/a.txt");
  EXPECT_FALSE(QuickDestination(".\\a", false, &rel));
}

}  // namespace

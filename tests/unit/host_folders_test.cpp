// fmthost's folders below the output folder: a folder on the way that was
// swapped for a link since it was looked at is never followed when the
// folders leading to an item are made, and a folder that cannot be made
// says why.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "files.h"
#include "destinations.h"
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

}  // namespace

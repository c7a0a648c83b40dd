// fmthost's folders below the output folder: a folder on the way that was
// swapped for a link since it was looked at is never followed when the
// folders leading to an item are made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "files.h"
#include "host_system.h"

namespace fs = std::filesystem;

namespace {


TEST(HostFolders, AFolderIsNeverMadeThroughALinkOnTheWay) {
  TempFolder temp;
  const std::string out = temp.MakeDir("out");
  const std::string outside = temp.MakeDir("outside");
  fs::create_directories(out + "/real/deeper");
  ASSERT_TRUE(MakeFolderLink(outside, out + "/door"));
  ASSERT_TRUE(MakeFolderLink(outside, out + "/real/door"));

  const fs::path before = fs::current_path();
  fs::current_path(out);
  const char sep = hostsys::PathSeparator();
  const std::string throughLink = std::string("door") + sep + "new";
  const std::string deepLink = std::string("real") + sep + "door" + sep + "new";
  const std::string fine = std::string("real") + sep + "deeper" + sep + "new";
  int reason = 0;
  EXPECT_FALSE(hostsys::MakeFolderBelow(throughLink, &reason));
  EXPECT_NE(reason, 0);
  reason = 0;
  EXPECT_FALSE(hostsys::MakeFolderBelow(deepLink, &reason));
  EXPECT_NE(reason, 0);
  EXPECT_TRUE(hostsys::MakeFolderBelow(fine, &reason));
  EXPECT_EQ(reason, 0);
  EXPECT_TRUE(hostsys::MakeFolderBelow("top", &reason));
  fs::current_path(before);

  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_directory(out + "/real/deeper/new"));
  EXPECT_TRUE(fs::is_directory(out + "/top"));
}

}  // namespace

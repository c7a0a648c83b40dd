// Deferred links called directly: what happens when the current directory
// cannot be saved, and the cached symbolic link service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "interface/module_state.h"
#include "module_fixture.h"
#include "tar/pending_links.h"
#include "tar_unit_support.h"

namespace fs = std::filesystem;

namespace {

char* Copy(const std::string& s) {
  char* p = static_cast<char*>(plat::Allocate(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

PendingLink* Link(const std::string& target, const std::string& name, bool symlink, PendingLink* next = nullptr) {
  PendingLink* l = static_cast<PendingLink*>(plat::Allocate(sizeof(PendingLink)));
  *l = PendingLink{Copy(target), Copy(name), symlink, false, next};
  return l;
}

class PendingLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHost(Host);
    saved_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(saved_);
    UninstallHost();
  }
  RecordingHost Host;
  TempFolder Temp;
  fs::path saved_;
};

TEST_F(PendingLinksTest, MakesLinksFromTheCurrentDirectoryAndCachesTheService) {
  Temp.Write("f", "data");
  fs::current_path(Temp.Path());
  gState.SymlinkFn = nullptr;
  gState.Host.WinVersion = 0x0A00;
  CreatePendingLinks(Link("f", "hard", false, Link("f", "soft", true)));
  EXPECT_EQ(Temp.Read("hard"), "data");
  EXPECT_EQ(Temp.Read("soft"), "data");
  EXPECT_NE(gState.SymlinkFn, nullptr);
  EXPECT_EQ(fs::current_path(), fs::path(Temp.Path()));
}

#ifndef _WIN32
TEST_F(PendingLinksTest, NoLinksWhenTheCurrentDirectoryCannotBeSaved) {
  // A current directory longer than the 1024 bytes kept for it, holding
  // the target: with the directory saved, the link would be made.
  fs::path deep = Temp.Path();
  const std::string part(200, 'd');
  for (int i = 0; i < 6; ++i) deep /= part;
  fs::create_directories(deep);
  fs::current_path(deep);
  ASSERT_GT(fs::current_path().string().size(), 1024u);
  ASSERT_TRUE(WriteFileBytes("f", "data"));
  CreatePendingLinks(Link("f", "hard", false));
  EXPECT_FALSE(fs::exists("hard"));
  EXPECT_EQ(Host.Count("ShowItem"), 0);
  EXPECT_EQ(fs::current_path(), deep);
}
#endif

}  // namespace

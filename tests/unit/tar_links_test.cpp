// Deferred links called directly: the passes and what they cost, what is
// refused and reported, the bound on kept records, the cached symbolic link
// service, and what happens when the current directory cannot be saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "module_fixture.h"
#include "tar/pending_folders.h"
#include "tar/pending_links.h"
#include "tar_unit_support.h"

namespace fs = std::filesystem;

namespace {

struct LinkSpec {
  std::string Target;
  std::string Name;
  bool Symlink;
};

class PendingLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHost(Host);
    saved_ = fs::current_path();
    gState.Host.WinVersion = 0x0A00;
  }
  void TearDown() override {
    fs::current_path(saved_);
    ReleaseArena(&Arena);
    UninstallHost();
  }
  void Add(const std::vector<LinkSpec>& specs) {
    for (const LinkSpec& l : specs)
      ASSERT_TRUE(AddPendingLink(&Arena, &List, l.Target.c_str(), l.Name.c_str(), l.Symlink, false, 0));
  }
  // Names reported lost, with their targets.
  std::vector<std::string> Lost() const {
    std::vector<std::string> out;
    for (const HostCall& c : Host.CallsOf("ReportError")) {
      EXPECT_EQ(c.Ints[0], ERR_CREATE);
      out.push_back(c.Name + " -> " + c.Name2);
    }
    return out;
  }
  RecordingHost Host;
  TempFolder Temp;
  RecordArena Arena{};
  PendingLinks List{};
  fs::path saved_;
};

TEST_F(PendingLinksTest, MakesLinksFromTheCurrentDirectoryAndCachesTheService) {
  Temp.Write("f", "data");
  fs::current_path(Temp.Path());
  gState.Links.SymlinkFn = nullptr;
  Add({{"f", "hard", false}, {"f", "soft", true}});
  CreatePendingLinks(&List);
  EXPECT_EQ(Temp.Read("hard"), "data");
  EXPECT_EQ(Temp.Read("soft"), "data");
  EXPECT_NE(gState.Links.SymlinkFn, nullptr);
  EXPECT_EQ(fs::current_path(), fs::path(Temp.Path()));
  EXPECT_TRUE(Lost().empty());
}

TEST_F(PendingLinksTest, AChainMadeBackwardsTakesOneTryPerLinkAndOneRetry) {
  // h0 -> h1 -> ... -> h9 -> f: each link names one that comes later, so
  // whole passes over the list would make one link per pass.  Each link is
  // tried once in archive order and once more when its target appears.
  Temp.Write("f", "data");
  fs::current_path(Temp.Path());
  constexpr int kChain = 10;
  std::vector<LinkSpec> specs;
  for (int i = 0; i < kChain; ++i)
    specs.push_back({i + 1 < kChain ? "h" + std::to_string(i + 1) : "f", "h" + std::to_string(i), false});
  Add(specs);
  CreatePendingLinks(&List);
  for (int i = 0; i < kChain; ++i) EXPECT_EQ(Temp.Read("h" + std::to_string(i)), "data") << i;
  EXPECT_EQ(Host.Count("ShowItem"), 2 * kChain - 1);
  EXPECT_TRUE(Lost().empty());
}

TEST_F(PendingLinksTest, LinksThatCannotBeMadeAreTriedOnceAndReportedOnce) {
  Temp.Write("f", "data");
  Temp.MakeDir("dir");
  fs::current_path(Temp.Path());
  Add({{"missing", "a", false},   // never appears
       {"dir", "b", false},       // a hard link to a folder
       {"../f", "c", false},      // climbs out
       {"/etc/passwd", "d", false},
       {"f", "f", false},         // its own name exists already
       {"f", "e", false}});       // made
  CreatePendingLinks(&List);
  EXPECT_EQ(Temp.Read("e"), "data");
  EXPECT_EQ(Host.Count("ShowItem"), 6);  // one try each: "e" names nothing the others wait for
  EXPECT_EQ(Lost(), (std::vector<std::string>{"a -> missing", "b -> dir", "c -> ../f", "d -> /etc/passwd", "f -> f"}));
}

TEST_F(PendingLinksTest, NothingReportedAfterABreak) {
  fs::current_path(Temp.Path());
  Host.BreakAfter = 1;
  Add({{"missing", "a", false}});
  CreatePendingLinks(&List);
  EXPECT_EQ(Host.Count("ShowItem"), 0);
  EXPECT_TRUE(Lost().empty());
}

#ifndef _WIN32
TEST_F(PendingLinksTest, ALinkWhoseFolderIsASymbolicLinkIsRefused) {
  // The folder on the way to the link's own name was made by the archive as
  // a symbolic link pointing out: neither kind of link is made through it.
  TempFolder outside;
  Temp.Write("f", "data");
  fs::create_directory_symlink(outside.Path(), fs::path(Temp.Path()) / "d");
  fs::current_path(Temp.Path());
  Add({{"f", "d/evil", false}, {"f", "d/soft", true}});
  CreatePendingLinks(&List);
  EXPECT_TRUE(fs::is_empty(outside.Path()));
  EXPECT_EQ(Lost(), (std::vector<std::string>{"d/evil -> f", "d/soft -> f"}));
}

TEST_F(PendingLinksTest, StandInForASymbolicLinkMayClimbInsideTheDestination) {
  // Without symbolic links, a\up -> ..\top.txt becomes a hard link to the
  // file it names; a target that climbs past the destination is refused.
  gState.Host.WinVersion = 0x0501;
  Temp.Write("top.txt", "top");
  Temp.MakeDir("a");
  fs::current_path(Temp.Path());
  Add({{"..\\top.txt", "a\\up", true}, {"..\\..\\top.txt", "a\\out", true}});
  CreatePendingLinks(&List);
  EXPECT_EQ(Temp.Read("a/up"), "top");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(fs::path(Temp.Path()) / "a/up")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(Temp.Path()) / "a/out")));
  EXPECT_EQ(Lost(), (std::vector<std::string>{"a\\out -> ..\\..\\top.txt"}));
}

TEST_F(PendingLinksTest, LinksAreMadeUnderALongCurrentDirectory) {
  // An output folder whose path passes the 1024 bytes of an item name: the
  // links are made all the same, by names relative to it.
  fs::path deep = Temp.Path();
  const std::string part(200, 'd');
  for (int i = 0; i < 6; ++i) deep /= part;
  fs::create_directories(deep);
  fs::current_path(deep);
  ASSERT_GT(fs::current_path().string().size(), 1024u);
  ASSERT_TRUE(WriteFileBytes("f", "data"));
  Add({{"f", "hard", false}, {"f", "soft", true}});
  CreatePendingLinks(&List);
  EXPECT_EQ(ReadFileBytes("hard"), "data");
  EXPECT_EQ(fs::read_symlink("soft"), fs::path("f"));
  EXPECT_TRUE(Lost().empty());
  EXPECT_EQ(fs::current_path(), deep);
}
#endif

TEST(DeferredRecords, TheArenaRefusesPastItsBound) {
  RecordArena arena{};
  PendingLinks list{};
  // Every record with names of its own: targets and folders that differ
  // from the record before.
  const std::string pad(1000, 'n');
  size_t kept = 0;
  for (;;) {
    const std::string n = std::to_string(kept);
    if (!AddPendingLink(&arena, &list, (n + pad).c_str(), (n + "/" + pad).c_str(), false, false, 0)) break;
    ++kept;
  }
  // Each record costs its two names and a little more; the blocks never
  // pass the bound.
  const size_t names = 2 * pad.size();
  EXPECT_GT(kept, kDeferredRecordBytes / (names + 256));
  EXPECT_LE(kept, kDeferredRecordBytes / names);
  EXPECT_LE(arena.Held, kDeferredRecordBytes);
  EXPECT_EQ(list.Count, kept);
  ReleaseArena(&arena);
  EXPECT_EQ(arena.Held, 0u);
}

TEST(DeferredRecords, LinksIntoOneFolderToOneFileShareTheirNames) {
  // Many links to one file in one long folder: each record keeps its own
  // last component only, and gives its name back whole.
  RecordArena arena{};
  PendingLinks list{};
  const std::string folder = std::string(600, 'f') + "\\";
  const std::string target = folder + "target";
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(AddPendingLink(&arena, &list, target.c_str(), (folder + "link" + std::to_string(i)).c_str(), false, false, 0));
  EXPECT_LT(arena.Held, size_t{1000} * 256);
  char name[kNameSize];
  PendingLinkName(list.Last, name);
  EXPECT_EQ(std::string(name), folder + "link999");
  EXPECT_EQ(std::string(list.First->Target), target);
  ReleaseArena(&arena);
}

const plat::FolderIdentity kNoIdentity{};

TEST(DeferredRecords, AFolderFiledAgainUpdatesItsRecord) {
  RecordArena arena{};
  PendingFolders list{};
  ASSERT_TRUE(AddPendingFolder(&arena, &list, "a", kNoIdentity, 0700, true, 1));
  ASSERT_TRUE(AddPendingFolder(&arena, &list, "a\\b", kNoIdentity, 0755, false, 0));
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_TRUE(AddPendingFolder(&arena, &list, "a", kNoIdentity, 0500 + (i & 7), true, 2 + i));
  const size_t held = arena.Held;
  ASSERT_TRUE(AddPendingFolder(&arena, &list, "a", kNoIdentity, 0555, true, 7));
  EXPECT_EQ(arena.Held, held) << "a folder filed again takes no room";
  EXPECT_EQ(list.Count, 2u);
  // The order is that of the first entries; the values are the last one's.
  ASSERT_NE(list.Newest, nullptr);
  EXPECT_STREQ(list.Newest->Name, "a\\b");
  ASSERT_NE(list.Newest->Next, nullptr);
  EXPECT_STREQ(list.Newest->Next->Name, "a");
  EXPECT_EQ(list.Newest->Next->Mode, 0555u);
  EXPECT_TRUE(list.Newest->Next->HasTime);
  EXPECT_EQ(list.Newest->Next->FileTime, 7u);
  EXPECT_EQ(list.Newest->Next->Next, nullptr);
  ReleaseArena(&arena);
}

TEST(DeferredRecords, FoldersPastTheBoundAreRefusedButThoseKeptStillUpdate) {
  RecordArena arena{};
  PendingFolders list{};
  const std::string pad(1000, 'f');
  uint32_t kept = 0;
  while (AddPendingFolder(&arena, &list, (std::to_string(kept) + pad).c_str(), kNoIdentity, 0755, false, 0)) ++kept;
  EXPECT_GT(kept, kDeferredRecordBytes / (pad.size() + 256));
  EXPECT_EQ(list.Count, kept);
  EXPECT_LE(arena.Held, kDeferredRecordBytes);
  // Every folder kept is found again among the others, and its record updated.
  for (uint32_t i = 0; i < kept; i += 997) {
    ASSERT_TRUE(AddPendingFolder(&arena, &list, (std::to_string(i) + pad).c_str(), kNoIdentity, 0500, true, i)) << i;
  }
  EXPECT_EQ(list.Count, kept);
  uint32_t updated = 0;
  for (const PendingFolder* f = list.Newest; f; f = f->Next)
    if (f->Mode == 0500) ++updated;
  EXPECT_EQ(updated, (kept + 996) / 997);
  EXPECT_FALSE(AddPendingFolder(&arena, &list, ("new" + pad).c_str(), kNoIdentity, 0755, false, 0));
  ReleaseArena(&arena);
}

}  // namespace

// A second process changing the output folder while an archive is being
// extracted: the host's Pause runs at a known callback of the extraction and
// changes the disk there (a folder swapped for a link, a hard link planted
// at a name still to come, a folder replaced before its bits and time are
// set).  Whatever the swap, nothing outside the output folder changes.
// Where the system refuses the swap itself (Windows keeps the folders on
// the way to the current name open, so they cannot be renamed), the
// extraction simply goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fixtures.h"
#include "module_fixture.h"
#include "writer_threads.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kTime = 1700000000;    // 2023-11-14, an even second

constexpr int64_t kOldTime = 1000000000;  // 2001-09-09

class TarRaceTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    Outside = Temp.Path() + "/outside";
    fs::create_directories(Outside);
    WriteFileBytes(Outside + "/secret.txt", "secret");
    SetFileWriteTime(Outside, FileTimeFromUnix(kOldTime));
    OutsideTime = FileWriteTime(Outside);
  }
  std::string Archive(const std::string& tar) { return Temp.Write("race.tgz", Gzip(tar)); }

  // Runs once, at the first call of fn whose name ends with suffix.
  void PauseAt(const std::string& fn, const std::string& suffix, std::function<void()> swap) {
    auto done = std::make_shared<bool>(false);
    Host.Pause = [=](const HostCall& c) {
      if (*done || c.Fn != fn || c.Name.size() < suffix.size() ||
          c.Name.compare(c.Name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return;
      *done = true;
      swap();
    };
  }

  // The folder name under OutDir renamed away and a symbolic link to the
  // outside folder put in its place; false when the system refused either.
  bool SwapForLink(const std::string& name) {
    std::error_code ec;
    fs::rename(OutDir + "/" + name, OutDir + "/" + name + ".old", ec);
    if (ec) return false;
    return MakeFolderLink(Outside, OutDir + "/" + name);
  }

  // The outside folder holds only secret.txt, unchanged, and keeps its time
  // (and, on Linux, its bits).
  void ExpectOutsideUntouched() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Outside)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(ReadFileBytes(Outside + "/secret.txt"), "secret");
    EXPECT_EQ(FileWriteTime(Outside), OutsideTime);
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat(Outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, OutsideMode);
#endif
  }

  bool Reported(int32_t code, const std::string& relative) const {
    for (const auto& e : Host.ErrorsWithNames())
      if (e.first == code && e.second == Dest(relative)) return true;
    return false;
  }

  std::string Outside;
  uint64_t OutsideTime = 0;
  uint32_t OutsideMode = 0755;
};

// A folder the run made and has left (the extraction went on into another
// one) is swapped for a link; the names still to come in it are refused,
// never written through the link.  The same for a folder swapped while the
// run is still inside it: the folder moved away receives nothing more
// (it might have been moved out of the output folder).
TEST_F(TarRaceTest, AFolderSwappedForALinkIsNeverWrittenThrough) {
#ifndef _WIN32
  ::chmod(Outside.c_str(), 0755);
#endif
  const std::string tar = TarDir("a/") + TarFile("a/one.txt", "1") + TarDir("b/") + TarFile("b/two.txt", "2") +
                          TarFile("a/three.txt", "3") + TarDir("a/sub/") + TarFile("a/sub/four.txt", "4") +
                          TarFile("b/five.txt", "5") + TarFile("b/six.txt", "6") + TarHardlink("a/hard", "b/two.txt") +
                          TarSymlink("a/soft", "one.txt") + TarEnd();
  Host.CreatePathMakesDirs = false;  // the module makes every folder itself
  // The swaps come at known host calls; with writer threads a file handed
  // over before a swap may be made after it (and refused as six.txt is).
  const ScopedWriterThreads one("1");
  bool swappedA = false, swappedB = false;
  PauseAt("ShowItem", "two.txt", [&] { swappedA = SwapForLink("a"); });
  Host.Pause = [&, first = Host.Pause](const HostCall& c) {
    first(c);
    if (!swappedB && c.Fn == "ShowItem" && c.Name == Dest("b/six.txt")) swappedB = SwapForLink("b");
  };
  const int32_t result = Extract(Archive(tar));
  Host.Pause = nullptr;  // it refers to this scope
  ASSERT_EQ(result, 1) << Host.Dump();
  ExpectOutsideUntouched();
  if (swappedA) {
    for (const char* name : {"a/three.txt", "a/sub", "a/hard", "a/soft"})
      EXPECT_TRUE(Reported(ERR_CREATE, name)) << name << "\n" << Host.Dump();
    EXPECT_EQ(Out("a.old/one.txt"), "1");
  }
  // The run was in b when it was moved: the moved folder gets nothing more,
  // and the link in its place is not followed.
  if (swappedB) {
    EXPECT_TRUE(Reported(ERR_CREATE, "b/six.txt")) << Host.Dump();
    EXPECT_FALSE(fs::exists(OutDir + "/b.old/six.txt"));
    EXPECT_EQ(Out("b.old/five.txt"), "5");
  } else {
    EXPECT_EQ(Out("b/six.txt"), "6");
  }
#ifndef _WIN32
  EXPECT_TRUE(swappedA && swappedB);
#endif
}

// A hard link to a file outside planted at a name the run has still to
// write, in a folder the run made: the link is replaced by the new file,
// and the outside file keeps its bytes.  Answered 'N', the planted entry
// stays as it is and nothing is written through it either.
TEST_F(TarRaceTest, AHardLinkPlantedAtANameStillToComeIsReplaced) {
  const std::string tar = TarDir("d/") + TarFile("d/one.txt", "1") + TarFile("d/two.txt", "archive") + TarEnd();
  for (const char answer : {'Y', 'N'}) {
    SCOPED_TRACE(answer);
    fs::remove_all(OutDir);
    fs::create_directories(OutDir);
    Host.ClearRecord();
    Host.DefaultOverwrite = answer;
    bool planted = false;
    PauseAt("ShowItem", "two.txt", [&] {
      std::error_code ec;
      fs::create_hard_link(Outside + "/secret.txt", OutDir + "/d/two.txt", ec);
      planted = !ec;
    });
    const int32_t result = Extract(Archive(tar));
    Host.Pause = nullptr;  // it refers to this scope
    ASSERT_EQ(result, 1) << Host.Dump();
    ASSERT_TRUE(planted);
    ExpectOutsideUntouched();
    if (answer == 'Y') {
      EXPECT_EQ(Out("d/two.txt"), "archive");
      EXPECT_EQ(fs::hard_link_count(OutDir + "/d/two.txt"), 1u);
      EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    }
  }
}

// Just before the deferred pass, a folder of the archive is swapped: for a
// link to a folder outside, or for another real folder.  Neither gets the
// archive's bits or time; the folder is reported.  The folder left in place
// keeps them.
TEST_F(TarRaceTest, FoldersSwappedBeforeTheirBitsAndTimesAreSetAreLeftAlone) {
#ifndef _WIN32
  ::chmod(Outside.c_str(), 0700);
  OutsideMode = 0700;
#endif
  auto dir = [](const std::string& name) {
    return TarEntry(TarHeader({.Name = name, .Mode = 0555, .MTime = kOldTime + 86400 * 30, .Typeflag = '5'}));
  };
  const std::string tar = dir("linked/") + TarFile("linked/f", "x") + dir("replaced/") + TarFile("replaced/f", "y") +
                          dir("kept/") + TarFile("kept/f", "z") + TarFile("last.txt", "last") + TarEnd();
  bool swapped = false, replaced = false;
  PauseAt("AskOverwrite", "last.txt", [&] {
    swapped = SwapForLink("linked");
    std::error_code ec;
    fs::rename(OutDir + "/replaced", OutDir + "/replaced.old", ec);
    replaced = !ec && fs::create_directory(OutDir + "/replaced", ec);
  });
  const int32_t result = Extract(Archive(tar));
  Host.Pause = nullptr;  // it refers to this scope
  ASSERT_EQ(result, 1) << Host.Dump();
  ExpectOutsideUntouched();
  EXPECT_EQ(FileWriteTime(OutDir + "/kept"), FileTimeFromUnix(kOldTime + 86400 * 30));
  if (swapped) {
    EXPECT_TRUE(Reported(ERR_CREATE, "linked")) << Host.Dump();
  }
  if (replaced) {
    EXPECT_TRUE(Reported(ERR_CREATE, "replaced")) << Host.Dump();
    EXPECT_NE(FileWriteTime(OutDir + "/replaced"), FileTimeFromUnix(kOldTime + 86400 * 30));
  }
#ifndef _WIN32
  EXPECT_TRUE(swapped && replaced);
  struct stat st;
  ASSERT_EQ(::stat((OutDir + "/replaced").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 07777, 0555u);
  ::chmod((OutDir + "/kept").c_str(), 0755);
  ::chmod((OutDir + "/replaced.old").c_str(), 0755);
  ::chmod((OutDir + "/linked.old").c_str(), 0755);
#endif
}

}  // namespace

// Test fixture for the ABI suites: the built gz.fmt loaded once per test
// program from beside it, a fresh RecordingHost and temporary folder per
// test, and helpers that drive the exports the way a host does.
//
//   class MyTest : public ModuleTest {};
//   TEST_F(MyTest, Lists) {
//     std::string arc = Temp.Write("a.gz", GzipMember("hello", {.Name = "a"}));
//     Listing l = ListAll(arc);
//     ASSERT_EQ(l.Items.size(), 1u);
//     EXPECT_EQ(l.Items[0].Name(), "a");
//   }
//
// The file helpers (TempFolder and the rest) come with it, from files.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gz_fmt/abi.h>
#include "files.h"
#include "module_loader.h"
#include "recording_host.h"

// A test name for a corpus label ("gnu-v7" gives gnu_v7), for
// INSTANTIATE_TEST_SUITE_P over corpus labels.
inline std::string CorpusTestName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}
// ---- the loaded module ----

// gz.fmt from ProgramFolder(), loaded on first use and kept for the life of
// the test program.  Aborts with a message when it cannot be loaded.
const LoadedModule& TheModule();

// A private instance of the module with all its state zero, as right after
// a host loads it: gz.fmt copied into folder as "gz-fresh.fmt" and loaded
// from there.  Unload it with UnloadModule.  False (and *error) on failure.
bool LoadFreshModule(const TempFolder& folder, LoadedModule* out, std::string* error);

// Open file handles of this process (Linux: entries of /proc/self/fd;
// Windows: GetProcessHandleCount), or -1 when it cannot be told.
int OpenHandleCount();

// The boundary records are packed, so most of their fields cannot bind to a
// reference, which EXPECT_EQ takes: read them through Val, by value.
//   EXPECT_EQ(Val(item.Info.MTime), FileTimeFromUnix(1700000000));
template <typename T>
constexpr T Val(T value) {
  return value;
}

struct ListedItem {
  int32_t Result = 0;  // what GetListItem returned (1 for every item kept)
  ItemInfo Info{};
  ItemExtra Extra{};
  std::string Name() const { return Info.Name; }
  std::u16string HostOS() const { return Extra.HostOS; }
  bool IsDir() const { return (Info.FileAttr & kAttrDirectory) != 0; }
};

struct Listing {
  int32_t OpenResult = 0;
  std::vector<ListedItem> Items;  // every GetListItem that returned 1
  int32_t EndResult = 0;          // the result that ended the listing (0, 2 or 4)
  int32_t CloseResult = 0;
  std::string FormatName;         // what Close wrote
};

// The first bytes a host reads before Open: up to 512 bytes of the file
// ("" for a missing file).
std::string FirstBytes(const std::string& path);

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest();
  // Prepares the module with Host's table (a full 0x128-byte FormatInfo),
  // and creates OutDir, which is Host.DestFolder.
  void SetUp() override;

  // Open with FirstBytes(path) or the bytes given; nothing else.
  int32_t Open(const std::string& path);
  int32_t Open(const std::string& path, const std::string& firstBytes);
  // Close into a fresh ArcTypeInfo; the format name lands in *formatName.
  int32_t Close(std::string* formatName = nullptr);
  // Open, GetListItem until it returns something other than 1 (with zeroed
  // records each time; at most 100000 items), Close.
  Listing ListAll(const std::string& path);
  Listing ListAll(const std::string& path, const std::string& firstBytes);

  // Open and Close the archive (so that TarMode and BaseName follow its
  // name, as a host's listing leaves them), clear the host's record, then
  // Extract with Request filled from path, testMode and keepBroken, run
  // with OutDir as the current directory (RecordingHost::RunExtract).
  int32_t Extract(const std::string& path, bool testMode = false, bool keepBroken = false);
  // Extract alone, without the Open and Close before it, record kept.
  int32_t ExtractOnly(const std::string& path, bool testMode = false, bool keepBroken = false);
  // Fills Request: zeroed, ArcName = path, the two flags.
  void FillRequest(const std::string& path, bool testMode, bool keepBroken);

  // The destination the host makes of a listed name: OutDir, "/", and the
  // name (with "\\" separators on Windows).
  std::string Dest(const std::string& relative) const;
  // Bytes of an extracted file, by its name under OutDir.
  std::string Out(const std::string& relative) const { return ReadFileBytes(OutDir + "/" + relative); }
  bool OutExists(const std::string& relative) const { return FileExists(OutDir + "/" + relative); }

  const LoadedModule& M;
  RecordingHost Host;
  TempFolder Temp;
  std::string OutDir;       // Temp / "out"
  FormatInfo Info{};        // as Prepare filled it
  uint8_t PrepareResult = 0;
  ExtractRequest Request{}; // the request the last Extract was given
};

// The module's face to a host: Prepare's record, Open's signature test and
// naming rules, Close's format names, and the call orders a host may use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "module_fixture.h"

namespace {

// A small tar stream in one gzip member without a name, so the same bytes
// serve archives named for tar mode and for a plain gzip.
std::string SmallTgz() { return Gzip(TarFile("inner.txt", "inner data\n") + TarEnd()); }

class Spine : public ModuleTest {};

// A private module instance, for what must be seen right after loading.
class FreshModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(LoadFreshModule(Temp, &Fresh, &error)) << error;
  }
  void TearDown() override { UnloadModule(&Fresh); }
  RecordingHost Host;
  TempFolder Temp;
  LoadedModule Fresh;
};

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

TEST_F(FreshModule, PrepareRefusesARecordOf136BytesAndWritesOnlyInitError) {
  for (uint32_t size : {0u, 16u, 136u}) {
    SCOPED_TRACE(size);
    FormatInfo info;
    std::memset(&info, 0xA5, sizeof info);
    info.StructSize = size;
    FormatInfo before = info;
    EXPECT_EQ(Fresh.Prepare(Host.Table(), &info), 0);
    EXPECT_EQ(Val(info.InitError), 1u);
    // Every other byte as the host left it.
    info.InitError = before.InitError;
    EXPECT_EQ(Bytes(&info, sizeof info), Bytes(&before, sizeof before));
  }
  // The table was not taken over: an Open makes no call into this host.
  std::string arc = Temp.Write("a.gz", GzipMember("x", {.Name = "x"}));
  std::string first = FirstBytes(arc);
  EXPECT_EQ(Fresh.Open(arc.c_str(), nullptr, reinterpret_cast<const uint8_t*>(first.data()),
                       static_cast<int32_t>(first.size())),
            1);
  ArcTypeInfo type{};
  Fresh.Close(&type);
  EXPECT_TRUE(Host.Calls.empty()) << Host.Dump();
}

TEST_F(FreshModule, PrepareFillsARecordOf137Bytes) {
  FormatInfo info;
  std::memset(&info, 0xA5, sizeof info);
  info.StructSize = 137;
  FormatInfo before = info;
  ASSERT_EQ(Fresh.Prepare(Host.Table(), &info), 1);
  EXPECT_EQ(Val(info.ModuleFlags), 1u);
  EXPECT_EQ(Val(info.ModuleCode), 0x201u);
  EXPECT_EQ(Val(info.Signature[0]), 0x001F);
  EXPECT_EQ(Val(info.Signature[1]), 0x008B);
  EXPECT_EQ(Val(info.Signature[2]), 0x0102);
  EXPECT_EQ(std::string(info.Extensions, 15), std::string("gz|tgz|qpr|qpk\0", 15));
  // Nothing else is written: not InitError, not the byte after the
  // extensions' zero, not the reserved bytes.
  std::memcpy(&info.ModuleFlags, &before.ModuleFlags, sizeof info.ModuleFlags);
  std::memcpy(&info.ModuleCode, &before.ModuleCode, sizeof info.ModuleCode);
  std::memcpy(info.Signature, before.Signature, sizeof info.Signature);
  std::memcpy(info.Extensions, before.Extensions, 15);
  EXPECT_EQ(Bytes(&info, sizeof info), Bytes(&before, sizeof before));
}

TEST_F(FreshModule, GetListItemAndCloseBeforeAnyOpenReturnZero) {
  FormatInfo info{};
  info.StructSize = sizeof info;
  ASSERT_EQ(Fresh.Prepare(Host.Table(), &info), 1);
  ItemInfo item;
  ItemExtra extra;
  std::memset(&item, 0x5A, sizeof item);
  std::memset(&extra, 0x5A, sizeof extra);
  ItemInfo itemBefore = item;
  ItemExtra extraBefore = extra;
  EXPECT_EQ(Fresh.GetListItem(&item, &extra), 0);
  EXPECT_EQ(Bytes(&item, sizeof item), Bytes(&itemBefore, sizeof itemBefore));
  EXPECT_EQ(Bytes(&extra, sizeof extra), Bytes(&extraBefore, sizeof extraBefore));
  ArcTypeInfo type{};
  EXPECT_EQ(Fresh.Close(&type), 0);
  EXPECT_STREQ(type.FormatName, "GZIP");
  EXPECT_TRUE(Host.Calls.empty()) << Host.Dump();
}

TEST_F(Spine, OpenChecksTheTwoSignatureBytesOnly) {
  std::string arc = Temp.Write("a.gz", GzipMember("abc", {.Name = "a"}));
  struct Case {
    std::string first;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {"\x1F", 0},                         // one byte, even the right one
      {"\x8B\x1F", 0},
      {"\x1F\x8C", 0},
      {"\x1E\x8B", 0},
      {"\x1F\x8B", 1},                     // goes on whatever follows
      {std::string("\x1F\x8B\x09\xFF", 4), 1},
      {FirstBytes(arc), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first));
    Host.ClearRecord();
    EXPECT_EQ(Open(arc, c.first), c.expected);
    if (c.expected == 0) {
      // Refused before anything else: the host is not even asked for the name.
      EXPECT_EQ(Host.Count("PointToName"), 0);
    }
    Close();
  }
}

TEST_F(Spine, ARefusedSignatureLeavesTheEarlierArchivesModeAlone) {
  std::string tgz = Temp.Write("t.tgz", SmallTgz());
  std::string gz = Temp.Write("p.gz", GzipMember("abc"));
  ASSERT_EQ(Open(tgz), 1);
  EXPECT_EQ(Open(gz, "\x1F"), 0);
  std::string format;
  Close(&format);
  EXPECT_EQ(format, "TAR+GZIP");
}

// BaseName is seen as the item name of a plain gzip without a stored name;
// TarMode as the format name Close gives.
TEST_F(Spine, NamingTable) {
  struct Row {
    const char* archive;
    const char* baseName;
    bool tar;
  } rows[] = {
      {"backup.gz", "backup", false},
      {"backup.tgz", "backup.tar", true},
      {"BACKUP.QPK", "BACKUP.tar", true},   // a replaced extension is written in lower case
      {"Backup.Qpr", "Backup.tar", true},
      {"backup.tar.gz", "backup.tar", true},
      {"backup.TAR.gz", "backup.TAR", true},  // a kept extension keeps its case
      {"backup.tar[3].gz", "backup.tar[3]", true},
      {"backup.TAR[7]x.gz", "backup.TAR[7]x", true},  // nothing after the "]" is examined
      {"backup.tar[12].gz", "backup.tar[12]", false},
      {"backup.tar[].gz", "backup.tar[]", false},
      {"backup.tar", "backup", false},
      {"backup", "backup", false},
      {".tgz", ".tar", true},
      {"archive.tar.tgz.gz", "archive.tar.tgz", false},
      {"my.notes.txt.gz", "my.notes.txt", false},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.archive);
    // Each archive in a folder of its own: some names differ only in case.
    std::string arc = Temp.Write("row" + std::to_string(i++) + "/" + row.archive, SmallTgz());
    Listing l = ListAll(arc);
    ASSERT_EQ(l.OpenResult, 1);
    EXPECT_EQ(l.FormatName, row.tar ? "TAR+GZIP" : "GZIP");
    if (!row.tar) {
      ASSERT_EQ(l.Items.size(), 1u);
      EXPECT_EQ(l.Items[0].Name(), row.baseName);
    }
  }
}

TEST_F(Spine, BaseNameIsTakenAfterTheLastSeparatorOfEitherKind) {
  // The host's PointToName finds the last component; a backslash counts too.
  std::string arc = Temp.Write("dir/data.bin.gz", GzipMember("abc"));
  Listing l = ListAll(arc);
  ASSERT_EQ(l.Items.size(), 1u);
  EXPECT_EQ(l.Items[0].Name(), "data.bin");
  ASSERT_EQ(Host.Count("PointToName"), 1);
  EXPECT_EQ(Host.CallsOf("PointToName")[0].Name, arc);
}

TEST_F(Spine, AMissingFileIsRefusedYetNamesTheMode) {
  std::string gz = Temp.Write("present.gz", GzipMember("abc"));
  std::string sig = FirstBytes(gz);
  EXPECT_EQ(Open(Temp / "missing.tgz", sig), 0);
  std::string format;
  EXPECT_EQ(Close(&format), 0);  // nothing is open
  EXPECT_EQ(format, "TAR+GZIP");
  EXPECT_EQ(Open(Temp / "missing.gz", sig), 0);
  EXPECT_EQ(Close(&format), 0);
  EXPECT_EQ(format, "GZIP");
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
}

TEST_F(Spine, CloseNamesTheFormatAndClosesOnce) {
  std::string gz = Temp.Write("a.gz", GzipMember("abc", {.Name = "a"}));
  std::string tgz = Temp.Write("a.tgz", SmallTgz());
  Listing plain = ListAll(gz);
  EXPECT_EQ(plain.FormatName, "GZIP");
  EXPECT_NE(plain.CloseResult, 0);
  // The handle is gone: a second Close has nothing to close.
  std::string format;
  EXPECT_EQ(Close(&format), 0);
  EXPECT_EQ(format, "GZIP");

  ASSERT_EQ(Open(tgz), 1);
  EXPECT_NE(Close(&format), 0);
  EXPECT_EQ(format, "TAR+GZIP");
  EXPECT_EQ(Close(&format), 0);
}

TEST_F(Spine, GetListItemAfterCloseReadsNothing) {
  std::string gz = Temp.Write("a.gz", GzipMember("abc", {.Name = "a"}));
  ASSERT_EQ(Open(gz), 1);
  Close();  // before the header was listed
  ItemInfo item{};
  ItemExtra extra{};
  EXPECT_EQ(M.GetListItem(&item, &extra), 0);
  EXPECT_EQ(item.Name[0], 0);
}

TEST_F(Spine, OpenAfterOpenWithoutCloseReleasesTheEarlierArchive) {
  std::string a = Temp.Write("a.gz", GzipMember("first", {.Name = "first.txt"}));
  std::string t = Temp.Write("t.tgz", SmallTgz());
  std::string b = Temp.Write("b.gz", GzipMember("second", {.Name = "second.txt"}));
  const int handlesBefore = OpenHandleCount();
  ASSERT_EQ(Open(a), 1);
  ASSERT_EQ(Open(t), 1);  // a tar listing: its stream is started by Open
  ListedItem first;
  EXPECT_EQ(M.GetListItem(&first.Info, &first.Extra), 1);  // and has decoded data
  Listing l = ListAll(b);
  ASSERT_EQ(l.Items.size(), 1u);
  EXPECT_EQ(l.Items[0].Name(), "second.txt");
  EXPECT_EQ(l.FormatName, "GZIP");
  EXPECT_EQ(Close(), 0);
  if (handlesBefore >= 0) {
    EXPECT_EQ(OpenHandleCount(), handlesBefore);
  }
}

TEST_F(Spine, ExtractOfAMissingArchiveCallsNoHostService) {
  std::string gz = Temp.Write("a.gz", GzipMember("abc"));
  ASSERT_EQ(Open(gz), 1);
  Close();
  Host.ClearRecord();
  EXPECT_EQ(ExtractOnly(Temp / "missing.gz"), 0);
  EXPECT_TRUE(Host.Calls.empty()) << Host.Dump();
  EXPECT_EQ(ExtractOnly(Temp / "missing.gz", /*testMode=*/true), 0);
  EXPECT_TRUE(Host.Calls.empty()) << Host.Dump();
}

TEST_F(Spine, ExtractDuringAListingLeavesTheListingAsItWas) {
  std::string listed = Temp.Write("listed.gz", GzipMember("listed data", {.Name = "listed.txt"}));
  std::string other = Temp.Write("other.gz", GzipMember("other data", {.Name = "other.txt"}));
  const int handlesBefore = OpenHandleCount();
  ASSERT_EQ(Open(listed), 1);
  EXPECT_NE(ExtractOnly(other), 0);
  EXPECT_EQ(Out("other.txt"), "other data");
  ListedItem item;
  ASSERT_EQ(M.GetListItem(&item.Info, &item.Extra), 1);
  EXPECT_EQ(item.Name(), "listed.txt");
  EXPECT_NE(Close(), 0);
  EXPECT_EQ(Close(), 0);
  if (handlesBefore >= 0) {
    EXPECT_EQ(OpenHandleCount(), handlesBefore);
  }
}

TEST_F(Spine, ExtractAndListingCloseEveryHandleTheyOpen) {
  std::string gz = Temp.Write("a.gz", GzipMember(TextBytes(50000), {.Name = "a.txt"}));
  const int before = OpenHandleCount();
  if (before < 0) GTEST_SKIP() << "handle count unknown here";
  for (int round = 0; round < 3; ++round) {
    ListAll(gz);
    Extract(gz);
    Extract(gz, /*testMode=*/true);
  }
  EXPECT_EQ(OpenHandleCount(), before);
}

}  // namespace

// Listing a plain gzip: the one item's name, sizes, CRC, time, host system
// and flags, from members built here and from files made by gzip, pigz and
// libdeflate-gzip.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "module_fixture.h"

namespace {

// ListOne goes through ListAll and checks what an undamaged plain gzip should report. ListInto
// hands the caller's own records straight to GetListItem, so a test can fill them first and see
// which bytes were left unwritten.
class GzipList : public ModuleTest {
 protected:
  // Writes the archive under name, lists it, expects exactly one item.
  ListedItem ListOne(const std::string& name, const std::string& bytes) {
    std::string arc = Temp.Write(name, bytes);
    Listing l = ListAll(arc);
    EXPECT_EQ(l.OpenResult, 1);
    EXPECT_EQ(l.EndResult, 0);
    EXPECT_EQ(l.FormatName, "GZIP");
    // ASSERT macros return without a value and cannot be used in a function that returns an item.
    // A wrong count is therefore recorded as a failure and an empty item is handed back, which
    // also keeps l.Items[0] from being read when the list is empty.
    if (l.Items.size() != 1) {
      ADD_FAILURE() << "listed " << l.Items.size() << " items";
      return ListedItem{};
    }
    return l.Items[0];
  }

  // Lists with records the caller filled (as a host may pass them), by
  // direct calls; returns the first GetListItem result.
  int32_t ListInto(const std::string& arc, ItemInfo* item, ItemExtra* extra) {
    EXPECT_EQ(Open(arc), 1);
    int32_t r = M.GetListItem(item, extra);
    // Closed only after the result is taken, so a test can call ListInto again, even with the same
    // file name, without an earlier archive still open.
    Close();
    return r;
  }
};

TEST_F(GzipList, StoredNameSizesCrcTimeAndSystem) {
  const std::string data = TextBytes(5000);
  const std::string gz = GzipMember(data, {.MTime = 1700000000, .Name = "hello.txt"});
  ListedItem it = ListOne("h.gz", gz);
  EXPECT_EQ(it.Name(), "hello.txt");
  EXPECT_EQ(Val(it.Info.FileAttr), 0u);
  EXPECT_EQ(Val(it.Info.UnpSize), 5000);
  // PackSize is the file's length less the ten fixed header bytes, not the length of the deflate
  // data. The stored name with its zero and the eight trailer bytes still count.
  EXPECT_EQ(Val(it.Info.PackSize), static_cast<int64_t>(gz.size()) - 10);
  EXPECT_EQ(Val(it.Info.CrcPresent), 1u);
  EXPECT_EQ(Val(it.Info.FileCrc), Crc32(data));
  EXPECT_EQ(Val(it.Info.MTime), FileTimeFromUnix(1700000000));
  EXPECT_EQ(it.HostOS(), u"UNIX");
  EXPECT_EQ(Val(it.Extra.HasComment), 0u);
  EXPECT_EQ(Val(it.Extra.Encrypted), 0u);
  // The header is read once: no error reported, no data decoded.
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_EQ(Host.Count("UpdateCrc"), 0);
}

TEST_F(GzipList, OneItemThenZeroOnEveryFurtherCall) {
  std::string arc = Temp.Write("a.gz", GzipMember("abc", {.Name = "a"}));
  ASSERT_EQ(Open(arc), 1);
  ListedItem it;
  EXPECT_EQ(M.GetListItem(&it.Info, &it.Extra), 1);
  for (int i = 0; i < 3; ++i) {
    // A new record for each round, so an empty Name shows that this call wrote nothing, not that
    // an earlier one did.
    ListedItem more;
    EXPECT_EQ(M.GetListItem(&more.Info, &more.Extra), 0);
    EXPECT_EQ(more.Info.Name[0], 0);  // nothing written
  }
  // Reaching the end of the list does not close the archive; a nonzero result shows that Close
  // still had a handle to release.
  EXPECT_NE(Close(), 0);
}

TEST_F(GzipList, ItemWithoutAStoredNameIsNamedAfterTheArchive) {
  // No FNAME flag, and an FNAME field holding only its zero, both give BaseName.
  EXPECT_EQ(ListOne("notes.gz", GzipMember("abc")).Name(), "notes");
  EXPECT_EQ(ListOne("empty-name.gz", GzipMember("abc", {.Name = ""})).Name(), "empty-name");
  // Only the last extension is dropped, and its case does not matter. A name without an extension
  // is used whole.
  EXPECT_EQ(ListOne("report.txt.GZ", GzipMember("abc")).Name(), "report.txt");
  EXPECT_EQ(ListOne("noext", GzipMember("abc")).Name(), "noext");
}

TEST_F(GzipList, WithoutANameFieldTheCallersNameAndAttributeStay) {
  std::string arc = Temp.Write("plain.gz", GzipMember("abc"));
  // The zeroed record matters: the base name is filled in only where Name is empty, as the second
  // half of the test shows.
  ItemInfo item{};
  ItemExtra extra{};
  item.FileAttr = 0x1234;  // left as passed in when the name comes from BaseName
  ASSERT_EQ(ListInto(arc, &item, &extra), 1);
  EXPECT_STREQ(item.Name, "plain");
  EXPECT_EQ(Val(item.FileAttr), 0x1234u);

  // A name already in the record stays, and the attribute follows from it.
  std::memset(&item, 0, sizeof item);
  // FileAttr was just cleared and the archive stores no name, so kAttrDirectory can only come from
  // the slash in the name passed in.
  std::strcpy(item.Name, "kept/");
  ASSERT_EQ(ListInto(arc, &item, &extra), 1);
  EXPECT_STREQ(item.Name, "kept/");
  EXPECT_EQ(Val(item.FileAttr), kAttrDirectory);
}

TEST_F(GzipList, FieldsTheListingDoesNotNameAreLeftAlone) {
  std::string arc = Temp.Write("a.gz", GzipMember("abc", {.MTime = 86400, .Os = 255, .Name = "a.txt"}));
  ItemInfo item;
  ItemExtra extra;
  // A nonzero pattern, so that stray zeroing shows up as well as stray data. The archive needs a
  // stored name here, because without one the filled Name would count as the caller's and stay.
  std::memset(&item, 0xA5, sizeof item);
  std::memset(&extra, 0xA5, sizeof extra);
  ItemInfo before = item;
  ItemExtra extraBefore = extra;
  ASSERT_EQ(ListInto(arc, &item, &extra), 1);
  EXPECT_STREQ(item.Name, "a.txt");
  EXPECT_EQ(Val(item.MTime), FileTimeFromUnix(86400));
  EXPECT_EQ(std::memcmp(item.Reserved400, before.Reserved400, sizeof item.Reserved400), 0);
  EXPECT_EQ(std::memcmp(item.ReservedC24, before.ReservedC24, sizeof item.ReservedC24), 0);
  // OS 255 has no name: HostOS is not written at all.
  EXPECT_EQ(std::memcmp(extra.HostOS, extraBefore.HostOS, sizeof extra.HostOS), 0);
  EXPECT_EQ(std::memcmp(extra.Reserved18C, extraBefore.Reserved18C, sizeof extra.Reserved18C), 0);
  // Both are written as 0 over the pattern, so a host need not clear them before the call.
  EXPECT_EQ(Val(extra.HasComment), 0u);
  EXPECT_EQ(Val(extra.Encrypted), 0u);
}

TEST_F(GzipList, HostSystemNames) {
  struct Row {
    uint8_t os;
    const char16_t* name;  // null: HostOS left as passed in
  } rows[] = {
      {0, u"MS-DOS"}, {1, u"Amiga"},   {2, u"VAX/VMS"},   {3, u"UNIX"},   {4, u""},
      {5, u"Atari"},  {6, u"OS/2"},    {7, u"Macintosh"}, {8, u""},       {9, u""},
      {10, u"TOPS20"}, {11, u"Windows NT"}, {12, u""},    {13, u""},      {14, u""},
      {15, u"PRIMOS"}, {16, nullptr},  {200, nullptr},    {255, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.os));
    std::string arc = Temp.Write("os.gz", GzipMember("abc", {.Os = row.os, .Name = "a"}));
    ItemInfo item{};
    ItemExtra extra{};
    // The marker tells two outcomes apart. For OS 4 an empty name is written over it and the
    // result is empty; for OS 16 nothing is written and the marker survives.
    std::memcpy(extra.HostOS, u"passed in", sizeof u"passed in");
    ASSERT_EQ(ListInto(arc, &item, &extra), 1);
    EXPECT_EQ(std::u16string(extra.HostOS), row.name ? row.name : u"passed in");
  }
}

// The four time bytes are a signed count of seconds, so 0xFFFFFFFF means one second before 1970
// and not a date in 2106. Zero has no row here because it selects the archive file's own time
// instead.
TEST_F(GzipList, HeaderTimeIsSigned) {
  struct Row {
    uint32_t mtime;
    int64_t unixSeconds;
  } rows[] = {
      {0x80000000u, -2147483648LL},  // 1901-12-13 20:45:52 UTC
      {0xFFFFFFFFu, -1},             // 1969-12-31 23:59:59 UTC
      {1, 1},
      {0x7FFFFFFFu, 2147483647LL},   // 2038-01-19 03:14:07 UTC
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mtime);
    ListedItem it = ListOne("t.gz", GzipMember("abc", {.MTime = row.mtime, .Name = "t"}));
    EXPECT_EQ(Val(it.Info.MTime), FileTimeFromUnix(row.unixSeconds));
  }
  // A literal is needed because the rows use the same helper for their expected values. FILETIME
  // counts 100 ns steps from 1601: (-2147483648 + 11644473600) * 10000000 = 94969899520000000.
  EXPECT_EQ(FileTimeFromUnix(-2147483648LL), 0x0151669ED53E8000ULL);  // the builder agrees with 1901
}

TEST_F(GzipList, HeaderTimeZeroListsTheArchiveFilesOwnTime) {
  std::string arc = Temp.Write("t.gz", GzipMember("abc", {.MTime = 0, .Name = "t"}));
  // A time with a fraction of a second: it is passed on unchanged.
  const uint64_t stamp = FileTimeFromUnix(1000000000) + 5000000;
  ASSERT_TRUE(SetFileWriteTime(arc, stamp));
  // Reads the stamp back first, so that a file system with coarser times fails here and is not
  // mistaken for a fault in the listing.
  ASSERT_EQ(FileWriteTime(arc), stamp);
  Listing l = ListAll(arc);
  ASSERT_EQ(l.Items.size(), 1u);
  EXPECT_EQ(Val(l.Items[0].Info.MTime), stamp);
}

TEST_F(GzipList, LongNameKeepsItsFirst1023BytesAndTheDataIsStillFound) {
  std::string name(1500, 'n');
  // A repeating alphabet in place of one letter, so a name taken from the wrong offset would not
  // compare equal.
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  const std::string data = TextBytes(3000);
  std::string arc = Temp.Write("long.gz", GzipMember(data, {.Name = name}));
  Listing l = ListAll(arc);
  ASSERT_EQ(l.Items.size(), 1u);
  EXPECT_EQ(l.Items[0].Name(), name.substr(0, 1023));

  // Testing decodes the member from the byte after the name's zero.
  Extract(arc, /*testMode=*/true);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_EQ(Host.Data, data);

  // The longest name that is kept whole, which pins the limit from the other side.
  std::string exact(1023, 'x');
  Listing l2 = ListAll(Temp.Write("exact.gz", GzipMember(data, {.Name = exact})));
  ASSERT_EQ(l2.Items.size(), 1u);
  EXPECT_EQ(l2.Items[0].Name(), exact);
}

TEST_F(GzipList, OptionalFieldsAreSteppedOverInTheirOrder) {
  const std::string data = TextBytes(4000);
  struct Row {
    const char* what;
    GzipOptions options;
    // Whether HasComment is expected to be 1.
    bool comment;
  } rows[] = {
      {"extra", {.Extra = std::string("AB\x04\x00" "\x01\x02\x03\x04", 8), .Name = "x.txt"}, false},
      {"empty extra", {.Extra = std::string(), .Name = "x.txt"}, false},
      {"extra of 1000 zero bytes", {.Extra = std::string(1000, '\0'), .Name = "x.txt"}, false},
      {"comment", {.Name = "x.txt", .Comment = "a comment"}, true},
      {"comment longer than its buffer", {.Name = "x.txt", .Comment = std::string(10000, 'c')}, true},
      {"header CRC after the name", {.Name = "x.txt", .HeaderCrc = "\x08\x08"}, false},
      {"header CRC after the comment", {.Name = "x.txt", .Comment = "c", .HeaderCrc = std::string("\0\0", 2)}, true},
      {"everything", {.Extra = "EXTRA", .Name = "x.txt", .Comment = "c", .HeaderCrc = "zz"}, true},
  };
  // The header order is extra field, name, comment, header CRC. A length misjudged by one byte
  // would spoil the name or start decoding at the wrong place, so both are checked. The header CRC
  // bytes are fixed strings not computed from the header, so they are stepped over and not
  // compared.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string gz = GzipMember(data, row.options);
    std::string arc = Temp.Write("f.gz", gz);
    Listing l = ListAll(arc);
    ASSERT_EQ(l.Items.size(), 1u);
    EXPECT_EQ(l.Items[0].Name(), "x.txt");
    EXPECT_EQ(Val(l.Items[0].Extra.HasComment), row.comment ? 1u : 0u);
    EXPECT_EQ(Val(l.Items[0].Info.PackSize), static_cast<int64_t>(gz.size()) - 10);
    // The deflate data starts right after the fields.
    Extract(arc, /*testMode=*/true);
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    EXPECT_EQ(Host.Data, data);
  }
}

TEST_F(GzipList, EncryptedFlagIsReportedAndChangesNothingElse) {
  const std::string data = TextBytes(2000);
  ListedItem plain = ListOne("p.gz", GzipMember(data, {.MTime = 99, .Name = "a"}));
  // Differs from the plain archive in one flag bit only, so any other difference in the listing
  // would come from that bit.
  ListedItem marked = ListOne("e.gz", GzipMember(data, {.FlagBits = 0x20, .MTime = 99, .Name = "a"}));
  EXPECT_EQ(Val(marked.Extra.Encrypted), 1u);
  EXPECT_EQ(Val(plain.Extra.Encrypted), 0u);
  EXPECT_EQ(marked.Name(), plain.Name());
  EXPECT_EQ(Val(marked.Info.FileCrc), Val(plain.Info.FileCrc));
  EXPECT_EQ(Val(marked.Info.MTime), Val(plain.Info.MTime));
  EXPECT_EQ(Val(marked.Extra.HasComment), 0u);
  // Bits 0x01, 0x40 and 0x80 mean nothing.
  ListedItem odd = ListOne("o.gz", GzipMember(data, {.FlagBits = 0xC1, .Name = "a"}));
  EXPECT_EQ(odd.Name(), "a");
  EXPECT_EQ(Val(odd.Extra.Encrypted), 0u);
  EXPECT_EQ(Val(odd.Extra.HasComment), 0u);
}

TEST_F(GzipList, OnlyATrailingSlashMakesADirectory) {
  struct Row {
    const char* name;
    uint32_t attr;
  } rows[] = {
      {"photos/", kAttrDirectory},
      {"a/b/", kAttrDirectory},
      {"photos\\", 0},
      {"photos", 0},
      {"/", kAttrDirectory},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The member holds no data, so the attribute has to follow from the name and not from the
    // content or its size.
    ListedItem it = ListOne("d.gz", GzipMember("", {.Name = row.name}));
    EXPECT_EQ(it.Name(), row.name);
    EXPECT_EQ(Val(it.Info.FileAttr), row.attr);
  }
}

TEST_F(GzipList, NameBytesAreTakenAsTheyStand) {
  // Not valid UTF-8, so a conversion on the way to the record would show as a changed name.
  const std::string name = "caf\xE9 \xFF\x80.txt";
  EXPECT_EQ(ListOne("n.gz", GzipMember("abc", {.Name = name})).Name(), name);
}

TEST_F(GzipList, TwoMembersShowTheLastMembersSizeAndCrc) {
  const std::string first = TextBytes(1000, 1), second = TextBytes(3000, 2);
  const std::string gz = GzipMember(first, {.MTime = 500, .Name = "both.txt"}) +
                         GzipMember(second, {.MTime = 900, .Name = "ignored.txt"});
  // Name and time come from the first header, CRC and size from the last eight bytes of the file.
  // The members in between are not added up: the size is 3000, not 4000.
  ListedItem it = ListOne("two.gz", gz);
  EXPECT_EQ(it.Name(), "both.txt");
  EXPECT_EQ(Val(it.Info.MTime), FileTimeFromUnix(500));
  EXPECT_EQ(Val(it.Info.UnpSize), 3000);
  EXPECT_EQ(Val(it.Info.FileCrc), Crc32(second));
  EXPECT_EQ(Val(it.Info.PackSize), static_cast<int64_t>(gz.size()) - 10);
}

TEST_F(GzipList, SizeIsReadUnsignedFromTheLastFourBytes) {
  // Read as signed, 0xFFFFFFF0 would be -16 instead of 4294967280. The stored value is listed as
  // it stands, although the data is three bytes long.
  const std::string gz = GzipMember("abc", {.Name = "a", .Isize = 0xFFFFFFF0u});
  EXPECT_EQ(Val(ListOne("big.gz", gz).Info.UnpSize), 0xFFFFFFF0LL);
}

TEST_F(GzipList, TenByteArchiveTakesCrcAndSizeFromTheHeader) {
  // Bytes 2..5 and 6..9 of the header stand where the trailer would be.
  const std::string header = GzipHeader({.MTime = 0x44332211u, .Xfl = 0x55, .Os = 0x66});
  ASSERT_EQ(header.size(), 10u);
  ListedItem it = ListOne("ten.gz", header);
  EXPECT_EQ(it.Name(), "ten");
  EXPECT_EQ(Val(it.Info.PackSize), 0);
  EXPECT_EQ(Val(it.Info.FileCrc), 0x22110008u);             // 08 00 11 22
  EXPECT_EQ(Val(it.Info.UnpSize), 0x66554433LL);            // 33 44 55 66
  EXPECT_EQ(Val(it.Info.MTime), FileTimeFromUnix(0x44332211));
}

TEST_F(GzipList, DamagedHeadersGiveTwo) {
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"two bytes", "\x1F\x8B"},
      {"nine bytes", GzipHeader().substr(0, 9)},
      {"extra length missing", GzipHeader({.Flags = 0x04})},
      {"one byte of the extra length", GzipHeader({.Flags = 0x04}) + "\x05"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string arc = Temp.Write("bad.gz", row.bytes);
    // Open looks only at the signature and succeeds. The header is read by the first GetListItem,
    // so the damage appears as the result that ends the listing: 2, where an ordinary end gives 0.
    Listing l = ListAll(arc);
    EXPECT_EQ(l.OpenResult, 1);
    EXPECT_TRUE(l.Items.empty());
    EXPECT_EQ(l.EndResult, 2);
    EXPECT_EQ(l.FormatName, "GZIP");
    // Not reported: the host decides what to tell.
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  }
}

TEST_F(GzipList, IdAndMethodAreNotCheckedByTheListing) {
  // Open tests the signature of the bytes it is given; the listing reads the
  // header of the file as it stands.
  std::string arc = Temp.Write("m.gz", GzipMember("abc", {.Id2 = 0x8C, .Method = 9, .Name = "m"}));
  // The second argument is what Open gets as the first bytes. It passes the signature test, while
  // the file itself holds 1F 8C and method 9.
  Listing l = ListAll(arc, "\x1F\x8B");
  ASSERT_EQ(l.Items.size(), 1u);
  EXPECT_EQ(l.Items[0].Name(), "m");
}

TEST_F(GzipList, NameRunningIntoTheEndOfTheFileIsNoFailure) {
  // The file stops at the last letter, with no zero, data or trailer. Only the name is checked,
  // because the eight bytes read as CRC and size are then letters of it.
  std::string arc = Temp.Write("cut.gz", GzipHeader({.Name = "unterminated", .NameTerminated = false}));
  Listing l = ListAll(arc);
  ASSERT_EQ(l.Items.size(), 1u);
  EXPECT_EQ(l.Items[0].Name(), "unterminated");
}

// Files made by other tools, with the listing their inputs call for
// (tests/corpus/gz/listing.txt, written by scripts/make-gz-corpus.sh).
struct CorpusRow {
  // The name "*" marks an archive that is listed under its own name without ".gz".
  std::string file, name;
  int64_t size = 0;
  uint32_t crc = 0;
  // Unix seconds, or the word "file" where the archive file's own write time is expected.
  std::string mtime;
  int os = 0;
  // Size and CRC of all the decoded data, whereas size and crc above are those of the last
  // trailer. They differ when a file has several members.
  int64_t totalSize = 0;
  uint32_t totalCrc = 0;
};

std::vector<CorpusRow> ReadCorpusListing() {
  std::vector<CorpusRow> rows;
  std::istringstream in(ReadFileBytes(CorpusPath("gz/listing.txt")));
  std::string line;
  while (std::getline(in, line)) {
    // With CRLF line ends a blank line would still hold "\r" and not count as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::istringstream cols(line);
    std::string col;
    while (std::getline(cols, col, '\t')) f.push_back(col);
    // Rows without exactly eight tab-separated columns are skipped. getline yields no column after
    // a final tab, so a row with its last value left blank has seven.
    if (f.size() != 8) continue;
    CorpusRow r;
    r.file = f[0];
    r.name = f[1];
    r.size = std::stoll(f[2]);
    // Hexadecimal and unsigned: a CRC can reach FFFFFFFF, which stoi could not hold.
    r.crc = static_cast<uint32_t>(std::stoul(f[3], nullptr, 16));
    r.mtime = f[4];
    r.os = std::stoi(f[5]);
    r.totalSize = std::stoll(f[6]);
    r.totalCrc = static_cast<uint32_t>(std::stoul(f[7], nullptr, 16));
    rows.push_back(r);
  }
  return rows;
}

TEST_F(GzipList, CorpusFilesListWithTheirStoredFacts) {
  std::vector<CorpusRow> rows = ReadCorpusListing();
  ASSERT_FALSE(rows.empty()) << "tests/corpus/gz/listing.txt missing or empty";
  for (const CorpusRow& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string path = CorpusPath("gz/" + row.file);
    Listing l = ListAll(path);
    ASSERT_EQ(l.OpenResult, 1);
    ASSERT_EQ(l.Items.size(), 1u);
    const ListedItem& it = l.Items[0];
    // Takes off three characters unseen, so files in the listing must end in ".gz".
    const std::string base = row.file.substr(0, row.file.size() - 3);  // less ".gz"
    EXPECT_EQ(it.Name(), row.name == "*" ? base : row.name);
    EXPECT_EQ(Val(it.Info.UnpSize), row.size);
    EXPECT_EQ(Val(it.Info.FileCrc), row.crc);
    EXPECT_EQ(Val(it.Info.PackSize), static_cast<int64_t>(ReadFileBytes(path).size()) - 10);
    if (row.mtime == "file")
      EXPECT_EQ(Val(it.Info.MTime), FileWriteTime(path));
    else
      EXPECT_EQ(Val(it.Info.MTime), FileTimeFromUnix(std::stoll(row.mtime)));
    // Only codes 3 and 255 are checked; a row with another code passes without a look at HostOS.
    if (row.os == 3) {
      EXPECT_EQ(it.HostOS(), u"UNIX");
    } else if (row.os == 255) {
      EXPECT_EQ(it.HostOS(), u"");  // not written into the zeroed record
    }
  }
}

TEST_F(GzipList, CorpusFilesTestCleanAndDecodeAsZlibDoes) {
  for (const CorpusRow& row : ReadCorpusListing()) {
    SCOPED_TRACE(row.file);
    const std::string path = CorpusPath("gz/" + row.file);
    std::string expected;
    // zlib decodes the file independently. Its result is checked against the table first, so a
    // wrong table or a changed corpus file stops the test before the module is judged.
    ASSERT_TRUE(ZlibGunzip(ReadFileBytes(path), &expected));
    ASSERT_EQ(static_cast<int64_t>(expected.size()), row.totalSize);
    ASSERT_EQ(Crc32(expected), row.totalCrc);
    Extract(path, /*testMode=*/true);
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    // A plain comparison, so that a mismatch prints the decoded size and not both contents.
    EXPECT_TRUE(Host.Data == expected) << "decoded " << Host.Data.size() << " bytes";
  }
}

}  // namespace

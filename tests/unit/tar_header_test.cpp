// The tar header reader over streams of known bytes: checksum, numeric
// fields, names, long names, the older GNU block, the end marker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "core/module_state.h"
#include "platform/platform.h"
#include "tar/tar_header.h"
#include "tar_unit_support.h"

// Tables of header fields name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr int64_t kTarPackSize = 9223372034707292159LL;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A field of width bytes: text, then zeros.
std::string Field(const std::string& text, size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, '\0');
  return f;
}

// A header with its checksum field rewritten, the rest as built.
std::string WithChecksumField(std::string block, const std::string& field) {
  block.replace(148, 8, Field(field, 8));
  return block;
}

class TarHeaderTest : public TarReaderTest {};

TEST(TarChecksum, TheUnsignedOrTheSignedSumIsAccepted) {
  // A name byte of 0xE9 counts as 233 in the unsigned sum and as -23 in the
  // signed one that some old tars wrote.
  std::string block = TarHeader({.Name = std::string("caf\xE9.txt"), .Size = 5});
  const uint32_t sum = TarChecksum(block);
  const uint32_t signedSum = sum - 256;
  // Without a byte of 0x80 or above the two sums are one.
  const std::string ascii = TarHeader({.Name = "cafe.txt", .Size = 5});
  EXPECT_TRUE(TarChecksumOk(Bytes(ascii)));
  EXPECT_FALSE(TarChecksumOk(Bytes(WithChecksumField(ascii, OctalField(TarChecksum(ascii) - 256, 7) + " "))));

  struct Case {
    std::string field;
    bool ok;
  } cases[] = {
      {OctalField(sum, 7) + " ", true},
      {OctalField(sum, 7), true},           // zero terminator only
      {"  " + OctalField(sum, 6), true},    // leading blanks
      {OctalField(signedSum, 7) + " ", true},
      {OctalField(signedSum, 7), true},
      {OctalField(sum + 1, 7) + " ", false},
      {OctalField(signedSum - 1, 7) + " ", false},
      {OctalField(signedSum + 1, 7) + " ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(TarChecksumOk(Bytes(WithChecksumField(block, c.field))), c.ok);
  }
}

// Blocks whose sums stand at the extremes (every byte 0xFF, every byte
// 0x80 or above) and random ones: both sums, as the definition gives them,
// are accepted, and a sum one off is not.
TEST(TarChecksum, EveryByteValueCountsInBothSums) {
  std::vector<std::string> blocks = {std::string(512, '\xFF'), std::string(512, '\x80'), std::string(512, '\0')};
  for (uint32_t seed = 1; seed <= 20; ++seed) blocks.push_back(RandomBytes(512, seed));
  for (std::string& block : blocks) {
    int64_t sum = 0, high = 0;
    for (size_t i = 0; i < block.size(); ++i) {
      const uint8_t c = (i >= 148 && i < 156) ? ' ' : static_cast<uint8_t>(block[i]);
      sum += c;
      high += c >> 7;
    }
    const int64_t signedSum = sum - 256 * high;  // below zero for some: no field holds it
    for (const auto& [value, ok] : {std::pair{sum, true}, {signedSum, true}, {sum + 1, false}, {signedSum - 1, false}}) {
      if (value < 0 || (!ok && (value == sum || value == signedSum))) continue;
      const std::string withField = WithChecksumField(block, OctalField(static_cast<uint64_t>(value), 7) + " ");
      EXPECT_EQ(TarChecksumOk(Bytes(withField)), ok) << "sum " << sum << ", signed " << signedSum << ", field " << value;
    }
  }
}

TEST(TarParseOctal, ReadsBlanksDigitsAndStopsAtTheFirstOtherByte) {
  struct Case {
    std::string text;
    uint32_t width;
    int64_t value;
  } cases[] = {
      {"    1234", 12, 01234},  // 668
      {"12 34", 12, 012},
      {"\t 17", 12, 017},
      {"0000644\0", 8, 0644},
      {"777777777777", 12, 0777777777777},  // twelve digits, no terminator
      {"7777777777771", 12, 0777777777777}, // the width ends the number
      {"1234", 2, 012},
      {"  12", 3, 01},                      // blanks count towards the width
      {"18", 12, 1},
      {"19", 12, 1},
      {"1a", 12, 1},
      {"\x80" "123", 12, 0},                // base 256 reads as 0 here
      {"", 12, 0},
      {"    ", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string field = Field(c.text, 16);
    EXPECT_EQ(ParseOctal(Bytes(field), c.width), c.value);
  }
}

TEST_F(TarHeaderTest, EntryFieldsAndTheConstantPackSize) {
  const uint32_t dos = RecordingHost::DosTimeOf(1700000000);
  LoadTarStream(TarFile("a.txt", "hello", {.MTime = 1700000000}) + TarEnd());
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "a.txt");
  EXPECT_EQ(+item.FileAttr, 0u);
  EXPECT_EQ(+item.UnpSize, 5);
  EXPECT_EQ(+item.PackSize, kTarPackSize);
  EXPECT_EQ(+item.CrcPresent, 0u);
  EXPECT_EQ(gEntry.EntryType, '0');
  EXPECT_STREQ(gEntry.LinkTarget, "");
  // The time goes through the host's DOS time and back to UTC.
  ASSERT_EQ(Host.Count("UnixToDosTime"), 1);
  EXPECT_EQ(Host.CallsOf("UnixToDosTime")[0].Ints[0], 1700000000);
  uint64_t local = 0, utc = 0;
  if (plat::DosToFileTime(dos >> 16, dos & 0xFFFF, &local) && plat::LocalToFileTime(local, &utc)) {
    EXPECT_EQ(+item.MTime, utc);
  }
  EXPECT_EQ(gEntry.NextHeaderOffset, 1024);
  EXPECT_EQ(Next(&item), LIST_END);
}

TEST_F(TarHeaderTest, NamesPrefixesAndSeparators) {
  struct Case {
    TarFields fields;
    const char* name;
    uint32_t attr;
  } cases[] = {
      {{.Name = "file.txt", .Prefix = "dir/sub"}, "dir\\sub\\file.txt", 0},
      {{.Name = "file.txt", .Prefix = "dir/"}, "dir\\file.txt", 0},  // not doubled
      {{.Name = "file.txt", .Prefix = "dir\\"}, "dir\\file.txt", 0},
      {{.Name = "", .Prefix = "a/b"}, "a\\b\\", 0},                  // an entry, not the end
      {{.Name = "a/b/c.txt"}, "a\\b\\c.txt", 0},
      {{.Name = "a\\b"}, "a\\b", 0},                                 // a backslash stays
      {{.Name = "docs/"}, "docs", kAttrDirectory},
      {{.Name = "docs", .Typeflag = '5'}, "docs", kAttrDirectory},
      {{.Name = "docs", .Mode = 040755}, "docs", kAttrDirectory},
      {{.Name = "a//"}, "a\\", kAttrDirectory},                      // only the last "/" goes
      // The prefix counts only with the POSIX magic.
      {{.Name = "f", .Magic = TarMagic::Gnu, .Prefix = "p"}, "f", 0},
      {{.Name = "f", .Magic = TarMagic::None, .Prefix = "p"}, "f", 0},
      // A name that fills its field has no zero byte.
      {{.Name = std::string(100, 'n')}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.Name + " | " + c.fields.Prefix);
    LoadTarStream(TarEntry(TarHeader(c.fields)) + TarEnd());
    ItemInfo item;
    ASSERT_EQ(Next(&item), LIST_ITEM);
    EXPECT_EQ(std::string(item.Name), c.name ? c.name : c.fields.Name);
    EXPECT_EQ(+item.FileAttr, c.attr);
    EXPECT_EQ(Next(&item), LIST_END);
  }
}

TEST_F(TarHeaderTest, EndOfArchive) {
  // A zero block ends the archive without a checksum test; so does a header
  // with an empty name and no prefix, and an empty stream.
  for (const std::string& stream : {TarEnd(), TarEntry(TarHeader({.Name = ""})), std::string(),
                                    std::string(512, '\0') + TarFile("after.txt", "x")}) {
    LoadTarStream(stream);
    ItemInfo item;
    EXPECT_EQ(Next(&item), LIST_END);
  }
  // After the end of the data every call says so again.
  LoadTarStream(TarFile("a", "x"));
  EXPECT_EQ(NextName(), "a");
  ItemInfo item;
  EXPECT_EQ(Next(&item), LIST_END);
  EXPECT_EQ(Next(&item), LIST_END);
}

TEST_F(TarHeaderTest, BadChecksumAndWhatFollowsIt) {
  std::string bad = WithChecksumField(TarHeader({.Name = "a.txt", .Size = 3}), "0000000");
  LoadTarStream(TarFile("first", "1") + TarEntry(bad, "abc") + TarFile("later", "2") + TarEnd());
  EXPECT_EQ(NextName(), "first");
  ItemInfo item;
  EXPECT_EQ(Next(&item), LIST_BAD_HEADER);
  // The stream stands past the offset the reader would go back to.
  EXPECT_EQ(Next(&item), LIST_BACKWARDS);
}

TEST_F(TarHeaderTest, DataIsSteppedOverByKind) {
  // Each entry is followed by a marker file; it must be found right after
  // the data the entry really has.
  struct Case {
    const char* what;
    TarFields fields;
    std::string data;
    uint32_t attr;
  } cases[] = {
      {"file", {.Name = "f", .Size = 700}, std::string(700, 'd'), 0},
      {"directory with a size", {.Name = "d", .Size = 1024, .Typeflag = '5'}, "", kAttrDirectory},
      {"trailing slash, type 0", {.Name = "d/", .Size = 1024}, "", kAttrDirectory},
      {"hard link with a size", {.Name = "h", .Size = 100, .Typeflag = '1', .Linkname = "x/y"}, "", 0},
      {"symlink with a size", {.Name = "s", .Size = 100, .Typeflag = '2', .Linkname = "t"}, "", 0},
      // GNU dump directories and Solaris ACL entries look like directories
      // but carry data.
      {"GNU dump directory", {.Name = "dumpdir/", .Mode = 040755, .Size = 600, .Typeflag = 'D'},
       std::string(600, 'Y'), kAttrDirectory},
      {"ACL entry", {.Name = "acl/", .Size = 40, .Typeflag = 'A'}, std::string(40, 'a'), kAttrDirectory},
      {"other type flag", {.Name = "fifo", .Size = 10, .Typeflag = '6'}, std::string(10, 'z'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadTarStream(TarEntry(TarHeader(c.fields), c.data) + TarFile("marker", "m") + TarEnd());
    ItemInfo item;
    ASSERT_EQ(Next(&item), LIST_ITEM);
    EXPECT_EQ(+item.FileAttr, c.attr);
    EXPECT_EQ(+item.UnpSize, c.fields.Size);
    EXPECT_EQ(NextName(), "marker");
  }
}

TEST_F(TarHeaderTest, LinkTargets) {
  LoadTarStream(TarEntry(TarHeader({.Name = "h", .Size = 100, .Typeflag = '1', .Linkname = "x/y"})) +
                TarEntry(TarHeader({.Name = "s", .Typeflag = '2', .Linkname = std::string(100, 'L')})) +
                TarEntry(TarHeader({.Name = "f", .Linkname = "ignored/for/files"})) + TarEnd());
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(gEntry.LinkTarget, "x\\y");
  EXPECT_EQ(+item.UnpSize, 100);
  EXPECT_EQ(gEntry.EntryType, '1');
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_EQ(std::string(gEntry.LinkTarget), std::string(100, 'L'));  // fills the field, no zero
  EXPECT_EQ(gEntry.EntryType, '2');
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(gEntry.LinkTarget, "");  // only links take the link name
}

TEST_F(TarHeaderTest, LongNames) {
  const std::string marker = TarFile("marker", "m");
  // 'L' with a declared size of 300 whose data holds the name and its zero.
  {
    TarFields f{.Name = "././@LongLink", .Size = 300, .Typeflag = 'L', .Magic = TarMagic::Gnu};
    std::string data = std::string("long/dir/name.txt") + '\0';
    data.resize(300, 'J');
    LoadTarStream(TarEntry(TarHeader(f), data) + TarFile("short", std::string(20, 'x'), {.MTime = 99}) + marker);
    ItemInfo item;
    ASSERT_EQ(Next(&item), LIST_ITEM);
    EXPECT_STREQ(item.Name, "long/dir/name.txt");  // byte for byte: "/" kept
    EXPECT_EQ(+item.UnpSize, 20);
    EXPECT_EQ(gEntry.EntryType, '0');
    EXPECT_EQ(Host.CallsOf("UnixToDosTime").back().Ints[0], 99);
    EXPECT_EQ(NextName(), "marker");
  }
  // 'K' before a symbolic link, 'K' and 'L' in either order.
  {
    const std::string symlink = TarEntry(TarHeader({.Name = "s", .Typeflag = '2', .Linkname = "short"}));
    LoadTarStream(TarLongName("deep/target/path", 'K') + symlink + TarLongName("deep/link/name/") +
                  TarLongName("deep/target/2", 'K') + symlink + TarLongName("k/after/l", 'K') +
                  TarLongName("l/before/k") + symlink + marker);
    ItemInfo item;
    ASSERT_EQ(Next(&item), LIST_ITEM);
    EXPECT_STREQ(item.Name, "s");
    EXPECT_STREQ(gEntry.LinkTarget, "deep\\target\\path");
    EXPECT_EQ(gEntry.EntryType, '2');
    ASSERT_EQ(Next(&item), LIST_ITEM);
    EXPECT_STREQ(item.Name, "deep/link/name/");  // a trailing "/" of a long name stays
    EXPECT_STREQ(gEntry.LinkTarget, "deep\\target\\2");
    ASSERT_EQ(Next(&item), LIST_ITEM);
    EXPECT_STREQ(item.Name, "l/before/k");
    EXPECT_STREQ(gEntry.LinkTarget, "k\\after\\l");
    EXPECT_EQ(NextName(), "marker");
  }
  // A header named "././@LongLink" of another type names the next entry too.
  {
    TarFields f{.Name = "././@LongLink", .Size = 8, .Typeflag = '0', .Magic = TarMagic::Gnu};
    LoadTarStream(TarEntry(TarHeader(f), std::string("by/name") + '\0') + TarFile("x", "") + marker);
    EXPECT_EQ(NextName(), "by/name");
    EXPECT_EQ(NextName(), "marker");
  }
}

TEST_F(TarHeaderTest, LongNameOf2000BytesIsCutAndItsDataSteppedOver) {
  const std::string longName(2000, 'q');
  LoadTarStream(TarLongName(longName) + TarFile("short", "abc") + TarFile("marker", "m"));
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_EQ(std::string(item.Name), longName.substr(0, 1023));
  EXPECT_EQ(+item.UnpSize, 3);
  EXPECT_EQ(NextName(), "marker");
}

TEST_F(TarHeaderTest, LongNameHeadersInARowStopAtTheDepthLimit) {
  // Five in a row: the fifth is the item, with its own size and type, named
  // by the first; the header after it is not read by that call.
  std::string stream;
  for (int i = 1; i <= 5; ++i) stream += TarLongName("name" + std::to_string(i));
  stream += TarFile("file", "abc") + TarFile("marker", "m");
  LoadTarStream(stream);
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "name1");
  EXPECT_EQ(gEntry.EntryType, 'L');
  EXPECT_EQ(+item.UnpSize, 6);  // "name5" and its zero
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "file");
  EXPECT_EQ(NextName(), "marker");

  // Fifty: every call reads five and the reader keeps its footing.
  stream.clear();
  for (int i = 0; i < 50; ++i) stream += TarLongName("n" + std::to_string(i));
  stream += TarFile("end", "e");
  LoadTarStream(stream);
  std::vector<std::string> names;
  int32_t r;
  while ((r = Next(&item)) == LIST_ITEM) names.push_back(item.Name);
  EXPECT_EQ(r, LIST_END);
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names[0], "n0");
  EXPECT_EQ(names[9], "n45");
  EXPECT_EQ(names[10], "end");
}

TEST_F(TarHeaderTest, HugeLongNameSizeReadsOnlyTheName) {
  // A long-name header that declares 1 GiB of data: the name is its first
  // 1023 bytes, and the rest is stepped over by decoding (here: the stream
  // ends first).
  TarFields f{.Name = "././@LongLink", .Size = 1LL << 30, .Typeflag = 'L', .Magic = TarMagic::Gnu};
  LoadTarStream(TarHeader(f) + std::string(5000, 'w'));
  ItemInfo item;
  EXPECT_EQ(Next(&item), LIST_END);
  EXPECT_EQ(std::string(item.Name), std::string(1023, 'w'));
}

TEST_F(TarHeaderTest, OlderGnuBlockIsSkipped) {
  TarFields skip{.Name = "", .Magic = TarMagic::Gnu};
  LoadTarStream(TarHeader(skip) + TarFile("real", std::string(600, 'r'), {.Prefix = "ignored"}) +
                TarFile("marker", "m"));
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "real");
  EXPECT_EQ(gEntry.NextHeaderOffset, 512 + 512 + 1024);  // both blocks and the data
  EXPECT_EQ(NextName(), "marker");

  // Followed by less than a whole block: the end.
  LoadTarStream(TarHeader(skip) + TarHeader({.Name = "cut"}).substr(0, 400));
  EXPECT_EQ(Next(&item), LIST_END);
}

TEST_F(TarHeaderTest, ShortHeaderBlockReadsWithZeros) {
  // The stream ends 301 bytes into a header; every byte after that was zero
  // anyway, so the block reads as the whole header.
  const std::string header = TarHeader({.Name = "cut.txt", .Size = 0});
  ASSERT_EQ(header.find_last_not_of('\0'), 300u);
  LoadTarStream(header.substr(0, 301));
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "cut.txt");
  EXPECT_EQ(Next(&item), LIST_END);

  // Cut before the checksum: the zeros do not add up, and the block is
  // what the stream's end cut short: the end of the entries, not damage
  // (ERR_UNEXPECTED_END says so; the catalogue checks the reports).
  LoadTarStream(header.substr(0, 120));
  EXPECT_EQ(Next(&item), LIST_END);
}

// A base-256 field: marker byte, then the value's bytes big-endian.
std::string Base256(uint8_t first, const std::string& rest) {
  std::string f(1, static_cast<char>(first));
  f += rest;
  return f;
}
std::string Be64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) s[i] = static_cast<char>(v & 0xFF);
  return s;
}

TEST_F(TarHeaderTest, Base256SizesAndTimes) {
  const std::string zeros3(3, '\0'), ones3(3, '\xFF');
  struct Case {
    const char* what;
    std::string sizeField;
    std::string mtimeField;
    int32_t result;
    int64_t size;
    int64_t mtime;
  } cases[] = {
      {"8 GiB", Base256(0x80, zeros3 + Be64(8LL << 30)), OctalField(5, 12), LIST_ITEM, 8LL << 30, 5},
      {"near the 64-bit limit", Base256(0x80, zeros3 + Be64(0x7FFFFFFFFFFFFFFFULL - 2048)), OctalField(5, 12),
       LIST_ITEM, 0x7FFFFFFFFFFFFFFFLL - 2048, 5},
      {"negative time", OctalField(1, 12), Base256(0xFF, ones3 + Be64(static_cast<uint64_t>(-86400))),
       LIST_ITEM, 1, -86400},
      {"negative size", Base256(0xFF, ones3 + Be64(static_cast<uint64_t>(-1))), OctalField(5, 12),
       LIST_BAD_HEADER, 0, 0},
      {"size beyond 64 bits", Base256(0x80, std::string("\0\0\1", 3) + Be64(0)), OctalField(5, 12),
       LIST_BAD_HEADER, 0, 0},
      {"size with bit 63", Base256(0x80, zeros3 + Be64(1ULL << 63)), OctalField(5, 12), LIST_BAD_HEADER, 0, 0},
      {"time beyond 64 bits", OctalField(1, 12), Base256(0x81, zeros3 + Be64(0)), LIST_BAD_HEADER, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host.ClearRecord();
    TarFields f{.Name = "big", .SizeField = c.sizeField, .MTimeField = c.mtimeField};
    LoadTarStream(TarHeader(f) + std::string(512, 'd') + TarFile("marker", "m"));
    ItemInfo item;
    ASSERT_EQ(Next(&item), c.result);
    if (c.result != LIST_ITEM) continue;
    EXPECT_EQ(+item.UnpSize, c.size);
    ASSERT_EQ(Host.Count("UnixToDosTime"), 1);
    EXPECT_EQ(Host.CallsOf("UnixToDosTime")[0].Ints[0], c.mtime);
  }
  // The mode field is octal only: base 256 there reads as 0, not a directory.
  TarFields f{.Name = "m", .ModeField = Base256(0x80, std::string(6, '\0') + "\x40")};
  LoadTarStream(TarHeader(f) + TarEnd());
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_EQ(+item.FileAttr, 0u);
}

TEST_F(TarHeaderTest, OffsetThatWouldOverflowIsABadHeader) {
  TarFields f{.Name = "huge", .SizeField = Base256(0x80, std::string(3, '\0') + Be64(0x7FFFFFFFFFFFFE00ULL))};
  LoadTarStream(TarFile("first", "1") + TarHeader(f) + TarEnd());
  EXPECT_EQ(NextName(), "first");
  ItemInfo item;
  EXPECT_EQ(Next(&item), LIST_BAD_HEADER);
  EXPECT_EQ(Next(&item), LIST_BACKWARDS);
}

}  // namespace

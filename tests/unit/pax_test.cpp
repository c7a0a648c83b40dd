// Pax extended headers: the record parser on its own, fed whole and byte by
// byte, and the header reader over streams with 'x' and 'g' headers in front
// of entries, including a stream of several gzip members.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "core/module_state.h"
#include "module_fixture.h"
#include "tar/pax_records.h"
#include "tar/tar_header.h"
#include "tar_unit_support.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// ---- the record parser ----

struct Expected {
  const char* path = nullptr;  // null: no path kept
  const char* linkpath = nullptr;
  std::optional<int64_t> size{};
  std::optional<int64_t> mtime{};
  bool malformed = false;  // the records are reported as malformed
};

void ExpectValues(const PaxValues& v, const Expected& e) {
  EXPECT_EQ(v.Malformed != 0, e.malformed);
  EXPECT_EQ(v.HasPath != 0, e.path != nullptr);
  if (e.path && v.HasPath) {
    EXPECT_EQ(std::string(v.Path), e.path);
  }
  EXPECT_EQ(v.HasLinkPath != 0, e.linkpath != nullptr);
  if (e.linkpath && v.HasLinkPath) {
    EXPECT_EQ(std::string(v.LinkPath), e.linkpath);
  }
  EXPECT_EQ(v.HasSize != 0, e.size.has_value());
  if (e.size && v.HasSize) {
    EXPECT_EQ(v.Size, *e.size);
  }
  EXPECT_EQ(v.HasMTime != 0, e.mtime.has_value());
  if (e.mtime && v.HasMTime) {
    EXPECT_EQ(v.MTime, *e.mtime);
  }
}

TEST(PaxRecords, ParsesWholeOrInPiecesAlike) {
  const std::string longPath(1500, 'p');
  const std::string longPathCut = longPath.substr(0, 1023);
  struct Case {
    const char* what;
    std::string data;
    Expected want;
  } cases[] = {
      {"the four keys", PaxRecord("path", "a/b/c.txt") + PaxRecord("linkpath", "t/u") + PaxRecord("size", "1234") +
                            PaxRecord("mtime", "1600000600"),
       {"a/b/c.txt", "t/u", 1234, 1600000600}},
      {"other keys are read and dropped",
       PaxRecord("atime", "1.5") + PaxRecord("SCHILY.xattr.user.comment", "x=y") + PaxRecord("GNU.sparse.size", "99") +
           PaxRecord("hdrcharset", "BINARY") + PaxRecord("path", "kept") + PaxRecord("uname", "root"),
       {"kept"}},
      {"a key that starts like one that matters", PaxRecord("pathname", "no") + PaxRecord("sizes", "5") +
                                                      PaxRecord("pathpathpathpathpath", "no"),
       {}},
      {"the value runs to the record's end", PaxRecord("path", "a=b\nc"), {"a=b\nc"}},
      {"UTF-8 bytes as they stand", PaxRecord("path", "caf\xC3\xA9.txt"), {"caf\xC3\xA9.txt"}},
      {"a long path is cut to 1023 bytes", PaxRecord("path", longPath) + PaxRecord("size", "7"),
       {longPathCut.c_str(), nullptr, 7}},
      {"duplicate keys: the last wins", PaxRecord("path", "first") + PaxRecord("size", "1") + PaxRecord("path", "second") +
                                            PaxRecord("size", "2"),
       {"second", nullptr, 2}},
      {"an empty value takes back the key", PaxRecord("path", "gone") + PaxRecord("mtime", "5") + PaxRecord("path", "") +
                                                PaxRecord("mtime", ""),
       {}},
      {"a value cut at a zero byte", PaxRecord("path", std::string("ab\0cd", 5)), {"ab"}},
      {"a value that starts with a zero byte is none", PaxRecord("path", std::string("\0x", 2)), {}},
      // Malformed records end the reading and are reported; what came
      // before stays.  "13 size=1234\n" would be a record of the right length.
      {"length one too long", PaxRecord("path", "ok") + "14 size=1234\n" + PaxRecord("mtime", "9"), {"ok", nullptr, {}, {}, true}},
      {"length one too short", PaxRecord("path", "ok") + "12 size=1234\n" + PaxRecord("mtime", "9"), {"ok", nullptr, {}, {}, true}},
      {"length past the data", PaxRecord("path", "ok") + "99 size=1\n", {"ok", nullptr, {}, {}, true}},
      {"a length of 23 digits", PaxRecord("path", "ok") + "99999999999999999999999 size=1\n", {"ok", nullptr, {}, {}, true}},
      {"a length of 0", PaxRecord("path", "ok") + "0 size=1\n" + PaxRecord("mtime", "9"), {"ok", nullptr, {}, {}, true}},
      {"a negative length", "-20 path=abcdefghijklmno\n", {nullptr, nullptr, {}, {}, true}},
      {"no newline at the end", PaxRecord("path", "ok") + "13 size=1234x" + PaxRecord("mtime", "9"), {"ok", nullptr, {}, {}, true}},
      {"the last record without its newline", PaxRecord("size", "3") + "13 path=abcdx", {nullptr, nullptr, 3, {}, true}},
      {"a key without value or \"=\"", PaxRecord("path", "ok") + "9 size12\n" + PaxRecord("mtime", "9"), {"ok", nullptr, {}, {}, true}},
      {"no key, nothing after the space", "3 \n" + PaxRecord("path", "no"), {nullptr, nullptr, {}, {}, true}},
      {"no length digits", " 9 path=x\n", {nullptr, nullptr, {}, {}, true}},
      {"a letter in the length", "1x path=abc\n", {nullptr, nullptr, {}, {}, true}},
      {"a record cut by the end of the data", PaxRecord("size", "5") + PaxRecord("path", "cut").substr(0, 8),
       {nullptr, nullptr, 5, {}, true}},
      {"the data ends in a LENGTH that fits it", PaxRecord("size", "5") + "1", {nullptr, nullptr, 5, {}, true}},
      {"a bad value, then a good record", PaxRecord("size", "-1") + PaxRecord("path", "after"), {"after", nullptr, {}, {}, true}},
      // Zero bytes where a record would begin are padding, not damage.
      {"zero padding after the records", PaxRecord("path", "ok") + std::string(50, '\0'), {"ok"}},
      {"empty data", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaxValues whole;
    PaxClear(&whole);
    PaxParser parser;
    PaxStart(&parser, &whole, static_cast<int64_t>(c.data.size()));
    PaxFeed(&parser, reinterpret_cast<const uint8_t*>(c.data.data()), static_cast<uint32_t>(c.data.size()));
    ExpectValues(whole, c.want);

    PaxValues pieces;
    PaxClear(&pieces);
    PaxStart(&parser, &pieces, static_cast<int64_t>(c.data.size()));
    for (char ch : c.data) {
      const uint8_t byte = static_cast<uint8_t>(ch);
      if (!PaxFeed(&parser, &byte, 1)) break;
    }
    ExpectValues(pieces, c.want);
  }
}

TEST(PaxRecords, SizesAndTimes) {
  struct Case {
    std::string value;
    std::optional<int64_t> size;   // as a size record
    std::optional<int64_t> mtime;  // as an mtime record
  } cases[] = {
      {"0", 0, 0},
      {"9663676416", 9663676416LL, 9663676416LL},
      {"000012", 12, 12},
      {"9223372036854775807", 9223372036854775807LL, 9223372036854775807LL},
      {"9223372036854775808", std::nullopt, std::nullopt},  // past 63 bits
      {std::string(33, '1'), std::nullopt, std::nullopt},   // far past 63 bits
      {"1000000000." + std::string(1100, '9'), std::nullopt, std::nullopt},  // longer than what is kept
      {"1600000600.5", std::nullopt, 1600000600},
      {"1600000600.123456789", std::nullopt, 1600000600},
      // A fraction finer than any clock keeps its whole seconds.
      {"1000000000.12345678901234567890", std::nullopt, 1000000000},
      {"1000000000." + std::string(900, '9'), std::nullopt, 1000000000},
      {"-1", std::nullopt, -1},
      {"NaN", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"0000000000000000000000000000000000012", 12, 12},  // leading zeros cost nothing
      {"-86400", std::nullopt, -86400},
      {"-1.5", std::nullopt, -1},  // the fraction is dropped, not rounded down
      {"1.", std::nullopt, std::nullopt},
      {".5", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // An earlier good record of the same key stays when a value is ignored.
    const std::string data = PaxRecord("size", "77") + PaxRecord("mtime", "88") + PaxRecord("size", c.value) +
                             PaxRecord("mtime", c.value);
    PaxValues v;
    PaxClear(&v);
    PaxParser parser;
    PaxStart(&parser, &v, static_cast<int64_t>(data.size()));
    PaxFeed(&parser, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
    ASSERT_TRUE(v.HasSize && v.HasMTime);
    EXPECT_EQ(v.Size, c.size.value_or(77));
    EXPECT_EQ(v.MTime, c.mtime.value_or(88));
    // A value that is not taken is reported, never passed over in silence.
    EXPECT_EQ(v.Malformed != 0, !c.size.has_value() || !c.mtime.has_value());
  }
}

// A header whose size is near 2^62 (a base-256 size field can say so) lets
// a record's LENGTH run to many digits before it is found too long: it is
// compared with the data left before each digit is taken, and never
// overflows.
TEST(PaxRecords, LengthDigitsAgainstHugeData) {
  for (const std::string& data : {std::string(40, '9') + " path=x\n", std::string("4611686018427387904") + "0 path=x\n",
                                  std::string("9223372036854775807 path=x\n")}) {
    SCOPED_TRACE(data);
    PaxValues v;
    PaxClear(&v);
    PaxParser parser;
    PaxStart(&parser, &v, int64_t{4} << 60);
    EXPECT_FALSE(PaxFeed(&parser, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size())));
    EXPECT_TRUE(v.Malformed);
    EXPECT_FALSE(v.HasPath);
  }
}

// ---- the header reader ----

class PaxHeaderTest : public TarReaderTest {
 protected:
  // The seconds of the last time the reader converted.
  int64_t LastTime() const {
    const std::vector<HostCall> calls = Host.CallsOf("UnixToDosTime");
    return calls.empty() ? -1 : calls.back().Ints[0];
  }
};

const std::string kMarker = TarFile("marker", "m");

TEST_F(PaxHeaderTest, ExtendedHeaderThenFile) {
  const std::string records = PaxRecord("atime", "1700000001.25") + PaxRecord("path", "deep/dir/file.txt") +
                              PaxRecord("mtime", "1600000600.5") + PaxRecord("size", "700") + PaxRecord("uid", "0");
  // The ustar fields say otherwise: a truncated name, size 0 and another time.
  LoadTarStream(PaxHeader(records) +
                TarEntry(TarHeader({.Name = "file.txt", .Size = 0, .MTime = 5}), std::string(700, 'd')) + kMarker +
                TarEnd());
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "deep\\dir\\file.txt");
  EXPECT_EQ(+item.FileAttr, 0u);
  EXPECT_EQ(+item.UnpSize, 700);
  EXPECT_EQ(+item.PackSize, 9223372034707292159LL);
  EXPECT_EQ(LastTime(), 1600000600);
  EXPECT_EQ(Host.ErrorCodes(), std::vector<int32_t>{}) << "sound records are no damage";
  EXPECT_EQ(gEntry.EntryType, '0');
  // The pax size decides where the next header is: after 700 data bytes.
  EXPECT_EQ(gEntry.NextHeaderOffset, 512 + 512 + 512 + 1024);
  EXPECT_EQ(NextName(), "marker");
  EXPECT_EQ(Next(&item), LIST_END);
}

TEST_F(PaxHeaderTest, ExtendedHeaderOverridesALongNameAfterIt) {
  LoadTarStream(PaxHeader(PaxRecord("path", "from/pax") + PaxRecord("linkpath", "pax/target")) +
                TarLongName("from/long/name") + TarLongName("long/target", 'K') +
                TarEntry(TarHeader({.Name = "s", .Typeflag = '2', .Linkname = "short"})) + kMarker);
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "from\\pax");
  EXPECT_STREQ(gEntry.LinkTarget, "pax\\target");
  EXPECT_EQ(gEntry.EntryType, '2');
  EXPECT_EQ(NextName(), "marker");

  // Records without a path leave the long name as it stands.
  LoadTarStream(PaxHeader(PaxRecord("mtime", "1600000000")) + TarLongName("long/name/") + TarFile("x", "abc") + kMarker);
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "long/name/");
  EXPECT_EQ(+item.UnpSize, 3);
  EXPECT_EQ(LastTime(), 1600000000);
  EXPECT_EQ(NextName(), "marker");
}

TEST_F(PaxHeaderTest, GlobalHeadersAreSteppedOver) {
  // git archive: a global header with the commit id, then the entries.
  const std::string global = PaxHeader(PaxRecord("comment", std::string(40, 'c')) + PaxRecord("path", "not/this"), 'g',
                                       "pax_global_header");
  LoadTarStream(global + PaxHeader(PaxRecord("path", "proj/long/name.txt")) + TarFile("name.txt", "abc") + global +
                global + TarFile("plain", "p") + global + TarEnd());
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "proj\\long\\name.txt");
  EXPECT_EQ(+item.UnpSize, 3);
  EXPECT_EQ(NextName(), "plain");
  EXPECT_EQ(Next(&item), LIST_END);
  // Global and extended headers cost no time conversion of their own.
  EXPECT_EQ(Host.Count("UnixToDosTime"), 2);
}

TEST_F(PaxHeaderTest, PathOf1500BytesIsCut) {
  std::string path;
  while (path.size() < 1500) path += "component/";
  path.resize(1500);
  LoadTarStream(PaxHeader(PaxRecord("path", path)) + TarFile("short", "abc") + kMarker);
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  std::string want = path.substr(0, 1023);
  for (char& c : want)
    if (c == '/') c = '\\';
  EXPECT_EQ(std::string(item.Name), want);
  EXPECT_EQ(NextName(), "marker");
}

TEST_F(PaxHeaderTest, SizeOf9GiBWithTheStreamEndingEarly) {
  const int64_t nineGiB = 9LL << 30;
  LoadTarStream(PaxHeader(PaxRecord("size", std::to_string(nineGiB))) +
                TarHeader({.Name = "huge.bin", .SizeField = OctalField(0, 12)}) + std::string(3000, 'h'));
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "huge.bin");
  EXPECT_EQ(+item.UnpSize, nineGiB);
  EXPECT_EQ(gEntry.NextHeaderOffset, 1024 + 512 + nineGiB);
  EXPECT_EQ(Next(&item), LIST_END);
}

TEST_F(PaxHeaderTest, SizeThatOverflowsTheOffsetIsABadHeader) {
  LoadTarStream(TarFile("first", "1") + PaxHeader(PaxRecord("size", "9223372036854775000")) + TarFile("f", "") + kMarker);
  EXPECT_EQ(NextName(), "first");
  ItemInfo item;
  EXPECT_EQ(Next(&item), LIST_BAD_HEADER);
  EXPECT_EQ(Next(&item), LIST_BACKWARDS);
}

TEST_F(PaxHeaderTest, DirectoriesAndLinks) {
  struct Case {
    const char* what;
    std::string records;
    std::string header;
    const char* name;
    uint32_t attr;
    int64_t size;
    char type;
    const char* link;
  } cases[] = {
      {"directory, placeholder name", PaxRecord("path", "proj/a/long/dir/"),
       TarEntry(TarHeader({.Name = "0123.data", .Mode = 040755, .Typeflag = '5'})), "proj\\a\\long\\dir",
       kAttrDirectory, 0, '5', ""},
      // A pax size on a directory is its size; there is still no data.
      {"directory with a size", PaxRecord("path", "d/") + PaxRecord("size", "4096"),
       TarEntry(TarHeader({.Name = "d/", .Typeflag = '5'})), "d", kAttrDirectory, 4096, '5', ""},
      // bsdtar writes the placeholder "././@LongSymLink" as the link name.
      {"symbolic link", PaxRecord("linkpath", "very/long/target/name.txt"),
       TarEntry(TarHeader({.Name = "dir/link", .Typeflag = '2', .Linkname = "././@LongSymLink"})), "dir\\link", 0, 0,
       '2', "very\\long\\target\\name.txt"},
      {"hard link", PaxRecord("path", "pax/hard") + PaxRecord("linkpath", "pax/long/original.txt"),
       TarEntry(TarHeader({.Name = "hard", .Typeflag = '1', .Linkname = "././@LongHardLink"})), "pax\\hard", 0, 0,
       '1', "pax\\long\\original.txt"},
      // Only links take a link name, as with the header's own field.
      {"link path on a file", PaxRecord("linkpath", "x/y"), TarFile("f", "abc"), "f", 0, 3, '0', ""},
      {"trailing slash on a file's path", PaxRecord("path", "looks/like/dir/"), TarFile("f", ""), "looks\\like\\dir",
       kAttrDirectory, 0, '0', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadTarStream(PaxHeader(c.records) + c.header + kMarker);
    ItemInfo item;
    ASSERT_EQ(Next(&item), LIST_ITEM);
    EXPECT_STREQ(item.Name, c.name);
    EXPECT_EQ(+item.FileAttr, c.attr);
    EXPECT_EQ(+item.UnpSize, c.size);
    EXPECT_EQ(gEntry.EntryType, c.type);
    EXPECT_STREQ(gEntry.LinkTarget, c.link);
    EXPECT_EQ(NextName(), "marker");
  }
}

TEST_F(PaxHeaderTest, WhatEndsTheRecordsOrTheArchive) {
  ItemInfo item;
  // A malformed record in the middle: the records before it apply, the
  // entry is read from its header for the rest, and the damage is reported
  // once with the entry's name.
  LoadTarStream(PaxHeader(PaxRecord("path", "good") + "99 size=5\n" + PaxRecord("mtime", "12")) +
                TarFile("f", "abc", {.MTime = 1000}) + kMarker);
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "good");
  EXPECT_EQ(+item.UnpSize, 3);
  EXPECT_EQ(LastTime(), 1000);
  EXPECT_EQ(Host.ErrorCodes(), std::vector<int32_t>{ERR_BAD_HEADER});
  EXPECT_EQ(Host.ErrorsWithNames(), (std::vector<std::pair<int32_t, std::string>>{{ERR_BAD_HEADER, "good"}}));
  EXPECT_EQ(NextName(), "marker");
  EXPECT_EQ(Host.ErrorCodes().size(), 1u);

  // A bad record in the first of two extended headers in a row is reported,
  // though the second one's records replace the first's.
  Host.ClearRecord();
  LoadTarStream(PaxHeader(PaxRecord("mtime", "NaN")) + PaxHeader(PaxRecord("path", "second")) + TarFile("f", "abc") + kMarker);
  EXPECT_EQ(NextName(), "second");
  EXPECT_EQ(Host.ErrorCodes(), std::vector<int32_t>{ERR_BAD_HEADER});
  EXPECT_EQ(NextName(), "marker");
  Host.ClearRecord();

  // Data that is no records at all, under a name like a directory's.
  LoadTarStream(PaxHeader(std::string(30, 'p'), 'x', "PaxHeaders/d/") + kMarker + TarEnd());
  EXPECT_EQ(NextName(), "marker");
  EXPECT_EQ(Next(&item), LIST_END);

  // An extended header at the end of the archive, at the end of the data,
  // or cut short by it: the end, as for a long name there.
  for (const std::string& stream :
       {PaxHeader(PaxRecord("path", "x")) + TarEnd(), PaxHeader(PaxRecord("path", "x")),
        PaxHeader(PaxRecord("path", "x") + PaxRecord("comment", std::string(900, 'c'))).substr(0, 700),
        PaxHeader(PaxRecord("path", "x"), 'g') + TarEnd()}) {
    LoadTarStream(stream);
    EXPECT_EQ(Next(&item), LIST_END);
  }

  // A bad checksum on an extended header is a bad header.
  std::string bad = PaxHeader(PaxRecord("path", "x"));
  bad[148] = '7';
  LoadTarStream(bad + kMarker);
  EXPECT_EQ(Next(&item), LIST_BAD_HEADER);
}

TEST_F(PaxHeaderTest, RecordsOfAnySizeAreReadAsTheyStream) {
  // Records of 1 MiB and more: read through, and the path at their end
  // applies; a record before a long one applies too.
  const int64_t mib = 1 << 20;
  const std::string tail = PaxRecord("path", "read/at/the/end");
  const std::string filler = PaxRecord("comment", std::string(3 * mib, 'c'));
  LoadTarStream(PaxHeader(filler + tail) + TarFile("f", "abc") + kMarker);
  EXPECT_EQ(NextName(), "read\\at\\the\\end");
  EXPECT_EQ(NextName(), "marker");

  LoadTarStream(PaxHeader(PaxRecord("path", "first") + PaxRecord("comment", std::string(mib, 'c'))) + TarFile("f", "abc") +
                kMarker);
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "first");
  EXPECT_EQ(+item.UnpSize, 3);
  EXPECT_EQ(NextName(), "marker");
}

TEST_F(PaxHeaderTest, HeadersInARowStayWithinTheDepthLimit) {
  // Fifty extended headers before one file: one item, the file, named by the
  // last header's records: each header's records replace those of the one
  // before, as GNU tar, bsdtar and Go read them.
  std::string stream;
  for (int i = 0; i < 50; ++i) stream += PaxHeader(PaxRecord("path", "p" + std::to_string(i)) +
                                                   (i == 49 ? PaxRecord("mtime", "1234") : std::string()));
  stream += TarFile("file", "abc") + kMarker;
  LoadTarStream(stream);
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "p49");
  EXPECT_EQ(+item.UnpSize, 3);
  EXPECT_EQ(LastTime(), 1234);
  EXPECT_EQ(NextName(), "marker");

  // Mixed with long names and global headers, up to the limit and past it:
  // still no pax header is ever the item.
  stream.clear();
  for (int i = 0; i < 6; ++i)
    stream += PaxHeader(PaxRecord("size", "3"), 'g') + PaxHeader(PaxRecord("path", "x" + std::to_string(i))) +
              TarLongName("l" + std::to_string(i));
  stream += TarFile("file", "abc") + kMarker + TarEnd();
  LoadTarStream(stream);
  std::vector<std::string> names;
  int32_t r;
  while ((r = Next(&item)) == LIST_ITEM) {
    names.push_back(item.Name);
    EXPECT_NE(gEntry.EntryType, 'x');
    EXPECT_NE(gEntry.EntryType, 'g');
  }
  EXPECT_EQ(r, LIST_END);
  ASSERT_FALSE(names.empty());
  // x0 l0 x1 l1 reach the limit; x2 is read there and l2 becomes the item,
  // named by the last extended header before it.
  EXPECT_EQ(names.front(), "x2");
  EXPECT_EQ(names.back(), "marker");
}

TEST(PaxAcrossMembers, RecordsThatStraddleTwoGzipMembers) {
  RecordingHost host;
  InstallHost(host);
  const std::string records = PaxRecord("path", "across/the/" + std::string(300, 'm') + "/seam.txt") +
                              PaxRecord("linkpath", "ignored") + PaxRecord("mtime", "1600000000");
  const std::string tar = TarFile("first", "1") + PaxHeader(records) + TarFile("seam.txt", "data") + kMarker + TarEnd();
  // Cut in the middle of the path's value, inside the records.
  TempFolder temp;
  const std::string path = temp.Write("straddle.tar.gz", GzipSplit(tar, {1024 + 512 + 100, 1024 + 512 + 200}));
  ASSERT_TRUE(OpenTarStream(path));
  ItemInfo item;
  ItemExtra extra;
  ZeroItem(&item, &extra);
  ASSERT_EQ(ReadTarHeader(gTar, gEntry, &item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "first");
  ZeroItem(&item, &extra);
  ASSERT_EQ(ReadTarHeader(gTar, gEntry, &item), LIST_ITEM);
  EXPECT_EQ(std::string(item.Name), "across\\the\\" + std::string(300, 'm') + "\\seam.txt");
  EXPECT_EQ(+item.UnpSize, 4);
  EXPECT_EQ(host.CallsOf("UnixToDosTime").back().Ints[0], 1600000000);
  ZeroItem(&item, &extra);
  ASSERT_EQ(ReadTarHeader(gTar, gEntry, &item), LIST_ITEM);
  EXPECT_STREQ(item.Name, "marker");
  ZeroItem(&item, &extra);
  EXPECT_EQ(ReadTarHeader(gTar, gEntry, &item), LIST_END);
  EXPECT_TRUE(host.ErrorCodes().empty()) << host.Dump();
  CloseTarStream();
  UninstallHost();
}

}  // namespace

// GNU sparse files through the header reader: each of the four forms with
// its map, the pieces the reader keeps for extraction, where the next header
// is, and maps that must be refused as a bad header (out of order,
// overlapping, past the real size or the stored data, malformed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "core/module_state.h"
#include "tar/tar_header.h"
#include "tar_unit_support.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Pieces = std::vector<std::pair<int64_t, int64_t>>;  // offset, length

// Only the lengths count, never the holes between pieces: the six-piece map used below stores 512
// + 1024 + 300 + 512 + 1 + 0 = 2349 bytes of a 50000-byte file.
int64_t StoredOf(const Pieces& pieces) {
  int64_t n = 0;
  for (const auto& p : pieces) n += p.second;
  return n;
}

// The stored bytes, at most 64 KiB of them (a map refused for its sizes
// needs no data behind it).
std::string Stored(const Pieces& pieces) {
  return std::string(static_cast<size_t>(std::min<int64_t>(StoredOf(pieces), 64 * 1024)), 'd');
}

// Patches a header's bytes at offset and recomputes its checksum.
void Patch(std::string* header, size_t at, const std::string& bytes) {
  header->replace(at, bytes.size(), bytes);
  // A tar checksum is taken with its own field read as eight blanks, so the old digits go before
  // the sum is made.
  header->replace(148, 8, std::string(8, ' '));
  char sum[8];
  // Six octal digits are enough: 512 bytes of 255 add up to 130560, below 262144.
  std::snprintf(sum, sizeof sum, "%06o", TarChecksum(*header));
  // Seven bytes are written, six digits and a zero; the eighth keeps the blank put there above.
  header->replace(148, 7, std::string(sum, 6) + '\0');
}

// Two fields of 12 bytes make the 24-byte step that the header and the extension blocks both use.
std::string OldGnuEntry(int64_t offset, int64_t length) { return OctalField(offset, 12) + OctalField(length, 12); }

// An old GNU 'S' header and its extension blocks: four pieces in the header,
// 21 in each extension block.
std::string OldGnuSparse(const std::string& name, int64_t realSize, const Pieces& pieces, int64_t storedSize) {
  // The header's own size is that of the stored bytes; the real size has a field of its own at
  // 483.
  std::string h = TarHeader({.Name = name, .Size = storedSize, .Typeflag = 'S', .Magic = TarMagic::Gnu});
  size_t k = 0;
  // Four entries from 386 end at 386 + 4 * 24 = 482, just where the flag byte stands.
  for (; k < pieces.size() && k < 4; ++k) Patch(&h, 386 + 24 * k, OldGnuEntry(pieces[k].first, pieces[k].second));
  Patch(&h, 483, OctalField(realSize, 12));
  // A nonzero flag says that an extension block follows. With six pieces, four stay in the header
  // and two go to one block.
  if (k < pieces.size()) Patch(&h, 482, "\1");
  std::string ext;
  while (k < pieces.size()) {
    std::string block(512, '\0');
    // 21 entries fill 504 bytes, so the flag of the block is byte 504. k runs on from block to
    // block.
    for (size_t i = 0; i < 21 && k < pieces.size(); ++i, ++k)
      block.replace(24 * i, 24, OldGnuEntry(pieces[k].first, pieces[k].second));
    // Set only while pieces remain, so the last block ends the chain with a zero.
    if (k < pieces.size()) block[504] = 1;
    ext += block;
  }
  // The extension blocks lie between header and data and are not counted in the header's size, so
  // a reader has to step over them separately.
  return h + ext;
}

// The 0.0 form repeats a pair of records for each piece, so their order carries the map. The
// entry's header holds the real name here, unlike in the two later forms.
std::string Pax00(const std::string& name, int64_t realSize, const Pieces& pieces) {
  std::string r = PaxRecord("GNU.sparse.size", std::to_string(realSize));
  for (const auto& p : pieces)
    r += PaxRecord("GNU.sparse.offset", std::to_string(p.first)) + PaxRecord("GNU.sparse.numbytes", std::to_string(p.second));
  return PaxHeader(r) + TarEntry(TarHeader({.Name = name, .Size = StoredOf(pieces)}), Stored(pieces));
}

// Two pieces {0, 512} and {4096, 1024} give "0,512,4096,1024" with a comma, and the same numbers
// each ended by a newline otherwise.
std::string MapText(const Pieces& pieces, char sep) {
  std::string m;
  for (const auto& p : pieces) m += std::to_string(p.first) + sep + std::to_string(p.second) + sep;
  // In the comma form the separator stands between numbers only; in the newline form it ends every
  // number, the last one too.
  if (sep == ',' && !m.empty()) m.pop_back();
  return m;
}

// The whole map is one record. The header carries a placeholder name, so a test that sees the real
// name knows it came from GNU.sparse.name.
std::string Pax01(const std::string& name, int64_t realSize, const Pieces& pieces) {
  const std::string r = PaxRecord("GNU.sparse.size", std::to_string(realSize)) + PaxRecord("GNU.sparse.name", name) +
                        PaxRecord("GNU.sparse.map", MapText(pieces, ','));
  return PaxHeader(r) + TarEntry(TarHeader({.Name = "GNUSparseFile.1/x", .Size = StoredOf(pieces)}), Stored(pieces));
}

// The map is no record here: it stands at the head of the entry's data, starting with the count of
// pieces.
std::string Pax10(const std::string& name, int64_t realSize, const Pieces& pieces) {
  const std::string r = PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                        PaxRecord("GNU.sparse.name", name) + PaxRecord("GNU.sparse.realsize", std::to_string(realSize));
  std::string map = std::to_string(pieces.size()) + "\n" + MapText(pieces, '\n');
  // Rounds up to whole blocks, so that the stored pieces start on a block boundary: 54 bytes of
  // map become 512.
  map.resize((map.size() + 511) / 512 * 512, '\0');
  const std::string data = map + Stored(pieces);
  // The size covers map and pieces together. For the six-piece map that is 512 + 2349 = 2861, of
  // which the reader must report only 2349 as data.
  return PaxHeader(r) + TarEntry(TarHeader({.Name = "GNUSparseFile.1/x", .Size = static_cast<int64_t>(data.size())}), data);
}

class SparseHeaderTest : public TarReaderTest {
 protected:
  // The pieces of a map are kept for an extraction.
  void SetUp() override {
    TarReaderTest::SetUp();
    // Set after the base class's setup, so that nothing done there can replace it.
    gTar.Request = &request_;
  }
  void TearDown() override {
    // request_ dies with the fixture, so the global pointer to it is dropped first.
    gTar.Request = nullptr;
    TarReaderTest::TearDown();
  }
  ExtractRequest request_{};
  // Asks for pieces by index until there is none. It reads gEntry, so it has to run before the
  // next header is read.
  Pieces KeptPieces() const {
    Pieces out;
    int64_t o = 0, n = 0;
    for (uint32_t k = 0; TarSparsePiece(gEntry, k, &o, &n); ++k) out.push_back({o, n});
    return out;
  }
};

// Put behind the entry under test: reading it next shows that the reader stepped over exactly the
// right number of bytes.
const std::string kMarker = TarFile("marker", "m");
using Maker = std::string (*)(const std::string&, int64_t, const Pieces&);

// The data and its padding are added by hand after the header and extension blocks. 2349 stored
// bytes need 211 zeros to reach 2560; the outer remainder makes the padding 0 when the data
// already fills its blocks.
std::string MakeOldGnu(const std::string& name, int64_t real, const Pieces& pieces) {
  const int64_t stored = StoredOf(pieces);
  return TarEntry(OldGnuSparse(name, real, pieces, stored), "") + Stored(pieces) +
         std::string(static_cast<size_t>((512 - stored % 512) % 512), '\0');
}

struct FormCase {
  const char* what;
  Maker make;
};
// Tests that loop over this table run the same map through each form, so a new maker added here is
// covered by them too.
const FormCase kForms[] = {
    {"old GNU", MakeOldGnu},
    {"pax 0.0", Pax00},
    {"pax 0.1", Pax01},
    {"pax 1.0", Pax10},
};

TEST_F(SparseHeaderTest, EachFormListsRealNameAndSizeAndKeepsItsPieces) {
  // Six pieces: more than an old GNU header holds, so an extension block
  // follows it; a last piece of length 0 at the real size, as GNU tar ends
  // the map of a file that ends in a hole.
  const Pieces pieces = {{0, 512}, {4096, 1024}, {10000, 300}, {20000, 512}, {30000, 1}, {50000, 0}};
  for (const FormCase& f : kForms) {
    SCOPED_TRACE(f.what);
    LoadTarStream(f.make("dir/file.img", 50000, pieces) + kMarker + TarEnd());
    ItemInfo item;
    ASSERT_EQ(Next(&item), LIST_ITEM);
    EXPECT_STREQ(item.Name, "dir\\file.img");
    // The unary plus hands the macro a copy of the value, so no reference to the field itself is
    // taken.
    EXPECT_EQ(+item.UnpSize, 50000);
    EXPECT_EQ(+item.FileAttr, 0u);
    EXPECT_NE(gEntry.EntrySparse, 0);
    EXPECT_EQ(TarEntryDataLength(gEntry, &item), StoredOf(pieces));
    EXPECT_EQ(KeptPieces(), pieces);
    // The next header is past the stored data (and any extension block):
    // nothing of the map is read as an entry.
    EXPECT_EQ(NextName(), "marker");
    EXPECT_EQ(Next(&item), LIST_END);
  }
}

TEST_F(SparseHeaderTest, BadMapsAreBadHeaders) {
  // The last piece of "past the real size" ends at 900 + 512 = 1412, over 1000. A length of 0 does
  // not excuse an offset of 2000, though one right at the real size is valid. 1LL << 32 cut to 32
  // bits would be 0 and seem to fit.
  struct Case {
    const char* what;
    int64_t realSize;
    Pieces pieces;
  } cases[] = {
      {"out of order", 10000, {{4096, 512}, {0, 512}}},
      {"overlapping", 10000, {{0, 1024}, {512, 512}}},
      {"past the real size", 1000, {{0, 512}, {900, 512}}},
      {"an offset past the real size", 1000, {{0, 512}, {2000, 0}}},
      {"a length far past the real size", 10000, {{0, 512}, {1024, 1LL << 32}}},
  };
  for (const FormCase& f : kForms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.what) + ": " + c.what);
      std::string archive = f.make("bad.img", c.realSize, c.pieces);
      LoadTarStream(archive + kMarker);
      ItemInfo item;
      EXPECT_EQ(Next(&item), LIST_BAD_HEADER);
    }
  }
}

TEST_F(SparseHeaderTest, MapsThatDoNotFitTheirDataAreBadHeaders) {
  const Pieces pieces = {{0, 512}, {4096, 512}};
  ItemInfo item;
  // Pieces that need more bytes than the entry stores.
  LoadTarStream(TarEntry(OldGnuSparse("old", 8192, pieces, 512), std::string(512, 'd')) + kMarker);
  EXPECT_EQ(Next(&item), LIST_BAD_HEADER);
  // The same two pieces need 1024 bytes and the entry below stores 600: the first fits, the second
  // does not.
  const std::string r00 = PaxRecord("GNU.sparse.size", "8192") + PaxRecord("GNU.sparse.offset", "0") +
                          PaxRecord("GNU.sparse.numbytes", "512") + PaxRecord("GNU.sparse.offset", "4096") +
                          PaxRecord("GNU.sparse.numbytes", "512");
  LoadTarStream(PaxHeader(r00) + TarFile("short", std::string(600, 'd')) + kMarker);
  EXPECT_EQ(Next(&item), LIST_BAD_HEADER);

  // Each case is meant to have one fault. "0\n" is a complete map of no pieces, so only the real
  // size is lacking; "0,10,20" has the ten bytes its first piece needs, so only the odd count is
  // wrong. The 300 sevens never reach the newline that would end the number.
  struct Case {
    const char* what;
    std::string records;
    std::string data;
  } cases[] = {
      {"1.0 map longer than the data", PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                                           PaxRecord("GNU.sparse.realsize", "100"),
       std::string(300, '7')},
      {"1.0 map with a letter", PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                                    PaxRecord("GNU.sparse.realsize", "100"),
       "1\n0\nx\n" + std::string(506, '\0')},
      {"1.0 without a real size", PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0"),
       "0\n" + std::string(510, '\0')},
      {"0.1 map with an odd count of numbers", PaxRecord("GNU.sparse.size", "100") + PaxRecord("GNU.sparse.map", "0,10,20"),
       std::string(10, 'd')},
      {"0.1 map with a sign", PaxRecord("GNU.sparse.size", "100") + PaxRecord("GNU.sparse.map", "0,-10"), ""},
      {"0.0 offset without its length", PaxRecord("GNU.sparse.size", "100") + PaxRecord("GNU.sparse.offset", "0"), ""},
      {"0.0 length without its offset", PaxRecord("GNU.sparse.size", "100") + PaxRecord("GNU.sparse.numbytes", "5"),
       std::string(5, 'd')},
      {"a version nobody writes", PaxRecord("GNU.sparse.major", "2") + PaxRecord("GNU.sparse.minor", "0") +
                                      PaxRecord("GNU.sparse.realsize", "100"),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadTarStream(PaxHeader(c.records) + TarFile("f", c.data) + kMarker);
    EXPECT_EQ(Next(&item), LIST_BAD_HEADER);
  }
}

TEST_F(SparseHeaderTest, AHugeMapIsReadAsItStreams) {
  // A 1.0 map announcing a billion pieces whose data ends after a few: the
  // reader walks the map as far as the data goes and refuses it, with no
  // memory taken for the count.
  const std::string r = PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                        PaxRecord("GNU.sparse.realsize", "1000000000000");
  std::string map = "1000000000\n";
  // These pieces are in order, apart and far below the real size, so none of them is itself a
  // reason to refuse the map.
  for (int i = 0; i < 200; ++i) map += std::to_string(i * 4096) + "\n1\n";
  map.resize((map.size() + 511) / 512 * 512, '\0');
  const plat::ResourceCounts before = plat::CurrentResources();
  LoadTarStream(PaxHeader(r) + TarFile("f", map) + kMarker);
  ItemInfo item;
  EXPECT_EQ(Next(&item), LIST_BAD_HEADER);
  // The map pads to 2048 bytes, so the limit is 65536 + 4096 = 69632 bytes, while room for a
  // billion pieces would take gigabytes.
  EXPECT_LT(plat::CurrentResources().HeapBytes - before.HeapBytes, 64 * 1024 + static_cast<int64_t>(map.size()) * 2);
}

TEST_F(SparseHeaderTest, SparseRecordsOnALinkOrFolderAreNoMap) {
  // The map is well formed, so it is the entry's type that must keep it from being applied.
  const std::string r = PaxRecord("GNU.sparse.size", "100") + PaxRecord("GNU.sparse.map", "0,10");
  LoadTarStream(PaxHeader(r) + TarEntry(TarHeader({.Name = "l", .Typeflag = '2', .Linkname = "t"})) +
                PaxHeader(r) + TarEntry(TarHeader({.Name = "d/", .Typeflag = '5'})) + kMarker);
  ItemInfo item;
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_EQ(gEntry.EntrySparse, 0);
  EXPECT_STREQ(gEntry.LinkTarget, "t");
  ASSERT_EQ(Next(&item), LIST_ITEM);
  EXPECT_EQ(gEntry.EntrySparse, 0);
  EXPECT_EQ(+item.FileAttr, 0x10u);
  EXPECT_EQ(NextName(), "marker");
}

TEST_F(SparseHeaderTest, DumpDirectoriesAreFoldersWhoseDataIsSteppedOver) {
  // GNU tar --listed-incremental: type 'D' with the names dumped as data.
  const std::string dumpList = std::string("Nfile\0Dsub\0\0", 12);
  for (bool longName : {false, true}) {
    SCOPED_TRACE(longName ? "long name" : "own name");
    const std::string head = longName ? TarLongName("some/dump/dir") : "";
    LoadTarStream(head + TarEntry(TarHeader({.Name = "dumpdir", .Mode = 0644, .Size = 12, .Typeflag = 'D'}), dumpList) +
                  kMarker);
    ItemInfo item;
    ASSERT_EQ(Next(&item), LIST_ITEM);
    // The mode is 0644 and the name has no trailing slash, so the folder attribute can come only
    // from type 'D'.
    EXPECT_EQ(+item.FileAttr, 0x10u);
    EXPECT_STREQ(item.Name, longName ? "some/dump/dir" : "dumpdir");
    EXPECT_EQ(NextName(), "marker");
  }
}

// The limit is tried from both sides, 1023 and 1024 bytes, and the one flag serves for names and
// link targets alike.
TEST_F(SparseHeaderTest, NamesLongerThan1023BytesAreMarkedCut) {
  const std::string longName(1500, 'n');
  struct Case {
    const char* what;
    std::string archive;
    bool cut;
  } cases[] = {
      {"long name of 1023 bytes", TarLongName(std::string(1023, 'n')) + TarFile("x", "a"), false},
      {"long name of 1024 bytes", TarLongName(std::string(1024, 'n')) + TarFile("x", "a"), true},
      {"long link name", TarLongName(longName, 'K') + TarEntry(TarHeader({.Name = "l", .Typeflag = '2'})), true},
      {"pax path", PaxHeader(PaxRecord("path", longName)) + TarFile("x", "a"), true},
      {"pax path of 1023 bytes", PaxHeader(PaxRecord("path", std::string(1023, 'p'))) + TarFile("x", "a"), false},
      {"pax linkpath", PaxHeader(PaxRecord("linkpath", longName)) + TarEntry(TarHeader({.Name = "l", .Typeflag = '2'})),
       true},
      {"plain header", TarFile("x", "a"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadTarStream(c.archive + kMarker);
    ItemInfo item;
    ASSERT_EQ(Next(&item), LIST_ITEM);
    EXPECT_EQ(gEntry.NameCut != 0, c.cut);
    EXPECT_EQ(NextName(), "marker");
    // Checked after the marker is read: the flag belongs to one entry and must not carry over to
    // the next.
    EXPECT_EQ(gEntry.NameCut, 0);
  }
}

}  // namespace

// fmthost l tells the truth about what it lists: a damaged archive exits 2
// as `t` does, a name cut to 1023 bytes is warned about, the types and links
// shown are the ones extraction acts on (also where the gzip method byte is
// not 8), totals never overflow, and names that would steer the terminal
// are shown escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bit_writer.h"
#include "e2e_support.h"

using namespace e2e;

namespace {

// A tar.gz whose deflate data holds keepBytes of the tar in a stored block
// (none for 0) and then a block of the reserved type 3.
std::string DamagedAt(const std::string& tar, size_t keepBytes) {
  BitWriter w;
  if (keepBytes > 0) w.Stored(tar.substr(0, keepBytes), false);
  w.Bits(1, 1).Bits(3, 2);  // BFINAL 1, BTYPE 11: reserved
  return GzipHeader({.MTime = kFixtureTime}) + w.Data() + std::string(8, '\0');
}

TEST(ListingTruth, DamagedDataExitsWithAnError) {
  TarBuilder tar;
  tar.File("first.txt", "one");
  tar.File("second.txt", "two");
  const std::string bytes = tar.Bytes();
  struct Case {
    const char* what;
    size_t keep;  // bytes of tar before the damage
    size_t listed;
  } cases[] = {
      {"damage at the very start", 0, 0},
      {"damage after the first entry", 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string archive = dir / "damaged.tgz";
    WriteFileBytes(archive, DamagedAt(bytes, c.keep));
    RunResult l = RunHost({"l", "--json", archive});
    EXPECT_EQ(l.ExitCode, 2) << l.Err;
    EXPECT_EQ(Lines(l.Out).size(), c.listed) << l.Out;
    RunResult t = RunHost({"t", archive});
    EXPECT_EQ(t.ExitCode, 2) << t.Err;
  }
  // The sound archive lists with exit 0.
  TempFolder dir;
  WriteFileBytes(dir / "sound.tgz", Gzip(bytes));
  EXPECT_EQ(RunHost({"l", dir / "sound.tgz"}).ExitCode, 0);
}

TEST(ListingTruth, LastMemberCrcIsComparedAtTheEnd) {
  TarBuilder tar;
  tar.File("a.txt", "aaa");
  std::string gz = Gzip(tar.Bytes());
  gz[gz.size() - 8] ^= 0x01;
  TempFolder dir;
  WriteFileBytes(dir / "crc.tgz", gz);
  RunResult l = RunHost({"l", dir / "crc.tgz"});
  EXPECT_EQ(l.ExitCode, 2) << l.Out << l.Err;
  EXPECT_NE(l.Err.find("CRC"), std::string::npos) << l.Err;
}

TEST(ListingTruth, NamesCutTo1023BytesAreWarnedAbout) {
  TempFolder dir;
  const std::string longName = std::string(1400, 'n') + "/run.sh.txt";
  struct Case {
    const char* what;
    std::string archive;  // file name in dir
    std::string bytes;
  } cases[] = {
      {"GNU long name", "long.tgz", Gzip(TarBuilder().LongName('L', longName).File("short", "x").Bytes())},
      {"pax path", "pax.tgz", Gzip(TarBuilder().Extended('x', PaxRecord("path", longName)).File("short", "x").Bytes())},
      {"gzip FNAME", "name.gz", GzipMember("data", {.MTime = kFixtureTime, .Name = longName})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir / c.archive, c.bytes);
    RunResult l = RunHost({"l", dir / c.archive});
    EXPECT_EQ(l.ExitCode, 1) << l.Err;
    EXPECT_NE(l.Err.find("name cut to 1023 bytes: nnnn"), std::string::npos) << l.Err;
  }
  // A cut link target too.
  TarBuilder t;
  t.LongName('K', std::string(1500, 't'));
  t.Symlink("link", "");
  WriteFileBytes(dir / "link.tgz", Gzip(t.Bytes()));
  RunResult l = RunHost({"l", dir / "link.tgz"});
  EXPECT_EQ(l.ExitCode, 1) << l.Err;
  EXPECT_NE(l.Err.find("name cut to 1023 bytes: link"), std::string::npos) << l.Err;
}

TEST(ListingTruth, MethodByteZeroListsWhatExtractionMakes) {
  // The module decodes every member as deflate whatever its method byte;
  // the listing's own reading of the headers does the same.
  TarBuilder tar;
  tar.Symlink("innocent.txt", "../../etc/passwd");
  std::string gz = Gzip(tar.Bytes());
  gz[2] = 0;
  TempFolder dir;
  WriteFileBytes(dir / "cm0.tgz", gz);
  RunResult r = RunHost({"l", "--json", dir / "cm0.tgz"});
  ASSERT_EQ(Lines(r.Out).size(), 1u) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("\"type\":\"2\",\"link\":\"" + JsonText(ShownName("../../etc/passwd")) + "\""), std::string::npos) << r.Out;
  RunResult text = RunHost({"l", dir / "cm0.tgz"});
  EXPECT_NE(text.Out.find("innocent.txt -> " + ShownName("../../etc/passwd")), std::string::npos) << text.Out;
}

TEST(ListingTruth, LinkSizesAddNothingAndTotalsDoNotOverflow) {
  // Links whose pax size is near 2^63: listed with that size, left out of
  // the total of file sizes (which would overflow otherwise).
  TarBuilder tar;
  tar.File("a.txt", "12345");
  tar.Extended('x', PaxRecord("size", "9223372036854775000"));
  tar.Symlink("s", "a.txt");
  tar.Extended('x', PaxRecord("size", "9223372036854775000"));
  tar.Hardlink("h", "a.txt");
  TempFolder dir;
  WriteFileBytes(dir / "big.tgz", Gzip(tar.Bytes()));
  RunResult r = RunHost({"l", dir / "big.tgz"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string totals = Lines(r.Out).back();
  EXPECT_NE(totals.find(" 5 "), std::string::npos) << r.Out;
  EXPECT_NE(totals.find("3 files"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("9223372036854775000"), std::string::npos) << r.Out;
}

TEST(ListingTruth, ControlAndBidiCharactersAreShownEscaped) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  } cases[] = {
      {"right-to-left override", "bidi\xE2\x80\xAEtxt.exe", "bidi?txt.exe"},
      {"left-to-right isolate", "a\xE2\x81\xA6" "b", "a?b"},
      {"C1 control as UTF-8 (CSI)", "x\xC2\x9B" "31my", "x?31my"},
#ifdef _WIN32
      // A name that is not UTF-8 is shown in the characters it lands as: the
      // legacy code page's, where the byte is no control (Windows-1252 and
      // Windows-1251, the code pages of the Wine runs: U+203A).
      {"a byte that is C1 in Latin-1", "x\x9B" "31my", "x\xE2\x80\xBA" "31my"},
#else
      {"C1 control as a byte", "x\x9B" "31my", "x?31my"},
#endif
      {"C0 escape", "x\x1B[31my", "x?[31my"},
      {"plain UTF-8 stays", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TarBuilder tar;
    tar.File(c.name, "data");
    TempFolder dir;
    WriteFileBytes(dir / "names.tgz", Gzip(tar.Bytes()));
    RunResult r = RunHost({"l", dir / "names.tgz"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<std::string> lines = Lines(r.Out);
    ASSERT_GE(lines.size(), 7u) << r.Out;
    const std::string& row = lines[5];  // after the archive, format, blank, head and rule lines
    EXPECT_EQ(row.substr(row.size() - c.shown.size() - 2), "  " + c.shown) << r.Out;
    EXPECT_EQ(r.Out.find(c.name == c.shown ? std::string("\x1B") : c.name), std::string::npos) << r.Out;
  }
}

#ifndef _WIN32
TEST(ListingTruth, SparseFilesListByRealNameAndSize) {
  // GNU tar's pax 1.0 sparse form, from the corpus: the placeholder name
  // "GNUSparseFile.NNNN/holes.bin" never shows.
  const std::string archive = std::string(GZ_SOURCE_DIR) + "/tests/corpus/tar/sparse-pax10.tar.gz";
  RunResult r = RunHost({"l", "--json", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out.find("GNUSparseFile"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("{\"name\":\"holes.bin\",\"name_hex\":\"686f6c65732e62696e\",\"dir\":false,\"size\":1048576,"),
            std::string::npos)
      << r.Out;
}
#endif

}  // namespace

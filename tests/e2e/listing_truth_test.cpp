// fmthost l tells the truth about what it lists: a damaged archive exits 2
// as `t` does, a name cut to 1023 bytes is warned about, the types and links
// shown are the ones extraction acts on (also where the gzip method byte is
// not 8), totals never overflow, and names that would steer the terminal
// are shown escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

using namespace e2e;

namespace {

// A name with the system's separator, as fmthost shows it; and as it stands
// in a JSON string.
std::string Sys(std::string name) {
#ifdef _WIN32
  for (char& ch : name)
    if (ch == '/') ch = '\\';
#endif
  return name;
}
std::string Json(const std::string& text) {
  std::string out;
  for (char ch : text) out += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  return out;
}

// A tar.gz of one file, with its deflate data damaged at offset (from the
// start of the deflate data): the invalid block type 3.
std::string DamagedAt(const std::string& tar, size_t keepBytes) {
  std::string gz = GzipMember(tar, GzipOptions().Unnamed().AtLevel(0));
  // Level 0: stored blocks.  Cut the stored data after keepBytes of the tar
  // and put a reserved block type in place of the rest.
  const size_t header = 10;
  std::string damaged = gz.substr(0, header);
  if (keepBytes > 0) {
    // A stored block (BFINAL 0) of keepBytes, then BTYPE 11.
    damaged += '\0';
    damaged += static_cast<char>(keepBytes & 0xFF);
    damaged += static_cast<char>(keepBytes >> 8);
    damaged += static_cast<char>(~keepBytes & 0xFF);
    damaged += static_cast<char>((~keepBytes >> 8) & 0xFF);
    damaged += tar.substr(0, keepBytes);
  }
  damaged += '\x07';  // BFINAL 1, BTYPE 11: reserved
  damaged += std::string(8, '\0');
  return damaged;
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
    TempDir dir;
    const std::string archive = dir / "damaged.tgz";
    WriteFile(archive, DamagedAt(bytes, c.keep));
    RunResult l = RunHost({"l", "--json", archive});
    EXPECT_EQ(l.ExitCode, 2) << l.Err;
    EXPECT_EQ(Lines(l.Out).size(), c.listed) << l.Out;
    RunResult t = RunHost({"t", archive});
    EXPECT_EQ(t.ExitCode, 2) << t.Err;
  }
  // The sound archive lists with exit 0.
  TempDir dir;
  WriteFile(dir / "sound.tgz", GzipMember(bytes, GzipOptions().Unnamed()));
  EXPECT_EQ(RunHost({"l", dir / "sound.tgz"}).ExitCode, 0);
}

TEST(ListingTruth, LastMemberCrcIsComparedAtTheEnd) {
  TarBuilder tar;
  tar.File("a.txt", "aaa");
  std::string gz = GzipMember(tar.Bytes(), GzipOptions().Unnamed());
  gz[gz.size() - 8] ^= 0x01;
  TempDir dir;
  WriteFile(dir / "crc.tgz", gz);
  RunResult l = RunHost({"l", dir / "crc.tgz"});
  EXPECT_EQ(l.ExitCode, 2) << l.Out << l.Err;
  EXPECT_NE(l.Err.find("CRC"), std::string::npos) << l.Err;
}

TEST(ListingTruth, NamesCutTo1023BytesAreWarnedAbout) {
  TempDir dir;
  const std::string longName = std::string(1400, 'n') + "/run.sh.txt";
  struct Case {
    const char* what;
    std::string archive;  // file name in dir
    std::string bytes;
  } cases[] = {
      {"GNU long name", "long.tgz",
       [&] {
         TarBuilder t;
         t.LongName('L', longName);
         t.File("short", "x");
         return GzipMember(t.Bytes(), GzipOptions().Unnamed());
       }()},
      {"pax path", "pax.tgz",
       [&] {
         TarBuilder t;
         t.Extended('x', TarBuilder::PaxRecord("path", longName));
         t.File("short", "x");
         return GzipMember(t.Bytes(), GzipOptions().Unnamed());
       }()},
      {"gzip FNAME", "name.gz", GzipMember("data", GzipOptions().Named(longName))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / c.archive, c.bytes);
    RunResult l = RunHost({"l", dir / c.archive});
    EXPECT_EQ(l.ExitCode, 1) << l.Err;
    EXPECT_NE(l.Err.find("name cut to 1023 bytes: nnnn"), std::string::npos) << l.Err;
  }
  // A cut link target too.
  TarBuilder t;
  t.LongName('K', std::string(1500, 't'));
  t.Symlink("link", "");
  WriteFile(dir / "link.tgz", GzipMember(t.Bytes(), GzipOptions().Unnamed()));
  RunResult l = RunHost({"l", dir / "link.tgz"});
  EXPECT_EQ(l.ExitCode, 1) << l.Err;
  EXPECT_NE(l.Err.find("name cut to 1023 bytes: link"), std::string::npos) << l.Err;
}

TEST(ListingTruth, MethodByteZeroListsWhatExtractionMakes) {
  // The module decodes every member as deflate whatever its method byte;
  // the listing's own reading of the headers does the same.
  TarBuilder tar;
  tar.Symlink("innocent.txt", "../../etc/passwd");
  std::string gz = GzipMember(tar.Bytes(), GzipOptions().Unnamed());
  gz[2] = 0;
  TempDir dir;
  WriteFile(dir / "cm0.tgz", gz);
  RunResult r = RunHost({"l", "--json", dir / "cm0.tgz"});
  ASSERT_EQ(Lines(r.Out).size(), 1u) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("\"type\":\"2\",\"link\":\"" + Json(Sys("../../etc/passwd")) + "\""), std::string::npos) << r.Out;
  RunResult text = RunHost({"l", dir / "cm0.tgz"});
  EXPECT_NE(text.Out.find("innocent.txt -> " + Sys("../../etc/passwd")), std::string::npos) << text.Out;
}

TEST(ListingTruth, LinkSizesAddNothingAndTotalsDoNotOverflow) {
  // Links whose pax size is near 2^63: listed with that size, left out of
  // the total of file sizes (which would overflow otherwise).
  TarBuilder tar;
  tar.File("a.txt", "12345");
  tar.Extended('x', TarBuilder::PaxRecord("size", "9223372036854775000"));
  tar.Symlink("s", "a.txt");
  tar.Extended('x', TarBuilder::PaxRecord("size", "9223372036854775000"));
  tar.Hardlink("h", "a.txt");
  TempDir dir;
  WriteFile(dir / "big.tgz", GzipMember(tar.Bytes(), GzipOptions().Unnamed()));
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
      {"C1 control as a byte", "x\x9B" "31my", "x?31my"},
      {"C0 escape", "x\x1B[31my", "x?[31my"},
      {"plain UTF-8 stays", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TarBuilder tar;
    tar.File(c.name, "data");
    TempDir dir;
    WriteFile(dir / "names.tgz", GzipMember(tar.Bytes(), GzipOptions().Unnamed()));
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

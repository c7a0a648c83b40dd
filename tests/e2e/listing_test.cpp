// fmthost l: the text listing, the JSON listing and selection by pattern.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e_support.h"

using namespace e2e;

namespace {

// Runs the host's l command on small archives, nearly all built on the spot in a temporary folder,
// and checks exit code, standard output and standard error. Text listings are read through RowOf,
// which picks a row by its last word, and Words, which cuts it into columns so that padding does
// not matter. JSON listings are compared as whole lines or key by key. Exit code 0 stands for
// success, 1 for a warning and 2 for an error, and expectations differ by platform where
// separators or local time do.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The line of text whose last word is name; empty when there is none.
std::string RowOf(const std::string& text, const std::string& name) {
  for (const std::string& line : Lines(text)) {
    const std::vector<std::string> w = Words(line);
    // Blank lines give no words, and back() on an empty vector is undefined, so the emptiness test
    // comes first. Only the last word is compared, so a name with a space in it is never found.
    if (!w.empty() && w.back() == name) return line;
  }
  // Callers split this into zero words, so a missing row fails their column count instead of
  // matching by accident.
  return std::string();
}

// A tar.gz of folders and files for the pattern cases.
std::string PatternArchive(const TempFolder& dir) {
  TarBuilder tar;
  tar.Directory("a");
  tar.File("a/x.txt", "x");
  tar.Directory("a/b");
  tar.File("a/b/y.txt", "yy");
  tar.File("c.txt", "ccc");
  tar.File("d.log", "dddd");
  // Shares the first letter of folder a without lying in it, so a pattern "a" that matched by mere
  // prefix would be caught.
  tar.File("ab.txt", "ab");
  return WriteTarGz(dir, tar, "patterns.tar.gz");
}

}  // namespace

TEST(Listing, PlainGzipShowsNameSizesCrcTimeAndHostSystem) {
  TempFolder dir;
  const std::string data = PseudoText(5000);
  const std::string archive = dir / "notes.txt.gz";
  WriteFileBytes(archive, GzipMember(data, {.MTime = 1700000000, .Name = "notes.txt"}));
  // The fixed part of a gzip header is 10 bytes. The stored name and the 8-byte trailer come after
  // it and so still count as packed.
  const int64_t packed = static_cast<int64_t>(ReadFileBytes(archive).size()) - 10;

  // A fixed zone 5:30 east of UTC, which needs no time zone data.
  RunResult r = RunHost({"l", archive}, RunOptions().WithEnv("TZ", "IST-5:30"));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find("Format:  GZIP"), std::string::npos) << r.Out;
  const std::vector<std::string> row = Words(RowOf(r.Out, "notes.txt"));
  // Date, time, attributes, size, packed size, CRC, host system and name. This must stop the test
  // on failure, because the lines below index into row.
  ASSERT_EQ(row.size(), 8u) << r.Out;
#ifndef _WIN32
  // Local time: 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(row[0], "2023-11-15");
  // 22:13:20 plus 5:30 is 27:43:20, so the clock wraps to 03:43:20 and the date moves on to the
  // 15th.
  EXPECT_EQ(row[1], "03:43:20");
#endif
  EXPECT_EQ(row[2], "....");
  EXPECT_EQ(row[3], "5000");
  EXPECT_EQ(row[4], std::to_string(packed));
  EXPECT_EQ(row[5], Hex8(Crc32(data)));
  EXPECT_EQ(row[6], "UNIX");
  // Singular and plural are chosen by count: one file, but zero folders.
  EXPECT_NE(r.Out.find("1 file, 0 folders"), std::string::npos) << r.Out;
}

TEST(Listing, JsonLineOfAPlainGzipCarriesEveryKey) {
  TempFolder dir;
  const std::string data(1300, 'z');
  const std::string archive = dir / "odd.gz";
  WriteFileBytes(archive, GzipMember(data, {.FlagBits = 0x20,  // marked as encrypted
                                            .MTime = 0x80000000u,  // signed: 1901-12-13 20:45:52 UTC
                                            .Os = 11,
                                            .Name = "say \"hi\"\\now.txt",
                                            .Comment = "a comment"}));
  const int64_t packed = static_cast<int64_t>(ReadFileBytes(archive).size()) - 10;

  RunResult r = RunHost({"l", "--json", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Taken from the bytes given to the archive, backslash included, so it is the same on both
  // platforms while the shown name differs.
  const std::string hex = HexBytes("say \"hi\"\\now.txt");
  // The name with the system's separator ("/" on Linux), its hex the bytes as stored.
#ifdef _WIN32
  const std::string shown = "say \\\"hi\\\"\\\\now.txt";
#else
  const std::string shown = "say \\\"hi\\\"/now.txt";
#endif
  // The line is compared whole, which also fixes the order of the keys and rules out extra ones.
  // The time 0x80000000 read as signed 32 bits is 2147483648 - 4294967296 = -2147483648, and
  // system 11 is shown as Windows NT.
  const std::string expected = "{\"name\":\"" + shown + "\",\"name_hex\":\"" + hex +
                               "\",\"dir\":false,\"size\":1300,\"packed\":" + std::to_string(packed) +
                               ",\"mtime\":-2147483648,\"crc\":\"" + Hex8(Crc32(data)) +
                               "\",\"host_os\":\"Windows NT\",\"comment\":true,\"encrypted\":true}";
  EXPECT_EQ(Lines(r.Out), std::vector<std::string>{expected});
}

#ifndef _WIN32
// On Linux names are bytes: valid UTF-8 passes, any other byte is \u00XX.
TEST(Listing, JsonEscapesBytesThatAreNotUtf8) {
  TempFolder dir;
  const std::string archive = dir / "names.gz";
  // Three cases in one name: E9 followed by "-" is no UTF-8 sequence and is escaped, C3 BC is one
  // and passes unchanged, and 01 is valid UTF-8 but a control character, which JSON requires to be
  // escaped. The dashes also end the hex escapes in the C++ literal.
  WriteFileBytes(archive, GzipMember("x", {.MTime = kFixtureTime, .Name = "caf\xe9-\xc3\xbc-\x01.txt"}));
  RunResult r = RunHost({"l", "--json", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"name\":\"caf\\u00e9-\xc3\xbc-\\u0001.txt\""), std::string::npos) << r.Out;
  // The hex keeps apart what the name cannot: a lone byte E9 and a real U+00E9 would both read as
  // the same character in JSON.
  EXPECT_NE(r.Out.find("\"name_hex\":\"636166e92dc3bc2d012e747874\""), std::string::npos) << r.Out;
  // The text listing shows no control character.
  RunResult text = RunHost({"l", archive});
  EXPECT_EQ(text.Out.find('\x01'), std::string::npos);
}
#endif

TEST(Listing, PlainGzipWithoutStoredNameIsNamedAfterTheArchive) {
  TempFolder dir;
  const std::string archive = dir / "report.gz";
  WriteFileBytes(archive, GzipMember("data", {.MTime = kFixtureTime}));
  RunResult r = RunHost({"l", "--json", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // report.gz loses its .gz ending.
  EXPECT_EQ(JsonStrings(r.Out, "name"), std::vector<std::string>{"report"});
  // The name is the archive's, not a stored one: there are no stored bytes.
  EXPECT_NE(r.Out.find("\"name_hex\":null"), std::string::npos) << r.Out;
}

// A folder's name has no trailing separator in JSON, whether it came from a
// header's name field, a GNU long name or a pax path; name_hex keeps the
// stored "/".
TEST(Listing, JsonFolderNamesFollowOneRuleAtEveryLength) {
  TempFolder dir;
  const std::string longFolder = std::string(120, 'f') + "/";
  TarBuilder tar;
  // The stored name gets its "/" from the builder, as the expected hex of "short/" shows.
  tar.Directory("short");
  // The long name is 121 bytes, more than the 100-byte name field holds. The header that follows
  // carries only 99 letters and no "/", so type '5' is what marks it as a folder.
  tar.LongName('L', longFolder).Entry(longFolder.substr(0, 99), '5');
  // The pax path replaces the header's own name, so "ignored/" must not appear in the listing.
  tar.Extended('x', PaxRecord("path", "pax/folder/")).Entry("ignored/", '5');
  const std::string archive = WriteTarGz(dir, tar, "folders.tgz");
  RunResult r = RunHost({"l", "--json", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(JsonStrings(r.Out, "name"),
            (std::vector<std::string>{"short", std::string(120, 'f'), ShownName("pax/folder")}));
  EXPECT_EQ(JsonStrings(r.Out, "name_hex"),
            (std::vector<std::string>{HexBytes("short/"), HexBytes(longFolder), HexBytes("pax/folder/")}));
}

TEST(Listing, TarEntriesShowFoldersTotalsAndNoPackedSize) {
  TempFolder dir;
  TarBuilder tar;
  tar.Directory("docs", 1700000000);
  tar.File("docs/a.txt", "hello", 1700000000);
  tar.File("b.bin", std::string(1000, 'b'), 1700000002);
  const std::string archive = WriteTarGz(dir, tar, "set.tgz");

  RunResult r = RunHost({"l", archive}, RunOptions().WithEnv("TZ", "UTC"));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Format:  TAR+GZIP"), std::string::npos) << r.Out;
#ifdef _WIN32
  const std::string folder = "docs\\", file = "docs\\a.txt";
#else
  const std::string folder = "docs/", file = "docs/a.txt";
#endif
  const std::vector<std::string> dirRow = Words(RowOf(r.Out, folder));
  // Two fewer than for a plain gzip: the CRC and host system columns are blank for a tar entry and
  // vanish when the row is split.
  ASSERT_EQ(dirRow.size(), 6u) << r.Out;
  EXPECT_EQ(dirRow[2], "D...");
  EXPECT_EQ(dirRow[4], "-");
  const std::vector<std::string> fileRow = Words(RowOf(r.Out, file));
  ASSERT_EQ(fileRow.size(), 6u) << r.Out;
#ifndef _WIN32
  EXPECT_EQ(fileRow[0], "2023-11-14");
  EXPECT_EQ(fileRow[1], "22:13:20");
#endif
  EXPECT_EQ(fileRow[2], "....");
  EXPECT_EQ(fileRow[3], "5");
  EXPECT_EQ(fileRow[4], "-");
  // Totals: two files of 1005 bytes, one folder.
  const std::string totals = Lines(r.Out).back();
  // 5 + 1000 = 1005 bytes. The "-" stands for the unknown packed size, as in the rows.
  EXPECT_EQ(Words(totals), (std::vector<std::string>{"1005", "-", "2", "files,", "1", "folder"})) << r.Out;
}

TEST(Listing, JsonOfTarEntriesAddsTypeAndLink) {
  TempFolder dir;
  TarBuilder tar;
  // No time is given, so the expected line relies on the builder's default being 1700000000.
  tar.Directory("docs");
  tar.File("docs/a.txt", "hello", 1700000000);
  const std::string archive = dir / "set.tar.gz";
  // The member stores a name of its own, set.tar. Exactly two lines are expected below, so that
  // name must not be listed as an item.
  WriteFileBytes(archive, GzipMember(tar.Bytes(), {.Name = "set.tar"}));

  RunResult r = RunHost({"l", "--json", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::vector<std::string> lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), 2u) << r.Out;
  // The packed size of a tar entry is unknown: null.
  EXPECT_EQ(lines[0],
            "{\"name\":\"docs\",\"name_hex\":\"646f63732f\",\"dir\":true,\"size\":0,\"packed\":null,"
            "\"mtime\":1700000000,\"crc\":null,\"host_os\":\"\",\"comment\":false,\"encrypted\":false,"
            "\"type\":\"5\",\"link\":null,\"link_hex\":null}");
#ifdef _WIN32
  const std::string shown = "docs\\\\a.txt";
#else
  const std::string shown = "docs/a.txt";
#endif
  // The type is the tar type flag as text: "0" for a regular file, where the folder above has "5".
  EXPECT_EQ(lines[1],
            "{\"name\":\"" + shown + "\",\"name_hex\":\"646f63732f612e747874\",\"dir\":false,\"size\":5,"
            "\"packed\":null,\"mtime\":1700000000,\"crc\":null,\"host_os\":\"\",\"comment\":false,"
            "\"encrypted\":false,\"type\":\"0\",\"link\":null,\"link_hex\":null}");
}

TEST(Listing, PatternsSelectByWildcardAndByFolder) {
  TempFolder dir;
  const std::string archive = PatternArchive(dir);
  struct Case {
    std::vector<std::string> Patterns;
    // Compared in order with what ListedNames returns. "/" sorts before letters, so a/x.txt comes
    // before ab.txt.
    std::vector<std::string> Names;  // sorted
  };
  // "[cd].*" wants one character and then a dot, which leaves out ab.txt; "[!a-c]*" rejects a
  // first letter from a to c, which leaves only d.log. Several patterns select the union of their
  // matches.
  const Case cases[] = {
      {{}, {"a", "a/b", "a/b/y.txt", "a/x.txt", "ab.txt", "c.txt", "d.log"}},
      {{"*.txt"}, {"a/b/y.txt", "a/x.txt", "ab.txt", "c.txt"}},  // "*" crosses folders
      {{"a"}, {"a", "a/b", "a/b/y.txt", "a/x.txt"}},             // a folder and all below; not ab.txt
      {{"a\\b"}, {"a/b", "a/b/y.txt"}},                          // "\" separates as "/" does
      {{"a/b/"}, {"a/b", "a/b/y.txt"}},
      {{"./c.txt"}, {"c.txt"}},
      {{"?.log"}, {"d.log"}},
      {{"[cd].*"}, {"c.txt", "d.log"}},
      {{"[!a-c]*"}, {"d.log"}},
      {{"c.txt", "d.log"}, {"c.txt", "d.log"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"l", "--json", archive};
    // With no patterns nothing is appended, and the whole archive is listed.
    args.insert(args.end(), c.Patterns.begin(), c.Patterns.end());
    RunResult r = RunHost(args);
    const std::string label = c.Patterns.empty() ? std::string("(none)") : c.Patterns[0];
    // A failed check does not stop the loop, so the remaining patterns are still tried; the label
    // tells which one failed.
    EXPECT_EQ(r.ExitCode, 0) << label << "\n" << r.Err;
    EXPECT_EQ(ListedNames(r.Out), c.Names) << label;
  }
}

TEST(Listing, APatternThatMatchesNothingIsAWarning) {
  TempFolder dir;
  const std::string archive = PatternArchive(dir);
  // One pattern matches and one does not: the warning names only the second, and the item found by
  // the first is still listed.
  RunResult r = RunHost({"l", archive, "c.txt", "nothing*"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("no item matches nothing*"), std::string::npos) << r.Err;
  EXPECT_NE(r.Out.find("c.txt"), std::string::npos);
}

TEST(Listing, ExamplesListAsTheyWereMade) {
  const std::string examples = std::string(GZ_SOURCE_DIR) + "/examples/";
  RunResult tar = RunHost({"l", "--json", examples + "sample.tar.gz"});
  ASSERT_EQ(tar.ExitCode, 0) << tar.Err;
  const std::vector<std::string> names = ListedNames(tar.Out);
  // Only membership is checked, so the sample archive may hold other entries as well.
  EXPECT_NE(std::find(names.begin(), names.end(), "sample/README.txt"), names.end()) << tar.Out;
  RunResult gz = RunHost({"l", "--json", examples + "sample.txt.gz"});
  ASSERT_EQ(gz.ExitCode, 0) << gz.Err;
  EXPECT_EQ(JsonStrings(gz.Out, "name"), std::vector<std::string>{"sample.txt"});
}

#ifndef _WIN32
// A listing that cannot be written (a full disk) is an error, never a success.
TEST(Listing, AListingThatCannotBeWrittenIsAnError) {
  TempFolder dir;
  const std::string archive = PatternArchive(dir);
  const std::string err = dir / "err.txt";
  // On Linux, writes to /dev/full fail with "no space left". A shell is used to point standard
  // output at that device, and the quotes keep paths with spaces whole. The listing is short, so
  // with buffered output the failure may first show at the final flush, which must still lead to
  // exit code 2.
  EXPECT_EQ(Shell("'" + HostPath() + "' l '" + archive + "' > /dev/full 2> '" + err + "'"), 2);
  EXPECT_NE(ReadFileBytes(err).find("Cannot write to standard output: No space left on device"), std::string::npos)
      << ReadFileBytes(err);
}
#endif

// fmthost l on tar archives: each entry's type flag and link target, which
// fmthost reads from the archive's own headers beside the module's items.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "bit_writer.h"
#include "e2e_support.h"

using namespace e2e;

namespace {

// The JSON line of the item named name (as the module names it); empty when
// there is none.
std::string LineOf(const std::string& out, const std::string& name) {
  const std::string start = "{\"name\":\"" + JsonText(ShownName(name)) + "\",";
  for (const std::string& line : Lines(out))
    if (line.compare(0, start.size(), start) == 0) return line;
  return std::string();
}

// The last keys of a tar entry's JSON line; link is written with "\\"
// between components, and the archives store "/".
std::string TypeAndLink(const std::string& typeJson, const std::string& link) {
  std::string stored = link;
  for (char& c : stored)
    if (c == '\\') c = '/';
  return ",\"type\":" + typeJson + ",\"link\":\"" + JsonText(ShownName(link)) + "\",\"link_hex\":\"" +
         HexBytes(stored) + "\"}";
}
std::string TypeWithoutLink(const std::string& typeJson) {
  return ",\"type\":" + typeJson + ",\"link\":null,\"link_hex\":null}";
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The text row whose name column starts with shownName; empty when none.
std::string RowNamed(const std::string& out, const std::string& shownName) {
  for (const std::string& line : Lines(out)) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.size() >= 6 && w[5] == shownName) return line;
  }
  return std::string();
}

std::string Attributes(const std::string& row) {
  std::istringstream in(row);
  std::string date, time, attr;
  in >> date >> time >> attr;
  return attr;
}

const std::string kLongTarget = "deep/" + std::string(150, 't') + "/end.txt";  // longer than the 100-byte field

// Folders, files, links of both kinds, a link target in a GNU 'K' header and
// entries whose type flag is neither a file's nor a folder's.
std::string LinkTar() {
  TarBuilder tar;
  tar.Directory("docs");
  tar.File("docs/a.txt", "hello");
  tar.Symlink("docs/latest", "a.txt");
  tar.Hardlink("docs/same.txt", "docs/a.txt");
  tar.LongName('K', kLongTarget);
  tar.Symlink("far", kLongTarget.substr(0, 100));
  tar.File("old-style", "v7 data", 1700000000, '\0');  // a v7 file: a zero byte as its type
  tar.Entry("pipe", '6');
  tar.File("last.txt", "last");
  return tar.Bytes();
}
std::string LinkArchive(const TempFolder& dir) {
  return dir.Write("links.tar.gz", GzipMember(LinkTar(), {.Name = "links.tar"}));
}

}  // namespace

TEST(TarListing, JsonGivesEachEntrysTypeFlagAndLinkTarget) {
  TempFolder dir;
  const std::string archive = LinkArchive(dir);
  RunResult r = RunHost({"l", "--json", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  ASSERT_EQ(Lines(r.Out).size(), 8u) << r.Out;

  struct Case {
    const char* Name;  // as the module names it
    std::string Tail;  // the line's last keys
  };
  const Case cases[] = {
      {"docs", TypeWithoutLink("\"5\"")},
      {"docs\\a.txt", TypeWithoutLink("\"0\"")},
      {"docs\\latest", TypeAndLink("\"2\"", "a.txt")},
      {"docs\\same.txt", TypeAndLink("\"1\"", "docs\\a.txt")},  // a hard link names an archive entry
      {"far", TypeAndLink("\"2\"", "deep\\" + std::string(150, 't') + "\\end.txt")},  // the whole 'K' target
      {"old-style", TypeWithoutLink("\"\\u0000\"")},  // the zero byte as it stands
      {"pipe", TypeWithoutLink("\"6\"")},
      {"last.txt", TypeWithoutLink("\"0\"")},
  };
  for (const Case& c : cases) {
    const std::string line = LineOf(r.Out, c.Name);
    ASSERT_FALSE(line.empty()) << c.Name << "\n" << r.Out;
    EXPECT_TRUE(EndsWith(line, c.Tail)) << c.Name << "\n" << line << "\nwanted the end\n" << c.Tail;
  }
  // The 'K' header is no item of its own.
  EXPECT_EQ(r.Out.find("LongLink"), std::string::npos) << r.Out;
}

// The member's header CRC stands after its name and comment, where gzip puts
// it (gzip -t accepts the archive): the walk that finds each entry's type
// must step over the fields in that order too, or it reads no entry at all.
TEST(TarListing, HeaderWithNameCommentAndHeaderCrcStillGivesTypesAndLinks) {
  TempFolder dir;
  const std::string archive = dir.Write(
      "fhcrc.tar.gz", GzipMember(LinkTar(), {.Name = "links.tar", .Comment = "note", .HeaderCrc = std::string("\x12\x34", 2)}));
  RunResult r = RunHost({"l", "--json", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  for (const auto& [name, tail] : {std::pair<const char*, std::string>{"docs\\latest", TypeAndLink("\"2\"", "a.txt")},
                                   {"docs\\same.txt", TypeAndLink("\"1\"", "docs\\a.txt")},
                                   {"docs\\a.txt", TypeWithoutLink("\"0\"")}}) {
    const std::string line = LineOf(r.Out, name);
    ASSERT_FALSE(line.empty()) << name << "\n" << r.Out;
    EXPECT_TRUE(EndsWith(line, tail)) << name << "\n" << line;
  }
}

TEST(TarListing, TextRowsMarkLinksAndShowTheirTargets) {
  TempFolder dir;
  const std::string archive = LinkArchive(dir);
  RunResult r = RunHost({"l", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;

  struct Case {
    std::string Name;  // as shown
    const char* Attr;
    std::string Target;  // empty: not a link
  };
  const Case cases[] = {
      {ShownName("docs\\"), "D...", ""},
      {ShownName("docs\\a.txt"), "....", ""},
      {ShownName("docs\\latest"), ".l..", "a.txt"},
      {ShownName("docs\\same.txt"), ".h..", ShownName("docs\\a.txt")},  // a hard link
      {"far", ".l..", ShownName("deep\\" + std::string(150, 't') + "\\end.txt")},
      {"pipe", "....", ""},
  };
  for (const Case& c : cases) {
    const std::string row = RowNamed(r.Out, c.Name);
    ASSERT_FALSE(row.empty()) << c.Name << "\n" << r.Out;
    EXPECT_EQ(Attributes(row), c.Attr) << row;
    const char* arrow = std::string(c.Attr) == ".h.." ? " link to " : " -> ";  // as GNU tar tells them apart
    if (c.Target.empty())
      EXPECT_EQ(row.find(" -> "), std::string::npos) << row;
    else
      EXPECT_TRUE(EndsWith(row, "  " + c.Name + arrow + c.Target)) << row;
  }
  // Links count as files in the totals, but their sizes add nothing.
  EXPECT_NE(Lines(r.Out).back().find("7 files, 1 folder"), std::string::npos) << r.Out;
}

TEST(TarListing, APatternStillGetsTheTargetOfALaterLink) {
  // The items passed over are still walked through, so the one selected is
  // matched with its own header.
  TempFolder dir;
  const std::string archive = LinkArchive(dir);
  RunResult r = RunHost({"l", "--json", archive, "far", "pipe"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  ASSERT_EQ(Lines(r.Out).size(), 2u) << r.Out;
  EXPECT_TRUE(EndsWith(LineOf(r.Out, "far"), TypeAndLink("\"2\"", "deep\\" + std::string(150, 't') + "\\end.txt")))
      << r.Out;
  EXPECT_TRUE(EndsWith(LineOf(r.Out, "pipe"), TypeWithoutLink("\"6\""))) << r.Out;
}

TEST(TarListing, ExtendedHeadersGiveTheNameAndTargetTheyCarry) {
  // A global header, then an extended header whose path and linkpath replace
  // a symbolic link's short ustar fields, then entries after it.  Neither
  // header is an item; the link is listed under its full path with its full
  // target.
  TempFolder dir;
  const std::string longPath = "tree/" + std::string(120, 'p') + "/link";
  const std::string longLink = "../" + std::string(130, 'q') + "/target";
  TarBuilder tar;
  tar.Extended('g', PaxRecord("comment", "made for a test"), "pax_global_header");
  tar.Extended('x',
               PaxRecord("mtime", "1700000000.5") + PaxRecord("path", longPath) +
                   PaxRecord("linkpath", longLink),
               "tree/PaxHeaders/link");
  tar.Symlink("tree/short-link", "short-target");
  tar.File("tree/after.txt", "after");
  tar.Extended('x', PaxRecord("path", "tree/renamed-link"));
  tar.Symlink("tree/after-link", "after.txt");
  const std::string archive = WriteTarGz(dir, tar, "pax.tar.gz");

  RunResult r = RunHost({"l", "--json", archive});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  ASSERT_EQ(Lines(r.Out).size(), 3u) << r.Out;
  std::string name = longPath, target = longLink;
  std::replace(name.begin(), name.end(), '/', '\\');
  std::replace(target.begin(), target.end(), '/', '\\');
  EXPECT_TRUE(EndsWith(LineOf(r.Out, name), TypeAndLink("\"2\"", target))) << r.Out;
  EXPECT_TRUE(EndsWith(LineOf(r.Out, "tree\\after.txt"), TypeWithoutLink("\"0\""))) << r.Out;
  // A path alone keeps the header's own target.
  EXPECT_TRUE(EndsWith(LineOf(r.Out, "tree\\renamed-link"), TypeAndLink("\"2\"", "after.txt"))) << r.Out;
}

TEST(TarListing, PastADamagedMemberTypesAndLinksGoOn) {
  // Two gzip members, the first with a wrong CRC.  The module lists on past
  // it, and so does fmthost's walk over the headers: the entries of the
  // second member keep their types and links.
  TempFolder dir;
  TarBuilder first;
  first.Symlink("early-link", "a.txt");
  first.File("a.txt", "aaa");
  TarBuilder second;
  second.Directory("later");
  second.Symlink("later/link", "../a.txt");
  std::string head = first.Bytes();
  head.resize(head.size() - 1024);  // no end marker inside the archive
  std::string damaged = Gzip(head);
  damaged[damaged.size() - 8] ^= 0x01;  // the CRC-32 of the trailer
  const std::string archive = dir / "damaged.tgz";
  WriteFileBytes(archive, damaged + Gzip(second.Bytes()));

  RunResult r = RunHost({"l", "--json", archive});
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  EXPECT_NE(r.Err.find("CRC failed"), std::string::npos) << r.Err;
  EXPECT_TRUE(EndsWith(LineOf(r.Out, "early-link"), TypeAndLink("\"2\"", "a.txt"))) << r.Out;
  EXPECT_TRUE(EndsWith(LineOf(r.Out, "a.txt"), TypeWithoutLink("\"0\""))) << r.Out;
  EXPECT_TRUE(EndsWith(LineOf(r.Out, "later"), TypeWithoutLink("\"5\""))) << r.Out;
  EXPECT_TRUE(EndsWith(LineOf(r.Out, "later\\link"), TypeAndLink("\"2\"", "..\\a.txt"))) << r.Out;
}

TEST(TarListing, HeadersSummedAsSignedCharsListAndExtractWithTheirTypes) {
  // Old tars summed a header's bytes as signed chars; with bytes above 0x7F
  // (here in the owner's name) that sum is not the unsigned one.  Both the
  // module and fmthost's walk read such a header, and every entry after it;
  // a checksum that is neither sum still stops both.
  struct Case {
    const char* Label;
    int Delta;  // the stored checksum less the unsigned sum
    int Exit;
    size_t Items;
  };
  const Case cases[] = {{"signed", -3 * 256, 0, 3}, {"neither", -3 * 256 + 1, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TempFolder dir;
    std::string link = TarHeader({.Name = "link", .Mode = 0777, .Typeflag = '2', .Linkname = "a.txt",
                                  .Uname = "j\xF6rg", .Gname = "\xE9quipe\xA0"});
    link.replace(148, 8, OctalField(static_cast<uint32_t>(static_cast<int>(TarChecksum(link)) + c.Delta), 7) + " ");
    const std::string archive = dir / "old.tar.gz";
    WriteFileBytes(archive, Gzip(TarFile("a.txt", "aaa") + link + TarFile("after.txt", "after") + TarEnd()));

    RunResult l = RunHost({"l", "--json", archive});
    EXPECT_EQ(l.ExitCode, c.Exit) << l.Err;
    ASSERT_EQ(Lines(l.Out).size(), c.Items) << l.Out;
    EXPECT_TRUE(EndsWith(LineOf(l.Out, "a.txt"), TypeWithoutLink("\"0\""))) << l.Out;
    RunResult x = RunHost({"x", archive, "-o", dir / "out"});
    EXPECT_EQ(x.ExitCode, c.Exit) << x.Err;
    if (c.Exit != 0) continue;
    EXPECT_TRUE(EndsWith(LineOf(l.Out, "link"), TypeAndLink("\"2\"", "a.txt"))) << l.Out;
    EXPECT_TRUE(EndsWith(LineOf(l.Out, "after.txt"), TypeWithoutLink("\"0\""))) << l.Out;
    EXPECT_EQ(ReadFileBytes(dir / "out/after.txt"), "after");
  }
}

namespace {

// The raw JSON text of key's value in a listing line ("\"2\"", "null");
// empty when the key is missing.
std::string JsonValue(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\":";
  const size_t at = line.find(start);
  if (at == std::string::npos) return std::string();
  size_t i = at + start.size();
  if (line.compare(i, 4, "null") == 0) return "null";
  if (line[i] != '"') return std::string();
  size_t end = i + 1;
  while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
  return line.substr(i, end + 1 - i);
}

}  // namespace

// The archives of tests/corpus (GNU tar in each of its formats, bsdtar,
// busybox, git archive, Python's tarfile), each with the listing GNU tar
// gives: every entry lists with the type flag and link target it stores.
TEST(TarListing, CorpusArchivesListTheTypesAndLinksTheirListingsGive) {
  namespace fs = std::filesystem;
  size_t archives = 0;
  for (const fs::directory_entry& d : fs::directory_iterator(CorpusPath("tar"))) {
    const std::string path = d.path().string();
    if (path.size() < 7 || path.compare(path.size() - 7, 7, ".tar.gz") != 0) continue;
    const std::string label = d.path().filename().string();
    SCOPED_TRACE(label);
    ++archives;
    const std::vector<std::vector<std::string>> rows = ReadTabRows(path.substr(0, path.size() - 7) + ".list");
    RunResult r = RunHost({"l", "--json", path});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<std::string> lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), rows.size()) << r.Out;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string type = JsonValue(lines[i], "type"), link = JsonValue(lines[i], "link");
      if (rows[i].size() != 7) {
        // The sparse files' listings give names, sizes and contents: each of
        // their entries is still vouched for.
        EXPECT_NE(type, "\"?\"") << lines[i];
        continue;
      }
      const std::string& wantType = rows[i][4];
      const std::string& wantLink = rows[i][5];
      EXPECT_EQ(type, wantType == "\\0" ? "\"\\u0000\"" : "\"" + wantType + "\"") << lines[i];
      EXPECT_EQ(link, wantLink == "-" ? "null" : "\"" + JsonText(ShownName(wantLink)) + "\"") << lines[i];
    }
  }
  EXPECT_GE(archives, 20u);
}

// The walk reads the headers in the bytes the module decodes, as they come:
// a header or a pax record cut between two gzip members, a pax record of
// several MiB (far more than the module decodes at a time), and a run of
// empty files whose headers come many to a decoded window.
TEST(TarListing, TypesAndLinksHoldAcrossMembersLongRecordsAndRunsOfHeaders) {
  TempFolder dir;
  TarBuilder tar;
  tar.File("first.txt", "first");
  tar.Extended('x', PaxRecord("comment", std::string(3 << 20, 'c')) + PaxRecord("linkpath", "first.txt"));
  tar.Symlink("after-record", "ignored");
  for (int i = 0; i < 400; ++i) tar.File("empty/" + std::to_string(i), "");
  tar.Hardlink("after-empties", "first.txt");
  tar.Symlink("last", "empty/399");
  const std::string bytes = tar.Bytes();
  // Cuts inside the first header, inside the pax header's records and in
  // the middle of the empty files' headers.
  const std::vector<size_t> cuts = {100, 1024 + 700, 1024 + 512 + 1000000, bytes.size() - 1024 - 512 * 150 - 37};
  struct Case {
    const char* What;
    std::string Archive;
  } cases[] = {{"one member", Gzip(bytes)}, {"members cut inside headers", GzipSplit(bytes, cuts)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string archive = dir.Write("walk.tar.gz", c.Archive);
    RunResult r = RunHost({"l", "--json", archive});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_EQ(Lines(r.Out).size(), 404u);
    EXPECT_EQ(r.Out.find("\"type\":\"?\""), std::string::npos);
    EXPECT_TRUE(EndsWith(LineOf(r.Out, "after-record"), TypeAndLink("\"2\"", "first.txt")));
    EXPECT_TRUE(EndsWith(LineOf(r.Out, "empty\\399"), TypeWithoutLink("\"0\"")));
    EXPECT_TRUE(EndsWith(LineOf(r.Out, "after-empties"), TypeAndLink("\"1\"", "first.txt")));
    EXPECT_TRUE(EndsWith(LineOf(r.Out, "last"), TypeAndLink("\"2\"", "empty\\399")));
  }
}

// A pax header larger than fmthost's walk holds (64 MiB): the module lists
// on, and where the walk can no longer vouch for the entries fmthost says
// so, once, and counts it: a listing shows their types as unknown, and x -c
// (which needs their sparse maps) warns as well.  A plain extraction, which
// uses nothing the walk knows but the removed prefixes, goes on silently.
TEST(TarListing, EntriesTheWalkCannotFollowAreWarnedAbout) {
  TempFolder dir;
  TarBuilder tar;
  tar.File("first.txt", "first");
  tar.Extended('x', PaxRecord("comment", std::string(65 << 20, 'c')));
  tar.Symlink("link", "first.txt");
  tar.File("last.txt", "last");
  const std::string archive = dir.Write("big-pax.tar.gz", Gzip(tar.Bytes(), 1));
  const std::string warning = "could not follow the tar headers from link on";

  RunResult l = RunHost({"l", "--json", archive});
  EXPECT_EQ(l.ExitCode, 1) << l.Err;
  EXPECT_EQ(CountOf(l.Err, warning), 1u) << l.Err;
  ASSERT_EQ(Lines(l.Out).size(), 3u) << l.Out;
  EXPECT_TRUE(EndsWith(LineOf(l.Out, "first.txt"), TypeWithoutLink("\"0\""))) << l.Out;
  EXPECT_NE(LineOf(l.Out, "link").find("\"type\":\"?\""), std::string::npos) << l.Out;
  EXPECT_NE(LineOf(l.Out, "last.txt").find("\"type\":\"?\""), std::string::npos) << l.Out;

  RunResult c = RunHost({"x", "-c", archive, "last.txt"});
  EXPECT_EQ(c.ExitCode, 1) << c.Err;
  EXPECT_EQ(CountOf(c.Err, "could not follow the tar headers from last.txt on"), 1u) << c.Err;
  EXPECT_EQ(c.Out, "last");

  RunResult x = RunHost({"x", archive, "-o", dir / "out"});
  EXPECT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_EQ(x.Err.find("could not follow"), std::string::npos) << x.Err;
  EXPECT_EQ(ReadFileBytes(dir / "out/last.txt"), "last");
}

// Damaged deflate data ends the stream inside a header whose missing bytes
// would all be zeros: the module reads them as zeros and lists the entry,
// and so does the walk, with its type and target.
TEST(TarListing, AHeaderCutShortByDamageListsWithItsTypeAndLink) {
  TarBuilder tar;
  tar.File("first.txt", "one");
  tar.Symlink("link", "first.txt");
  const std::string bytes = tar.Bytes();
  BitWriter w;
  w.Stored(bytes.substr(0, 1024 + 400), false);  // the link's header to its group name
  w.Bits(1, 1).Bits(3, 2);                        // BFINAL 1, BTYPE 11: reserved
  TempFolder dir;
  const std::string archive = dir.Write("cut.tar.gz", GzipHeader({.MTime = kFixtureTime}) + w.Data() + std::string(8, '\0'));
  RunResult r = RunHost({"l", "--json", archive});
  EXPECT_EQ(r.ExitCode, 2) << r.Err;
  ASSERT_EQ(Lines(r.Out).size(), 2u) << r.Out << r.Err;
  EXPECT_TRUE(EndsWith(LineOf(r.Out, "link"), TypeAndLink("\"2\"", "first.txt"))) << r.Out;
}

#ifndef _WIN32
// Archives made by GNU tar: a folder, files, a symbolic link, a hard link
// and, where the format can hold it, a link target longer than 100 bytes.
TEST(TarListing, GnuTarLinksListWithTheirTargets) {
  if (!HaveTool("tar")) GTEST_SKIP() << "GNU tar is missing";
  TempFolder dir;
  const std::string root = dir.Path();
  WriteFileBytes(root + "/tree/readme.txt", "read me\n");
  WriteFileBytes(root + "/tree/data/notes.txt", "notes\n");
  ASSERT_EQ(Shell("cd '" + root + "/tree' && ln -s readme.txt link-to-readme && ln readme.txt data/hard-readme"), 0);
  const std::string longTarget = std::string(60, 'a') + "/" + std::string(70, 'b') + "/target.txt";
  ASSERT_EQ(Shell("cd '" + root + "/tree' && ln -s '" + longTarget + "' far-link"), 0);

  struct Case {
    const char* Format;
    bool LongTarget;  // the format holds a target longer than 100 bytes ('K' header or pax record)
  };
  const Case cases[] = {{"gnu", true}, {"oldgnu", true}, {"ustar", false}, {"posix", true}};
  for (const Case& c : cases) {
    const std::string archive = dir / (std::string(c.Format) + ".tar.gz");
    const std::string exclude = c.LongTarget ? "" : " --exclude=tree/far-link";
    ASSERT_EQ(Shell(std::string("tar --format=") + c.Format + exclude + " -czf '" + archive + "' -C '" + root +
                    "' tree"),
              0)
        << c.Format;
    RunResult r = RunHost({"l", "--json", archive});
    ASSERT_EQ(r.ExitCode, 0) << c.Format << "\n" << r.Err;
    EXPECT_TRUE(EndsWith(LineOf(r.Out, "tree"), TypeWithoutLink("\"5\""))) << c.Format << "\n" << r.Out;
    EXPECT_TRUE(EndsWith(LineOf(r.Out, "tree\\link-to-readme"), TypeAndLink("\"2\"", "readme.txt")))
        << c.Format << "\n" << r.Out;
    EXPECT_TRUE(EndsWith(LineOf(r.Out, "tree\\data\\notes.txt"), TypeWithoutLink("\"0\"")))
        << c.Format << "\n" << r.Out;
    // GNU tar stores whichever of the two names it meets first as the file
    // and the other as a hard link to it.
    const std::string readme = LineOf(r.Out, "tree\\readme.txt");
    const std::string hard = LineOf(r.Out, "tree\\data\\hard-readme");
    const bool readmeFirst = EndsWith(readme, TypeWithoutLink("\"0\""));
    EXPECT_TRUE(readmeFirst ? EndsWith(hard, TypeAndLink("\"1\"", "tree\\readme.txt"))
                            : EndsWith(readme, TypeAndLink("\"1\"", "tree\\data\\hard-readme")))
        << c.Format << "\n" << r.Out;
    if (c.LongTarget) {
      std::string expected = longTarget;
      std::replace(expected.begin(), expected.end(), '/', '\\');
      EXPECT_TRUE(EndsWith(LineOf(r.Out, "tree\\far-link"), TypeAndLink("\"2\"", expected)))
          << c.Format << "\n" << r.Out;
    }
  }

  // The text listing of the gnu archive.
  RunResult text = RunHost({"l", dir / "gnu.tar.gz"});
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  const std::string row = RowNamed(text.Out, "tree/link-to-readme");
  EXPECT_EQ(Attributes(row), ".l..") << text.Out;
  EXPECT_TRUE(EndsWith(row, "tree/link-to-readme -> readme.txt")) << row;
  EXPECT_TRUE(EndsWith(RowNamed(text.Out, "tree/far-link"), "tree/far-link -> " + longTarget)) << text.Out;
}
#endif  // _WIN32

// Archives made by the tools people use (Linux): GNU tar in its gnu, oldgnu
// and ustar formats and GNU gzip.  fmthost must list the same names and
// extract the same tree as GNU tar, and the same bytes as gzip -dc.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "e2e_support.h"

using namespace e2e;

namespace {

// A tree with what tar archives commonly hold: folders, an empty file, a
// larger file, a name with spaces, a name longer than 100 bytes, a symbolic
// link and a hard link.
void MakeTree(const std::string& root) {
  namespace fs = std::filesystem;
  WriteFileBytes(root + "/tree/readme.txt", "read me\n");
  WriteFileBytes(root + "/tree/empty", "");
  // 300000 bytes fill 585 tar blocks of 512 and 480 bytes of one more, so a reader also has to
  // skip 32 bytes of padding.
  WriteFileBytes(root + "/tree/data/big.txt", PseudoText(300000, 11));
  WriteFileBytes(root + "/tree/data/with space.txt", "spaced\n");
  // The stored name is 5 + 60 + 1 + 74 = 140 bytes. It passes the 100-byte name field, but ustar
  // can still split it at the slash into a prefix of 65 and a name of 74.
  const std::string longDir = root + "/tree/" + std::string(60, 'd');
  WriteFileBytes(longDir + "/" + std::string(70, 'n') + ".txt", "long\n");
  fs::create_directories(root + "/tree/empty-folder");
  fs::create_symlink("readme.txt", root + "/tree/link-to-readme");
  fs::create_hard_link(root + "/tree/readme.txt", root + "/tree/data/hard-readme");
  // Runs last because making an entry changes its folder's time. With -h the symbolic link gets
  // the time itself, not the file it points to.
  Shell("find '" + root + "/tree' -exec touch -h -d '2022-02-02 10:20:30' {} +");
}

std::vector<std::string> TarNames(const std::string& archive) {
  const std::string list = archive + ".names";
  Shell("tar -tzf '" + archive + "' > '" + list + "'");
  std::vector<std::string> names = Lines(ReadFileBytes(list));
  // tar prints a folder as "tree/data/", which becomes "tree/data" here; a lone "/" is left as it
  // is.
  for (std::string& n : names)
    if (n.size() > 1 && n.back() == '/') n.pop_back();
  // Archive order is given up here, so a list compared with this one must be sorted too.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(RealTools, GnuTarArchivesListAndExtractLikeGnuTar) {
  if (!HaveTool("tar") || !HaveTool("diff")) GTEST_SKIP() << "GNU tar or diff is missing";
  TempFolder dir;
  MakeTree(dir.Path());
  for (const std::string format : {"gnu", "oldgnu", "ustar"}) {
    const std::string archive = dir / (format + ".tar.gz");
    // The archive lies beside tree, not in it, so tar never packs its own output. With -C every
    // stored name starts at "tree".
    ASSERT_EQ(Shell("tar --format=" + format + " -czf '" + archive + "' -C '" + dir.Path() + "' tree"), 0) << format;

    RunResult list = RunHost({"l", "--json", archive});
    ASSERT_EQ(list.ExitCode, 0) << format << "\n" << list.Err;
    EXPECT_EQ(ListedNames(list.Out), TarNames(archive)) << format;

    // Each format gets its own pair of folders, so no run meets files left by the one before.
    const std::string ref = dir / (format + "-gnu"), got = dir / (format + "-fmthost");
    std::filesystem::create_directories(ref);
    ASSERT_EQ(Shell("tar -xzf '" + archive + "' -C '" + ref + "'"), 0);
    RunResult x = RunHost({"x", archive, "-o", got});
    ASSERT_EQ(x.ExitCode, 0) << format << "\n" << x.Err;
    // diff exits 0 only when the trees match. Links are compared by their targets, and differences
    // go to stderr, where the test log shows them. Times are outside what diff compares, hence the
    // separate check below.
    EXPECT_EQ(Shell("diff -r --no-dereference '" + ref + "' '" + got + "' >&2"), 0) << format;
    EXPECT_EQ(FileWriteTime(got + "/tree/data/big.txt"), FileWriteTime(ref + "/tree/data/big.txt")) << format;
  }
}

TEST(RealTools, GzipFilesDecodeToTheSameBytes) {
  if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is missing";
  TempFolder dir;
  struct Case {
    const char* Name;
    std::string Data;
    const char* Level;
  };
  const Case cases[] = {
      {"empty.bin", "", "-6"},
      {"small.txt", "a small file\n", "-1"},
      {"text.txt", PseudoText(1 << 20, 5), "-9"},
      {"zeros.bin", std::string(3 << 20, '\0'), "-6"},
  };
  for (const Case& c : cases) {
    const std::string source = dir / c.Name;
    WriteFileBytes(source, c.Data);
    // The "packed-" prefix keeps the archive's name apart from the name stored by -N: a listing of
    // "small.txt" can only come from the gzip header, not from "packed-small.txt.gz".
    const std::string archive = dir / (std::string("packed-") + c.Name + ".gz");
    ASSERT_EQ(Shell(std::string("gzip -N ") + c.Level + " -c '" + source + "' > '" + archive + "'"), 0);

    RunResult list = RunHost({"l", "--json", archive});
    ASSERT_EQ(list.ExitCode, 0) << c.Name << "\n" << list.Err;
    EXPECT_EQ(JsonStrings(list.Out, "name"), std::vector<std::string>{c.Name});
    RunResult x = RunHost({"x", archive, "-o", dir / "out"});
    ASSERT_EQ(x.ExitCode, 0) << c.Name << "\n" << x.Err;
    // Compared inside EXPECT_TRUE so that a mismatch prints the case name and not up to 3 MiB of
    // data.
    EXPECT_TRUE(ReadFileBytes(dir / (std::string("out/") + c.Name)) == c.Data) << c.Name;
  }
}

TEST(RealTools, TheBundledSampleExtractsLikeGnuTar) {
  if (!HaveTool("tar") || !HaveTool("diff")) GTEST_SKIP() << "GNU tar or diff is missing";
  TempFolder dir;
  const std::string sample = std::string(GZ_SOURCE_DIR) + "/examples/sample.tar.gz";
  std::filesystem::create_directories(dir / "gnu");
  // "/" binds tighter than "+", so dir / "gnu" is a whole path before the closing quote is added.
  ASSERT_EQ(Shell("tar -xzf '" + sample + "' -C '" + dir / "gnu" + "'"), 0);
  RunResult x = RunHost({"x", sample, "-o", dir / "fmthost"});
  ASSERT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_EQ(Shell("diff -r '" + dir / "gnu" + "' '" + dir / "fmthost" + "' >&2"), 0);
}

TEST(RealTools, HeadersSummedAsSignedCharsExtractLikeGnuTar) {
  // Old tars (SunOS, HP-UX, early v7 ports) summed a header's bytes as
  // signed chars.  GNU tar accepts that sum as well as the unsigned one, and
  // so every entry after such a header is extracted alike.
  if (!HaveTool("tar") || !HaveTool("diff")) GTEST_SKIP() << "GNU tar or diff is missing";
  TempFolder dir;
  auto signedSum = [](std::string header) {
    int high = 0;
    for (char c : header) high += static_cast<unsigned char>(c) >= 0x80;
    header.replace(148, 8, OctalField(TarChecksum(header) - 256u * static_cast<uint32_t>(high), 7) + " ");
    return header;
  };
  std::string tar = TarFile("first.txt", "first");
  tar += TarEntry(signedSum(TarHeader({.Name = "old/", .Mode = 0755, .Typeflag = '5', .Uname = "j\xF6rg"})));
  tar += TarEntry(signedSum(TarHeader({.Name = "old/data.txt", .Size = 4, .Uname = "\xE9quipe"})), "data");
  for (int i = 0; i < 20; ++i) tar += TarFile("after/" + std::to_string(i) + ".txt", std::to_string(i));
  const std::string archive = dir / "old.tar.gz";
  WriteFileBytes(archive, Gzip(tar + TarEnd()));
  const std::string ref = dir / "gnu", got = dir / "fmthost";
  std::filesystem::create_directories(ref);
  ASSERT_EQ(Shell("tar -xzf '" + archive + "' -C '" + ref + "'"), 0);
  RunResult x = RunHost({"x", archive, "-o", got});
  ASSERT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_EQ(Shell("diff -r '" + ref + "' '" + got + "' >&2"), 0);
  EXPECT_EQ(ReadFileBytes(got + "/after/19.txt"), "19");
}

TEST(RealTools, AbsoluteHardLinkTargetsLinkLikeGnuTar) {
  // Made by tar -P or old writers: members and hard-link targets with a
  // leading "/".  GNU tar removes it from both and makes the link to the
  // member; a target with ".." it refuses.
  if (!HaveTool("tar") || !HaveTool("diff")) GTEST_SKIP() << "GNU tar or diff is missing";
  TempFolder dir;
  TarBuilder tar;
  tar.Directory("/abs");
  tar.File("/abs/f", "data");
  tar.Hardlink("/abs/h", "/abs/f");
  tar.Hardlink("top", "//abs/f");
  const std::string archive = WriteTarGz(dir, tar, "absolute.tgz");
  const std::string ref = dir / "gnu", got = dir / "fmthost";
  std::filesystem::create_directories(ref);
  ASSERT_EQ(Shell("tar -xzf '" + archive + "' -C '" + ref + "' 2>/dev/null"), 0);
  RunResult x = RunHost({"x", archive, "-o", got});
  EXPECT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_EQ(Shell("diff -r --no-dereference '" + ref + "' '" + got + "' >&2"), 0);
  struct stat f, h, top;
  ASSERT_EQ(::stat((got + "/abs/f").c_str(), &f), 0);
  ASSERT_EQ(::stat((got + "/abs/h").c_str(), &h), 0);
  ASSERT_EQ(::stat((got + "/top").c_str(), &top), 0);
  EXPECT_EQ(f.st_ino, h.st_ino);
  EXPECT_EQ(f.st_ino, top.st_ino);
  EXPECT_EQ(f.st_nlink, 3u);
}

// What extraction keeps besides the bytes: permission bits less the umask
// (no set-id or sticky bits), and the time of every file, folder and
// symbolic link as GNU tar restores it, within the 2 seconds of a DOS time.
TEST(RealTools, ExtractionKeepsModesAndTimesLikeGnuTar) {
  if (!HaveTool("tar") || !HaveTool("find")) GTEST_SKIP() << "GNU tar or find is missing";
  namespace fs = std::filesystem;
  TempFolder dir;
  const std::string root = dir / "src";
  WriteFileBytes(root + "/m/run.sh", "#!/bin/sh\necho hi\n");
  WriteFileBytes(root + "/m/secret", "s");
  WriteFileBytes(root + "/m/group", "g");
  WriteFileBytes(root + "/m/setuid", "u");
  WriteFileBytes(root + "/m/private/f", "p");
  WriteFileBytes(root + "/m/readonly/f", "r");
  WriteFileBytes(root + "/m/shared/f", "t");
  fs::create_symlink("run.sh", root + "/m/link");
  fs::create_hard_link(root + "/m/group", root + "/m/hard");
  const std::vector<std::pair<std::string, int>> modes = {
      {"m/run.sh", 0755}, {"m/secret", 0600}, {"m/group", 0640},  {"m/setuid", 04755},
      {"m/private", 0700}, {"m/readonly", 0555}, {"m/shared", 01777}};
  for (const auto& [name, mode] : modes) ASSERT_EQ(::chmod((root + "/" + name).c_str(), mode), 0) << name;
  Shell("find '" + root + "/m' -exec touch -h -d '2021-03-04 05:06:07' {} +");
  Shell("touch -h -d '2020-01-02 03:04:05' '" + root + "/m/link' '" + root + "/m/readonly'");
  const std::string archive = dir / "modes.tar.gz";
  ASSERT_EQ(Shell("tar --format=gnu -czf '" + archive + "' -C '" + root + "' m"), 0);
  Shell("chmod -R u+w '" + root + "'");

  const mode_t oldMask = ::umask(022);
  const std::string ref = dir / "gnu", got = dir / "fmthost";
  fs::create_directories(ref);
  ASSERT_EQ(Shell("tar --no-same-owner -xzf '" + archive + "' -C '" + ref + "'"), 0);
  RunResult x = RunHost({"x", archive, "-o", got});
  ::umask(oldMask);
  ASSERT_EQ(x.ExitCode, 0) << x.Err;

  EXPECT_EQ(ReadFileBytes(got + "/m/readonly/f"), "r");
  const std::vector<std::pair<std::string, int>> expected = {
      {"m/run.sh", 0755}, {"m/secret", 0600}, {"m/group", 0640},  {"m/setuid", 0755},
      {"m/private", 0700}, {"m/readonly", 0555}, {"m/shared", 0755}, {"m/hard", 0640}};
  for (const auto& [name, mode] : expected) {
    struct stat st;
    ASSERT_EQ(::lstat((got + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << name;
  }
  // Every entry's own time (find reads a symbolic link itself), against GNU tar's.
  auto times = [](const std::string& tree) {
    const std::string listing = tree + ".times";
    Shell("cd '" + tree + "' && find m -printf '%p %T@\\n' | sort > '" + listing + "'");
    return Lines(ReadFileBytes(listing));
  };
  const std::vector<std::string> want = times(ref), have = times(got);
  ASSERT_EQ(want.size(), have.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const size_t a = want[i].rfind(' '), b = have[i].rfind(' ');
    EXPECT_EQ(want[i].substr(0, a), have[i].substr(0, b));
    const double diff = std::stod(want[i].substr(a + 1)) - std::stod(have[i].substr(b + 1));
    EXPECT_LE(diff < 0 ? -diff : diff, 2.0) << want[i] << " / " << have[i];
  }
  Shell("chmod -R u+w '" + ref + "' '" + got + "'");
}

// name_hex and link_hex are the bytes the archive stores, whatever the
// header form: Python's tarfile reads them as an oracle (it drops a folder's
// trailing "/", so the comparison does too).
TEST(RealTools, JsonHexKeysAreTheStoredBytesOfEveryArchive) {
  if (!HaveTool("tar") || !HaveTool("python3")) GTEST_SKIP() << "GNU tar or python3 is missing";
  TempFolder dir;
  MakeTree(dir.Path());
  // Links with "/" and "..", short and long, in every GNU tar format.
  namespace fs = std::filesystem;
  fs::create_symlink("../../etc/passwd", dir.Path() + "/tree/up");
  fs::create_symlink(std::string(120, 'x') + "/../readme.txt", dir.Path() + "/tree/long-up");
  std::vector<std::string> archives;
  for (const std::string format : {"gnu", "oldgnu", "ustar", "posix", "v7"}) {
    const std::string archive = dir / (format + ".tar.gz");
    // ustar and v7 cannot hold every name: what they can hold is enough.
    Shell("tar --format=" + format + " -czf '" + archive + "' -C '" + dir.Path() + "' tree 2>/dev/null");
    archives.push_back(archive);
  }
  // pax-several has two extended headers before one entry: the last one's
  // path holds (as for GNU tar), Python takes the first's.
  for (const auto& e : std::filesystem::directory_iterator(std::string(GZ_TEST_CORPUS) + "/tar")) {
    const std::string path = e.path().string();
    if (path.size() > 7 && path.compare(path.size() - 7, 7, ".tar.gz") == 0 &&
        e.path().filename() != "pax-several.tar.gz")
      archives.push_back(path);
  }

  const std::string script = dir.Write("stored.py",
      "import sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
      "  for m in t:\n"
      "    link = m.linkname.encode('utf-8', 'surrogateescape').hex() if m.issym() or m.islnk() else '-'\n"
      "    print(m.name.encode('utf-8', 'surrogateescape').hex(), link)\n");
  for (size_t i = 0; i < archives.size(); ++i) {
    const std::string& archive = archives[i];
    const std::string want = dir / ("stored-" + std::to_string(i) + ".txt");
    ASSERT_EQ(Shell("python3 '" + script + "' '" + archive + "' > '" + want + "'"), 0) << archive;
    RunResult r = RunHost({"l", "--json", archive});
    ASSERT_EQ(r.ExitCode, 0) << archive << "\n" << r.Err;
    std::vector<std::string> have;
    for (const std::string& line : Lines(r.Out)) {
      auto value = [&line](const std::string& key) {
        const size_t at = line.find("\"" + key + "\":");
        if (at == std::string::npos) return std::string("?");
        const size_t v = at + key.size() + 3;
        if (line.compare(v, 4, "null") == 0) return std::string("-");
        return line.substr(v + 1, line.find('"', v + 1) - v - 1);
      };
      std::string name = value("name_hex");
      if (line.find("\"dir\":true") != std::string::npos)
        while (name.size() > 2 && name.compare(name.size() - 2, 2, "2f") == 0) name.resize(name.size() - 2);
      have.push_back(name + " " + value("link_hex"));
    }
    EXPECT_EQ(have, Lines(ReadFileBytes(want))) << archive;
  }
}

// --strip-components and --exclude give the trees GNU tar gives, on the
// corpus and on GNU tar's own archives of a tree with links.
TEST(RealTools, StripAndExcludeGiveGnuTarsTrees) {
  if (!HaveTool("tar") || !HaveTool("diff")) GTEST_SKIP() << "GNU tar or diff is missing";
  TempFolder dir;
  MakeTree(dir.Path());
  std::vector<std::string> archives;
  for (const std::string format : {"gnu", "posix"}) {
    const std::string archive = dir / (format + ".tar.gz");
    ASSERT_EQ(Shell("tar --format=" + format + " -czf '" + archive + "' -C '" + dir.Path() + "' tree"), 0);
    archives.push_back(archive);
  }
  for (const char* name : {"gnu-gnu", "bsdtar-pax", "git-archive", "python-pax", "busybox"})
    archives.push_back(std::string(GZ_TEST_CORPUS) + "/tar/" + name + ".tar.gz");
  const std::vector<std::vector<std::string>> optionSets = {
      {"--strip-components=1"},
      {"--strip-components=2"},
      {"--exclude=*.txt"},
      {"--exclude=data", "--exclude=empty*"},
      {"--strip-components=1", "--exclude=*.txt"},
  };
  int run = 0;
  for (const std::string& archive : archives) {
    for (const std::vector<std::string>& options : optionSets) {
      std::string joined;
      for (const std::string& o : options) joined += " '" + o + "'";
      const std::string ref = dir / ("gnu-" + std::to_string(run)), got = dir / ("fmthost-" + std::to_string(run));
      ++run;
      std::filesystem::create_directories(ref);
      // A hard link whose target loses every part cannot be made: GNU tar
      // says so and fails, and so must fmthost.
      const bool gnuOk = Shell("tar -xzf '" + archive + "' -C '" + ref + "'" + joined + " 2>/dev/null") == 0;
      std::vector<std::string> args = {"x", archive, "-o", got};
      args.insert(args.end(), options.begin(), options.end());
      RunResult x = RunHost(args);
      EXPECT_EQ(x.ExitCode == 0, gnuOk) << archive << joined << "\n" << x.Err;
      std::filesystem::create_directories(got);
      EXPECT_EQ(Shell("diff -r --no-dereference '" + ref + "' '" + got + "' >&2"), 0) << archive << joined;
    }
  }
}

#endif  // _WIN32

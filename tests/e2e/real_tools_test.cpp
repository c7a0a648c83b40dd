// Archives made by the tools people use (Linux): GNU tar in its gnu, oldgnu
// and ustar formats and GNU gzip.  fmthost must list the same names and
// extract the same tree as GNU tar, and the same bytes as gzip -dc.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e_support.h"

using namespace e2e;

namespace {

// A tree with what tar archives commonly hold: folders, an empty file, a
// larger file, a name with spaces, a name longer than 100 bytes, a symbolic
// link and a hard link.
void MakeTree(const std::string& root) {
  namespace fs = std::filesystem;
  WriteFile(root + "/tree/readme.txt", "read me\n");
  WriteFile(root + "/tree/empty", "");
  WriteFile(root + "/tree/data/big.txt", PseudoText(300000, 11));
  WriteFile(root + "/tree/data/with space.txt", "spaced\n");
  const std::string longDir = root + "/tree/" + std::string(60, 'd');
  WriteFile(longDir + "/" + std::string(70, 'n') + ".txt", "long\n");
  fs::create_directories(root + "/tree/empty-folder");
  fs::create_symlink("readme.txt", root + "/tree/link-to-readme");
  fs::create_hard_link(root + "/tree/readme.txt", root + "/tree/data/hard-readme");
  Shell("find '" + root + "/tree' -exec touch -h -d '2022-02-02 10:20:30' {} +");
}

std::vector<std::string> TarNames(const std::string& archive) {
  const std::string list = archive + ".names";
  Shell("tar -tzf '" + archive + "' > '" + list + "'");
  std::vector<std::string> names = Lines(ReadFile(list));
  for (std::string& n : names)
    if (n.size() > 1 && n.back() == '/') n.pop_back();
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(RealTools, GnuTarArchivesListAndExtractLikeGnuTar) {
  if (!HaveTool("tar") || !HaveTool("diff")) GTEST_SKIP() << "GNU tar or diff is missing";
  TempDir dir;
  MakeTree(dir.Path());
  for (const std::string format : {"gnu", "oldgnu", "ustar"}) {
    const std::string archive = dir / (format + ".tar.gz");
    ASSERT_EQ(Shell("tar --format=" + format + " -czf '" + archive + "' -C '" + dir.Path() + "' tree"), 0) << format;

    RunResult list = RunHost({"l", "--json", archive});
    ASSERT_EQ(list.ExitCode, 0) << format << "\n" << list.Err;
    EXPECT_EQ(ListedNames(list.Out), TarNames(archive)) << format;

    const std::string ref = dir / (format + "-gnu"), got = dir / (format + "-fmthost");
    std::filesystem::create_directories(ref);
    ASSERT_EQ(Shell("tar -xzf '" + archive + "' -C '" + ref + "'"), 0);
    RunResult x = RunHost({"x", archive, "-o", got});
    ASSERT_EQ(x.ExitCode, 0) << format << "\n" << x.Err;
    EXPECT_EQ(Shell("diff -r --no-dereference '" + ref + "' '" + got + "' >&2"), 0) << format;
    EXPECT_EQ(ModificationTime(got + "/tree/data/big.txt"), ModificationTime(ref + "/tree/data/big.txt")) << format;
  }
}

TEST(RealTools, GzipFilesDecodeToTheSameBytes) {
  if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is missing";
  TempDir dir;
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
    WriteFile(source, c.Data);
    const std::string archive = dir / (std::string("packed-") + c.Name + ".gz");
    ASSERT_EQ(Shell(std::string("gzip -N ") + c.Level + " -c '" + source + "' > '" + archive + "'"), 0);

    RunResult list = RunHost({"l", "--json", archive});
    ASSERT_EQ(list.ExitCode, 0) << c.Name << "\n" << list.Err;
    EXPECT_EQ(JsonStrings(list.Out, "name"), std::vector<std::string>{c.Name});
    RunResult x = RunHost({"x", archive, "-o", dir / "out"});
    ASSERT_EQ(x.ExitCode, 0) << c.Name << "\n" << x.Err;
    EXPECT_TRUE(ReadFile(dir / (std::string("out/") + c.Name)) == c.Data) << c.Name;
  }
}

TEST(RealTools, TheBundledSampleExtractsLikeGnuTar) {
  if (!HaveTool("tar") || !HaveTool("diff")) GTEST_SKIP() << "GNU tar or diff is missing";
  TempDir dir;
  const std::string sample = std::string(GZ_SOURCE_DIR) + "/examples/sample.tar.gz";
  std::filesystem::create_directories(dir / "gnu");
  ASSERT_EQ(Shell("tar -xzf '" + sample + "' -C '" + dir / "gnu" + "'"), 0);
  RunResult x = RunHost({"x", sample, "-o", dir / "fmthost"});
  ASSERT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_EQ(Shell("diff -r '" + dir / "gnu" + "' '" + dir / "fmthost" + "' >&2"), 0);
}

#endif  // _WIN32

// fmthost with streams and the options people use beside GNU tar: x -c to
// standard output, the archive from standard input or a pipe, and
// --strip-components and --exclude on extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e_support.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

using namespace e2e;

namespace {

std::string Tree(const TempFolder& dir) {
  TarBuilder tar;
  tar.Directory("top");
  tar.File("top/a.txt", "alpha\n");
  tar.Directory("top/sub");
  tar.File("top/sub/b.txt", PseudoText(70000));
  tar.File("top/sub/c.o", "object");
  tar.File("top/CVS", "not a folder");
  tar.File("d.txt", "delta");
  return WriteTarGz(dir, tar, "tree.tgz");
}

// Every file and folder below root, relative to it with "/", sorted.
std::vector<std::string> TreeOf(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  if (!fs::exists(root)) return names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    names.push_back(rel);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The folder for temporary files, as each system's fmthost finds it.
RunOptions WithTemporaryFolder(const std::string& folder, RunOptions options = RunOptions()) {
  return options.WithEnv("TMPDIR", folder).WithEnv("TMP", folder).WithEnv("TEMP", folder);
}

}  // namespace

TEST(ToStdout, TheSelectedFilesDataInArchiveOrderAndNothingOnDisk) {
  TempFolder dir;
  const std::string tarGz = Tree(dir);
  const std::string plain = dir.Write("notes.txt.gz", GzipMember("plain data\n", {.Name = "notes.txt"}));
  struct Case {
    std::vector<std::string> Args;
    std::string Data;
  };
  const Case cases[] = {
      {{"x", "-c", tarGz, "top/a.txt"}, "alpha\n"},
      {{"x", "--to-stdout", tarGz, "top/sub/b.txt", "d.txt"}, PseudoText(70000) + "delta"},
      {{"x", "-c", tarGz, "top/sub"}, PseudoText(70000) + "object"},
      {{"x", "-c", plain}, "plain data\n"},
  };
  for (const Case& c : cases) {
    TempFolder work;
    RunResult r = RunHost(c.Args, RunOptions().InFolder(work.Path()));
    EXPECT_EQ(r.ExitCode, 0) << c.Args[2] << "\n" << r.Err;
    EXPECT_TRUE(r.Out == c.Data) << c.Args[2] << ": " << r.Out.size() << " bytes";
    EXPECT_EQ(TreeOf(work.Path()), std::vector<std::string>{}) << c.Args[2];
  }
  // Names with -v go to standard error, never among the data.
  RunResult v = RunHost({"x", "-c", "-v", tarGz, "d.txt"});
  EXPECT_EQ(v.Out, "delta");
  EXPECT_NE(v.Err.find("d.txt"), std::string::npos) << v.Err;
  // -c writes nothing to disk: the options that are about disk do not go with it.
  EXPECT_EQ(RunHost({"x", "-c", "-o", dir / "out", tarGz}).ExitCode, 7);
  // A damaged member is reported though its data went out.
  std::string broken = Gzip(TarBuilder().File("f", PseudoText(5000)).Bytes());
  broken[broken.size() - 8] ^= 1;  // the stored CRC
  RunResult bad = RunHost({"x", "-c", dir.Write("bad.tgz", broken)});
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_NE(bad.Err.find("CRC failed"), std::string::npos) << bad.Err;
}

TEST(ToStdout, ASparseFileIsLaidOutWithItsHolesOnStandardOutputOnlyWithC) {
  // Real size 100000, stored pieces 0+50000 and 80000+20000 (a pax 0.1 map).
  const std::string data = PseudoText(70000, 5);
  const std::string records = PaxRecord("GNU.sparse.size", "100000") + PaxRecord("GNU.sparse.name", "big") +
                              PaxRecord("GNU.sparse.map", "0,50000,80000,20000");
  const std::string tar = PaxHeader(records) +
                          TarEntry(TarHeader({.Name = "GNUSparseFile.1/big", .Size = 70000, .MTime = kFixtureTime}),
                                   data) +
                          TarEnd();
  const std::string file = data.substr(0, 50000) + std::string(30000, '\0') + data.substr(50000);
  TempFolder dir;
  const std::string archive = dir.Write("sparse.tgz", Gzip(tar));
  RunResult c = RunHost({"x", "-c", archive});
  EXPECT_EQ(c.ExitCode, 0) << c.Err;
  EXPECT_TRUE(c.Out == file) << c.Out.size() << " bytes";
  // Extracted to disk, the file is made and standard output holds the
  // closing line alone, none of the file's bytes.
  RunResult x = RunHost({"x", archive, "-o", dir / "out"});
  EXPECT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_EQ(Lines(x.Out).size(), 1u) << x.Out.size() << " bytes";
  EXPECT_EQ(x.Out.find('\0'), std::string::npos) << x.Out.size() << " bytes";
  EXPECT_TRUE(ReadFileBytes(dir / "out/big") == file);
}

TEST(ArchiveFromStdin, AnArchiveThatIsNoFileIsCopiedAndTheCopyRemoved) {
  TempFolder dir;
  const std::string tarGz = Tree(dir);
  const std::string temporary = dir / "tmp";
  std::filesystem::create_directories(temporary);
  // Without a name to go by, a tar archive is known by its first header.
  RunResult list = RunHost({"l", "--json", "-"}, WithTemporaryFolder(temporary, RunOptions{.Stdin = ReadFileBytes(tarGz)}));
  ASSERT_EQ(list.ExitCode, 0) << list.Err;
  EXPECT_EQ(ListedNames(list.Out).size(), 7u) << list.Out;
  RunResult x = RunHost({"x", "-", "-o", dir / "out"},
                        WithTemporaryFolder(temporary, RunOptions{.Stdin = ReadFileBytes(tarGz)}));
  ASSERT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_EQ(ReadFileBytes(dir / "out/top/a.txt"), "alpha\n");
  EXPECT_NE(x.Out.find("Extracted standard input"), std::string::npos) << x.Out;
  // A plain gzip stays one item, named by its header.
  RunResult plain = RunHost({"x", "-c", "-"}, WithTemporaryFolder(temporary, RunOptions{.Stdin = GzipMember("one\n", {.Name = "one.txt"})}));
  EXPECT_EQ(plain.ExitCode, 0) << plain.Err;
  EXPECT_EQ(plain.Out, "one\n");
  EXPECT_EQ(TreeOf(temporary), std::vector<std::string>{});
}

#ifndef _WIN32
TEST(ArchiveFromStdin, PipesAndDevicesAsGnuTarReadsThem) {
  TempFolder dir;
  const std::string tarGz = Tree(dir);
  const std::string host = "'" + HostPath() + "'";
  const std::string temporary = dir / "tmp";
  std::filesystem::create_directories(temporary);
  const std::string env = "TMPDIR='" + temporary + "' ";
  EXPECT_EQ(Shell("cat '" + tarGz + "' | " + env + host + " x - -o '" + dir / "piped" + "' >/dev/null"), 0);
  EXPECT_EQ(ReadFileBytes(dir / "piped/top/sub/c.o"), "object");
  EXPECT_EQ(Shell(env + host + " x /dev/stdin -o '" + dir / "dev" + "' < '" + tarGz + "' >/dev/null"), 0);
  EXPECT_EQ(ReadFileBytes(dir / "dev/d.txt"), "delta");
  // x -c of a file equals the file.
  EXPECT_EQ(Shell("cat '" + tarGz + "' | " + env + host + " x -c - top/sub/b.txt | cmp - '" +
                  dir.Write("b.txt", PseudoText(70000)) + "'"),
            0);
  EXPECT_EQ(TreeOf(temporary), std::vector<std::string>{});
  // A reader that stops early ends fmthost as it ends cat, and the copy goes.
  const std::string big = dir.Write("big.tgz", Gzip(TarBuilder().File("big", PseudoText(16 << 20, 7)).Bytes(), 1));
  EXPECT_EQ(Shell("cat '" + big + "' | " + env + host + " x -c - | head -c 10 > /dev/null"), 0);
  EXPECT_EQ(TreeOf(temporary), std::vector<std::string>{});
}

// Ctrl-C twice while the archive is still coming through a pipe: fmthost
// ends at once and the temporary copy goes with it.
TEST(ArchiveFromStdin, TheCopyIsRemovedWhenCtrlCEndsFmthost) {
  TempFolder dir;
  const std::string temporary = dir / "tmp";
  std::filesystem::create_directories(temporary);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::vector<std::string> store = {HostPath(), "l", "-"};
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  const std::string tmpEnv = "TMPDIR=" + temporary;
  std::vector<char*> envp;
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).compare(0, 7, "TMPDIR=") != 0) envStore.push_back(*e);
  envStore.push_back(tmpEnv);
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[0]);
  const std::string start = GzipMember(PseudoText(4096));
  ASSERT_EQ(write(pipeFds[1], start.data(), start.size() / 2), static_cast<ssize_t>(start.size() / 2));  // and then nothing more
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (TreeOf(temporary).empty() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(TreeOf(temporary).empty());  // the copy's folder is made
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipeFds[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
  EXPECT_EQ(TreeOf(temporary), std::vector<std::string>{});
}
#endif

TEST(StripAndExclude, NamesLoseTheirFirstPartsAndExcludedItemsStayOut) {
  TempFolder dir;
  const std::string archive = Tree(dir);
  struct Case {
    std::vector<std::string> Options;
    std::vector<std::string> Tree;
  };
  const Case cases[] = {
      // Items with no more parts than are stripped are left out (d.txt, top).
      {{"--strip-components", "1"}, {"CVS", "a.txt", "sub", "sub/b.txt", "sub/c.o"}},
      {{"--strip-components", "2"}, {"b.txt", "c.o"}},
      {{"--strip-components", "5"}, {}},
      {{"--exclude", "*.o"}, {"d.txt", "top", "top/CVS", "top/a.txt", "top/sub", "top/sub/b.txt"}},
      // A name matches at any depth, and a folder takes what it holds with it.
      {{"--exclude", "sub", "--exclude", "CVS"}, {"d.txt", "top", "top/a.txt"}},
      {{"--exclude", "top/*.txt"}, {"d.txt", "top", "top/CVS", "top/sub", "top/sub/c.o"}},
      {{"--exclude", "*.txt", "--strip-components", "1"}, {"CVS", "sub", "sub/c.o"}},
  };
  for (const Case& c : cases) {
    const std::string out = dir / "out";
    std::filesystem::remove_all(out);
    std::vector<std::string> args = {"x", archive, "-o", out};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    RunResult r = RunHost(args);
    EXPECT_EQ(r.ExitCode, 0) << c.Options[0] << " " << c.Options[1] << "\n" << r.Err;
    EXPECT_EQ(TreeOf(out), c.Tree) << c.Options[0] << " " << c.Options[1];
  }
  // The listing leaves out the same items.
  RunResult list = RunHost({"l", "--json", archive, "--exclude", "sub"});
  EXPECT_EQ(ListedNames(list.Out), (std::vector<std::string>{"d.txt", "top", "top/CVS", "top/a.txt"}));
}

TEST(ModuleSearch, AFmthostWithoutItsModuleSaysWhereItLookedAndOfModule) {
  TempFolder dir;
  const std::string archive = Tree(dir);
  const std::string lonely = dir / std::filesystem::path(HostPath()).filename().string();
  std::filesystem::copy_file(HostPath(), lonely);
  std::filesystem::permissions(lonely, std::filesystem::perms::owner_all);
  RunOptions alone;
  alone.Program = lonely;
  RunResult r = RunHost({"l", archive}, alone);
  EXPECT_EQ(r.ExitCode, 2);
  const std::string& err = r.Err;
  EXPECT_NE(err.find(std::filesystem::path(dir / "gz.fmt").make_preferred().string()), std::string::npos) << err;
  EXPECT_NE(err.find("--module"), std::string::npos) << err;
}

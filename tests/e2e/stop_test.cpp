// A stop is no damage: SIGINT, SIGTERM and SIGHUP in the middle of an
// extraction or a test end fmthost with "stopped by the user" and exit
// code 255, never with a CRC failure, and leave no partly written file.
//
// The moment is fixed, not timed: FMTHOST_TEST_STOP_AT makes fmthost stop
// itself (SIGSTOP) once it has read that far into the archive, well inside
// the one large file; the signal is sent while it stands there.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "e2e_support.h"

using namespace e2e;

namespace {

struct StoppedRun {
  bool StoppedMidway = false;  // fmthost stood still at the fixed point
  int64_t PartialSize = -1;    // the output file's size there; -1: none
  int ExitCode = -1;
  std::string Err;
};

// Runs fmthost with args until it stops itself at stopAt, sends it sig (0:
// none), lets it go on and waits for its end.  partial names the file the
// extraction writes (empty: none is looked at); whileStopped, when given,
// runs while fmthost stands still.
StoppedRun RunAndSignal(const std::vector<std::string>& args, int64_t stopAt, int sig, const std::string& partial,
                        const std::function<void()>& whileStopped = {}) {
  StoppedRun run;
  TempFolder capture;
  const std::string errPath = capture / "stderr";
  std::vector<std::string> store = {HostPath()};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = {"FMTHOST_TEST_STOP_AT=" + std::to_string(stopAt)};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "FMTHOST_TEST_STOP_AT=", 21) != 0) envStore.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;

  int status = 0;
  while (waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  run.StoppedMidway = WIFSTOPPED(status);
  if (run.StoppedMidway) {
    struct stat st;
    if (!partial.empty() && lstat(partial.c_str(), &st) == 0) run.PartialSize = st.st_size;
    if (whileStopped) whileStopped();
    if (sig != 0) kill(pid, sig);
    kill(pid, SIGCONT);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  run.Err = ReadFileBytes(errPath);
  return run;
}

}  // namespace

TEST(Stop, EverySignalStopsCleanlyAndIsNoDamage) {
  TempFolder dir;
  const size_t size = 8u << 20;  // many windows and pieces on either side of the fixed point
  const std::string data = PseudoText(size, 5);
  TarBuilder tar;
  tar.File("big.txt", data);
  tar.File("after.txt", "after");
  const std::string tarGz = dir.Write("big.tgz", Gzip(tar.Bytes(), 1));
  const std::string plainGz =
      dir.Write("big.txt.gz", GzipMember(data, {.MTime = kFixtureTime, .Name = "big.txt", .Level = 1}));
  // A second member after the first: the stop inside the first one is not
  // taken for damage of either.
  const std::string twoMembers = dir.Write(
      "two.txt.gz", GzipMember(data, {.MTime = kFixtureTime, .Name = "two.txt", .Level = 1}) + GzipMember("tail", {}));

  struct Case {
    const char* Archive;
    std::string Path;
    std::string Written;  // the file being written when the signal comes
  };
  const Case archives[] = {
      {"tar.gz", tarGz, "big.txt"}, {"plain gzip", plainGz, "big.txt"}, {"two members", twoMembers, "two.txt"}};
  const std::pair<int, const char*> signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const Case& a : archives) {
    const int64_t stopAt = static_cast<int64_t>(ReadFileBytes(a.Path).size() / 2);
    for (const auto& [sig, sigName] : signals) {
      for (const char* command : {"x", "t"}) {
        SCOPED_TRACE(std::string(a.Archive) + ", " + sigName + ", " + command);
        const std::string out = dir / "out";
        std::filesystem::remove_all(out);
        const bool extracting = std::string(command) == "x";
        // With -k too: a file a stop cut short failed no check, and is never kept.
        std::vector<std::string> args = {command, "--no-progress", a.Path};
        if (extracting) args.insert(args.end(), {"-o", out, "-k"});
        const std::string partial = extracting ? out + "/" + a.Written : std::string();
        const StoppedRun run = RunAndSignal(args, stopAt, sig, partial);
        ASSERT_TRUE(run.StoppedMidway) << run.Err;
        if (extracting) {
          EXPECT_GT(run.PartialSize, 0) << "no file was being written at the fixed point";
          EXPECT_LT(run.PartialSize, static_cast<int64_t>(size));
        }
        EXPECT_EQ(run.ExitCode, 255) << run.Err;
        EXPECT_NE(run.Err.find("stopped by the user"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("CRC"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("Damaged"), std::string::npos) << run.Err;
        if (extracting) {
          EXPECT_FALSE(FileExists(partial));
          EXPECT_FALSE(FileExists(out + "/after.txt"));
        }
      }
    }
  }
}

// A signal the process was started to ignore stays ignored (nohup, a
// background job): the extraction runs to its end.
TEST(Stop, AnIgnoredSignalStaysIgnored) {
  TempFolder dir;
  const std::string data = PseudoText(1u << 20, 6);
  const std::string archive =
      dir.Write("big.txt.gz", GzipMember(data, {.MTime = kFixtureTime, .Name = "big.txt", .Level = 1}));
  const std::string out = dir / "out";
  const int64_t stopAt = static_cast<int64_t>(ReadFileBytes(archive).size() / 2);
  signal(SIGHUP, SIG_IGN);  // inherited by the child, as nohup leaves it
  const StoppedRun run = RunAndSignal({"x", "--no-progress", archive, "-o", out}, stopAt, SIGHUP, "");
  signal(SIGHUP, SIG_DFL);
  ASSERT_TRUE(run.StoppedMidway) << run.Err;
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(ReadFileBytes(out + "/big.txt"), data);
}

// A folder the extraction made, swapped for a link to the outside while the
// extraction runs (by another program, between two of its items): nothing
// is written through the link, neither a folder below it nor a file in it,
// and each item that could not be made is named.
TEST(Stop, AFolderSwappedForALinkMidRunIsNeverFollowed) {
  TempFolder dir;
  const std::string out = dir / "out";
  const std::string outside = dir.MakeDir("outside");
  const std::string big = PseudoText(8u << 20, 7);
  TarBuilder tar;
  tar.File("d/a.txt", "a");
  tar.File("d/big.txt", big);  // the swap happens while its data is read
  tar.File("d/sub/x.txt", "x");
  tar.File("d/later.txt", "later");
  tar.File("e/y.txt", "y");
  const std::string archive = WriteTarGz(dir, tar, "swap.tgz");
  const int64_t stopAt = static_cast<int64_t>(ReadFileBytes(archive).size() / 2);
  bool swapped = false;
  const StoppedRun run = RunAndSignal({"x", "--no-progress", archive, "-o", out}, stopAt, 0, "", [&] {
    std::error_code ec;
    std::filesystem::rename(out + "/d", out + "/d.moved", ec);
    swapped = !ec && symlink(outside.c_str(), (out + "/d").c_str()) == 0;
  });
  ASSERT_TRUE(run.StoppedMidway) << run.Err;
  ASSERT_TRUE(swapped);
  EXPECT_EQ(run.ExitCode, 2) << run.Err;
  EXPECT_NE(run.Err.find("Cannot create d/sub/x.txt: cannot make the folder d/sub: " + std::string(strerror(ELOOP))),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("Cannot create d/later.txt: "), std::string::npos) << run.Err;
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_EQ(ReadFileBytes(out + "/d.moved/a.txt"), "a");
  EXPECT_EQ(ReadFileBytes(out + "/e/y.txt"), "y");
}

#endif  // _WIN32

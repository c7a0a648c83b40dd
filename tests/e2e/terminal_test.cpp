// What happens at a terminal (Linux): the overwrite question answered through
// a pseudo-terminal, and Ctrl-C during a large extraction.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_support.h"

using namespace e2e;

namespace {

constexpr const char* kPrompt = "[q]uit ";

struct TerminalRun {
  int ExitCode = -1;
  std::string Screen;  // everything fmthost wrote to the terminal, and the echo of our answers
  size_t Questions = 0;
};

// Runs fmthost on a pseudo-terminal (stdin, stdout and stderr) and answers
// each overwrite question with the next of answers.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
  TerminalRun run;
  std::vector<std::string> store = {HostPath()};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  // A guard against a child that never ends, not a measure of speed.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t answered = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd pfd = {master, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t got = read(master, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO: the child has closed the terminal
    run.Screen.append(buf, static_cast<size_t>(got));
    run.Questions = CountOf(run.Screen, kPrompt);
    while (answered < run.Questions && answered < answers.size()) {
      const std::string line = answers[answered++] + "\n";
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string TwoFileArchive(const TempFolder& dir) {
  TarBuilder tar;
  tar.File("one.txt", "new one");
  tar.File("two.txt", "new two");
  tar.File("three.txt", "new three");
  return WriteTarGz(dir, tar, "files.tgz");
}

}  // namespace

TEST(Terminal, OverwriteQuestionAnswers) {
  struct Case {
    const char* Label;
    std::vector<std::string> Answers;
    std::string One, Two;  // contents afterwards
    size_t Questions;
    int ExitCode;
  };
  const Case cases[] = {
      {"yes, no", {"y", "n"}, "new one", "old two", 2, 0},
      {"no, yes", {"n", "y"}, "old one", "new two", 2, 0},
      {"always: asked once", {"a"}, "new one", "new two", 1, 0},
      {"skip all: asked once", {"s"}, "old one", "old two", 1, 0},
      {"an unclear answer is asked again", {"maybe", "y", "y"}, "new one", "new two", 3, 0},
      {"quit", {"q"}, "old one", "old two", 1, 255},
      // Whole words in any case, and spaces around them.
      {"whole words", {"YES", " no "}, "new one", "old two", 2, 0},
      {"skip all as words", {"skip all"}, "old one", "old two", 1, 0},
      // A word that only begins like an answer is none.
      {"yz is no yes", {"yz", "n", "n"}, "old one", "old two", 3, 0},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string archive = TwoFileArchive(dir);
    const std::string out = dir / "out";
    WriteFileBytes(out + "/one.txt", "old one");
    WriteFileBytes(out + "/two.txt", "old two");
    TerminalRun run = RunOnTerminal({"x", "--no-progress", archive, "-o", out}, c.Answers);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Label << "\n" << run.Screen;
    EXPECT_EQ(run.Questions, c.Questions) << c.Label << "\n" << run.Screen;
    EXPECT_EQ(ReadFileBytes(out + "/one.txt"), c.One) << c.Label;
    EXPECT_EQ(ReadFileBytes(out + "/two.txt"), c.Two) << c.Label;
    // A file that did not exist is written without a question, unless the user quit first.
    EXPECT_EQ(FileExists(out + "/three.txt"), c.ExitCode != 255) << c.Label;
    // Quitting is a stop, never damage.
    if (c.ExitCode == 255) {
      EXPECT_NE(run.Screen.find("stopped by the user"), std::string::npos) << c.Label << "\n" << run.Screen;
      EXPECT_EQ(run.Screen.find("CRC"), std::string::npos) << c.Label << "\n" << run.Screen;
    }
    // After an unclear answer the choices are told again.
    if (c.Questions == 3) {
      EXPECT_NE(run.Screen.find("Please answer yes, no, always, skip all, rename or quit"), std::string::npos)
          << run.Screen;
    }
  }
}

// Rename keeps the file on disk and writes the item beside it as
// "name (1).ext", then "name (2).ext" when that is taken too.
TEST(Terminal, RenameWritesTheItemUnderTheNextFreeName) {
  TempFolder dir;
  const std::string archive = TwoFileArchive(dir);
  const std::string out = dir / "out";
  WriteFileBytes(out + "/one.txt", "old one");
  WriteFileBytes(out + "/one (1).txt", "older copy");
  WriteFileBytes(out + "/two.txt", "old two");
  TerminalRun run = RunOnTerminal({"x", "--no-progress", archive, "-o", out}, {"r", "rename"});
  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_EQ(ReadFileBytes(out + "/one.txt"), "old one");
  EXPECT_EQ(ReadFileBytes(out + "/one (1).txt"), "older copy");
  EXPECT_EQ(ReadFileBytes(out + "/one (2).txt"), "new one");
  EXPECT_EQ(ReadFileBytes(out + "/two.txt"), "old two");
  EXPECT_EQ(ReadFileBytes(out + "/two (1).txt"), "new two");
  EXPECT_NE(run.Screen.find("one (2).txt"), std::string::npos) << run.Screen;
}

// Both sides: the file on disk and the item in the archive, each with its
// size and time.
TEST(Terminal, TheQuestionShowsTheFileOnDiskAndTheItemInTheArchive) {
  TempFolder dir;
  const std::string archive = TwoFileArchive(dir);
  const std::string out = dir / "out";
  WriteFileBytes(out + "/one.txt", "the older one");
  using namespace std::chrono;
  const sys_seconds noon = sys_days{year{2020} / 6 / 15} + hours(12);
  std::filesystem::last_write_time(out + "/one.txt", file_clock::from_sys(noon));
  TerminalRun run = RunOnTerminal({"x", "--no-progress", archive, "-o", out}, {"n"});
  EXPECT_EQ(run.ExitCode, 0) << run.Screen;
  EXPECT_NE(run.Screen.find("Overwrite one.txt?"), std::string::npos) << run.Screen;
  const size_t disk = run.Screen.find("on disk:    13 bytes, 2020-06-15 ");
  const size_t inArchive = run.Screen.find("in archive: 7 bytes, 2023-11-1");
  EXPECT_NE(disk, std::string::npos) << run.Screen;
  EXPECT_NE(inArchive, std::string::npos) << run.Screen;
  EXPECT_NE(run.Screen.find("[y]es, [n]o, [a]lways, [s]kip all, [r]ename, [q]uit"), std::string::npos) << run.Screen;
}

// Rows for a terminal are gathered before they are written: none may be
// lost or come after the message that follows them.
TEST(Terminal, EveryRowReachesTheTerminalBeforeTheMessageAfterIt) {
  TempFolder dir;
  TarBuilder tar;
  const int files = 3000;
  for (int i = 0; i < files; ++i) tar.File("f" + std::to_string(i) + ".txt", "x");
  std::string bytes = tar.Bytes();
  // A damaged header after the rows: its checksum fails.
  bytes.insert(bytes.size() - 1024, TarBuilder().File("late.txt", "y").Bytes().substr(0, 1024));
  bytes[static_cast<size_t>(files) * 1024 + 10] ^= 1;
  const std::string archive = dir.Write("many.tgz", Gzip(bytes));

  TerminalRun run = RunOnTerminal({"l", archive}, {});
  EXPECT_EQ(run.ExitCode, 2) << run.Screen.substr(0, 2000);
  const size_t message = run.Screen.find("Damaged header");
  ASSERT_NE(message, std::string::npos);
  EXPECT_EQ(CountOf(run.Screen.substr(0, message), ".txt\r\n"), static_cast<size_t>(files));
  EXPECT_NE(run.Screen.rfind("f2999.txt", message), std::string::npos);
}

// Quitting at the question while most of the archive is still to be
// decoded: a stop, not damage (the last member's CRC is not compared with
// whatever bytes stand where decoding stopped).
TEST(Terminal, QuitBeforeTheEndOfALargeArchiveIsNoDamage) {
  TempFolder dir;
  TarBuilder tar;
  tar.File("one.txt", "new one");
  tar.File("big.txt", PseudoText(4u << 20, 4));
  const std::string archive = dir.Write("large.tgz", Gzip(tar.Bytes(), 1));
  const std::string out = dir / "out";
  WriteFileBytes(out + "/one.txt", "old one");
  TerminalRun run = RunOnTerminal({"x", "--no-progress", archive, "-o", out}, {"q"});
  EXPECT_EQ(run.ExitCode, 255) << run.Screen;
  EXPECT_NE(run.Screen.find("stopped by the user"), std::string::npos) << run.Screen;
  EXPECT_EQ(run.Screen.find("CRC"), std::string::npos) << run.Screen;
  EXPECT_EQ(ReadFileBytes(out + "/one.txt"), "old one");
  EXPECT_FALSE(FileExists(out + "/big.txt"));
}

// Ctrl-C during the data of a large file: the module stops at its next check,
// the partly written file is removed and fmthost exits with 255.
TEST(Terminal, CtrlCStopsALargeExtractionAndRemovesThePartialFile) {
  TempFolder dir;
  const size_t size = 32u << 20;  // far more than fmthost writes before it is stopped
  const std::string data = PseudoText(size, 3);
  TarBuilder tar;
  tar.File("big.txt", data);
  const std::string tarGz = dir / "big.tgz", plainGz = dir / "big.txt.gz";
  WriteFileBytes(tarGz, Gzip(tar.Bytes(), 1));
  WriteFileBytes(plainGz, GzipMember(data, {.MTime = kFixtureTime, .Name = "big.txt", .Level = 1}));

  for (const std::string& archive : {tarGz, plainGz}) {
    const std::string out = dir / "out";
    const std::string partial = out + "/big.txt";
    std::vector<std::string> store = {HostPath(), "x", archive, "-o", out};
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Hold fmthost still as soon as its output file appears, then press Ctrl-C.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    while (!FileExists(partial) && std::chrono::steady_clock::now() < giveUp) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(ended) << archive << ": fmthost ended before it wrote anything, status " << status;
    kill(pid, SIGSTOP);
    struct stat st;
    const bool midway = stat(partial.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) < size;
    kill(pid, SIGINT);
    kill(pid, SIGCONT);
    waitpid(pid, &status, 0);
    ASSERT_TRUE(midway) << archive << ": the extraction was not caught while it ran";
    ASSERT_TRUE(WIFEXITED(status)) << archive;
    EXPECT_EQ(WEXITSTATUS(status), 255) << archive;
    EXPECT_FALSE(FileExists(partial)) << archive;
  }
}

#endif  // _WIN32

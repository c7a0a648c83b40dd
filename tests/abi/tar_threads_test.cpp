// Extraction with writer threads gives the host the same calls, in the same
// order and with the same arguments, as extraction with one writer, and
// leaves the same files with the same times: on a tree of many small and
// some large files, names written twice, deep folders and links.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "module_fixture.h"
#include "writer_threads.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kTime = 1600000000;

class TarThreadsTest : public ModuleTest {};

// Every call as text: the callback, its numbers and its names.
std::vector<std::string> CallsAsText(const RecordingHost& host) {
  std::vector<std::string> out;
  for (const HostCall& c : host.Calls) {
    std::string line = c.Fn;
    for (int64_t v : c.Ints) line += " " + std::to_string(v);
    if (!c.NameNull) line += " [" + c.Name + "]";
    if (!c.Name2Null) line += " [" + c.Name2 + "]";
    out.push_back(line);
  }
  return out;
}

// What stands below root: each entry's kind, bytes (files), target (links)
// and last-write time (files and folders).
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    const fs::file_status st = fs::symlink_status(e.path());
    if (fs::is_symlink(st)) {
      tree[rel] = "link " + fs::read_symlink(e.path()).generic_string();
    } else if (fs::is_directory(st)) {
      tree[rel] = "folder " + std::to_string(FileWriteTime(e.path().string()));
    } else {
      tree[rel] = "file " + std::to_string(FileWriteTime(e.path().string())) + " " + ReadFileBytes(e.path().string());
    }
  }
  return tree;
}

TEST_F(TarThreadsTest, TheSameCallsAndTheSameFilesWithOneWriterAndWithSeveral) {
  std::string tar;
  std::string deep;
  for (int i = 0; i < 20; ++i) {
    deep += "e" + std::to_string(i) + "/";  // 20 levels within the 100 bytes of a name field
    tar += TarEntry(TarHeader({.Name = deep, .MTime = kTime - 7, .Typeflag = '5'}));
  }
  for (int d = 0; d < 6; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    tar += TarEntry(TarHeader({.Name = dir, .MTime = kTime - d, .Typeflag = '5'}));
    for (int f = 0; f < 50; ++f) {
      const size_t size = f % 17 == 0 ? 300000 + 1000 * f : f % 5 == 0 ? 0 : 100 + 37 * f;
      tar += TarFile(dir + "f" + std::to_string(f), TextBytes(size, 10 * d + f), {.MTime = kTime + f});
    }
    // Names written again: the later file wins, after the earlier one is done.
    for (int f = 0; f < 50; f += 7)
      tar += TarFile(dir + "f" + std::to_string(f), "again " + std::to_string(f), {.MTime = kTime + 100 + f});
    tar += TarFile(deep + "in" + std::to_string(d), RandomBytes(5000 + d, d), {.MTime = kTime + 200 + d});
  }
  tar += TarHardlink("d0/hard", "d1/f3") + TarSymlink("d2/soft", "f4") + TarEnd();
  const std::string arc = Temp.Write("t.tgz", Gzip(tar));

  std::vector<std::string> oneCalls;
  std::map<std::string, std::string> oneTree;
  for (const char* threads : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string("GZ_FMT_THREADS=") + threads);
    fs::remove_all(OutDir);
    fs::create_directories(OutDir);
    const ScopedWriterThreads set(threads);
    ASSERT_EQ(Extract(arc), 1);
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    const std::vector<std::string> calls = CallsAsText(Host);
    const std::map<std::string, std::string> tree = TreeOf(OutDir);
    if (oneCalls.empty()) {
      oneCalls = calls;
      oneTree = tree;
      EXPECT_EQ(Out("d0/f7"), "again 7");
      EXPECT_EQ(Out("d0/hard"), Out("d1/f3"));
      continue;
    }
    ASSERT_EQ(calls.size(), oneCalls.size());
    for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i], oneCalls[i]) << "call " << i;
    EXPECT_EQ(tree, oneTree);
  }
}

}  // namespace

// Extraction with writer threads gives the host the same calls, in the same
// order and with the same arguments, as extraction with one writer, and
// leaves the same files with the same times: on a tree of many small and
// some large files, names written twice, deep folders and links.  With
// threads the archive is also decoded on a thread of its own, ahead of the
// extraction's (a tar.gz's and a plain gzip's): the host sees the same calls
// also when a break stops it at any of its questions, when the data is
// damaged or cut short, and over several members and members with every
// header field.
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

// The tree of the tests below: many small and some large files, names
// written twice, 20 folders deep, a hard and a symbolic link.
std::string ManyFilesTar() {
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
  return tar;
}

TEST_F(TarThreadsTest, TheSameCallsAndTheSameFilesWithOneWriterAndWithSeveral) {
  const std::string arc = Temp.Write("t.tgz", Gzip(ManyFilesTar()));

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

// What one extraction (or test) gave the host and left on disk.
struct ExtractPass {
  int32_t Result = 0;
  std::vector<std::string> Calls;
  std::map<std::string, std::string> Tree;
};

class TarAheadTest : public ModuleTest {
 protected:
  ExtractPass Pass(const std::string& arc, const char* threads, int breakAfter) {
    fs::remove_all(OutDir);
    fs::create_directories(OutDir);
    const ScopedWriterThreads set(threads);
    Host.BreakAfter = breakAfter;
    ExtractPass pass;
    pass.Result = Extract(arc);
    pass.Calls = CallsAsText(Host);
    pass.Tree = TreeOf(OutDir);
    // A file cut short is kept without the item's time: it bears the time
    // of its writing (long after every time the archives hold), which is no
    // two runs' own.
    for (auto& [name, what] : pass.Tree) {
      if (what.rfind("file ", 0) != 0) continue;
      const size_t timeEnd = what.find(' ', 5);
      if (std::stoull(what.substr(5, timeEnd - 5)) > FileTimeFromUnix(kTime + 1000000))
        what = "unstamped" + what.substr(timeEnd);
    }
    return pass;
  }
  // The archive extracted with one thread and with eight, also stopped at
  // the first few, a middle and the last break questions.
  void ExpectTheSame(const std::string& name, const std::string& gz) {
    // The decoding thread starts only for archives of 64 KiB and more.
    ASSERT_GE(gz.size(), 65536u);
    const std::string arc = Temp.Write(name, gz);
    ASSERT_TRUE(SetFileWriteTime(arc, FileTimeFromUnix(kTime)));  // the time of a plain gzip's item without MTIME
    Pass(arc, "1", 0);
    const int questions = Host.Count("UserBreak");
    ASSERT_GT(questions, 4);
    for (int breakAfter : {0, 1, 2, 3, questions / 2, questions - 1, questions}) {
      SCOPED_TRACE("break at question " + std::to_string(breakAfter));
      const ExtractPass one = Pass(arc, "1", breakAfter);
      const ExtractPass eight = Pass(arc, "8", breakAfter);
      EXPECT_EQ(eight.Result, one.Result);
      ASSERT_EQ(eight.Calls.size(), one.Calls.size());
      for (size_t i = 0; i < one.Calls.size(); ++i) ASSERT_EQ(eight.Calls[i], one.Calls[i]) << "call " << i;
      EXPECT_EQ(eight.Tree, one.Tree);
    }
  }
};

// The same kinds of archive as a tar.gz and as a plain gzip of one file.
struct AheadCase {
  const char* Name;
  std::string Gz;
};
std::vector<AheadCase> AheadCases(const std::string& data) {
  const std::string whole = Gzip(data);
  std::string flipped = whole;
  flipped[flipped.size() / 3] ^= 0x21;
  GzipOptions fields;
  fields.Name = "named";
  fields.Extra = "ex";
  fields.Comment = "comment";
  fields.HeaderCrc = std::string("\xAB\xCD", 2);
  GzipOptions wrongCrc = fields;
  wrongCrc.Crc = 0x0BADC0DE;
  const size_t third = data.size() / 3;
  return {
      {"one member", whole},
      {"several members", GzipSplit(data, {10000, third, third, 2 * third + 1})},
      {"members with every header field and a header CRC",
       GzipMember(data.substr(0, third), fields) + GzipMember(data.substr(third), fields)},
      {"a member whose CRC differs", GzipMember(data.substr(0, third), wrongCrc) + GzipMember(data.substr(third))},
      {"damaged deflate data", flipped},
      {"cut inside the deflate data", whole.substr(0, whole.size() * 2 / 3)},
      {"cut inside the trailer", whole.substr(0, whole.size() - 3)},
  };
}

TEST_F(TarAheadTest, TheSameCallsWhenDecodingRunsAheadOfTheExtraction) {
  for (const AheadCase& c : AheadCases(ManyFilesTar())) {
    SCOPED_TRACE(c.Name);
    ExpectTheSame("a.tgz", c.Gz);
  }
}

TEST_F(TarAheadTest, TheSameCallsWhenDecodingRunsAheadOfAPlainGzipsFile) {
  for (const AheadCase& c : AheadCases(TextBytes(400000, 5) + RandomBytes(70000, 6) + TextBytes(100000, 7))) {
    SCOPED_TRACE(c.Name);
    ExpectTheSame("a.gz", c.Gz);
  }
}

}  // namespace

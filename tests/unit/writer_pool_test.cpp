// The writer threads of extraction: files handed over arrive whole, in the
// order their names ask for, with their times; what fails comes back with
// the name and the system's reason; the bytes in flight stay within their
// bound; and every thread, file and block is given back.  The stress case
// is the one ThreadSanitizer runs (make tsan).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/limits.h"
#include "extract/writer_pool.h"
#include "files.h"
#include "platform/output_buffer.h"
#include "platform/platform.h"
#include "writer_threads.h"

namespace {

constexpr uint64_t kTime = FileTimeFromUnix(1600000000);

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// Hands one file over as an extraction does: after its name's earlier
// writers, in pieces of at most 8 KiB.
void HandOver(WriterPool* pool, const std::string& name, const std::string& data, uint64_t time = kTime) {
  WaitForWriters(pool, name.c_str());
  ASSERT_TRUE(BeginFile(pool, name.c_str(), 0644, static_cast<int64_t>(data.size())));
  for (size_t at = 0; at < data.size(); at += 8192) {
    const size_t n = data.size() - at < 8192 ? data.size() - at : 8192;
    ASSERT_TRUE(AddFileData(pool, data.data() + at, static_cast<uint32_t>(n)));
  }
  EndFile(pool, true, time);
}

std::vector<WriterFailure> TakeAll(WriterPool* pool) {
  std::vector<WriterFailure> all;
  WriterFailure f;
  while (TakeWriterFailure(pool, &f)) all.push_back(f);
  return all;
}

// The output folder is the current directory during an extraction; names
// are relative to it.
struct InFolder {
  std::filesystem::path Saved = std::filesystem::current_path();
  explicit InFolder(const std::string& folder) { std::filesystem::current_path(folder); }
  ~InFolder() {
    plat::EndFolderWalk();
    std::filesystem::current_path(Saved);
  }
};

class WriterPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = plat::CurrentResources(); }
  void TearDown() override {
    const plat::ResourceCounts after = plat::CurrentResources();
    EXPECT_EQ(after.OutputFiles, before_.OutputFiles);
    EXPECT_EQ(after.HeapBlocks, before_.HeapBlocks);
    EXPECT_EQ(after.HeapBytes, before_.HeapBytes);
  }
  TempFolder Dir;
  plat::ResourceCounts before_{};
};

// Thousands of small files, many names written several times, folders 24
// deep and folders made on the extraction's thread while writers run, all
// through the walk below the output folder as an extraction reaches names:
// each name ends with the data of its last file and that file's time.
TEST_F(WriterPoolTest, ManySmallFilesDuplicateNamesAndDeepFoldersEndAsWrittenLast) {
  const InFolder inFolder(Dir.Path());
  ASSERT_TRUE(plat::StartFolderWalk(kFolderHandlesHeld));
  std::vector<std::string> folders = {"", "a\\", "a/b/"};
  ASSERT_TRUE(plat::MakeDirectory("a"));
  ASSERT_TRUE(plat::MakeDirectory("a/b"));
  std::string deep;
  for (int i = 0; i < 24; ++i) {
    deep += "d" + std::to_string(i) + "/";
    ASSERT_TRUE(plat::MakeDirectory(deep.c_str()));
  }
  folders.push_back(deep);
  WriterPool* pool = StartWriters(8);
  ASSERT_NE(pool, nullptr);
  std::mt19937 random(7);
  std::map<std::string, std::pair<std::string, uint64_t>> last;
  for (uint32_t i = 0; i < 4000; ++i) {
    if (i % 200 == 199) {
      // A new folder for the files that follow, made while others are written.
      folders.push_back("new" + std::to_string(i) + "/");
      ASSERT_TRUE(plat::MakeDirectory(folders.back().c_str()));
    }
    const std::string& folder = folders[random() % folders.size()];
    // 300 names in each folder; sizes from nothing to past a piece.
    const std::string name = folder + "f" + std::to_string(random() % 300);
    const size_t size = random() % 8 == 0 ? random() % 300000 : random() % 3000;
    const std::string data = Bytes(size, i);
    const uint64_t time = kTime + uint64_t{10000000} * (i % 1000);
    HandOver(pool, name, data, time);
    std::string key = name;
    for (char& c : key)
      if (c == '\\') c = '/';
    last[key] = {data, time};
  }
  DrainWriters(pool);
  EXPECT_TRUE(TakeAll(pool).empty());
  StopWriters(pool);
  for (const auto& [name, written] : last) {
    ASSERT_EQ(ReadFileBytes(Dir / name), written.first) << name;
    ASSERT_EQ(FileWriteTime(Dir / name), written.second) << name;
  }
}

// A name below a file still being written waits for it, whatever its case,
// separators and trailing dots; so does the same name; another name does
// not wait, even while the file is still open.  (A file larger than a piece
// is streamed, and so counts as being written from its start; a smaller one
// from its end, when it is queued.)  The file's last megabytes are still in
// flight at its end: a wait that returned before its writer closed it
// would find it short or without its time.
TEST_F(WriterPoolTest, ANameWaitsForItsFolderAndItselfStillBeingWritten) {
  const InFolder inFolder(Dir.Path());
  WriterPool* pool = StartWriters(2);
  ASSERT_NE(pool, nullptr);
  const std::string data = Bytes(kWriteBytesInFlight * 2, 7);
  uint64_t time = kTime;
  for (const char* waiter : {"TOP.\\below", "top", "Top/a/b", "./top"}) {
    SCOPED_TRACE(waiter);
    time += 10000000;
    ASSERT_TRUE(BeginFile(pool, "top", 0644, static_cast<int64_t>(data.size())));
    ASSERT_TRUE(AddFileData(pool, data.data(), 4));
    WaitForWriters(pool, "topper/x");  // returns at once
    for (size_t at = 4; at < data.size(); at += 65536) {
      const size_t n = data.size() - at < 65536 ? data.size() - at : 65536;
      ASSERT_TRUE(AddFileData(pool, data.data() + at, static_cast<uint32_t>(n)));
    }
    EndFile(pool, true, time);
    WaitForWriters(pool, waiter);
    // Closed and stamped: the time is set last.
    EXPECT_EQ(FileWriteTime(Dir / "top"), time);
    EXPECT_EQ(ReadFileBytes(Dir / "top"), data);
  }
  StopWriters(pool);
}

// Small files are queued whole and their writer is woken only once a few
// are queued for it: a wait for one of their names (the name, or a name
// below it) wakes the writer, and returns once that file is closed with
// its data and time, before any drain.
TEST_F(WriterPoolTest, AWaitForASmallFileWakesItsWriter) {
  const InFolder inFolder(Dir.Path());
  WriterPool* pool = StartWriters(4);
  ASSERT_NE(pool, nullptr);
  for (const auto& [name, waiter] : std::vector<std::pair<std::string, std::string>>{
           {"one", "one"}, {"two", "TWO/below"}, {"three", "./three."}}) {
    SCOPED_TRACE(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every writer asleep
    HandOver(pool, name, "data of " + name);
    WaitForWriters(pool, waiter.c_str());
    EXPECT_EQ(ReadFileBytes(Dir / name), "data of " + name);
    EXPECT_EQ(FileWriteTime(Dir / name), kTime);
  }
  StopWriters(pool);
}

// Files handed over while the writers fall asleep and wake around each
// hand-over: pauses near the time a writer looks again before it sleeps,
// and now and then long enough for every writer to sleep, between files and
// between the pieces of streamed ones.  A wake missed between a writer's
// last look and its sleep would leave a file unwritten: the wait for its
// name that often follows, or the drain, would never end.
TEST_F(WriterPoolTest, WritersFallingAsleepAroundEachHandOverMissNothing) {
  const InFolder inFolder(Dir.Path());
  for (const char* folder : {"p", "q", "r", "s", "t"}) ASSERT_TRUE(plat::MakeDirectory(folder));
  WriterPool* pool = StartWriters(4);
  ASSERT_NE(pool, nullptr);
  std::mt19937 random(11);
  const auto pause = [&] {
    if (random() % 61 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 120);
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (uint32_t i = 0; i < 1500; ++i) {
    const std::string name = std::string(1, "pqrst"[random() % 5]) + "/f" + std::to_string(i);
    const size_t size = random() % 10 == 0 ? 70000 + random() % 300000 : random() % 2000;
    const std::string data = Bytes(size, i);
    ASSERT_TRUE(BeginFile(pool, name.c_str(), 0644, static_cast<int64_t>(size)));
    for (size_t at = 0; at < size; at += 65536) {
      const size_t n = size - at < 65536 ? size - at : 65536;
      ASSERT_TRUE(AddFileData(pool, data.data() + at, static_cast<uint32_t>(n)));
      pause();
    }
    EndFile(pool, true, kTime);
    pause();
    // A wait right after a hand-over finds the writer's wake already made
    // or left to the wait: one missed would never end.
    if (random() % 3 == 0) WaitForWriters(pool, name.c_str());
    files.emplace_back(name, data);
  }
  DrainWriters(pool);
  EXPECT_TRUE(TakeAll(pool).empty());
  StopWriters(pool);
  for (const auto& [name, data] : files) {
    ASSERT_EQ(ReadFileBytes(Dir / name), data) << name;
    ASSERT_EQ(FileWriteTime(Dir / name), kTime) << name;
  }
}

// Writers make files through the walk below the output folder, each
// through folders it checked itself: a folder swapped for a link to a
// folder outside, after files were made in it, gets nothing more, through
// whichever writer, and the outside folder stays empty.  (Where the system
// refuses the swap of a folder held open, nothing is swapped.)
TEST_F(WriterPoolTest, WritersNeverWriteThroughAFolderSwappedForALink) {
  const TempFolder outside;
  const InFolder inFolder(Dir.Path());
  ASSERT_TRUE(plat::StartFolderWalk(kFolderHandlesHeld));
  for (const char* folder : {"a", "b"}) ASSERT_TRUE(plat::MakeDirectory(folder));
  WriterPool* pool = StartWriters(8);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 64; ++i) HandOver(pool, std::string(i % 2 ? "a/" : "b/") + "f" + std::to_string(i), "x");
  DrainWriters(pool);
  EXPECT_TRUE(TakeAll(pool).empty());
  std::error_code ec;
  std::filesystem::rename(Dir / "a", Dir / "a.old", ec);
  const bool swapped = !ec && MakeFolderLink(outside.Path(), Dir / "a");
  for (int i = 0; i < 64; ++i) HandOver(pool, "a/g" + std::to_string(i), "y");
  DrainWriters(pool);
  const std::vector<WriterFailure> failures = TakeAll(pool);
  StopWriters(pool);
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
  if (swapped) {
    EXPECT_EQ(failures.size(), 64u);
    for (const WriterFailure& f : failures) EXPECT_EQ(f.Stage, WriterStage::kCreate) << f.Name;
  }
#ifndef _WIN32
  EXPECT_TRUE(swapped);
#endif
}

// Large files written slowly never hold more than the bound in flight.
TEST_F(WriterPoolTest, BytesInFlightStayWithinTheirBound) {
  WriterPool* pool = StartWriters(4);
  ASSERT_NE(pool, nullptr);
  plat::ResetHeapPeak();
  const int64_t base = plat::CurrentResources().HeapBytes;
  const std::string data = Bytes(24u << 20, 3);
  for (int i = 0; i < 3; ++i) HandOver(pool, Dir / ("large" + std::to_string(i)), data);
  StopWriters(pool);
  const int64_t peak = plat::CurrentResources().HeapPeakBytes - base;
  // The pieces and records in flight, and each writer's output buffer.
  EXPECT_LE(peak, int64_t{kWriteBytesInFlight} + 4 * int64_t{plat::kOutputBufferSize + 4096}) << peak;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFileBytes(Dir / ("large" + std::to_string(i))), data);
}

// What cannot be made or written comes back in order, with the name and
// the system's reason; a file that could not be written whole is removed;
// after a full disk the files handed over later are not made.
TEST_F(WriterPoolTest, FailuresComeBackWithTheNameAndTheReason) {
  Dir.MakeDir("folder");
  WriterPool* pool = StartWriters(3);
  ASSERT_NE(pool, nullptr);
  HandOver(pool, Dir / "missing/f", "x");
  HandOver(pool, Dir / "folder", "x");
  HandOver(pool, Dir / "fine", "fine");
  DrainWriters(pool);
  std::vector<WriterFailure> failures = TakeAll(pool);
  ASSERT_EQ(failures.size(), 2u);
  std::sort(failures.begin(), failures.end(),
            [](const WriterFailure& a, const WriterFailure& b) { return std::strcmp(a.Name, b.Name) < 0; });
  EXPECT_EQ(std::string(failures[0].Name), Dir / "folder");
  EXPECT_EQ(std::string(failures[1].Name), Dir / "missing/f");
  for (const WriterFailure& f : failures) {
    EXPECT_EQ(f.Stage, WriterStage::kCreate);
    EXPECT_FALSE(f.NoSpace);
    EXPECT_NE(f.SystemError, 0u);
  }
#ifndef _WIN32
  EXPECT_EQ(failures[1].SystemError, static_cast<uint32_t>(ENOENT));
#endif
  EXPECT_FALSE(WritersOutOfSpace(pool));
  EXPECT_EQ(ReadFileBytes(Dir / "fine"), "fine");

  // A disk with room for 100 bytes more.
  plat::gOutputRoom = 100;
  HandOver(pool, Dir / "too-big", Bytes(200000, 5));
  DrainWriters(pool);
  HandOver(pool, Dir / "after", "after");
  DrainWriters(pool);
  plat::gOutputRoom = -1;
  failures = TakeAll(pool);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(std::string(failures[0].Name), Dir / "too-big");
  EXPECT_EQ(failures[0].Stage, WriterStage::kWrite);
  EXPECT_TRUE(failures[0].NoSpace);
  EXPECT_TRUE(WritersOutOfSpace(pool));
  EXPECT_FALSE(FileExists(Dir / "too-big"));
  EXPECT_FALSE(FileExists(Dir / "after"));
  StopWriters(pool);
}

// Failures waiting to be taken hold none of the room in flight: many of
// them, each between large files, are all told at the end, and the large
// files are written meanwhile.
TEST_F(WriterPoolTest, FailuresWaitingToBeTakenHoldNoRoom) {
  WriterPool* pool = StartWriters(3);
  ASSERT_NE(pool, nullptr);
  const std::string large = Bytes(300000, 9);
  for (int i = 0; i < 100; ++i) {
    HandOver(pool, Dir / ("missing/f" + std::to_string(i)), "x");
    HandOver(pool, Dir / ("large" + std::to_string(i % 4)), large);
  }
  DrainWriters(pool);
  EXPECT_EQ(TakeAll(pool).size(), 100u);
  StopWriters(pool);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadFileBytes(Dir / ("large" + std::to_string(i))), large);
}

// Stopping with a file still open ends it without its time and closes it;
// failures not taken go with the pool.
TEST_F(WriterPoolTest, StopClosesWhatIsOpenAndJoinsEveryThread) {
  WriterPool* pool = StartWriters(4);
  ASSERT_NE(pool, nullptr);
  HandOver(pool, Dir / "missing/f", "x");
  ASSERT_TRUE(BeginFile(pool, (Dir / "open").c_str(), 0644, 100));
  ASSERT_TRUE(AddFileData(pool, "part", 4));
  StopWriters(pool);
  EXPECT_EQ(ReadFileBytes(Dir / "open"), "part");
  EXPECT_NE(FileWriteTime(Dir / "open"), kTime);
}

TEST(WriterThreads, CountFromTheEnvironmentOrTheProcessors) {
  const ScopedWriterThreads unset(nullptr);
  const uint32_t byDefault = WriterThreadCount();
  EXPECT_GE(byDefault, 1u);
  EXPECT_LE(byDefault, kWriterThreadsDefault);
  for (const auto& [value, expected] : std::vector<std::pair<const char*, uint32_t>>{
           {"1", 1}, {"4", 4}, {"64", 64}, {"65", byDefault}, {"0", byDefault}, {"two", byDefault},
           {"3x", byDefault}, {"", byDefault}}) {
    ScopedWriterThreads::Set(value);
    EXPECT_EQ(WriterThreadCount(), expected) << value;
  }
  EXPECT_EQ(StartWriters(1), nullptr);  // one thread: no pool, the caller writes
}

}  // namespace

// The platform layer's counts of heap blocks, archive handles and output
// files, and the checker the catalogue reads them through: each must see
// what is taken and not given back, or the catalogue's "everything is
// released" would hold by default.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "accounting.h"
#include "module_fixture.h"
#include "core/module_state.h"

namespace {

// Each figure is a difference from this snapshot, so blocks already held when the test starts do
// not disturb it.
TEST(HeapAccounting, CountsBlocksBytesAndTheHighWaterMark) {
  const plat::ResourceCounts before = plat::CurrentResources();
  // Brings the high-water mark down to the bytes held now; an earlier, higher peak would otherwise
  // hide the 5000 looked for below.
  plat::ResetHeapPeak();

  void* a = plat::Allocate(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
  std::memset(a, 0xAB, 100);
  void* b = plat::Allocate(0);  // a block of its own
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  plat::ResourceCounts now = plat::CurrentResources();
  // Two blocks but 100 bytes: the zero-size request counts as a block and adds no bytes, and only
  // the sizes asked for are counted.
  EXPECT_EQ(now.HeapBlocks - before.HeapBlocks, 2);
  EXPECT_EQ(now.HeapBytes - before.HeapBytes, 100);

  // Growing keeps the bytes and the block count, and moves the byte count.
  a = plat::Reallocate(a, 5000);
  ASSERT_NE(a, nullptr);
  // Index 99 is the last byte of the original 100, so a copy that stopped short would show here.
  EXPECT_EQ(static_cast<unsigned char*>(a)[99], 0xAB);
  now = plat::CurrentResources();
  EXPECT_EQ(now.HeapBlocks - before.HeapBlocks, 2);
  EXPECT_EQ(now.HeapBytes - before.HeapBytes, 5000);
  a = plat::Reallocate(a, 10);
  EXPECT_EQ(plat::CurrentResources().HeapBytes - before.HeapBytes, 10);
  // The bytes went 100, 5000, 10. The peak stays at 5000 after the shrink, and is not 5100, so the
  // old and new sizes are never counted together.
  EXPECT_EQ(plat::CurrentResources().HeapPeakBytes - before.HeapBytes, 5000);

  // The null release must count nothing: if it did, the block count would end one below the
  // snapshot.
  plat::Release(a);
  plat::Release(b);
  plat::Release(nullptr);
  now = plat::CurrentResources();
  EXPECT_EQ(now.HeapBlocks, before.HeapBlocks);
  EXPECT_EQ(now.HeapBytes, before.HeapBytes);
  plat::ResetHeapPeak();
  EXPECT_EQ(plat::CurrentResources().HeapPeakBytes, before.HeapBytes);

  // Reallocate of null allocates.
  void* c = plat::Reallocate(nullptr, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(plat::CurrentResources().HeapBlocks - before.HeapBlocks, 1);
  plat::Release(c);
}

TEST(HeapAccounting, RefusesWhatCannotBeHadWithoutThrowing) {
  const plat::ResourceCounts before = plat::CurrentResources();
  EXPECT_EQ(plat::Allocate(SIZE_MAX), nullptr);
  // A size this close to the top wraps when anything is added for bookkeeping: SIZE_MAX - 8 plus
  // 16 comes to 7, a request that would wrongly succeed.
  EXPECT_EQ(plat::Allocate(SIZE_MAX - 8), nullptr);
  void* a = plat::Allocate(16);
  ASSERT_NE(a, nullptr);
  std::memcpy(a, "sixteen bytes ok", 16);
  EXPECT_EQ(plat::Reallocate(a, SIZE_MAX), nullptr);  // the block stays as it was
  EXPECT_EQ(std::memcmp(a, "sixteen bytes ok", 16), 0);
  const plat::ResourceCounts now = plat::CurrentResources();
  // Two refused allocations and one refused reallocation make three. The 16-byte block still
  // belongs to the caller and stays counted until its release.
  EXPECT_EQ(now.HeapFailures - before.HeapFailures, 3);
  EXPECT_EQ(now.HeapBlocks - before.HeapBlocks, 1);
  EXPECT_EQ(now.HeapBytes - before.HeapBytes, 16);
  plat::Release(a);
}

TEST(ResourceAccounting, CountsArchiveHandlesAndOutputFiles) {
  TempFolder temp;
  const std::string path = temp.Write("a.gz", "bytes");
  const plat::ResourceCounts before = plat::CurrentResources();

  EXPECT_EQ(plat::OpenForReading((temp / "missing").c_str()), plat::kInvalidHandle);
  const plat::FileHandle h = plat::OpenForReading(path.c_str());
  ASSERT_NE(h, plat::kInvalidHandle);
  plat::OutputFile* f = plat::CreateOutput((temp / "out").c_str());
  ASSERT_NE(f, nullptr);
  // A failed creation must give back whatever it took on the way, or the differences below would
  // be 2 instead of 1.
  EXPECT_EQ(plat::CreateOutput((temp / "no/such/folder/out").c_str()), nullptr);
  plat::ResourceCounts now = plat::CurrentResources();
  EXPECT_EQ(now.ArchiveHandles - before.ArchiveHandles, 1);
  EXPECT_EQ(now.OutputFiles - before.OutputFiles, 1);
  EXPECT_EQ(now.HeapBlocks - before.HeapBlocks, 1);  // the output file's record and buffer

  EXPECT_TRUE(plat::CloseArchiveFile(h));
  EXPECT_TRUE(plat::CloseOutput(f));
  now = plat::CurrentResources();
  EXPECT_EQ(now.ArchiveHandles, before.ArchiveHandles);
  EXPECT_EQ(now.OutputFiles, before.OutputFiles);
  EXPECT_EQ(now.HeapBlocks, before.HeapBlocks);
}

TEST(ResourceAccounting, CheckerNamesWhatWasNotGivenBack) {
  TempFolder temp;
  const std::string path = temp.Write("a.gz", "bytes");
  const std::filesystem::path saved = std::filesystem::current_path();
  ResourceChecker checker;
  EXPECT_TRUE(checker.Released("nothing"));
  EXPECT_FALSE(checker.ListingOpen("nothing"));

  const plat::FileHandle h = plat::OpenForReading(path.c_str());
  ASSERT_NE(h, plat::kInvalidHandle);
  EXPECT_TRUE(checker.ListingOpen("an open"));
  // The result is kept because both its verdict and its message are examined.
  const ::testing::AssertionResult held = checker.Released("an open");
  EXPECT_FALSE(held);
  EXPECT_NE(std::string(held.message()).find("archive handles"), std::string::npos) << held.message();
  // Closed before the next step, so that the heap block is the only thing still held when the
  // checker is asked again.
  plat::CloseArchiveFile(h);

  void* block = plat::Allocate(64);
  const ::testing::AssertionResult leaked = checker.Released("an allocation");
  EXPECT_FALSE(leaked);
  EXPECT_NE(std::string(leaked.message()).find("heap held: 1 blocks, 64 bytes"), std::string::npos) << leaked.message();
  EXPECT_EQ(checker.PeakHeapBytes(), 64);
  plat::Release(block);
  EXPECT_TRUE(checker.Released("the release"));

  std::filesystem::current_path(temp.Path());
  // Nothing is held here; the changed current directory alone makes the check fail. Naming the new
  // folder as the expected one makes it pass.
  EXPECT_FALSE(checker.Released("a move"));
  EXPECT_TRUE(checker.Released("a move", temp.Path()));
  // Must come before temp goes out of scope, since Windows does not remove a folder that is a
  // process's current directory.
  std::filesystem::current_path(saved);
}

}  // namespace

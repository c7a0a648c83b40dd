// ResourceChecker: what the module holds after an export returns, compared
// with what it held before the first one, in the way zlib's infcover counts
// its allocator: archive handles, output files and heap blocks of the module
// (the platform layer's counts), the process's open handles, and the current
// directory.
//
// Only test programs that link the module's objects can use it (the unit
// tests): the counts live inside the module, which exports nothing but its
// five entry points.
//
//   ResourceChecker resources;             // the baseline, before any export
//   Open(...);          EXPECT_TRUE(resources.ListingOpen("Open"));
//   GetListItem(...);   EXPECT_TRUE(resources.ListingOpen("GetListItem"));
//   Close(...);         EXPECT_TRUE(resources.Released("Close"));
//   Extract(...);       EXPECT_TRUE(resources.Released("Extract"));
//   EXPECT_LE(resources.PeakHeapBytes(), 1 << 20);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

struct ResourceSnapshot {
  int64_t ArchiveHandles = 0;
  int64_t OutputFiles = 0;
  int64_t HeapBlocks = 0;
  int64_t HeapBytes = 0;
  int64_t HeapPeakBytes = 0;
  int ProcessHandles = -1;  // 0 or less: the system cannot tell
  std::string CurrentDir;
};

// The module's counts, the process's handles and the current directory now.
ResourceSnapshot TakeResourceSnapshot();
std::string Describe(const ResourceSnapshot& s);

class ResourceChecker {
 public:
  // Takes the baseline and starts a new heap high-water mark.
  ResourceChecker();
  void Rebase();

  // After an export that leaves no archive open (Extract, Close, an Open
  // that returned 0): every handle, output file and heap block the module
  // took is given back, the process holds the handles it held, and the
  // current directory is currentDir (empty: the baseline's).  Extract runs
  // with the destination as the current directory, which it must leave so.
  ::testing::AssertionResult Released(const std::string& after, const std::string& currentDir = {}) const;
  // While a listing is open (after an Open that returned 1 and after each
  // GetListItem): exactly one archive handle more than the baseline, no
  // output file, at most maxHeapBlocks blocks more (the tar stream buffer),
  // and the current directory of the baseline.
  ::testing::AssertionResult ListingOpen(const std::string& after, int64_t maxHeapBlocks = 1) const;

  // The most heap bytes the module held at once since the baseline, above
  // what it held at the baseline.
  int64_t PeakHeapBytes() const;
  const ResourceSnapshot& Baseline() const { return base_; }

 private:
  ResourceSnapshot base_;
};

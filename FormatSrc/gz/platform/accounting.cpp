// Heap blocks and resource counts of the module, the same on every system.
//
// Each block carries a small header in front of the caller's bytes that
// holds its size, so that Release knows how many bytes leave the count.  The
// header is as large as the strictest fundamental alignment, so the caller's
// bytes keep the alignment std::malloc gives.
//
// The high-water mark counts the bytes the module holds; while a block that
// grows is moved, the system holds the old and the new block for a moment,
// which is not counted.
//
// Writer threads take and give back blocks and open and close files beside
// the extraction's own thread, so the counts are atomic; each is exact on
// its own, and a reading taken while writers run is a moment's picture.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "accounting.h"
#include "platform.h"

namespace plat {

namespace {

struct alignas(alignof(std::max_align_t)) BlockHeader {
  size_t Size;
};
constexpr size_t kHeaderSize = sizeof(BlockHeader);
static_assert(kHeaderSize % alignof(std::max_align_t) == 0);

struct Counts {
  std::atomic<int64_t> ArchiveHandles{0};
  std::atomic<int64_t> OutputFiles{0};
  std::atomic<int64_t> HeapBlocks{0};
  std::atomic<int64_t> HeapBytes{0};
  std::atomic<int64_t> HeapPeakBytes{0};
  std::atomic<int64_t> HeapFailures{0};
};
Counts gCounts;
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

void NoteHeld(int64_t deltaBlocks, int64_t deltaBytes) {
  gCounts.HeapBlocks.fetch_add(deltaBlocks, kRelaxed);
  const int64_t held = gCounts.HeapBytes.fetch_add(deltaBytes, kRelaxed) + deltaBytes;
  int64_t peak = gCounts.HeapPeakBytes.load(kRelaxed);
  while (held > peak && !gCounts.HeapPeakBytes.compare_exchange_weak(peak, held, kRelaxed)) {
  }
}

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

void* UserBytes(BlockHeader* header) { return reinterpret_cast<unsigned char*>(header) + kHeaderSize; }

}  // namespace

void* Allocate(size_t size) {
  if (size > SIZE_MAX - kHeaderSize) {
    gCounts.HeapFailures.fetch_add(1, kRelaxed);
    return nullptr;
  }
  BlockHeader* header = static_cast<BlockHeader*>(std::malloc(kHeaderSize + size));
  if (header == nullptr) {
    gCounts.HeapFailures.fetch_add(1, kRelaxed);
    return nullptr;
  }
  header->Size = size;
  NoteHeld(1, static_cast<int64_t>(size));
  return UserBytes(header);
}

void* Reallocate(void* block, size_t size) {
  if (block == nullptr) return Allocate(size);
  if (size > SIZE_MAX - kHeaderSize) {
    gCounts.HeapFailures.fetch_add(1, kRelaxed);
    return nullptr;
  }
  BlockHeader* old = HeaderOf(block);
  const size_t oldSize = old->Size;
  BlockHeader* header = static_cast<BlockHeader*>(std::realloc(old, kHeaderSize + size));
  if (header == nullptr) {
    gCounts.HeapFailures.fetch_add(1, kRelaxed);
    return nullptr;  // the old block is untouched and still counted
  }
  header->Size = size;
  NoteHeld(0, static_cast<int64_t>(size) - static_cast<int64_t>(oldSize));
  return UserBytes(header);
}

void Release(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = HeaderOf(block);
  NoteHeld(-1, -static_cast<int64_t>(header->Size));
  std::free(header);
}

ResourceCounts CurrentResources() {
  ResourceCounts c;
  c.ArchiveHandles = gCounts.ArchiveHandles.load(kRelaxed);
  c.OutputFiles = gCounts.OutputFiles.load(kRelaxed);
  c.HeapBlocks = gCounts.HeapBlocks.load(kRelaxed);
  c.HeapBytes = gCounts.HeapBytes.load(kRelaxed);
  c.HeapPeakBytes = gCounts.HeapPeakBytes.load(kRelaxed);
  c.HeapFailures = gCounts.HeapFailures.load(kRelaxed);
  return c;
}

void ResetHeapPeak() { gCounts.HeapPeakBytes.store(gCounts.HeapBytes.load(kRelaxed), kRelaxed); }

void CountResource(CountedResource what, int delta) {
  if (what == CountedResource::ArchiveHandle) {
    gCounts.ArchiveHandles.fetch_add(delta, kRelaxed);
  } else {
    gCounts.OutputFiles.fetch_add(delta, kRelaxed);
  }
}

uint32_t SmallReadCount(uint32_t n) {
  // xorshift32 from a constant seed.
  static uint32_t state = 0x2545F491u;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  const uint32_t k = 1 + state % 7;
  return n < k ? n : k;
}

}  // namespace plat

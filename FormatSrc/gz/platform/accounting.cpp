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
// The module runs on one thread at a time (the host's), so the counts are
// plain numbers.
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

ResourceCounts gCounts = {};

void NoteHeld(int64_t deltaBlocks, int64_t deltaBytes) {
  gCounts.HeapBlocks += deltaBlocks;
  gCounts.HeapBytes += deltaBytes;
  if (gCounts.HeapBytes > gCounts.HeapPeakBytes) gCounts.HeapPeakBytes = gCounts.HeapBytes;
}

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

void* UserBytes(BlockHeader* header) { return reinterpret_cast<unsigned char*>(header) + kHeaderSize; }

}  // namespace

void* Allocate(size_t size) {
  if (size > SIZE_MAX - kHeaderSize) {
    ++gCounts.HeapFailures;
    return nullptr;
  }
  BlockHeader* header = static_cast<BlockHeader*>(std::malloc(kHeaderSize + size));
  if (header == nullptr) {
    ++gCounts.HeapFailures;
    return nullptr;
  }
  header->Size = size;
  NoteHeld(1, static_cast<int64_t>(size));
  return UserBytes(header);
}

void* Reallocate(void* block, size_t size) {
  if (block == nullptr) return Allocate(size);
  if (size > SIZE_MAX - kHeaderSize) {
    ++gCounts.HeapFailures;
    return nullptr;
  }
  BlockHeader* old = HeaderOf(block);
  const size_t oldSize = old->Size;
  BlockHeader* header = static_cast<BlockHeader*>(std::realloc(old, kHeaderSize + size));
  if (header == nullptr) {
    ++gCounts.HeapFailures;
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

ResourceCounts CurrentResources() { return gCounts; }

void ResetHeapPeak() { gCounts.HeapPeakBytes = gCounts.HeapBytes; }

void CountResource(CountedResource what, int delta) {
  if (what == CountedResource::ArchiveHandle) {
    gCounts.ArchiveHandles += delta;
  } else {
    gCounts.OutputFiles += delta;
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

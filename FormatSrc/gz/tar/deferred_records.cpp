// The arena behind the deferred links and folders: blocks of 64 KiB from the
// platform's counted heap, handed out front to back and given back all at
// once.  A record never spans two blocks; one larger than a block gets a
// block of its own size.
#include "deferred_records.h"

#include <cstring>

namespace {

constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kAlign = alignof(std::max_align_t);

size_t Aligned(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

struct RecordBlock {
  RecordBlock* Next;
  size_t Size;  // bytes after the header
  size_t Used;
};

namespace {
constexpr size_t kHeaderBytes = (sizeof(RecordBlock) + kAlign - 1) & ~(kAlign - 1);
}

void* ArenaAllocate(RecordArena* arena, size_t size) {
  size = Aligned(size == 0 ? 1 : size);
  RecordBlock* b = arena->Blocks;
  if (b == nullptr || b->Size - b->Used < size) {
    const size_t room = size > kBlockBytes ? size : kBlockBytes;
    if (arena->Held + kHeaderBytes + room > kDeferredRecordBytes) return nullptr;
    b = static_cast<RecordBlock*>(plat::Allocate(kHeaderBytes + room));
    if (b == nullptr) return nullptr;
    b->Next = arena->Blocks;
    b->Size = room;
    b->Used = 0;
    arena->Blocks = b;
    arena->Held += kHeaderBytes + room;
  }
  void* p = reinterpret_cast<uint8_t*>(b) + kHeaderBytes + b->Used;
  b->Used += size;
  return p;
}

char* ArenaCopy(RecordArena* arena, const char* text) {
  const size_t len = std::strlen(text);
  char* copy = static_cast<char*>(ArenaAllocate(arena, len + 1));
  if (copy) std::memcpy(copy, text, len + 1);
  return copy;
}

void ReleaseArena(RecordArena* arena) {
  while (arena->Blocks) {
    RecordBlock* next = arena->Blocks->Next;
    plat::Release(arena->Blocks);
    arena->Blocks = next;
  }
  arena->Held = 0;
}

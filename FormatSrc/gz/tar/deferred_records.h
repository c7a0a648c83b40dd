// Records that a tar extraction keeps for after its last entry (links to
// make, folders to finish), carved out of large blocks so that a record with
// its names costs its own bytes and no more, and bounded in all by
// kDeferredRecordBytes.
#pragma once

#include <cstddef>

#include "../core/module_state.h"

struct RecordBlock;

struct RecordArena {
  RecordBlock* Blocks;  // newest first
  size_t Held;          // bytes of all blocks
};

// Bytes for one record, aligned for any field; null when the arena's bound
// would be passed or there is no memory.  Lives until ReleaseArena.
void* ArenaAllocate(RecordArena* arena, size_t size);
// A copy of text in the arena, or null as above.
char* ArenaCopy(RecordArena* arena, const char* text);
void ReleaseArena(RecordArena* arena);

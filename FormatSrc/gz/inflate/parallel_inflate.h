// The parallel decoder: one large deflate stream decoded on several
// threads, giving its caller exactly the results the block decoder would
// give it run after run (InflateRun's results, the full windows' bytes, the
// reader's position after each), and at the end the decoder's state as
// the block decoder would have left it.
//
// How: the stream's input is cut into chunks.  A first pass finds, in each
// chunk, a place where a block may start and decodes from there without
// knowing the window before it (chunk_scan.h); a place is a block boundary
// when the chunk before it, itself decoded from a boundary, has a block
// ending exactly there.  Each boundary's window is then known from the
// chunk before, and the second pass runs the block decoder itself from
// each boundary to the next, on threads of its own, over readers of their
// own; its runs are what the caller receives.  Everything the first pass
// found is checked against the block decoder at each boundary (the window's
// 32 KiB, the output count, the reader position), and where a check fails
// the caller goes on with the block decoder alone from there.
//
// The threads never call out; every call here comes from one thread, the
// caller's.  Memory is bounded by the limits in core/limits.h; a chunk whose
// output outgrows its share waits for the caller.
#pragma once

#include <cstdint>

#include "../input/archive_reader.h"
#include "inflate_state.h"

struct ParallelInflate;

// A result of ParallelInflateNext besides InflateRun's: the caller goes on
// with the block decoder (after ParallelInflateEnd), or starts the parallel
// decoder again from there (it ends so after 4096 chunks of input).
constexpr int kParallelHandOver = -2;

// Starts the parallel decoder at z's position: z must stand between blocks
// (no block in progress), in at the input z decodes; opener gives the
// threads and runs inputs of their own over in's bytes.  threads: the most
// worker threads (below 2: none).  Null when it does not apply (less than
// the minimum input left, too few threads) or cannot start (no memory, no
// second input, no thread): the caller then decodes as usual.  z and in are
// not touched until ParallelInflateEnd.
ParallelInflate* ParallelInflateStart(const Inflater& z, ArchiveReader& in, const InputOpener& opener,
                                      uint32_t threads);
// A result and what the block decoder and its reader would hold after it.
struct ParallelResult {
  int Result;             // an InflateRun result, or kParallelHandOver
  const uint8_t* Window;  // kInflateWindowFull: the full window (valid until the next call)
  ReaderMark After;       // the reader
  uint32_t BitCount;      // the decoder's fields
  uint32_t WindowPos;
  uint8_t Final;
  uint8_t MemberFailed;
};

// The next result, as InflateRun on z would have returned it.  After
// kInflateBlockEnd or kInflateWindowFull it may be called again; after any
// other result, and after kParallelHandOver, the caller ends the parallel
// decoder and goes on with z.
ParallelResult ParallelInflateNext(ParallelInflate& p);
// Ends it, at any point: every thread joined, every input closed, every
// block released; z and in as the block decoder would have left them after
// the last result handed out (none: as they were).
void ParallelInflateEnd(ParallelInflate* p, Inflater& z, ArchiveReader& in);
// Ends it where z and in are of no further use: every thread joined, every
// input closed, every block released.
void ParallelInflateDrop(ParallelInflate* p);

// Every limit the module applies to what comes from outside (the archive's
// bytes and the names in it), in one table, each with its reason.  What
// passes a limit is reported or refused as the room that applies it says,
// never silently taken in part.  Depends on nothing but <cstdint>: the tar
// header core, which fmthost builds too, uses it.
#pragma once

#include <cstddef>
#include <cstdint>

// Names (gzip FNAME, tar names and prefixes, long names, pax paths, link
// targets): 1023 bytes and a zero, the name buffers of the boundary
// records.  A longer name is cut and the entry refused at extraction.
constexpr uint32_t kNameSize = 1024;

// Decoded tar data waiting in the stream buffer: one deflate block can
// expand to far more than a reader asked for (a bomb), so the buffer never
// grows past 256 MiB; the stream then ends with a report.
constexpr uint32_t kTarBufCeiling = 256u << 20;

// Long-name and extended headers read for one entry, the entry included:
// real archives use at most three ('L', 'K', 'x'); a run of more is taken
// as an entry of its own.
constexpr uint32_t kMetaDepthLimit = 5;

// Pax records: keys are compared on their first bytes only, and every key
// that matters is shorter ("GNU.sparse.numbytes" has 19).  Values are kept
// up to a name's length; a size or mtime value is a number only when it fits
// (a 63-bit count, a time with any fraction) in what is kept.
constexpr uint32_t kPaxKeyMax = 24;

// A sparse map holds at most this many pieces: 1 Mi pieces of 16 bytes,
// 16 MiB, kept for the extraction that writes them.  GNU tar writes one
// piece per run of data; a larger map is refused as a bad header rather
// than taking memory without bound.  Listing a map keeps nothing.
constexpr uint32_t kSparsePiecesMax = 1u << 20;

// Links and folders whose making or finishing waits for the end of a tar
// extraction are kept as records with their names, 32 MiB at most in all:
// 40,000 links with two names of 400 bytes each (links into one folder or
// to one file share those), far more than real archives hold, and a bound
// on what a hostile archive of links can make the module hold.  Links past
// it are reported, not kept.
constexpr size_t kDeferredRecordBytes = size_t{32} << 20;

// Folders held open on the way down from the output folder during a tar
// extraction, for the names that follow in the same folders: archives list
// a folder's names together, so the folders of the last name serve most of
// the next ones.  64 levels cover any usual tree; deeper folders are opened
// and checked for each name.  Each is one descriptor (a handle on Windows).
constexpr uint32_t kFolderHandlesHeld = 64;

// Decoded file data handed to the writer threads of an extraction and not
// yet written, with the records of the files it belongs to: 4 MiB.  Enough
// to keep eight writers busy on small files while decoding goes on, and a
// bound on what a run of large files (or a slow disk) makes the module hold:
// the decoder waits for room instead.
constexpr uint32_t kWriteBytesInFlight = 4u << 20;

// Writer threads: by default one per processor, at most 8 (the file
// system's own work stops gaining from more); asked for by name
// (GZ_FMT_THREADS), at most 64.
constexpr uint32_t kWriterThreadsDefault = 8;
constexpr uint32_t kWriterThreadsMost = 64;

// How long a thread of an extraction looks again for the work or the room
// it waits for before it sleeps (platform/spin_wait.h): a writer out of work
// 50 microseconds (the extraction's thread hands a small file over every
// 10-20), the extraction's thread waiting for a writer 20.  Sleeping costs
// the side that wakes it a system call of about that length.
constexpr uint32_t kWriterLookMicros = 50;
constexpr uint32_t kCallerLookMicros = 20;

// Decoded windows (32 KiB each) that the decoding thread of an extraction
// holds ahead of the extraction's own thread: 32, 1 MiB.  Enough for the
// decoder to go on while the extraction's thread spends a while on one
// item's host calls and folders, and what a stalled extraction makes the
// decoding thread hold, at most: it waits for room instead.
constexpr uint32_t kDecodedWindowsAhead = 32;

// The parallel decoder of one deflate stream (inflate/parallel_inflate.h).
// It starts only where at least 32 MiB of input are left: below that one
// thread decodes the member in a few hundredths of a second, less than the
// first pass's lead over the second and the threads' share of the
// processors cost it.  Measured on an idle machine (fmthost t, 11 pairs
// against one-thread decoding): 21 MB of text input took 1.25x the time
// with the threads; 42 MB of binaries 0.63x, 71 MB of mixed input 0.90x,
// 404 MB about 0.5x.  On a machine whose processors are all busy the
// threads gain little.  The input
// is cut in chunks of 1 MiB (each a few MiB of output, so that a chunk's
// output waits in memory for its turn); a boundary is looked for in the
// first 256 KiB of each chunk (deflate writers end a block every few tens
// of KiB), never in the last 64 KiB of the input (a boundary there could
// meet the end of the input in the bytes the decoder holds ahead).
constexpr int64_t kParallelMinInput = int64_t{32} << 20;
constexpr uint32_t kParallelChunkInput = 1u << 20;
constexpr uint32_t kParallelSearchSpan = 256u << 10;
constexpr uint32_t kParallelTailMargin = 64u << 10;
// At most 8 threads, and as many second-pass runs at a time.  Full windows
// decoded ahead of the caller: 384 (12 MiB) in all; each run leaves 16 of
// them to every run before it (the run the caller reads from may take the
// last), so that the runs nearest to the caller go on first and the others
// wait for room.  Results held per run: 4096 (a hostile stream of empty blocks
// makes one per few bits); the chunks looked at ahead of the caller: 24.
// Altogether about 25 MiB.
constexpr uint32_t kParallelThreadsMost = 8;
constexpr uint32_t kParallelHeldWindows = 384;
constexpr uint32_t kParallelReservedWindows = 16;
constexpr uint32_t kParallelRunResults = 4096;
constexpr uint32_t kParallelChunksAhead = 24;
// A chunk's record is kept from the start: one run of the parallel decoder
// covers at most 4096 chunks (4 GiB of input, 320 KiB of records), and a
// larger member is decoded by a run after another.
constexpr uint32_t kParallelChunksMost = 4096;

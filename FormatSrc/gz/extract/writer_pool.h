// Writer threads for extraction: the extraction's own thread decodes and
// talks to the host, and hands each file's data to a few threads that
// create, write, stamp and close the files, so that decoding and the file
// system's work overlap and several files are written at once.
//
// Every call below comes from one thread, the one that started the pool
// (the extraction's); the pool's own records are that thread's alone.
// The pool never calls the host.  What the writers could not do comes back
// as failure records (the item's name, the system's reason), which the
// extraction's thread takes and reports.  The order that matters is kept
// by the caller with the pool's help:
// - a name still being written is waited for (WaitForWriters) before the
//   host is asked about the same name again, or about a name below it, and
//   before the extraction's thread touches it itself;
// - folders are made by the caller before the files in them are handed
//   over, so a writer always finds its folder;
// - links and folder times come after DrainWriters, when every file is
//   written and closed.
// Bytes handed over and not yet written are bounded (kWriteBytesInFlight):
// the caller waits for room, never holds more.
#pragma once

#include <cstdint>

#include "../core/limits.h"

struct WriterPool;

// The number of writer threads an extraction uses: GZ_FMT_THREADS when it
// is set to a number from 1 to kWriterThreadsMost, else the processor count
// capped at kWriterThreadsDefaultMost.  1 means no writer threads: files are
// written on the extraction's thread, as without this pool.
uint32_t WriterThreadCount();

// A pool of writer threads; null when threads < 2 or the threads or their
// memory cannot be had (the caller then writes on its own thread).
WriterPool* StartWriters(uint32_t threads);
// Waits for every file handed over to be written and closed, joins every
// thread and releases the pool.  Failures not yet taken are dropped: take
// them first (TakeWriterFailure after DrainWriters).
void StopWriters(WriterPool* pool);

// A file handed over: from BeginFile to EndFile its data comes in order
// through AddFileData.  One file is open at a time.  The file is made with
// the permission bits mode (less the umask, POSIX only); size is how many
// bytes are expected (the pieces are cut to fit).  False when there is no
// memory for the record: nothing was handed over, the caller writes the
// file itself.
bool BeginFile(WriterPool* pool, const char* name, uint32_t mode, int64_t size);
// Copies n bytes of the open file's data into the pool, waiting while the
// bytes in flight would pass their bound.  False when there is no memory
// for a piece: the data is lost, and the caller ends the file as cut
// (EndFile without its time) and reports it.
bool AddFileData(WriterPool* pool, const void* data, uint32_t n);
// The open file's data is complete: the writer sets its last-write time
// when setTime (after the last byte) and closes it.  A file whose data is
// not complete (the archive ended inside it) is closed without the time.
void EndFile(WriterPool* pool, bool setTime, uint64_t fileTimeUtc);

// Waits until no file of this name, nor of a folder name above it, is still
// being written ("a\b" waits for "a" and "a\b"; "\" and "/" both separate;
// letters are compared without case, so that names one system takes as one
// are never written at once).  A file larger than one piece (256 KiB) is
// handed over from BeginFile on, a smaller one at its EndFile: only the
// caller hands files over, and it never waits for the file it has open.
// Writers held back from waking for the files queued for them are woken.
void WaitForWriters(WriterPool* pool, const char* name);
// Waits until every file handed over is written and closed.
void DrainWriters(WriterPool* pool);

// What a writer could not do.
enum class WriterStage : uint8_t {
  kCreate,  // the file could not be made, or what opened is a character device
  kWrite,   // a write or the close failed; the file has been removed
};
struct WriterFailure {
  WriterStage Stage;
  bool NoSpace;         // the reason is a full disk or quota
  uint32_t SystemError; // the system's reason (plat::RestoreErrorCode puts it back)
  char Name[kNameSize];
};
// The earliest failure not yet taken, into *out; false when there is none.
// Never waits.
bool TakeWriterFailure(WriterPool* pool, WriterFailure* out);
// True once any writer found the disk full: the files handed over after
// that are not made (DrainWriters still waits for those already begun), and
// of the files that fail for lack of space only the first is told (every
// one is removed).
bool WritersOutOfSpace(WriterPool* pool);

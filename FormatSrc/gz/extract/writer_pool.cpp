// Writer threads for extraction (writer_pool.h).
//
// One lock guards the pool: the writers' queues of files, each streamed
// file's list of data pieces, the names being written and the failures.
// The caller's common path takes it once per file:
// - a file whose data fits one piece is kept by the caller until its end
//   and queued whole, with its data; its writer takes it, and every other
//   file queued for it, in one look, and writes it without the lock;
// - a larger file is queued at its start and streamed: its pieces go on its
//   list as they are filled, and its writer takes them as they come;
// - a writer waiting for work is woken for whole files only once a few of
//   them (or enough bytes) are queued for it, and whenever the caller is
//   about to wait for the writers itself, so one wake serves several small
//   files;
// - a writer gives back the room, names and records of the files it has
//   finished once per batch (at once when the caller is waiting for them).
// Records and pieces live in slabs of 64 KiB, at most the bound on bytes
// in flight of them, taken from the heap as they are first needed and kept
// to the pool's end: the caller carves records and pieces from its slab
// one after another, and a slab goes back on the free list when the last
// thing in it is released (an atomic count per slab), so the caller takes
// memory without a call to the heap and writers give it back without one.
// When every slab is taken and none is free the caller waits.  Each bucket of names being written has an atomic count,
// so that the caller learns without the lock that none of a name's keys is
// busy.  A piece's bytes are filled by the caller before the piece (or its
// whole file) goes on a list under the lock and read by a writer after it
// took it off, under the same lock.
#include "writer_pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "../platform/platform.h"

namespace {

// A piece of one file's data; its bytes follow the record.
struct Piece {
  Piece* Next;
  uint16_t Size;      // bytes filled
  uint16_t Capacity;  // bytes it holds
  uint32_t Slab;      // the slab it is carved from
};

uint8_t* PieceBytes(Piece* p) { return reinterpret_cast<uint8_t*>(p) + sizeof(Piece); }

// One file handed over; its name follows the record.  After a failure the
// record (moved to the heap, out of its slab) carries it to the caller.
struct Job {
  Job* Next;         // its writer's queue; then its writer's finished files; then the list of failures
  Job* NextWithKey;  // the same bucket of names being written
  Piece* First;      // data not yet taken by its writer
  Piece* Last;
  uint64_t Key;      // of the name (NameKey)
  uint64_t FileTime;
  uint32_t Mode;
  uint32_t Writer;   // the writer it is queued for
  uint32_t Slab;     // the slab it is carved from
  uint32_t NameLength;
  uint32_t SystemError;  // of the failure
  WriterStage Stage;     // of the failure
  bool NoSpace;          // of the failure
  bool Queued;       // on its writer's queue; before that only the caller knows it
  bool Whole;        // queued with all its data and its end: its writer needs no lock for them
  bool Ended;        // EndFile was called: no more data comes
  bool SetTime;
  bool Failed;
  bool OnHeap;       // moved out of its slab (a failure waiting to be taken)
};

char* JobName(Job* job) { return reinterpret_cast<char*>(job + 1); }

// Files a writer has finished and not yet given back, in the order it
// finished them.
struct Finished {
  Job* Head = nullptr;
  Job* Tail = nullptr;
};

constexpr uint32_t kKeyBuckets = 4096;

// Slabs: the bound on bytes in flight in pieces of 64 KiB, each a run of
// records and pieces.  Large enough for a large file's piece to go to the
// system as one write (the output files' own buffer is as large), small
// enough that a slab held by one slow file holds back little.
constexpr uint32_t kSlabSize = 64u << 10;
constexpr uint32_t kSlabCount = kWriteBytesInFlight / kSlabSize;
static_assert(kSlabCount * kSlabSize == kWriteBytesInFlight, "the bound is whole slabs");
static_assert(kSlabCount >= 2 * kWriterThreadsDefault, "every writer has slabs to work from");
constexpr uint32_t kNoSlab = 0xFFFFFFFFu;
constexpr uint32_t kCarveAlign = 16;  // every record and piece starts on this

struct Slab {
  uint8_t* Bytes = nullptr;  // kSlabSize; null: not taken from the heap yet
  // Records and pieces in it not yet released, and 1 while it is the
  // caller's slab; the last release puts it on the free list.
  std::atomic<uint32_t> Live{0};
  uint32_t NextFree = kNoSlab;
};

}  // namespace

// One writer thread: its queue of files, and what it waits on (a file
// queued, data added to its file, its file ended, the stop).
struct Writer {
  WriterPool* Pool = nullptr;
  uint32_t Index = 0;
  std::condition_variable Ready;
  bool Waiting = false;  // on Ready: only then is it woken (a wake is a system call)
  // Whole files queued while it waits that it has not been woken for.
  uint32_t Unwoken = 0;
  uint64_t UnwokenBytes = 0;
  Job* QueueHead = nullptr;
  Job* QueueTail = nullptr;
  // Files queued for it and not yet given back: changed under the lock,
  // read without it by the caller choosing a writer.
  std::atomic<uint32_t> Backlog{0};
};

struct WriterPool {
  std::mutex Lock;
  std::condition_variable Progress;  // for the caller: bytes written, a file done
  // Threads waiting on Progress: changed under the lock; writers read it
  // without, to give back what they finished at once.
  std::atomic<uint32_t> ProgressWaiters{0};
  Writer Writers[kWriterThreadsMost];
  Job* FailHead = nullptr;
  Job* FailTail = nullptr;
  std::atomic<uint32_t> FailuresWaiting{0};  // on that list; the caller looks without the lock
  Job* Buckets[kKeyBuckets] = {};
  std::atomic<uint32_t> BucketBusy[kKeyBuckets] = {};  // files on each bucket's list
  Slab Slabs[kSlabCount];
  uint32_t FreeSlab = kNoSlab;  // the first free slab
  uint32_t FilesBusy = 0;  // handed over and not yet given back
  bool Stopping = false;
  bool FullTold = false;             // a full disk has been put on the list of failures
  std::atomic<bool> DiskFull{false}; // a writer found the disk full
  // Only the caller's thread touches these.
  Job* Open = nullptr;
  Piece* Filling = nullptr;
  uint32_t CarveSlab = kNoSlab;  // the slab records and pieces are carved from
  uint32_t CarveUsed = 0;        // its bytes carved
  uint32_t SlabsTaken = 0;       // slabs taken from the heap (the first ones of Slabs)
  int64_t ExpectedLeft = 0;  // of the open file's size, for the size of its pieces
  uint32_t Threads = 0;
  plat::ThreadHandle Handles[kWriterThreadsMost] = {};
};

namespace {

// Pieces are at most a slab.  A file whose data fits one piece is queued
// whole; a piece of a larger one takes what is left of the caller's slab
// when that is at least kPieceLeast, else a new slab.
constexpr uint32_t kPieceMost = kSlabSize - static_cast<uint32_t>(sizeof(Piece));
static_assert(kPieceMost <= UINT16_MAX, "a piece's sizes fit its fields");
constexpr uint32_t kPieceLeast = 16u << 10;
// The files of a folder go to one writer until this many are queued for it
// and not yet done; the next go to the writer with the fewest, so that a
// folder of many files does not leave the others idle.
constexpr uint32_t kFolderBacklog = 16;

// A writer waiting for work is woken once this many whole files, or this
// many of their bytes, are queued for it (and always before the caller
// waits): a wake costs the caller a system call, and a writer makes a
// small file in about the time the caller decodes one.
constexpr uint32_t kWakeFiles = 4;
constexpr uint64_t kWakeBytes = 64u << 10;

uint8_t FoldNameByte(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 'a');
  if (c >= 0x80) return 0x80;  // other scripts' cases fold here too: more waits, never fewer
  return c;
}

constexpr uint64_t kFnvStart = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// The key of a name; onFolder(key) is called with the key of each folder
// name above it, on the way.  Both separators are one, runs of them count
// once, letters fold, the dots and spaces that end a component count for
// nothing (Windows drops them) and so does a "." component, so that two
// names one of the systems takes as the same file get the same key.  Two
// names may share a key without being one: that only makes one wait.
template <typename OnFolder>
uint64_t NameKey(const char* name, OnFolder onFolder) {
  uint64_t h = kFnvStart;
  bool any = false;
  const char* p = name;
  while (*p) {
    while (*p == '/' || *p == '\\') ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    const char* last = end;
    while (last > p && (last[-1] == '.' || last[-1] == ' ')) --last;
    if (last == p) {  // ".", or dots and spaces only: no component ("a/./b" is "a/b")
      p = end;
      continue;
    }
    if (any) {
      onFolder(h);
      h = (h ^ static_cast<uint8_t>('/')) * kFnvPrime;
    }
    for (const char* q = p; q < last; ++q) h = (h ^ FoldNameByte(static_cast<uint8_t>(*q))) * kFnvPrime;
    any = true;
    p = end;
  }
  return h;
}

bool KeyBusy(const WriterPool* pool, uint64_t key) {
  for (const Job* j = pool->Buckets[key % kKeyBuckets]; j; j = j->NextWithKey)
    if (j->Key == key) return true;
  return false;
}

void AddKey(WriterPool* pool, Job* job) {
  const uint32_t b = static_cast<uint32_t>(job->Key % kKeyBuckets);
  job->NextWithKey = pool->Buckets[b];
  pool->Buckets[b] = job;
  pool->BucketBusy[b].fetch_add(1, std::memory_order_relaxed);
}

// The file is closed: a caller that then finds its bucket empty without the
// lock sees everything its writer did.
void DropKey(WriterPool* pool, Job* job) {
  const uint32_t b = static_cast<uint32_t>(job->Key % kKeyBuckets);
  Job** at = &pool->Buckets[b];
  while (*at && *at != job) at = &(*at)->NextWithKey;
  if (*at) {
    *at = job->NextWithKey;
    pool->BucketBusy[b].fetch_sub(1, std::memory_order_release);
  }
  job->NextWithKey = nullptr;
}

// Wakes the writer (under the lock) if it waits.
void Wake(Writer& w) {
  w.Unwoken = 0;
  w.UnwokenBytes = 0;
  if (w.Waiting) w.Ready.notify_one();
}

// Every writer that waits with whole files queued for it is woken (under
// the lock), before the caller waits for the writers.
void WakeHeldBack(WriterPool* pool) {
  for (uint32_t i = 0; i < pool->Threads; ++i)
    if (pool->Writers[i].Unwoken > 0) Wake(pool->Writers[i]);
}

// The caller waits on Progress, under the lock, until done() holds; the
// writers held back from waking are woken first.
template <typename Done>
void AwaitProgress(WriterPool* pool, std::unique_lock<std::mutex>& lock, Done done) {
  if (done()) return;
  WakeHeldBack(pool);
  while (!done()) {
    pool->ProgressWaiters.fetch_add(1, std::memory_order_relaxed);
    pool->Progress.wait(lock);
    pool->ProgressWaiters.fetch_sub(1, std::memory_order_relaxed);
  }
}

// Wakes whoever waits on Progress (under the lock); nothing to do, and no
// system call, when nobody waits.
void NoteProgress(WriterPool* pool) {
  if (pool->ProgressWaiters.load(std::memory_order_relaxed) > 0) pool->Progress.notify_all();
}

// A writer waits, under the lock, until done() holds.
template <typename Done>
void AwaitWork(Writer& w, std::unique_lock<std::mutex>& lock, Done done) {
  while (!done()) {
    w.Waiting = true;
    w.Ready.wait(lock);
    w.Waiting = false;
  }
}

// ---- Slabs ----

// Under the lock: the slab is empty again.
void FreeSlabLocked(WriterPool* pool, uint32_t slab) {
  pool->Slabs[slab].NextFree = pool->FreeSlab;
  pool->FreeSlab = slab;
  NoteProgress(pool);
}

// Releases one record or piece of the slab (or the caller's hold on it);
// the last release frees the slab.  locked: the caller holds the lock.
void DropFromSlab(WriterPool* pool, uint32_t slab, bool locked) {
  if (pool->Slabs[slab].Live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (locked) {
    FreeSlabLocked(pool, slab);
  } else {
    const std::lock_guard<std::mutex> lock(pool->Lock);
    FreeSlabLocked(pool, slab);
  }
}

// The caller's next slab: a free one, else a new one from the heap while
// fewer than kSlabCount are taken, else the first one freed.  kNoSlab when
// the heap refuses a slab: waiting then might never end (what holds the
// slabs may be the caller's own open file).
uint32_t NextSlab(WriterPool* pool) {
  std::unique_lock<std::mutex> lock(pool->Lock);
  if (pool->CarveSlab != kNoSlab) DropFromSlab(pool, pool->CarveSlab, true);
  pool->CarveSlab = kNoSlab;
  if (pool->FreeSlab == kNoSlab && pool->SlabsTaken < kSlabCount) {
    lock.unlock();
    uint8_t* bytes = static_cast<uint8_t*>(plat::Allocate(kSlabSize));
    if (bytes == nullptr) return kNoSlab;
    const uint32_t slab = pool->SlabsTaken++;
    pool->Slabs[slab].Bytes = bytes;
    return slab;
  }
  AwaitProgress(pool, lock, [&] { return pool->FreeSlab != kNoSlab; });
  const uint32_t slab = pool->FreeSlab;
  pool->FreeSlab = pool->Slabs[slab].NextFree;
  return slab;
}

// The caller carves bytes (at most a slab) from its slab, taking its next
// slab when they do not fit.  Null when there is no memory.
void* Carve(WriterPool* pool, uint32_t bytes, uint32_t* slabOut) {
  bytes = (bytes + kCarveAlign - 1) / kCarveAlign * kCarveAlign;
  if (pool->CarveSlab == kNoSlab || kSlabSize - pool->CarveUsed < bytes) {
    const uint32_t slab = NextSlab(pool);
    if (slab == kNoSlab) return nullptr;
    pool->Slabs[slab].Live.store(1, std::memory_order_relaxed);  // the caller's hold
    pool->CarveSlab = slab;
    pool->CarveUsed = 0;
  }
  uint8_t* p = pool->Slabs[pool->CarveSlab].Bytes + pool->CarveUsed;
  pool->CarveUsed += bytes;
  pool->Slabs[pool->CarveSlab].Live.fetch_add(1, std::memory_order_relaxed);
  *slabOut = pool->CarveSlab;
  return p;
}

// Bytes left in the caller's slab for a piece's data.
uint32_t CarveLeft(const WriterPool* pool) {
  if (pool->CarveSlab == kNoSlab) return 0;
  const uint32_t left = kSlabSize - pool->CarveUsed;
  return left > sizeof(Piece) ? left - static_cast<uint32_t>(sizeof(Piece)) : 0;
}

// Puts the job on its writer's queue and its name among those being
// written (under the lock).  Not woken here.
void QueueJob(WriterPool* pool, Job* job) {
  AddKey(pool, job);
  ++pool->FilesBusy;
  Writer& w = pool->Writers[job->Writer];
  w.Backlog.fetch_add(1, std::memory_order_relaxed);
  job->Next = nullptr;
  if (w.QueueTail) {
    w.QueueTail->Next = job;
  } else {
    w.QueueHead = job;
  }
  w.QueueTail = job;
  job->Queued = true;
}

void Append(Job* job, Piece* p) {
  p->Next = nullptr;
  if (job->Last) {
    job->Last->Next = p;
  } else {
    job->First = p;
  }
  job->Last = p;
}

// The caller's piece being filled goes on the open file's list: a file not
// queued yet keeps it until its end.
void PublishFilling(WriterPool* pool) {
  Piece* p = pool->Filling;
  if (p == nullptr) return;
  pool->Filling = nullptr;
  Job* job = pool->Open;
  if (!job->Queued) {
    Append(job, p);
    return;
  }
  const std::lock_guard<std::mutex> lock(pool->Lock);
  Append(job, p);
  Wake(pool->Writers[job->Writer]);
}

// The first failure of a file is the one told.
void Fail(Job* job, WriterStage stage, uint32_t error, bool noSpace) {
  if (job->Failed) return;
  job->Failed = true;
  job->Stage = stage;
  job->SystemError = error;
  job->NoSpace = noSpace;
}

// A failed file's record leaves its slab for the heap, so that failures
// waiting to be taken never hold slabs the caller may be waiting for.
// Without memory for the move it stays where it is.
Job* MoveToHeap(WriterPool* pool, Job* job) {
  const size_t bytes = sizeof(Job) + job->NameLength + 1;
  Job* moved = static_cast<Job*>(plat::Allocate(bytes));
  if (moved == nullptr) return job;
  std::memcpy(static_cast<void*>(moved), job, bytes);
  moved->OnHeap = true;
  DropFromSlab(pool, job->Slab, true);
  return moved;
}

// Gives back (under the lock) the names and records of the files a writer
// has finished, and puts their failures on the list.
void GiveBack(WriterPool* pool, Finished& done) {
  if (done.Head == nullptr) return;
  for (Job* job = done.Head; job;) {
    Job* next = job->Next;
    DropKey(pool, job);
    --pool->FilesBusy;
    pool->Writers[job->Writer].Backlog.fetch_sub(1, std::memory_order_relaxed);
    // After a full disk only its first failure is told: the extraction
    // stops there, and the files that failed after it (removed) are among
    // those it does not make.
    if (job->Failed && job->NoSpace && pool->FullTold) job->Failed = false;
    if (job->Failed) {
      if (job->NoSpace) pool->FullTold = true;
      job = MoveToHeap(pool, job);
      job->Next = nullptr;
      if (pool->FailTail) {
        pool->FailTail->Next = job;
      } else {
        pool->FailHead = job;
      }
      pool->FailTail = job;
      pool->FailuresWaiting.fetch_add(1, std::memory_order_release);
    } else {
      DropFromSlab(pool, job->Slab, true);
    }
    job = next;
  }
  done = Finished{};
  NoteProgress(pool);
}

// Writes the pieces of list and releases them; false once a write failed
// (what follows is released unwritten).
bool WritePieces(WriterPool* pool, plat::OutputFile* file, Piece* list, bool writing) {
  while (list) {
    Piece* next = list->Next;
    if (file && writing && plat::WriteOutput(file, PieceBytes(list), list->Size) < list->Size) writing = false;
    DropFromSlab(pool, list->Slab, false);
    list = next;
  }
  return writing;
}

// Writes one file: make it, write its pieces as they come, stamp and close
// it, and add it to the writer's finished files.  On failure the reason is
// kept, and a file that could not be written whole is removed.  After a
// full disk the file is not made (its data is taken and dropped).
void RunJob(WriterPool* pool, Writer& self, Job* job, Finished& done) {
  const char* name = JobName(job);
  plat::OutputFile* file = nullptr;
  if (!pool->DiskFull.load(std::memory_order_relaxed)) {
    file = plat::CreateOutput(name, job->Mode);
    if (file == nullptr || plat::IsCharacterDevice(file)) {
      const bool noSpace = file == nullptr && plat::NoSpaceLeft();
      Fail(job, WriterStage::kCreate, plat::LastErrorCode(), noSpace);
      if (noSpace) pool->DiskFull.store(true, std::memory_order_relaxed);
      if (file) plat::CloseOutput(file);
      file = nullptr;
    }
  }
  bool writing = true;
  if (job->Whole) {
    writing = WritePieces(pool, file, job->First, writing);
    job->First = job->Last = nullptr;
  } else {
    for (bool ended = false; !ended;) {
      Piece* list;
      {
        std::unique_lock<std::mutex> lock(pool->Lock);
        GiveBack(pool, done);
        AwaitWork(self, lock, [&] { return job->First != nullptr || job->Ended; });
        list = job->First;
        job->First = job->Last = nullptr;
        ended = job->Ended;
      }
      writing = WritePieces(pool, file, list, writing);
    }
  }
  if (file) {
    (void)plat::SetOutputMode(file, job->Mode);
    // The data is all written; the time set now stands after the close.
    if (job->SetTime && writing) plat::SetOutputTime(file, job->FileTime);
    plat::WriteFailure why = plat::WriteFailure::kNone;
    if (!plat::CloseOutput(file, &why)) {
      const bool noSpace = why == plat::WriteFailure::kNoSpace;
      Fail(job, WriterStage::kWrite, plat::LastErrorCode(), noSpace);
      if (noSpace) pool->DiskFull.store(true, std::memory_order_relaxed);
      (void)plat::DeleteFileByName(name);
    }
  }
  job->Next = nullptr;
  if (done.Tail) {
    done.Tail->Next = job;
  } else {
    done.Head = job;
  }
  done.Tail = job;
}

void WriterMain(void* arg) {
  Writer* self = static_cast<Writer*>(arg);
  WriterPool* pool = self->Pool;
  Finished done;
  for (;;) {
    Job* batch;
    {
      std::unique_lock<std::mutex> lock(pool->Lock);
      GiveBack(pool, done);
      AwaitWork(*self, lock, [&] { return self->QueueHead != nullptr || pool->Stopping; });
      // Everything queued for it, in one look.
      batch = self->QueueHead;
      self->QueueHead = self->QueueTail = nullptr;
      self->Unwoken = 0;
      self->UnwokenBytes = 0;
      if (batch == nullptr) return;  // stopping, and nothing is left
    }
    while (batch) {
      Job* job = batch;
      batch = job->Next;
      RunJob(pool, *self, job, done);
      // The caller waits (for room, a name, the end): what is finished is
      // given back now rather than at the end of the batch.
      if (batch && pool->ProgressWaiters.load(std::memory_order_relaxed) > 0) {
        const std::lock_guard<std::mutex> lock(pool->Lock);
        GiveBack(pool, done);
      }
    }
  }
}

// A number from 1 to most, in decimal digits only; 0 for anything else.
uint32_t ParseCount(const char* text, uint32_t most) {
  if (text == nullptr || *text == 0) return 0;
  uint32_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(*p - '0');
    if (n > most) return 0;
  }
  return n;
}

}  // namespace

uint32_t WriterThreadCount() {
  const uint32_t asked = ParseCount(std::getenv("GZ_FMT_THREADS"), kWriterThreadsMost);
  if (asked > 0) return asked;
  const uint32_t processors = std::thread::hardware_concurrency();
  if (processors == 0) return 1;
  return processors < kWriterThreadsDefault ? processors : kWriterThreadsDefault;
}

WriterPool* StartWriters(uint32_t threads) {
  if (threads < 2) return nullptr;
  if (threads > kWriterThreadsMost) threads = kWriterThreadsMost;
  void* memory = plat::Allocate(sizeof(WriterPool));
  if (memory == nullptr) return nullptr;
  WriterPool* pool = new (memory) WriterPool();
  for (uint32_t i = 0; i < threads; ++i) {
    pool->Writers[i].Pool = pool;
    pool->Writers[i].Index = i;
  }
  while (pool->Threads < threads &&
         plat::StartThread(&WriterMain, &pool->Writers[pool->Threads], &pool->Handles[pool->Threads]))
    ++pool->Threads;
  if (pool->Threads == 0) {
    pool->~WriterPool();
    plat::Release(memory);
    return nullptr;
  }
  return pool;
}

void StopWriters(WriterPool* pool) {
  if (pool == nullptr) return;
  if (pool->Open) EndFile(pool, false, 0);
  {
    const std::lock_guard<std::mutex> lock(pool->Lock);
    pool->Stopping = true;
    for (uint32_t i = 0; i < pool->Threads; ++i) pool->Writers[i].Ready.notify_all();
  }
  for (uint32_t i = 0; i < pool->Threads; ++i) plat::JoinThread(pool->Handles[i]);
  // Every file is closed now; failures not taken go with the pool.
  for (Job* j = pool->FailHead; j;) {
    Job* next = j->Next;
    if (j->OnHeap) plat::Release(j);
    j = next;
  }
  for (uint32_t i = 0; i < pool->SlabsTaken; ++i) plat::Release(pool->Slabs[i].Bytes);
  pool->~WriterPool();
  plat::Release(pool);
}

bool BeginFile(WriterPool* pool, const char* name, uint32_t mode, int64_t size) {
  if (pool->Open) EndFile(pool, false, 0);
  const size_t n = std::strlen(name);
  if (n >= kNameSize) return false;
  uint32_t slab = kNoSlab;
  Job* job = static_cast<Job*>(Carve(pool, static_cast<uint32_t>(sizeof(Job) + n + 1), &slab));
  if (job == nullptr) return false;
  std::memset(static_cast<void*>(job), 0, sizeof(Job));
  job->Slab = slab;
  job->Mode = mode;
  job->NameLength = static_cast<uint32_t>(n);
  // The files of one folder go to one writer: the system makes the names
  // of a folder one at a time, and writers making names in the same folder
  // would only wait for each other there.
  uint64_t folder = kFnvStart;
  job->Key = NameKey(name, [&](uint64_t key) { folder = key; });
  job->Writer = static_cast<uint32_t>((folder ^ (folder >> 29)) % pool->Threads);
  uint32_t least = pool->Writers[job->Writer].Backlog.load(std::memory_order_relaxed);
  if (least >= kFolderBacklog) {
    for (uint32_t i = 0; i < pool->Threads; ++i) {
      const uint32_t backlog = pool->Writers[i].Backlog.load(std::memory_order_relaxed);
      if (backlog < least) {
        least = backlog;
        job->Writer = i;
      }
    }
  }
  std::memcpy(JobName(job), name, n + 1);
  pool->Open = job;
  pool->ExpectedLeft = size;
  if (size > kPieceMost) {
    // Streamed: its writer makes it while the rest is decoded.  Not woken
    // yet: its first piece wakes the writer.
    const std::lock_guard<std::mutex> lock(pool->Lock);
    QueueJob(pool, job);
  }
  return true;
}

bool AddFileData(WriterPool* pool, const void* data, uint32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    Piece* piece = pool->Filling;
    if (piece == nullptr) {
      Job* job = pool->Open;
      if (!job->Queued && pool->ExpectedLeft <= 0) {
        // More than its size said: streamed from here, so that its data
        // held so far can be written while a slab is waited for.
        const std::lock_guard<std::mutex> lock(pool->Lock);
        QueueJob(pool, job);
        Wake(pool->Writers[job->Writer]);
      }
      // The next piece holds what the file is still expected to bring, up
      // to the largest piece, and at least this data's first part; a piece
      // of a large file takes what the caller's slab has left.
      int64_t want = pool->ExpectedLeft > kPieceMost ? kPieceMost : pool->ExpectedLeft;
      if (want < static_cast<int64_t>(n)) want = n < kPieceMost ? n : kPieceMost;
      uint32_t capacity = static_cast<uint32_t>(want);
      const uint32_t left = CarveLeft(pool);
      if (left < capacity && left >= kPieceLeast) capacity = left;
      uint32_t slab = kNoSlab;
      piece = static_cast<Piece*>(Carve(pool, static_cast<uint32_t>(sizeof(Piece)) + capacity, &slab));
      if (piece == nullptr) return false;
      piece->Next = nullptr;
      piece->Size = 0;
      piece->Capacity = static_cast<uint16_t>(capacity);
      piece->Slab = slab;
      pool->Filling = piece;
    }
    const uint32_t room = static_cast<uint32_t>(piece->Capacity - piece->Size);
    const uint32_t k = n < room ? n : room;
    std::memcpy(PieceBytes(piece) + piece->Size, p, k);
    piece->Size = static_cast<uint16_t>(piece->Size + k);
    p += k;
    n -= k;
    pool->ExpectedLeft -= k;
    if (piece->Size == piece->Capacity) PublishFilling(pool);
  }
  return true;
}

void EndFile(WriterPool* pool, bool setTime, uint64_t fileTimeUtc) {
  Job* job = pool->Open;
  if (job == nullptr) return;
  Piece* p = pool->Filling;
  pool->Filling = nullptr;
  pool->Open = nullptr;
  if (!job->Queued) {
    // Queued whole, with its data: its writer takes it without the lock.
    if (p) Append(job, p);
    job->SetTime = setTime;
    job->FileTime = fileTimeUtc;
    job->Ended = true;
    job->Whole = true;
    uint64_t bytes = 0;
    for (const Piece* q = job->First; q; q = q->Next) bytes += q->Size;
    const std::lock_guard<std::mutex> lock(pool->Lock);
    QueueJob(pool, job);
    Writer& w = pool->Writers[job->Writer];
    if (w.Waiting) {
      ++w.Unwoken;
      w.UnwokenBytes += bytes;
      if (w.Unwoken >= kWakeFiles || w.UnwokenBytes >= kWakeBytes) Wake(w);
    }
    return;
  }
  const std::lock_guard<std::mutex> lock(pool->Lock);
  // The last piece, filled or not (a piece cut to the expected size but
  // left part empty holds its room until it is written).
  if (p) Append(job, p);
  job->SetTime = setTime;
  job->FileTime = fileTimeUtc;
  job->Ended = true;
  Wake(pool->Writers[job->Writer]);
}

void WaitForWriters(WriterPool* pool, const char* name) {
  if (pool == nullptr) return;
  // The keys of the name and of the folders above it, at most one per
  // component.
  uint64_t keys[kNameSize / 2 + 1];
  uint32_t count = 0;
  const uint64_t own = NameKey(name, [&](uint64_t folder) {
    if (count < kNameSize / 2) keys[count++] = folder;
  });
  keys[count++] = own;
  // Most names have none of their keys busy: that is learnt without the lock.
  bool busy = false;
  for (uint32_t i = 0; i < count && !busy; ++i)
    busy = pool->BucketBusy[keys[i] % kKeyBuckets].load(std::memory_order_acquire) != 0;
  if (!busy) return;
  std::unique_lock<std::mutex> lock(pool->Lock);
  AwaitProgress(pool, lock, [&] {
    for (uint32_t i = 0; i < count; ++i)
      if (KeyBusy(pool, keys[i])) return false;
    return true;
  });
}

void DrainWriters(WriterPool* pool) {
  if (pool == nullptr) return;
  if (pool->Open) EndFile(pool, false, 0);
  std::unique_lock<std::mutex> lock(pool->Lock);
  AwaitProgress(pool, lock, [&] { return pool->FilesBusy == 0; });
}

bool TakeWriterFailure(WriterPool* pool, WriterFailure* out) {
  if (pool == nullptr || pool->FailuresWaiting.load(std::memory_order_acquire) == 0) return false;
  const std::lock_guard<std::mutex> lock(pool->Lock);
  Job* job = pool->FailHead;
  if (job == nullptr) return false;
  pool->FailHead = job->Next;
  if (pool->FailHead == nullptr) pool->FailTail = nullptr;
  pool->FailuresWaiting.fetch_sub(1, std::memory_order_relaxed);
  out->Stage = job->Stage;
  out->NoSpace = job->NoSpace;
  out->SystemError = job->SystemError;
  std::memcpy(out->Name, JobName(job), job->NameLength + 1);
  if (job->OnHeap) {
    plat::Release(job);
  } else {
    DropFromSlab(pool, job->Slab, true);
  }
  return true;
}

bool WritersOutOfSpace(WriterPool* pool) {
  if (pool == nullptr) return false;
  return pool->DiskFull.load(std::memory_order_relaxed);
}

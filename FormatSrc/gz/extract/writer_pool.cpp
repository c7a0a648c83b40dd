// Writer threads for extraction (writer_pool.h).
//
// The caller's thread keeps every record of the pool to itself: the names
// being written, the files busy, the failures, the free slabs.  It meets a
// writer through lists that pass records one way without a lock:
// - each writer has an inbox of files, which the caller pushes onto and the
//   writer takes whole (oldest first);
// - a streamed file has a list of data pieces the same way;
// - the writers push each file they finish onto one list of finished files,
//   and each slab they empty onto one list of returned slabs, which the
//   caller takes whole when it next looks (Collect): only then are the
//   file's name, its record and its failure dealt with, on its thread.
// A file whose data fits one piece is kept by the caller until its end and
// pushed whole, with its data; a larger one is pushed at its start and its
// pieces follow as they are filled.
//
// Sleeping and waking.  A writer out of work, or waiting for a piece, looks
// again for a while, then says it sleeps (Sleeping, on its own lock) and
// looks once more before it does; the caller, after a push, wakes it only
// when it says so.  Both the say and the look are sequentially consistent
// atomics on each side (the push, then the look at Sleeping; Sleeping, then
// the look at the list), so one of them always sees the other: no push is
// missed, and a wake is taken under the writer's lock, so none comes
// between its last look and its sleep.  The caller waiting for the writers
// (for room, for a name, for the end) does the same with the finished and
// returned lists and its own lock.  A writer asleep is woken only once a
// few files, or enough bytes of data (a streamed file's too), wait for it,
// and whenever the caller is about to wait for the writers itself, so one
// wake serves several small files; and the wake is left to a writer that is
// awake when there is one (between files and pieces, and before it sleeps,
// a writer wakes those the caller asked for), since a wake costs the thread
// that makes it a system call and may give the woken thread its processor.
// A folder stays with its writer while that one is awake, and moves to one
// that is awake when its own has gone to sleep.
//
// Records and pieces live in slabs of 64 KiB, at most the bound on bytes
// in flight of them, taken from the heap as they are first needed and kept
// to the pool's end: the caller carves records and pieces from its slab
// one after another, and a slab is free again when the last thing in it is
// released (an atomic count per slab), so the caller takes memory without
// a call to the heap and writers give it back without one.  When every
// slab is taken and none is free the caller waits.  A piece's bytes, and a
// file's record, are filled before the push that hands them over and read
// by the other side after the take.
#include "writer_pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "../platform/platform.h"
#include "../platform/spin_wait.h"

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
  Job* Next;         // its writer's inbox; then the finished files; then the list of failures
  Job* NextWithKey;  // the same bucket of names being written (the caller's)
  Piece* First;      // a whole file's data, in order
  Piece* Last;
  std::atomic<Piece*> Incoming;  // a streamed file's pieces not yet taken, the newest first
  std::atomic<bool> Ended;       // a streamed file: its last piece was pushed
  uint64_t Key;      // of the name (NameKey)
  uint64_t FileTime;
  uint32_t Mode;
  uint32_t Writer;   // the writer it is queued for
  uint32_t Slab;     // the slab it is carved from
  uint32_t NameLength;
  uint32_t SystemError;  // of the failure
  WriterStage Stage;     // of the failure
  bool NoSpace;          // of the failure
  bool Queued;       // pushed to its writer; before that only the caller knows it
  bool Whole;        // pushed with all its data and its end
  bool SetTime;      // a streamed file's: set before Ended
  bool Failed;
  bool OnHeap;       // moved out of its slab (a failure waiting to be taken)
};

char* JobName(Job* job) { return reinterpret_cast<char*>(job + 1); }

constexpr uint32_t kKeyBuckets = 4096;
constexpr uint32_t kRoutes = 1024;
static_assert(kWriterThreadsMost <= 256, "a route holds a writer's index");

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
  // caller's slab; the last release makes it free.
  std::atomic<uint32_t> Live{0};
  // The next on the list the slab is on (the caller's free slabs, or the
  // returned ones: written before the push that puts it there).
  uint32_t NextFree = kNoSlab;
};

}  // namespace

// One writer thread: its inbox, and how it sleeps and is woken.
struct Writer {
  WriterPool* Pool = nullptr;
  uint32_t Index = 0;
  std::atomic<Job*> Inbox{nullptr};  // files pushed to it, the newest first
  std::mutex Lock;                   // for its sleep and its wake only
  std::condition_variable Ready;
  std::atomic<bool> Sleeping{false};  // it sleeps, or is about to: a push must wake it
  std::atomic<uint32_t> Finished{0};  // files it has finished
  std::atomic<bool> WakeWanted{false};  // the caller left its wake to the writers awake
  // Only the caller touches these: files pushed to it, and the whole files
  // pushed while it slept that it has not been woken for.
  uint32_t Handed = 0;
  uint32_t Unwoken = 0;
  uint64_t UnwokenBytes = 0;
};

struct WriterPool {
  Writer Writers[kWriterThreadsMost];
  std::atomic<Job*> Done{nullptr};           // finished files, the latest first
  std::atomic<uint32_t> Returned{kNoSlab};   // slabs the writers emptied, through NextFree
  std::atomic<bool> Stopping{false};
  std::atomic<bool> DiskFull{false};         // a writer found the disk full
  std::atomic<uint32_t> Awake{0};            // writers not asleep
  std::atomic<uint32_t> WakesWanted{0};      // writers whose WakeWanted is set
  // The caller's sleep while it waits for the writers.
  std::mutex CallerLock;
  std::condition_variable CallerWake;
  std::atomic<bool> CallerSleeping{false};
  // Only the caller's thread touches these.
  Job* FailHead = nullptr;
  Job* FailTail = nullptr;
  uint8_t Route[kRoutes] = {};  // the writer of the folders whose key falls on each entry
  Job* Buckets[kKeyBuckets] = {};
  uint32_t BucketBusy[kKeyBuckets] = {};  // files on each bucket's list
  Slab Slabs[kSlabCount];
  uint32_t FreeSlab = kNoSlab;  // the first free slab
  uint32_t FilesBusy = 0;       // handed over and not yet collected
  bool FullTold = false;        // a full disk has been put on the list of failures
  Job* Open = nullptr;
  Piece* Filling = nullptr;
  uint32_t CarveSlab = kNoSlab;  // the slab records and pieces are carved from
  uint32_t CarveUsed = 0;        // its bytes carved
  uint32_t SlabsTaken = 0;       // slabs taken from the heap (the first ones of Slabs)
  int64_t ExpectedLeft = 0;  // of the open file's size, for the size of its pieces
  uint32_t Threads = 0;           // writers started (the caller's)
  uint32_t Asked = 0;             // writers asked for, set before any starts (the writers read it)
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

// A writer asleep is woken once this many files have been pushed to it
// (or ended), or this many bytes of data (a streamed file's pieces too),
// and always before the caller waits: a wake costs a system call, and a
// writer makes a small file in about the time the caller decodes one.
constexpr uint32_t kWakeFiles = 4;
constexpr uint64_t kWakeBytes = 256u << 10;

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
  ++pool->BucketBusy[b];
}

void DropKey(WriterPool* pool, Job* job) {
  const uint32_t b = static_cast<uint32_t>(job->Key % kKeyBuckets);
  Job** at = &pool->Buckets[b];
  while (*at && *at != job) at = &(*at)->NextWithKey;
  if (*at) {
    *at = job->NextWithKey;
    --pool->BucketBusy[b];
  }
  job->NextWithKey = nullptr;
}

// ---- Lists passed between the threads ----

// Pushes item (linked through next) onto a list that another thread takes
// whole.
template <typename T>
void PushOnto(std::atomic<T*>& head, T* item, T* T::*next) {
  T* seen = head.load(std::memory_order_relaxed);
  do {
    item->*next = seen;
  } while (!head.compare_exchange_weak(seen, item, std::memory_order_seq_cst, std::memory_order_relaxed));
}

// Takes a whole list pushed by PushOnto, oldest first.
template <typename T>
T* TakeAll(std::atomic<T*>& head, T* T::*next) {
  if (head.load(std::memory_order_relaxed) == nullptr) return nullptr;
  T* list = head.exchange(nullptr, std::memory_order_acquire);
  T* oldest = nullptr;
  while (list) {
    T* following = list->*next;
    list->*next = oldest;
    oldest = list;
    list = following;
  }
  return oldest;
}

// ---- Sleeping and waking ----

// Sleeps on cv until ready() holds, saying so in sleeping (under the lock)
// before each look.
template <typename Ready>
void SleepUntil(std::mutex& m, std::condition_variable& cv, std::atomic<bool>& sleeping, Ready ready) {
  std::unique_lock<std::mutex> lock(m);
  while (!ready()) {
    sleeping.store(true, std::memory_order_seq_cst);
    if (ready()) break;
    cv.wait(lock);
  }
  sleeping.store(false, std::memory_order_seq_cst);
}

// Wakes a thread that sleeps in SleepUntil, once per sleep (the flag is
// cleared here).  Taking its lock once is enough to know that it either
// looks again after the change or already sleeps; the wake comes after the
// lock is let go, so that the thread does not wake only to wait for it.
void WakeSleeper(std::mutex& m, std::condition_variable& cv, std::atomic<bool>& sleeping) {
  if (!sleeping.exchange(false, std::memory_order_seq_cst)) return;
  {
    std::unique_lock<std::mutex> lock(m, std::defer_lock);
    plat::LockSoon(lock);
  }
  cv.notify_one();
}

// Wakes the writers the caller asked to be woken (a writer, between files
// and before it sleeps).
void WakeWanted(WriterPool* pool) {
  if (pool->WakesWanted.load(std::memory_order_seq_cst) == 0) return;
  for (uint32_t i = 0; i < pool->Asked; ++i) {
    Writer& o = pool->Writers[i];
    if (!o.WakeWanted.load(std::memory_order_relaxed) || !o.WakeWanted.exchange(false, std::memory_order_seq_cst))
      continue;
    pool->WakesWanted.fetch_sub(1, std::memory_order_seq_cst);
    WakeSleeper(o.Lock, o.Ready, o.Sleeping);
  }
}

// A writer waits until ready() holds (ready() reads, sequentially
// consistent, the lists and flags the caller pushes to and sets).  It looks
// for a while, then says it sleeps and looks once more before it sleeps.
// Awake, it wakes the writers the caller asked to be woken; asleep, it
// counts no more among the writers awake, and looks once more for such a
// request after it stopped counting.
template <typename Ready>
void AwaitPost(WriterPool* pool, Writer& w, Ready ready) {
  const auto wanted = [&] { return pool->WakesWanted.load(std::memory_order_seq_cst) != 0; };
  for (;;) {
    WakeWanted(pool);
    if (plat::SpinUntil([&] { return ready() || wanted(); }, kWriterLookMicros)) {
      if (ready()) return;
      continue;
    }
    pool->Awake.fetch_sub(1, std::memory_order_seq_cst);
    SleepUntil(w.Lock, w.Ready, w.Sleeping, [&] { return ready() || wanted(); });
    pool->Awake.fetch_add(1, std::memory_order_seq_cst);
    if (ready()) return;
  }
}

bool Asleep(const Writer& w) { return w.Sleeping.load(std::memory_order_seq_cst); }

// Wakes the writer if it sleeps (the caller, after a push it must see).
void Wake(WriterPool* pool, Writer& w) {
  w.Unwoken = 0;
  w.UnwokenBytes = 0;
  if (w.WakeWanted.load(std::memory_order_relaxed) && w.WakeWanted.exchange(false, std::memory_order_seq_cst))
    pool->WakesWanted.fetch_sub(1, std::memory_order_seq_cst);
  WakeSleeper(w.Lock, w.Ready, w.Sleeping);
}

// After a push to the writer (files ended, bytes): a writer asleep is woken
// only once a few files or enough bytes wait for it, and before the caller
// waits for the writers (WakeHeldBack).  A wake costs the thread that makes
// it a system call, and may give the woken thread its processor: the caller
// leaves it to a writer awake when there is one.  The caller says it wants
// the wake and then looks at the writers awake, and a writer going to sleep
// stops counting as awake and then looks for such wants: one of the two
// sees the other.
void HeldBack(WriterPool* pool, Writer& w, uint32_t files, uint64_t bytes) {
  if (!Asleep(w)) return;
  w.Unwoken += files;
  w.UnwokenBytes += bytes;
  if (w.Unwoken < kWakeFiles && w.UnwokenBytes < kWakeBytes) return;
  if (!w.WakeWanted.exchange(true, std::memory_order_seq_cst))
    pool->WakesWanted.fetch_add(1, std::memory_order_seq_cst);
  if (pool->Awake.load(std::memory_order_seq_cst) == 0) {
    Wake(pool, w);
    return;
  }
  w.Unwoken = 0;
  w.UnwokenBytes = 0;
}

// After a writer's push the caller may wait for: wakes it if it sleeps.
void TellCaller(WriterPool* pool) {
  if (pool->CallerSleeping.load(std::memory_order_seq_cst))
    WakeSleeper(pool->CallerLock, pool->CallerWake, pool->CallerSleeping);
}

// Every writer asleep with files or data in its inbox that it has not been
// woken for, or whose wake is left to the others, is woken, before the
// caller waits for the writers.
void WakeHeldBack(WriterPool* pool) {
  for (uint32_t i = 0; i < pool->Threads; ++i) {
    Writer& w = pool->Writers[i];
    if (w.Unwoken == 0 && w.UnwokenBytes == 0 && !w.WakeWanted.load(std::memory_order_relaxed)) continue;
    Wake(pool, w);
  }
}

void Collect(WriterPool* pool);

// The caller waits until done() holds, taking what the writers finished
// and returned meanwhile (done() reads only the caller's records).
template <typename Done>
void AwaitWriters(WriterPool* pool, Done done) {
  const auto news = [&] {
    return pool->Done.load(std::memory_order_seq_cst) != nullptr ||
           pool->Returned.load(std::memory_order_seq_cst) != kNoSlab;
  };
  for (;;) {
    Collect(pool);
    if (done()) return;
    WakeHeldBack(pool);
    if (plat::SpinUntil(news, kCallerLookMicros)) continue;
    SleepUntil(pool->CallerLock, pool->CallerWake, pool->CallerSleeping, news);
  }
}

// ---- Slabs ----

// The caller's: the slab is free again.
void FreeSlab(WriterPool* pool, uint32_t slab) {
  pool->Slabs[slab].NextFree = pool->FreeSlab;
  pool->FreeSlab = slab;
}

// Releases one record or piece of the slab (or the caller's hold on it);
// the last release frees the slab: onto the caller's free list when the
// caller releases it, else onto the returned list.
void DropFromSlab(WriterPool* pool, uint32_t slab, bool caller) {
  if (pool->Slabs[slab].Live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (caller) {
    FreeSlab(pool, slab);
    return;
  }
  uint32_t seen = pool->Returned.load(std::memory_order_relaxed);
  do {
    pool->Slabs[slab].NextFree = seen;
  } while (!pool->Returned.compare_exchange_weak(seen, slab, std::memory_order_seq_cst, std::memory_order_relaxed));
  TellCaller(pool);
}

// The caller's next slab: a free one, else a new one from the heap while
// fewer than kSlabCount are taken, else the first one freed.  kNoSlab when
// the heap refuses a slab: waiting then might never end (what holds the
// slabs may be the caller's own open file).
uint32_t NextSlab(WriterPool* pool) {
  if (pool->CarveSlab != kNoSlab) DropFromSlab(pool, pool->CarveSlab, true);
  pool->CarveSlab = kNoSlab;
  if (pool->FreeSlab == kNoSlab) Collect(pool);
  if (pool->FreeSlab == kNoSlab && pool->SlabsTaken < kSlabCount) {
    uint8_t* bytes = static_cast<uint8_t*>(plat::Allocate(kSlabSize));
    if (bytes == nullptr) return kNoSlab;
    const uint32_t slab = pool->SlabsTaken++;
    pool->Slabs[slab].Bytes = bytes;
    return slab;
  }
  AwaitWriters(pool, [&] { return pool->FreeSlab != kNoSlab; });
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

// ---- The caller's side ----

// Puts the job among the names being written and pushes it to its writer's
// inbox.  Not woken here.
void QueueJob(WriterPool* pool, Job* job) {
  AddKey(pool, job);
  ++pool->FilesBusy;
  Writer& w = pool->Writers[job->Writer];
  ++w.Handed;
  job->Queued = true;
  PushOnto(w.Inbox, job, &Job::Next);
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

// The caller's piece being filled goes to the open file: pushed to its
// writer when the file is streamed, else kept with the file until its end.
void PublishFilling(WriterPool* pool) {
  Piece* p = pool->Filling;
  if (p == nullptr) return;
  pool->Filling = nullptr;
  Job* job = pool->Open;
  if (!job->Queued) {
    Append(job, p);
    return;
  }
  PushOnto(job->Incoming, p, &Piece::Next);
  HeldBack(pool, pool->Writers[job->Writer], 0, p->Size);
}

// A failed file's record leaves its slab for the heap, so that failures
// waiting to be taken never hold slabs the caller may be waiting for.
// Without memory for the move it stays where it is.
Job* MoveToHeap(WriterPool* pool, Job* job) {
  const size_t bytes = sizeof(Job) + job->NameLength + 1;
  Job* moved = static_cast<Job*>(plat::Allocate(bytes));
  if (moved == nullptr) return job;
  std::memcpy(static_cast<void*>(moved), static_cast<const void*>(job), bytes);
  moved->OnHeap = true;
  DropFromSlab(pool, job->Slab, true);
  return moved;
}

// Takes what the writers finished and returned: the slabs go on the free
// list; each finished file's name stops being busy and its record is
// released, or carries its failure to the list of failures.
void Collect(WriterPool* pool) {
  if (pool->Returned.load(std::memory_order_relaxed) != kNoSlab) {
    uint32_t slab = pool->Returned.exchange(kNoSlab, std::memory_order_acquire);
    while (slab != kNoSlab) {
      const uint32_t next = pool->Slabs[slab].NextFree;
      FreeSlab(pool, slab);
      slab = next;
    }
  }
  for (Job* job = TakeAll(pool->Done, &Job::Next); job;) {
    Job* next = job->Next;
    DropKey(pool, job);
    --pool->FilesBusy;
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
    } else {
      DropFromSlab(pool, job->Slab, true);
    }
    job = next;
  }
}

// ---- The writers' side ----

// The first failure of a file is the one told.
void Fail(Job* job, WriterStage stage, uint32_t error, bool noSpace) {
  if (job->Failed) return;
  job->Failed = true;
  job->Stage = stage;
  job->SystemError = error;
  job->NoSpace = noSpace;
}

// Writes the pieces of list and releases them; false once a write failed
// (what follows is released unwritten).
bool WritePieces(WriterPool* pool, plat::OutputFile* file, Piece* list, bool writing) {
  while (list) {
    Piece* next = list->Next;
    if (file && writing && plat::WriteOutput(file, PieceBytes(list), list->Size) < list->Size) writing = false;
    DropFromSlab(pool, list->Slab, false);
    list = next;
    WakeWanted(pool);
  }
  return writing;
}

// Writes one file: make it, write its pieces as they come, stamp and close
// it, and push it onto the finished files.  On failure the reason is kept,
// and a file that could not be written whole is removed.  After a full disk
// the file is not made (its data is taken and dropped).
void RunJob(WriterPool* pool, Writer& self, Job* job) {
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
    // The caller pushes the last piece before it says the file ended: once
    // ended, one more take has every piece.
    for (;;) {
      Piece* list = TakeAll(job->Incoming, &Piece::Next);
      if (list == nullptr && job->Ended.load(std::memory_order_acquire)) list = TakeAll(job->Incoming, &Piece::Next);
      if (list == nullptr && job->Ended.load(std::memory_order_acquire)) break;
      if (list == nullptr) {
        AwaitPost(pool, self, [&] {
          return job->Incoming.load(std::memory_order_seq_cst) != nullptr || job->Ended.load(std::memory_order_seq_cst);
        });
        continue;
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
  self.Finished.fetch_add(1, std::memory_order_relaxed);
  PushOnto(pool->Done, job, &Job::Next);
  TellCaller(pool);
}

void WriterMain(void* arg) {
  Writer* self = static_cast<Writer*>(arg);
  WriterPool* pool = self->Pool;
  pool->Awake.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    // Everything pushed to it, in one take.  The stop comes after the
    // caller's last push: seen, one more take has every file.
    Job* batch = TakeAll(self->Inbox, &Job::Next);
    if (batch == nullptr && pool->Stopping.load(std::memory_order_acquire)) {
      batch = TakeAll(self->Inbox, &Job::Next);
      if (batch == nullptr) {
        pool->Awake.fetch_sub(1, std::memory_order_seq_cst);
        return;
      }
    }
    if (batch == nullptr) {
      AwaitPost(pool, *self, [&] {
        return self->Inbox.load(std::memory_order_seq_cst) != nullptr ||
               pool->Stopping.load(std::memory_order_seq_cst);
      });
      continue;
    }
    while (batch) {
      Job* job = batch;
      batch = job->Next;
      RunJob(pool, *self, job);
      WakeWanted(pool);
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
  std::memset(pool->Route, 0xFF, sizeof pool->Route);  // no folder has a writer yet
  for (uint32_t i = 0; i < threads; ++i) {
    pool->Writers[i].Pool = pool;
    pool->Writers[i].Index = i;
  }
  pool->Asked = threads;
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
  pool->Stopping.store(true, std::memory_order_seq_cst);
  for (uint32_t i = 0; i < pool->Threads; ++i) Wake(pool, pool->Writers[i]);
  for (uint32_t i = 0; i < pool->Threads; ++i) plat::JoinThread(pool->Handles[i]);
  // Every file is closed now; failures not taken go with the pool (those
  // not collected are in the slabs).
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
  void* memory = Carve(pool, static_cast<uint32_t>(sizeof(Job) + n + 1), &slab);
  if (memory == nullptr) return false;
  Job* job = new (memory) Job();
  job->Slab = slab;
  job->Mode = mode;
  job->NameLength = static_cast<uint32_t>(n);
  // The files of one folder go to one writer: the system makes the names
  // of a folder one at a time, and writers making names in the same folder
  // would only wait for each other there.
  // A folder stays with its writer while that one is awake; when it has
  // gone to sleep the folder moves to one that is awake and nearly out of
  // work, if there is one, since a wake costs this thread a system call.
  uint64_t folder = kFnvStart;
  job->Key = NameKey(name, [&](uint64_t key) { folder = key; });
  uint8_t& route = pool->Route[(folder ^ (folder >> 29)) % kRoutes];
  const auto backlog = [&](uint32_t i) {
    const Writer& w = pool->Writers[i];
    return w.Handed - w.Finished.load(std::memory_order_relaxed);
  };
  uint32_t chosen = route < pool->Threads ? route : static_cast<uint32_t>(folder % pool->Threads);
  uint32_t least = backlog(chosen);
  if (least == 0 && pool->Writers[chosen].Sleeping.load(std::memory_order_relaxed)) {
    bool moved = false;
    for (uint32_t i = 0; i < pool->Threads; ++i) {
      if (pool->Writers[i].Sleeping.load(std::memory_order_relaxed)) continue;
      const uint32_t b = backlog(i);
      if (b < kWakeFiles && (!moved || b < least)) {
        moved = true;
        least = b;
        chosen = i;
      }
    }
  }
  if (least >= kFolderBacklog) {
    for (uint32_t i = 0; i < pool->Threads; ++i) {
      const uint32_t b = backlog(i);
      if (b < least) {
        least = b;
        chosen = i;
      }
    }
  }
  route = static_cast<uint8_t>(chosen);
  job->Writer = chosen;
  std::memcpy(JobName(job), name, n + 1);
  pool->Open = job;
  pool->ExpectedLeft = size;
  // Streamed: its writer makes it while the rest is decoded.  Not woken
  // yet: its first piece wakes the writer.
  if (size > kPieceMost) QueueJob(pool, job);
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
        for (Piece* q = job->First; q;) {
          Piece* next = q->Next;
          PushOnto(job->Incoming, q, &Piece::Next);
          q = next;
        }
        job->First = job->Last = nullptr;
        QueueJob(pool, job);
        Wake(pool, pool->Writers[job->Writer]);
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
  job->SetTime = setTime;
  job->FileTime = fileTimeUtc;
  Writer& w = pool->Writers[job->Writer];
  if (!job->Queued) {
    // Pushed whole, with its data.
    if (p) Append(job, p);
    job->Whole = true;
    uint64_t bytes = 0;
    for (const Piece* q = job->First; q; q = q->Next) bytes += q->Size;
    QueueJob(pool, job);
    HeldBack(pool, w, 1, bytes);
    return;
  }
  // The last piece, filled or not (a piece cut to the expected size but
  // left part empty holds its room until it is written).
  if (p) PushOnto(job->Incoming, p, &Piece::Next);
  job->Ended.store(true, std::memory_order_seq_cst);
  HeldBack(pool, w, 1, p ? p->Size : 0);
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
  // Most names have none of their keys' buckets busy.
  bool busy = false;
  for (uint32_t i = 0; i < count && !busy; ++i) busy = pool->BucketBusy[keys[i] % kKeyBuckets] != 0;
  if (!busy) return;
  AwaitWriters(pool, [&] {
    for (uint32_t i = 0; i < count; ++i)
      if (KeyBusy(pool, keys[i])) return false;
    return true;
  });
}

void DrainWriters(WriterPool* pool) {
  if (pool == nullptr) return;
  if (pool->Open) EndFile(pool, false, 0);
  AwaitWriters(pool, [&] { return pool->FilesBusy == 0; });
}

bool TakeWriterFailure(WriterPool* pool, WriterFailure* out) {
  if (pool == nullptr) return false;
  Collect(pool);
  Job* job = pool->FailHead;
  if (job == nullptr) return false;
  pool->FailHead = job->Next;
  if (pool->FailHead == nullptr) pool->FailTail = nullptr;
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

// Writer threads for extraction (writer_pool.h).
//
// One lock guards the pool: the queue of files not yet taken by a writer,
// each file's list of data pieces, the bytes in flight, the names being
// written and the failures.  A piece's bytes are filled by the caller before
// the piece goes on its file's list and read by a writer after it took the
// piece off, both under the lock, so the bytes themselves need none.
#include "writer_pool.h"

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
  uint32_t Size;      // bytes filled
  uint32_t Capacity;  // bytes it holds
};

uint8_t* PieceBytes(Piece* p) { return reinterpret_cast<uint8_t*>(p) + sizeof(Piece); }
uint32_t PieceCost(const Piece* p) { return p->Capacity + static_cast<uint32_t>(sizeof(Piece)); }

// One file handed over; after a failure the same record carries it to the
// caller.
struct Job {
  Job* Next;         // its writer's queue of files not yet taken; then the list of failures
  Job* NextWithKey;  // the same bucket of names being written
  Piece* First;      // data not yet taken by its writer
  Piece* Last;
  uint64_t Key;      // of the name (NameKey)
  uint64_t FileTime;
  uint32_t Mode;
  uint32_t Writer;   // the writer it is queued for
  bool Ended;        // EndFile was called: no more data comes
  bool SetTime;
  bool Failed;
  WriterFailure Failure;  // Failure.Name is the file's name from the start
};

constexpr uint32_t kKeyBuckets = 4096;

}  // namespace

// One writer thread: its queue of files, and what it waits on (a file
// queued, data added to its file, its file ended, the stop).
struct Writer {
  WriterPool* Pool = nullptr;
  uint32_t Index = 0;
  std::condition_variable Ready;
  bool Waiting = false;  // on Ready: only then is it woken (a wake is a system call)
  Job* QueueHead = nullptr;
  Job* QueueTail = nullptr;
};

struct WriterPool {
  std::mutex Lock;
  std::condition_variable Progress;  // for the caller: bytes written, a file done
  uint32_t ProgressWaiters = 0;      // threads waiting on Progress
  Writer Writers[kWriterThreadsMost];
  Job* FailHead = nullptr;
  Job* FailTail = nullptr;
  Job* Buckets[kKeyBuckets] = {};
  uint64_t BytesInFlight = 0;
  uint32_t FilesBusy = 0;  // handed over and not yet closed
  bool Stopping = false;
  bool OutOfSpace = false;
  // Only the caller's thread touches these.
  Job* Open = nullptr;
  Piece* Filling = nullptr;
  int64_t ExpectedLeft = 0;  // of the open file's size, for the size of its pieces
  uint32_t Threads = 0;
  plat::ThreadHandle Handles[kWriterThreadsMost] = {};
};

namespace {

// Pieces are at most this large: big enough that a large file goes to the
// system in large writes, small against the bound on bytes in flight.
constexpr uint32_t kPieceMost = 256u << 10;
static_assert(kPieceMost * 4 <= kWriteBytesInFlight, "several pieces fit in flight");
constexpr uint32_t kJobCost = static_cast<uint32_t>(sizeof(Job));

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

void DropKey(WriterPool* pool, Job* job) {
  Job** at = &pool->Buckets[job->Key % kKeyBuckets];
  while (*at && *at != job) at = &(*at)->NextWithKey;
  if (*at) *at = job->NextWithKey;
  job->NextWithKey = nullptr;
}

// Waits, under the lock, for room for n more bytes in flight and takes it.
// While nothing is in flight any amount is let through.
// Waits on Progress, under the lock, until done() holds.
template <typename Done>
void AwaitProgress(WriterPool* pool, std::unique_lock<std::mutex>& lock, Done done) {
  while (!done()) {
    ++pool->ProgressWaiters;
    pool->Progress.wait(lock);
    --pool->ProgressWaiters;
  }
}

// Wakes whoever waits on Progress (under the lock); nothing to do, and no
// system call, when nobody waits.
void NoteProgress(WriterPool* pool) {
  if (pool->ProgressWaiters > 0) pool->Progress.notify_all();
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

// Wakes the writer (under the lock) if it waits.
void Wake(Writer& w) {
  if (w.Waiting) w.Ready.notify_one();
}

void TakeRoom(WriterPool* pool, std::unique_lock<std::mutex>& lock, uint32_t n) {
  AwaitProgress(pool, lock, [&] {
    return pool->BytesInFlight == 0 || pool->BytesInFlight + n <= kWriteBytesInFlight;
  });
  pool->BytesInFlight += n;
}

void GiveRoom(WriterPool* pool, uint32_t n) {
  const std::lock_guard<std::mutex> lock(pool->Lock);
  pool->BytesInFlight -= n;
  NoteProgress(pool);
}

// The caller's piece being filled goes on the open file's list.
void PublishFilling(WriterPool* pool) {
  Piece* p = pool->Filling;
  if (p == nullptr) return;
  pool->Filling = nullptr;
  Job* job = pool->Open;
  p->Next = nullptr;
  const std::lock_guard<std::mutex> lock(pool->Lock);
  if (job->Last) {
    job->Last->Next = p;
  } else {
    job->First = p;
  }
  job->Last = p;
  Wake(pool->Writers[job->Writer]);
}

// The first failure of a file is the one told.
void Fail(Job* job, WriterStage stage, uint32_t error, bool noSpace) {
  if (job->Failed) return;
  job->Failed = true;
  job->Failure.Stage = stage;
  job->Failure.SystemError = error;
  job->Failure.NoSpace = noSpace;
}

// Writes one file: make it, write its pieces as they come, stamp and close
// it.  On failure the reason is kept, and a file that could not be written
// whole is removed.  skip: the disk is full, the file is not made (its data
// is taken and dropped).
void RunJob(WriterPool* pool, Job* job, bool skip) {
  const char* name = job->Failure.Name;
  plat::OutputFile* file = nullptr;
  if (!skip) {
    file = plat::CreateOutput(name, job->Mode);
    if (file == nullptr || plat::IsCharacterDevice(file)) {
      Fail(job, WriterStage::kCreate, plat::LastErrorCode(), file == nullptr && plat::NoSpaceLeft());
      if (file) plat::CloseOutput(file);
      file = nullptr;
    }
  }
  bool writeFailed = false;
  uint32_t freed = 0;  // bytes of pieces written and released, not yet given back
  for (bool ended = false; !ended;) {
    Piece* list;
    {
      std::unique_lock<std::mutex> lock(pool->Lock);
      pool->BytesInFlight -= freed;
      if (freed > 0) NoteProgress(pool);
      freed = 0;
      AwaitWork(pool->Writers[job->Writer], lock, [&] { return job->First != nullptr || job->Ended; });
      list = job->First;
      job->First = job->Last = nullptr;
      ended = job->Ended;
    }
    while (list) {
      Piece* next = list->Next;
      if (file && !writeFailed && plat::WriteOutput(file, PieceBytes(list), list->Size) < list->Size)
        writeFailed = true;
      freed += PieceCost(list);
      plat::Release(list);
      list = next;
    }
  }
  if (file) {
    (void)plat::SetOutputMode(file, job->Mode);
    // The data is all written; the time set now stands after the close.
    if (job->SetTime && !writeFailed) plat::SetOutputTime(file, job->FileTime);
    plat::WriteFailure why = plat::WriteFailure::kNone;
    if (!plat::CloseOutput(file, &why)) {
      Fail(job, WriterStage::kWrite, plat::LastErrorCode(), why == plat::WriteFailure::kNoSpace);
      (void)plat::DeleteFileByName(name);
    }
  }
  const std::lock_guard<std::mutex> lock(pool->Lock);
  pool->BytesInFlight -= freed;
  DropKey(pool, job);
  --pool->FilesBusy;
  // After a full disk only its first failure is told: the extraction
  // stops there, and the files that failed after it (removed) are among
  // those it does not make.
  if (job->Failed && job->Failure.NoSpace && pool->OutOfSpace) job->Failed = false;
  if (job->Failed) {
    if (job->Failure.NoSpace) pool->OutOfSpace = true;
    job->Next = nullptr;
    if (pool->FailTail) {
      pool->FailTail->Next = job;
    } else {
      pool->FailHead = job;
    }
    pool->FailTail = job;
  } else {
    plat::Release(job);
  }
  // A failure waiting to be taken is not counted in flight: the caller may
  // be waiting for room before it takes the next ones.
  pool->BytesInFlight -= kJobCost;
  NoteProgress(pool);
}

void WriterMain(void* arg) {
  Writer* self = static_cast<Writer*>(arg);
  WriterPool* pool = self->Pool;
  for (;;) {
    Job* job;
    bool skip;
    {
      std::unique_lock<std::mutex> lock(pool->Lock);
      AwaitWork(*self, lock, [&] { return self->QueueHead != nullptr || pool->Stopping; });
      job = self->QueueHead;
      if (job == nullptr) return;  // stopping, and nothing is left
      self->QueueHead = job->Next;
      if (self->QueueHead == nullptr) self->QueueTail = nullptr;
      skip = pool->OutOfSpace;
    }
    RunJob(pool, job, skip);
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
    plat::Release(j);
    j = next;
  }
  pool->~WriterPool();
  plat::Release(pool);
}

bool BeginFile(WriterPool* pool, const char* name, uint32_t mode, int64_t size) {
  if (pool->Open) EndFile(pool, false, 0);
  const size_t n = std::strlen(name);
  if (n >= kNameSize) return false;
  Job* job = static_cast<Job*>(plat::Allocate(sizeof(Job)));
  if (job == nullptr) return false;
  std::memset(static_cast<void*>(job), 0, sizeof(Job));
  job->Mode = mode;
  // The files of one folder go to one writer: the system makes the names
  // of a folder one at a time, and writers making names in the same folder
  // would only wait for each other there.
  uint64_t folder = kFnvStart;
  job->Key = NameKey(name, [&](uint64_t key) { folder = key; });
  job->Writer = static_cast<uint32_t>((folder ^ (folder >> 29)) % pool->Threads);
  std::memcpy(job->Failure.Name, name, n + 1);
  // The first piece comes with the record, under one look at the room.
  Piece* first = nullptr;
  if (size > 0) {
    const uint32_t capacity = size < kPieceMost ? static_cast<uint32_t>(size) : kPieceMost;
    first = static_cast<Piece*>(plat::Allocate(sizeof(Piece) + capacity));
    if (first == nullptr) {
      plat::Release(job);
      return false;
    }
    first->Next = nullptr;
    first->Size = 0;
    first->Capacity = capacity;
  }
  std::unique_lock<std::mutex> lock(pool->Lock);
  TakeRoom(pool, lock, kJobCost + (first ? PieceCost(first) : 0));
  Job** bucket = &pool->Buckets[job->Key % kKeyBuckets];
  job->NextWithKey = *bucket;
  *bucket = job;
  ++pool->FilesBusy;
  Writer& w = pool->Writers[job->Writer];
  if (w.QueueTail) {
    w.QueueTail->Next = job;
  } else {
    w.QueueHead = job;
  }
  w.QueueTail = job;
  // Not woken yet: its first piece or its end wakes the writer, one wake
  // for a small file instead of two.
  lock.unlock();
  pool->Open = job;
  pool->Filling = first;
  pool->ExpectedLeft = size;
  return true;
}

bool AddFileData(WriterPool* pool, const void* data, uint32_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    Piece* piece = pool->Filling;
    if (piece == nullptr) {
      // The next piece holds what the file is still expected to bring, up
      // to the largest piece, and at least this data's first part.
      int64_t want = pool->ExpectedLeft > kPieceMost ? kPieceMost : pool->ExpectedLeft;
      if (want < static_cast<int64_t>(n)) want = n < kPieceMost ? n : kPieceMost;
      const uint32_t capacity = static_cast<uint32_t>(want);
      {
        std::unique_lock<std::mutex> lock(pool->Lock);
        TakeRoom(pool, lock, capacity + static_cast<uint32_t>(sizeof(Piece)));
      }
      piece = static_cast<Piece*>(plat::Allocate(sizeof(Piece) + capacity));
      if (piece == nullptr) {
        GiveRoom(pool, capacity + static_cast<uint32_t>(sizeof(Piece)));
        return false;
      }
      piece->Next = nullptr;
      piece->Size = 0;
      piece->Capacity = capacity;
      pool->Filling = piece;
    }
    const uint32_t room = piece->Capacity - piece->Size;
    const uint32_t k = n < room ? n : room;
    std::memcpy(PieceBytes(piece) + piece->Size, p, k);
    piece->Size += k;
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
  const std::lock_guard<std::mutex> lock(pool->Lock);
  if (p) {
    // The last piece, filled or not (a piece cut to the expected size but
    // left part empty holds its room until it is written).
    p->Next = nullptr;
    if (job->Last) {
      job->Last->Next = p;
    } else {
      job->First = p;
    }
    job->Last = p;
  }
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
  if (pool == nullptr) return false;
  Job* job;
  {
    const std::lock_guard<std::mutex> lock(pool->Lock);
    job = pool->FailHead;
    if (job == nullptr) return false;
    pool->FailHead = job->Next;
    if (pool->FailHead == nullptr) pool->FailTail = nullptr;
  }
  std::memcpy(static_cast<void*>(out), &job->Failure, sizeof(WriterFailure));
  plat::Release(job);
  return true;
}

bool WritersOutOfSpace(WriterPool* pool) {
  if (pool == nullptr) return false;
  const std::lock_guard<std::mutex> lock(pool->Lock);
  return pool->OutOfSpace;
}

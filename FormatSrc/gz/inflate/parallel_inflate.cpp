// The parallel decoder (parallel_inflate.h).
//
// Chunks.  The input from the start is cut into chunks of ChunkInput bytes.
// Chunk 0 starts at the caller's position, where the decoder's state is
// known.  In each later chunk a place where a block may start (a
// candidate) is searched for in its first SearchSpan bytes.
//
// First pass (a scan, one per chunk, on any thread): from the chunk's
// candidate, decode blocks with chunk_scan's marker decoder until a block
// ends at a later chunk's candidate; a candidate passed without a block end
// on it is not a block start, and the scan goes on to the next.  A scan
// that fails, ends the stream or finds no candidate ahead ends the chain:
// no boundary follows it.  A chunk is confirmed when the scan of the
// confirmed chunk before it (chunk 0 is confirmed) ends exactly on its
// candidate; its window there is then known (the markers of that scan's
// last 32 KiB replaced from the earlier chunk's window), and so is the
// output before it.
//
// Second pass (a run, one per confirmed chunk): the block decoder itself,
// on an Inflater and a reader of the run's own, from the chunk's boundary
// with the window found, to the next boundary (or to the stream's end or
// failure).  Its results are kept for the caller: full windows in slots of
// a shared pool, the results in a ring per run.  A run waits (its thread
// goes on with other work) while its ring or its share of the pool is
// full (each run leaves room to the runs before it), and while
// it has reached the next chunk's start and the boundary there is not known
// yet.
//
// What the block decoder's state holds at a boundary beyond the boundary's
// bit position is how many whole input bytes it has fetched ahead (it
// fetches a byte only when its bits are needed, so this depends on the
// blocks before).  A run starts with the fewest: the rest of the
// boundary's byte.  Holding more bytes only delays fetches: once the run
// has fetched beyond the bytes the true decoder held, both hold the same
// bits and decode alike, so the run's results are exact if its position
// after its first result is at least the true one (or the counts agree).
//
// The caller takes the runs' results in order.  When the run it reads
// from has no result ready and no thread is on it, the caller's own thread
// decodes its next result (the threads may all be busy with first passes).  At the end of each run it
// checks the next run's start against the run just finished, whose
// decoder stands exactly at that boundary: the output count, the 32 KiB
// window and the position rule above.  Anything that does not hold ends
// the parallel decoding there: the caller gets kParallelHandOver and the
// finished run's decoder state, and goes on with the block decoder alone.
//
// The end.  ParallelInflateEnd stops and joins every thread, then gives
// the caller the decoder state after the last result it handed out: the
// state of the run that produced it when that was the run's last result,
// otherwise that run decoded once more from its start on the caller's own
// reader, up to the same result.
#include "parallel_inflate.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "../core/limits.h"
#include "../platform/platform.h"
#include "../platform/spin_wait.h"
#include "block_decoder.h"
#include "chunk_scan.h"
#include "parallel_internal.h"

ParallelTuning gParallelTuning = {kParallelMinInput, kParallelChunkInput, kParallelSearchSpan, kParallelTailMargin,
                                  kParallelChunksMost};

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kSearchSlack = 65536;  // input after the search span for the trial decodes
constexpr uint32_t kAhead = kParallelChunksAhead;

enum : uint8_t { kCandUnknown, kCandSearching, kCandFound, kCandNone };
enum : uint8_t { kScanIdle, kScanRunning, kScanDone };

struct Chunk {
  uint8_t Cand;
  BlockCandidate Candidate;
  uint8_t Scan;
  uint8_t Boundary;    // the scan ended on a later chunk's candidate: Next, NextBit
  uint32_t Next;
  uint64_t NextBit;
  uint64_t ScanCount;  // values the scan wrote
  uint8_t Confirmed;
  uint64_t Bit;        // confirmed: the boundary
  uint64_t Total;      // confirmed: output before it, from the start's window base
  uint32_t Job;        // its run, or kNone
};

struct Record {
  int Result;
  uint32_t Slot;  // the window slot of a full window, or kNone
  ReaderMark After;
  uint32_t BitCount;
  uint32_t WindowPos;
  uint8_t Final;
  uint8_t MemberFailed;
};

enum : uint8_t { kJobFree, kJobReady, kJobRunning, kJobPaused, kJobFinished };
// How a finished run ended.
enum : uint8_t { kEndBoundary, kEndStream, kEndHandOver };

struct Job {
  uint8_t State;
  uint8_t Ending;
  uint8_t Seeded;
  uint8_t WaitNext;     // paused at a block end until its chunk's scan ends
  uint32_t Chunk;
  uint32_t PendingSlot;  // a window slot taken for its next run
  uint64_t Appended;     // results appended
  uint64_t Taken;        // results handed out
  uint64_t LastBit;      // the bit position after its last result
  uint64_t Fulls;        // full windows
  uint32_t StartWindowPos;
  int64_t SeedPos;       // the reader position it started at
  int64_t TruePos;       // the true decoder's position at its start (once accepted)
  InputSource Source;
  void* Handle;
  Record Records[kParallelRunResults];
  ArchiveReader Reader;
  Inflater Dec;
};

struct Worker {
  ParallelInflate* P;
  uint32_t Index;
  InputSource Source;
  void* Handle;
  plat::ThreadHandle Thread;
  uint8_t InputBuf[kScanInputBuffer];
  Scanner Scan;
  Scanner Trial;
};

}  // namespace

struct ParallelInflate {
  std::mutex Lock;
  std::condition_variable Work;     // idle workers: something to do
  std::condition_variable Found;    // workers waiting for another's search of a chunk's candidate
  std::condition_variable Ready;    // the caller: a result, a finished run
  std::atomic<bool> Cancel{false};
  // Changed under Lock, read without it by a thread that looks again for a
  // while before it sleeps: counts of what may give work, and of what the
  // caller may wait for.
  std::atomic<uint32_t> WorkTicks{0};
  std::atomic<uint32_t> ReadyTicks{0};
  uint32_t Idle = 0;               // workers asleep on Work (under Lock)
  uint8_t CallerWaits = 0;         // the caller sleeps on Ready (under Lock)
  InputOpener Opener;
  int64_t Size = 0;
  int64_t StartByte = 0;
  uint32_t ChunkInput = 0;
  uint32_t ChunkCount = 0;
  Chunk* Chunks = nullptr;
  uint16_t* ScanTails = nullptr;  // kAhead x kScanHistory values, chunk k's at k % kAhead
  uint8_t* Tails = nullptr;       // kAhead x kWindowSize bytes: confirmed chunks' windows
  uint8_t* Windows = nullptr;     // kParallelHeldWindows slots
  uint32_t* FreeSlots = nullptr;
  uint32_t FreeCount = 0;
  Job* Jobs[kParallelThreadsMost] = {};
  uint32_t JobCount = 0;
  Worker* Workers[kParallelThreadsMost] = {};
  uint32_t WorkerCount = 0;
  uint32_t Started = 0;           // threads running
  uint16_t* ScanBuffers = nullptr;  // two scanner outputs per worker
  uint8_t* SearchBuffers = nullptr;
  uint32_t SearchBufferSize = 0;
  // Progress, under Lock.
  uint32_t Consumer = 0;          // the chunk whose run the caller reads
  uint32_t Current = kNone;       // its run
  uint32_t NextScan = 0;
  uint32_t ChainEnd = 0;          // the last confirmed chunk
  uint8_t ChainOver = 0;          // no boundary follows ChainEnd
  uint32_t LastJobChunk = 0;      // the chunk given a run last
  uint32_t HandOverJob = kNone;   // a finished run whose state the caller takes over
  uint32_t HeldSlot = kNone;      // the window handed out last
  uint8_t Ended = 0;
  uint8_t Capped = 0;             // the input goes on past the last chunk
  uint32_t RunsTaken = 1;
};

namespace {

uint64_t NominalBit(const ParallelInflate& p, uint32_t k) {
  return 8 * static_cast<uint64_t>(p.StartByte + static_cast<int64_t>(k) * p.ChunkInput);
}

// ---- Waking -----------------------------------------------------------------

uint32_t PickJob(ParallelInflate& p);
bool ScanToStart(const ParallelInflate& p);

// Something may give a worker work (under Lock): one idle worker is woken
// when there is work, and each worker that takes work wakes the next while
// more is left, so that no side pays for wakes that find nothing.
void Kick(ParallelInflate& p) {
  p.WorkTicks.fetch_add(1, std::memory_order_release);
  if (p.Idle > 0 && (PickJob(p) != kNone || ScanToStart(p))) p.Work.notify_one();
}

// A result or a finished run for the caller (under Lock).
void TellCaller(ParallelInflate& p) {
  p.ReadyTicks.fetch_add(1, std::memory_order_release);
  if (p.CallerWaits) p.Ready.notify_one();
}

// Takes the lock of an unlocked guard, trying for a while before it sleeps.
void Relock(std::unique_lock<std::mutex>& lock) { plat::LockSoon(lock); }

// ---- Window slots ---------------------------------------------------------

// The windows a run leaves to the runs before it: kParallelReservedWindows
// for each, so that the runs nearest to the caller's go on first.
uint32_t Reserve(const ParallelInflate& p, const Job& j) {
  uint32_t before = 0;
  for (uint32_t i = 0; i < p.JobCount; ++i) {
    const Job& o = *p.Jobs[i];
    if (o.State != kJobFree && o.Chunk < j.Chunk) ++before;
  }
  return before * kParallelReservedWindows;
}

bool TakeSlot(ParallelInflate& p, Job& j) {
  if (j.PendingSlot != kNone) return true;
  if (p.FreeCount <= Reserve(p, j)) return false;
  j.PendingSlot = p.FreeSlots[--p.FreeCount];
  return true;
}

void GiveSlot(ParallelInflate& p, uint32_t slot) {
  if (slot != kNone) p.FreeSlots[p.FreeCount++] = slot;
}

// ---- The chain of confirmed chunks -----------------------------------------

// The window at chunk j from the scan of chunk c (its markers) and c's window.
void ResolveTail(ParallelInflate& p, uint32_t c, uint32_t j) {
  const uint16_t* v = p.ScanTails + static_cast<size_t>(c % kAhead) * kScanHistory;
  const uint8_t* before = p.Tails + static_cast<size_t>(c % kAhead) * kWindowSize;
  uint8_t* out = p.Tails + static_cast<size_t>(j % kAhead) * kWindowSize;
  for (uint32_t i = 0; i < kScanHistory; ++i)
    out[i] = v[i] < kMarkerBase ? static_cast<uint8_t>(v[i]) : before[v[i] - kMarkerBase];
}

void CreateJobs(ParallelInflate& p);

// Confirms the chunks that the finished scans lead to (under Lock).
void ResolveChain(ParallelInflate& p) {
  while (!p.ChainOver) {
    Chunk& c = p.Chunks[p.ChainEnd];
    if (c.Scan != kScanDone) break;
    if (!c.Boundary) {
      p.ChainOver = 1;
      break;
    }
    const uint32_t j = c.Next;
    if (j >= p.Consumer + kAhead) break;  // its window slot is still another chunk's
    // j's window: the markers of c's scan replaced from c's window.
    ResolveTail(p, p.ChainEnd, j);
    Chunk& n = p.Chunks[j];
    n.Confirmed = 1;
    n.Bit = c.NextBit;
    n.Total = c.Total + c.ScanCount;
    p.ChainEnd = j;
  }
  CreateJobs(p);
}

void StartJob(ParallelInflate& p, uint32_t chunk) {
  for (uint32_t i = 0; i < p.JobCount; ++i) {
    Job& j = *p.Jobs[i];
    if (j.State != kJobFree) continue;
    j.State = kJobReady;
    j.Ending = kEndStream;
    j.Seeded = 0;
    j.WaitNext = 0;
    j.Chunk = chunk;
    j.PendingSlot = kNone;
    j.Appended = 0;
    j.Taken = 0;
    j.Fulls = 0;
    j.TruePos = -1;
    p.Chunks[chunk].Job = i;
    p.LastJobChunk = chunk;
    return;
  }
}

bool FreeJobSlot(const ParallelInflate& p) {
  for (uint32_t i = 0; i < p.JobCount; ++i)
    if (p.Jobs[i]->State == kJobFree) return true;
  return false;
}

// Gives runs to the confirmed chunks in their order (under Lock).
void CreateJobs(ParallelInflate& p) {
  for (;;) {
    const Chunk& last = p.Chunks[p.LastJobChunk];
    if (last.Scan != kScanDone || !last.Boundary) return;
    const uint32_t n = last.Next;
    if (!p.Chunks[n].Confirmed || p.Chunks[n].Job != kNone || !FreeJobSlot(p)) return;
    StartJob(p, n);
    Kick(p);
  }
}

// ---- Reading ----------------------------------------------------------------

uint32_t ReadAt(const InputSource& s, int64_t at, uint8_t* dst, uint32_t n) {
  if (s.Seek(s.Context, at, kInputSeekSet) != at) return 0;
  uint32_t got = 0;
  while (got < n) {
    const uint32_t k = s.Read(s.Context, dst + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

// The decoder state at a confirmed chunk's boundary: bits from bit to the
// reader position pos (a whole byte boundary past it), the window, the
// output count's place in the window.  False when the input cannot be read.
bool SeedDecoder(const ParallelInflate& p, const Chunk& c, uint32_t chunk, int64_t pos, Inflater& z,
                 ArchiveReader& r) {
  const int64_t first = static_cast<int64_t>(c.Bit >> 3);
  if (SeekArchive(r, first, kInputSeekSet) != first) return false;
  r.InputEnded = 0;
  r.FillerBytes = 0;
  uint64_t bits = 0;
  for (int64_t b = first; b < pos; ++b) {
    const int32_t v = ReadByte(r);
    if (v < 0) return false;
    bits |= static_cast<uint64_t>(v) << (8 * (b - first));
  }
  InflateReset(z);
  const uint32_t skip = static_cast<uint32_t>(c.Bit & 7);
  z.BitBuf = bits >> skip;
  z.BitCount = static_cast<uint32_t>(8 * (pos - first)) - skip;
  z.WindowPos = static_cast<uint32_t>(c.Total % kWindowSize);
  std::memcpy(z.WindowBuf + z.WindowPos, p.Tails + static_cast<size_t>(chunk % kAhead) * kWindowSize, kWindowSize);
  return true;
}

int64_t FewestPos(const Chunk& c) { return static_cast<int64_t>((c.Bit + 7) >> 3); }

// ---- Searching and scanning -------------------------------------------------

// Chunk k's candidate, searched for by this thread when no one has yet.
uint8_t EnsureCandidate(ParallelInflate& p, Worker& w, uint32_t k, std::unique_lock<std::mutex>& lock) {
  Chunk& c = p.Chunks[k];
  while (c.Cand == kCandSearching) p.Found.wait(lock);
  if (c.Cand != kCandUnknown) return c.Cand;
  c.Cand = kCandSearching;
  lock.unlock();
  const int64_t at = p.StartByte + static_cast<int64_t>(k) * p.ChunkInput;
  const uint32_t span = gParallelTuning.SearchSpan < p.ChunkInput ? gParallelTuning.SearchSpan : p.ChunkInput;
  const int64_t margin = p.Size - gParallelTuning.TailMargin;
  uint64_t until = NominalBit(p, k) + 8 * static_cast<uint64_t>(span);
  if (static_cast<int64_t>(until >> 3) > margin) until = margin > 0 ? 8 * static_cast<uint64_t>(margin) : 0;
  bool found = false;
  BlockCandidate cand{};
  uint8_t* const buf = p.SearchBuffers + static_cast<size_t>(w.Index) * p.SearchBufferSize;
  if (until > NominalBit(p, k)) {
    int64_t want = static_cast<int64_t>(span) + kSearchSlack;
    if (at + want > p.Size) want = p.Size - at;
    const uint32_t got = want > 0 ? ReadAt(w.Source, at, buf, static_cast<uint32_t>(want)) : 0;
    found = got != 0 && FindBlockCandidate(buf, got, at, NominalBit(p, k), until, w.Trial, &cand);
  }
  Relock(lock);
  c.Candidate = cand;
  c.Cand = found ? kCandFound : kCandNone;
  p.Found.notify_all();
  return c.Cand;
}

void RunScan(ParallelInflate& p, Worker& w, uint32_t k, std::unique_lock<std::mutex>& lock) {
  Chunk& c = p.Chunks[k];
  uint64_t from = 0;
  bool go = true;
  if (k == 0) {
    from = c.Bit;
  } else if (EnsureCandidate(p, w, k, lock) == kCandFound) {
    from = c.Candidate.ScanFrom;
  } else {
    go = false;
  }
  uint8_t boundary = 0;
  uint32_t next = 0;
  uint64_t nextBit = 0;
  Scanner& s = w.Scan;
  if (go) {
    lock.unlock();
    ScannerStart(s, s.Out, &p.Cancel);
    go = ScanInputAtSource(s.In, w.Source, p.Size, w.InputBuf, from);
    uint32_t j = k + 1;
    while (go && !boundary) {
      if (ScanBlock(s, 0) != kScanBlockEnd || s.Final) break;
      const uint64_t q = ScanBitPosition(s.In);
      Relock(lock);
      for (;;) {
        // A boundary further ahead than the chunks looked at: the chain
        // ends here (the run goes on to the stream's end).
        if (j >= p.ChunkCount || j >= k + kAhead / 2 || p.Cancel.load()) {
          go = false;
          break;
        }
        const uint8_t st = EnsureCandidate(p, w, j, lock);
        if (st == kCandNone) {
          ++j;
          continue;
        }
        const BlockCandidate& cand = p.Chunks[j].Candidate;
        if (q < cand.Lo) break;
        if (q <= cand.Hi) {
          boundary = 1;
          next = j;
          nextBit = q;
          break;
        }
        ++j;  // passed without a block end on it: not a block start
      }
      lock.unlock();
    }
    Relock(lock);
  }
  // The scan's window goes to the chunk's slot while that is still its.
  if (k >= p.Consumer && boundary) {
    std::memcpy(p.ScanTails + static_cast<size_t>(k % kAhead) * kScanHistory, ScanTail(s),
                kScanHistory * sizeof(uint16_t));
  }
  c.ScanCount = s.Total;
  c.Boundary = k >= p.Consumer ? boundary : 0;
  c.Next = next;
  c.NextBit = nextBit;
  c.Scan = kScanDone;
  ResolveChain(p);
  Kick(p);
  TellCaller(p);
}

// ---- Runs -------------------------------------------------------------------

void Finish(ParallelInflate& p, Job& j, uint8_t ending) {
  j.Ending = ending;
  j.State = kJobFinished;
  GiveSlot(p, j.PendingSlot);
  j.PendingSlot = kNone;
  TellCaller(p);
  Kick(p);
}

// After a block end at bit: whether the run ends there (under Lock).  False
// with WaitNext set: not known yet.
bool DecideAtBlockEnd(ParallelInflate& p, Job& j, uint64_t bit) {
  const Chunk& c = p.Chunks[j.Chunk];
  if (c.Scan != kScanDone) {
    if (j.Chunk + 1 < p.ChunkCount && bit >= NominalBit(p, j.Chunk + 1)) j.WaitNext = 1;
    return false;
  }
  j.WaitNext = 0;
  // Past the last chunk: the caller starts again from here.
  if (p.Capped && bit >= NominalBit(p, p.ChunkCount)) {
    Finish(p, j, kEndHandOver);
    return true;
  }
  if (!c.Boundary) return false;  // the run goes on to the stream's end
  if (bit == c.NextBit) {
    Finish(p, j, kEndBoundary);
    return true;
  }
  if (bit > c.NextBit) {  // the decoder passed the boundary the scan found
    Finish(p, j, kEndHandOver);
    return true;
  }
  return false;
}

// What one step of a run did.
enum : int { kStepRan, kStepPaused, kStepFinished };

// One result of run `index` (under Lock, the run marked running by the
// caller): kStepPaused when it cannot go on now.
int StepJob(ParallelInflate& p, uint32_t index, std::unique_lock<std::mutex>& lock) {
  Job& j = *p.Jobs[index];
  const Chunk& c = p.Chunks[j.Chunk];
  if (!j.Seeded) {
    const int64_t pos = j.Chunk == 0 ? p.StartByte : FewestPos(c);
    const uint32_t chunk = j.Chunk;
    lock.unlock();
    const bool seeded = SeedDecoder(p, c, chunk, pos, j.Dec, j.Reader);
    Relock(lock);
    if (!seeded) {
      Finish(p, j, kEndHandOver);
      return kStepFinished;
    }
    j.Seeded = 1;
    j.SeedPos = pos;
    j.StartWindowPos = j.Dec.WindowPos;
    j.LastBit = c.Bit;
  }
  if (p.Cancel.load()) return kStepPaused;
  if (j.WaitNext) {
    if (c.Scan != kScanDone) return kStepPaused;
    if (DecideAtBlockEnd(p, j, j.LastBit)) return kStepFinished;
  }
  if (j.Appended - j.Taken >= kParallelRunResults || !TakeSlot(p, j)) return kStepPaused;
  lock.unlock();
  const uint8_t* window = nullptr;
  const int r = InflateRun(j.Dec, j.Reader, &window);
  const int64_t pos = ArchivePosition(j.Reader);
  const uint64_t bit = 8 * static_cast<uint64_t>(pos + j.Reader.FillerBytes) - j.Dec.BitCount;
  Record rec{r, kNone, MarkReader(j.Reader), j.Dec.BitCount, j.Dec.WindowPos, j.Dec.Final, j.Dec.MemberFailed};
  if (r == kInflateWindowFull) {
    std::memcpy(p.Windows + static_cast<size_t>(j.PendingSlot) * kWindowSize, window, kWindowSize);
    ++j.Fulls;
  }
  Relock(lock);
  if (r == kInflateWindowFull) {
    rec.Slot = j.PendingSlot;
    j.PendingSlot = kNone;
  }
  j.Records[j.Appended % kParallelRunResults] = rec;
  ++j.Appended;
  j.LastBit = bit;
  if (index == p.Current) TellCaller(p);
  if (r == kInflateBlockEnd) {
    if (DecideAtBlockEnd(p, j, bit)) return kStepFinished;
  } else if (r != kInflateWindowFull) {
    Finish(p, j, kEndStream);
    return kStepFinished;
  }
  return kStepRan;
}

// A worker runs a run until it cannot go on.
void RunJob(ParallelInflate& p, uint32_t index, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    const int r = StepJob(p, index, lock);
    if (r == kStepFinished) return;
    if (r == kStepPaused) {
      p.Jobs[index]->State = kJobPaused;
      return;
    }
  }
}

// The caller's thread does a step of a run it waits for when no worker is
// on it (they may all be busy with first passes): true when it ran.
bool StepHere(ParallelInflate& p, uint32_t index, std::unique_lock<std::mutex>& lock) {
  Job& j = *p.Jobs[index];
  if (j.State != kJobReady && j.State != kJobPaused) return false;
  j.State = kJobRunning;
  const int r = StepJob(p, index, lock);
  if (r == kStepFinished) return true;
  j.State = r == kStepRan ? kJobReady : kJobPaused;
  if (r == kStepRan) Kick(p);
  return r == kStepRan;
}

// A run that can go on now (under Lock): the earliest.
uint32_t PickJob(ParallelInflate& p) {
  uint32_t best = kNone;
  for (uint32_t i = 0; i < p.JobCount; ++i) {
    const Job& j = *p.Jobs[i];
    bool runnable = false;
    if (j.State == kJobReady) {
      runnable = true;
    } else if (j.State == kJobPaused) {
      if (j.WaitNext) {
        runnable = p.Chunks[j.Chunk].Scan == kScanDone;
      } else {
        runnable = j.Appended - j.Taken < kParallelRunResults && (j.PendingSlot != kNone || p.FreeCount > Reserve(p, j));
      }
    }
    if (runnable && (best == kNone || j.Chunk < p.Jobs[best]->Chunk)) best = i;
  }
  return best;
}

// Scans: the chunks after the chain's end, within the chunks looked at
// (under Lock).  The first of them, or ChunkCount.
uint32_t FirstScan(const ParallelInflate& p) {
  uint32_t k = p.NextScan;
  while (k < p.ChunkCount && k < p.ChainEnd && !p.Chunks[k].Confirmed) ++k;
  return k;
}

bool ScanToStart(const ParallelInflate& p) {
  const uint32_t k = FirstScan(p);
  return !p.ChainOver && k < p.ChunkCount && k < p.Consumer + kAhead;
}

void WorkerMain(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  ParallelInflate& p = *w.P;
  std::unique_lock<std::mutex> lock(p.Lock, std::defer_lock);
  Relock(lock);
  bool looked = false;  // looked again since the last sleep without finding work
  while (!p.Cancel.load()) {
    const uint32_t job = PickJob(p);
    if (job != kNone) {
      p.Jobs[job]->State = kJobRunning;
      looked = false;
      Kick(p);  // more work left: the next idle worker
      RunJob(p, job, lock);
      continue;
    }
    p.NextScan = FirstScan(p);
    if (ScanToStart(p)) {
      const uint32_t k = p.NextScan++;
      p.Chunks[k].Scan = kScanRunning;
      looked = false;
      Kick(p);
      RunScan(p, w, k, lock);
      continue;
    }
    if (!looked) {
      // Nothing to do: a look again for a while, then the sleep.
      looked = true;
      const uint32_t seen = p.WorkTicks.load(std::memory_order_relaxed);
      lock.unlock();
      (void)plat::SpinUntil(
          [&] { return p.WorkTicks.load(std::memory_order_acquire) != seen || p.Cancel.load(std::memory_order_relaxed); },
          kCallerLookMicros);
      Relock(lock);
      continue;
    }
    looked = false;
    ++p.Idle;
    p.Work.wait(lock);
    --p.Idle;
  }
}

// ---- Set-up -------------------------------------------------------------

void Release(ParallelInflate* p) {
  for (uint32_t i = 0; i < p->JobCount; ++i) {
    if (p->Jobs[i]->Handle != nullptr) p->Opener.Close(p->Opener.Context, p->Jobs[i]->Handle);
    plat::Release(p->Jobs[i]);
  }
  for (uint32_t i = 0; i < p->WorkerCount; ++i) {
    if (p->Workers[i]->Handle != nullptr) p->Opener.Close(p->Opener.Context, p->Workers[i]->Handle);
    plat::Release(p->Workers[i]);
  }
  plat::Release(p->Chunks);
  plat::Release(p->ScanTails);
  plat::Release(p->Tails);
  plat::Release(p->Windows);
  plat::Release(p->FreeSlots);
  plat::Release(p->ScanBuffers);
  plat::Release(p->SearchBuffers);
  p->~ParallelInflate();
  plat::Release(p);
}

void StopThreads(ParallelInflate& p) {
  {
    const std::lock_guard<std::mutex> lock(p.Lock);
    p.Cancel.store(true);
    p.Work.notify_all();
    p.Found.notify_all();
  }
  for (uint32_t i = 0; i < p.Started; ++i) plat::JoinThread(p.Workers[i]->Thread);
  p.Started = 0;
}

}  // namespace

ParallelInflate* ParallelInflateStart(const Inflater& z, ArchiveReader& in, const InputOpener& opener,
                                      uint32_t threads) {
  if (threads < 2 || z.Block != 0 || z.CopyLeft != 0 || in.FillerBytes != 0 || in.InputEnded) return nullptr;
  if (threads > kParallelThreadsMost) threads = kParallelThreadsMost;
  const int64_t start = ArchivePosition(in);
  if (start < 0 || in.Size - start < gParallelTuning.MinInput || gParallelTuning.ChunkInput == 0 ||
      gParallelTuning.ChunksMost < 2)
    return nullptr;

  void* memory = plat::Allocate(sizeof(ParallelInflate));
  if (memory == nullptr) return nullptr;
  ParallelInflate* p = new (memory) ParallelInflate();
  p->Opener = opener;
  p->Size = in.Size;
  p->StartByte = start;
  p->ChunkInput = gParallelTuning.ChunkInput;
  const int64_t left = in.Size - start;
  const int64_t chunks = (left + p->ChunkInput - 1) / p->ChunkInput;
  const int64_t most = gParallelTuning.ChunksMost;
  p->ChunkCount = chunks < 1 ? 1 : chunks > most ? static_cast<uint32_t>(most) : static_cast<uint32_t>(chunks);
  p->Capped = chunks > most ? 1 : 0;
  p->SearchBufferSize = gParallelTuning.SearchSpan + kSearchSlack;
  p->Chunks = static_cast<Chunk*>(plat::Allocate(sizeof(Chunk) * p->ChunkCount));
  p->ScanTails = static_cast<uint16_t*>(plat::Allocate(sizeof(uint16_t) * kScanHistory * kAhead));
  p->Tails = static_cast<uint8_t*>(plat::Allocate(static_cast<size_t>(kWindowSize) * kAhead));
  p->Windows = static_cast<uint8_t*>(plat::Allocate(static_cast<size_t>(kWindowSize) * kParallelHeldWindows));
  p->FreeSlots = static_cast<uint32_t*>(plat::Allocate(sizeof(uint32_t) * kParallelHeldWindows));
  p->ScanBuffers = static_cast<uint16_t*>(plat::Allocate(sizeof(uint16_t) * 2 * kScanOutValues * threads));
  p->SearchBuffers = static_cast<uint8_t*>(plat::Allocate(static_cast<size_t>(p->SearchBufferSize) * threads));
  bool ok = p->Chunks && p->ScanTails && p->Tails && p->Windows && p->FreeSlots && p->ScanBuffers && p->SearchBuffers;
  for (uint32_t i = 0; ok && i < threads; ++i) {
    void* jm = plat::Allocate(sizeof(Job));
    void* wm = plat::Allocate(sizeof(Worker));
    if (jm == nullptr || wm == nullptr) {
      plat::Release(jm);
      plat::Release(wm);
      ok = false;
      break;
    }
    Job* j = new (jm) Job();
    p->Jobs[p->JobCount++] = j;
    Worker* w = new (wm) Worker();
    p->Workers[p->WorkerCount++] = w;
    w->P = p;
    w->Index = i;
    w->Scan.Out = p->ScanBuffers + static_cast<size_t>(2 * i) * kScanOutValues;
    w->Trial.Out = w->Scan.Out + kScanOutValues;
    ok = opener.Open(opener.Context, &j->Source, &j->Handle) && opener.Open(opener.Context, &w->Source, &w->Handle);
    if (ok) AttachInput(j->Reader, j->Source);
  }
  if (!ok) {
    Release(p);
    return nullptr;
  }
  for (uint32_t i = 0; i < p->ChunkCount; ++i) {
    p->Chunks[i] = Chunk{};
    p->Chunks[i].Job = kNone;
  }
  for (uint32_t i = 0; i < kParallelHeldWindows; ++i) p->FreeSlots[i] = i;
  p->FreeCount = kParallelHeldWindows;

  // Chunk 0: the caller's state.
  Chunk& c0 = p->Chunks[0];
  c0.Confirmed = 1;
  c0.Cand = kCandFound;
  c0.Bit = 8 * static_cast<uint64_t>(start) - z.BitCount;
  c0.Total = z.WindowPos;
  const uint8_t* window = z.WindowBuf + (z.WindowSlot + 1) * kWindowSize + z.WindowPos - kWindowSize;
  std::memcpy(p->Tails, window, kWindowSize);
  StartJob(*p, 0);
  p->Current = 0;

  for (uint32_t i = 0; i < p->WorkerCount; ++i) {
    if (!plat::StartThread(&WorkerMain, p->Workers[i], &p->Workers[i]->Thread)) break;
    ++p->Started;
  }
  if (p->Started == 0) {
    Release(p);
    return nullptr;
  }
  return p;
}

namespace {

// The checks at the boundary between the finished run f and the next run
// n (under Lock, n has a result or has finished): true when n's results
// are the block decoder's.
bool Accept(ParallelInflate& p, Job& f, Job& n) {
  const Chunk& next = p.Chunks[n.Chunk];
  const Chunk& prev = p.Chunks[f.Chunk];
  if (!n.Seeded) return false;
  const uint64_t out = f.Fulls * kWindowSize + f.Dec.WindowPos - f.StartWindowPos;
  if (prev.Total + out != next.Total) return false;
  const uint8_t* window = f.Dec.WindowBuf + (f.Dec.WindowSlot + 1) * kWindowSize + f.Dec.WindowPos - kWindowSize;
  if (std::memcmp(window, p.Tails + static_cast<size_t>(n.Chunk % kAhead) * kWindowSize, kWindowSize) != 0)
    return false;
  if (f.Dec.BitCount > 64 || f.Dec.Final || f.Reader.FillerBytes != 0) return false;
  const int64_t truePos = ArchivePosition(f.Reader);
  if (truePos != n.SeedPos && (n.Appended == 0 || n.Records[0].After.Position < truePos)) return false;
  n.TruePos = truePos;
  ++p.RunsTaken;
  return true;
}

}  // namespace

ParallelResult ParallelInflateNext(ParallelInflate& p) {
  const ParallelResult handOver{kParallelHandOver, nullptr, {}, 0, 0, 0, 0};
  std::unique_lock<std::mutex> lock(p.Lock, std::defer_lock);
  Relock(lock);
  if (p.HeldSlot != kNone) {
    GiveSlot(p, p.HeldSlot);
    p.HeldSlot = kNone;
    Kick(p);
  }
  if (p.Ended) return handOver;
  bool looked = false;  // looked again since the last sleep without a change
  for (;;) {
    Job& j = *p.Jobs[p.Current];
    if (j.Taken < j.Appended) {
      const Record rec = j.Records[j.Taken % kParallelRunResults];
      ++j.Taken;
      ParallelResult out{rec.Result, nullptr, rec.After, rec.BitCount, rec.WindowPos, rec.Final, rec.MemberFailed};
      if (rec.Slot != kNone) {
        p.HeldSlot = rec.Slot;
        out.Window = p.Windows + static_cast<size_t>(rec.Slot) * kWindowSize;
      }
      if (rec.Result != kInflateWindowFull && rec.Result != kInflateBlockEnd) p.Ended = 1;
      Kick(p);
      return out;
    }
    if (j.State == kJobFinished) {
      if (j.Ending != kEndBoundary) {
        p.HandOverJob = p.Current;
        p.Ended = 1;
        return handOver;
      }
      const uint32_t nextChunk = p.Chunks[j.Chunk].Next;
      if (p.Consumer != nextChunk) {
        p.Consumer = nextChunk;
        ResolveChain(p);
        Kick(p);
      }
      const Chunk& nc = p.Chunks[nextChunk];
      if (nc.Job != kNone) {
        Job& n = *p.Jobs[nc.Job];
        if (n.Appended != 0 || n.State == kJobFinished) {
          if (!Accept(p, j, n)) {
            p.HandOverJob = p.Current;
            p.Ended = 1;
            return handOver;
          }
          // The finished run is done with; the next one is read now.
          j.State = kJobFree;
          p.Current = nc.Job;
          CreateJobs(p);
          Kick(p);
          continue;
        }
        if (StepHere(p, nc.Job, lock)) continue;
      } else if (p.ChainOver && p.ChainEnd == p.Chunks[j.Chunk].Next && !nc.Confirmed) {
        p.HandOverJob = p.Current;
        p.Ended = 1;
        return handOver;
      }
    }
    if (j.State != kJobFinished && StepHere(p, p.Current, lock)) continue;
    if (!looked) {
      // A worker is on the run: a look again for a while, then the sleep.
      looked = true;
      const uint32_t seen = p.ReadyTicks.load(std::memory_order_relaxed);
      lock.unlock();
      (void)plat::SpinUntil([&] { return p.ReadyTicks.load(std::memory_order_acquire) != seen; }, kCallerLookMicros);
      Relock(lock);
      continue;
    }
    looked = false;
    p.CallerWaits = 1;
    p.Ready.wait(lock);
    p.CallerWaits = 0;
  }
}

uint32_t ParallelRunsTaken(const ParallelInflate& p) { return p.RunsTaken; }

void ParallelInflateEnd(ParallelInflate* p, Inflater& z, ArchiveReader& in) {
  if (p == nullptr) return;
  StopThreads(*p);
  uint32_t from = p->HandOverJob;
  if (from != kNone && !p->Jobs[from]->Seeded) from = kNone;  // nothing of it was handed out
  Job& cur = *p->Jobs[p->Current];
  if (from == kNone && cur.State == kJobFinished && cur.Taken == cur.Appended) from = p->Current;
  if (from != kNone) {
    // The run's own decoder stands after the last result.
    Job& j = *p->Jobs[from];
    std::memcpy(static_cast<void*>(&z), &j.Dec, sizeof(Inflater));
    if (j.Dec.Fast == &j.Dec.DynamicFast) z.Fast = &z.DynamicFast;
    if (j.Dec.LitCode == &j.Dec.DynamicLit) z.LitCode = &z.DynamicLit;
    if (j.Dec.DistCode == &j.Dec.DynamicDist) z.DistCode = &z.DynamicDist;
    SeekArchive(in, ArchivePosition(j.Reader), kInputSeekSet);
    in.FillerBytes = j.Reader.FillerBytes;
    in.InputEnded = j.Reader.InputEnded;
  } else if (cur.Taken != 0 || cur.Chunk != 0) {
    // Decoded again on the caller's reader, from the run's start, with the
    // true decoder's bits there.
    const Chunk& c = p->Chunks[cur.Chunk];
    const int64_t pos = cur.Chunk == 0 ? p->StartByte : cur.TruePos;
    if (SeedDecoder(*p, c, cur.Chunk, pos, z, in)) {
      for (uint64_t i = 0; i < cur.Taken; ++i) {
        const uint8_t* window = nullptr;
        const int r = InflateRun(z, in, &window);
        if (r != kInflateWindowFull && r != kInflateBlockEnd) break;
      }
    }
  }
  Release(p);
}

void ParallelInflateDrop(ParallelInflate* p) {
  if (p == nullptr) return;
  StopThreads(*p);
  Release(p);
}

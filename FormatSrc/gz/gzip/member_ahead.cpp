// The member stream's decoding thread and the ring it fills.
//
// The ring holds kAheadRecords records and kDecodedWindowsAhead slots of
// kWindowSize bytes; a record whose run has bytes (a full window, a
// member's rest) holds the next slot, in order.  The puller holds one record
// at a time, the one it took last, and gives it back at its next take.
//
// The two sides meet through counters without a lock: the thread fills a
// record (and its slot) and then counts it published; the puller counts a
// record taken, and given back once it is done with it, and the thread
// reuses it only after that.  A side that finds nothing to do looks again
// for a while, then says it sleeps and looks once more before it sleeps (on
// the ring's lock, which serves the sleeps and the wakes only); the other
// side wakes it after a change it waits for, except that the thread, asleep
// on a full ring, looks again by itself at growing intervals and is woken
// by the puller only when the puller is about to run out.  The counters and the sleep
// flags are sequentially consistent, so of a change and a sleep one side
// always sees the other.  Wake-ups are batched, since a wake costs far more
// than a record: the thread, finding the ring full, sleeps until half of it
// is free; the puller, finding it empty, sleeps until kAheadWakeBatch
// records are in (or the thread has ended, or sleeps itself).
#include "member_ahead.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "../core/limits.h"
#include "../extract/writer_pool.h"
#include "../platform/platform.h"
#include "../platform/spin_wait.h"

int64_t gAheadMinInput = 65536;

namespace {

// A window's record, a block end or two per window, a member's rest and its
// framing: four records per slot hold any run of small blocks or members
// that the slots allow.
constexpr uint32_t kAheadRecords = 4 * kDecodedWindowsAhead;
constexpr uint64_t kAheadWakeBatch = kDecodedWindowsAhead / 2;
// The thread, finding the ring full, sleeps until half of it is free,
// looking at it again after 100 microseconds, then twice as long each time
// up to 1.6 ms; the puller wakes it only when it has no more than this many
// records left to take (where the system's timers are coarse), so that the
// wake seldom falls to the puller's thread.
constexpr uint64_t kAheadRunningLow = kAheadWakeBatch / 2;
constexpr uint32_t kAheadLookFirstMicros = 100;
constexpr uint32_t kAheadLookMostMicros = 1600;

}  // namespace

struct MemberAhead {
  Inflater* Decoder = nullptr;
  ArchiveReader* Input = nullptr;
  bool FinishFailed = false;
  plat::ThreadHandle Thread{};
  uint8_t* Slots = nullptr;

  // The thread's counters (the puller reads them).
  std::atomic<uint64_t> Published{0};  // records handed over
  std::atomic<uint64_t> SlotsUsed{0};  // slots handed over
  std::atomic<bool> Done{false};       // the thread has ended
  // The puller's (the thread reads them).
  std::atomic<uint64_t> Taken{0};      // records the puller has taken
  std::atomic<uint64_t> Released{0};   // records given back
  std::atomic<uint64_t> SlotsFreed{0}; // slots given back
  std::atomic<bool> Stop{false};       // the puller asks the thread to end
  bool Holding = false;                // the puller holds the record Taken - 1
  // Sleeping, and being woken.
  std::mutex Lock;
  std::condition_variable ProducerWake;
  std::condition_variable ConsumerWake;
  std::atomic<bool> ProducerSleeping{false};
  std::atomic<bool> ConsumerSleeping{false};

  AheadRecord Records[kAheadRecords];
};

namespace {

constexpr auto kSeq = std::memory_order_seq_cst;

// Room for the thread to go on, with its hysteresis: half of each ring.
bool HalfFree(const MemberAhead& a) {
  return a.Published.load(kSeq) - a.Released.load(kSeq) <= kAheadRecords / 2 &&
         a.SlotsUsed.load(kSeq) - a.SlotsFreed.load(kSeq) <= kDecodedWindowsAhead / 2;
}

// What the puller, finding the ring empty, sleeps for.
bool ConsumerMayGo(const MemberAhead& a) {
  const uint64_t in = a.Published.load(kSeq) - a.Taken.load(kSeq);
  return in >= kAheadWakeBatch || a.Done.load(kSeq) || (in != 0 && a.ProducerSleeping.load(kSeq));
}

// Sleeps on cv (under the ring's lock) until go() holds, saying so in
// sleeping before each look.
template <typename Go>
void SleepUntil(MemberAhead& a, std::condition_variable& cv, std::atomic<bool>& sleeping, Go go) {
  std::unique_lock<std::mutex> lock(a.Lock);
  while (!go()) {
    sleeping.store(true, kSeq);
    if (go()) break;
    cv.wait(lock);
  }
  sleeping.store(false, kSeq);
}

// The thread sleeps until the puller has given half of the ring back,
// looking again at growing intervals.
template <typename Go>
void SleepLooking(MemberAhead& a, Go go) {
  std::unique_lock<std::mutex> lock(a.Lock);
  uint32_t micros = kAheadLookFirstMicros;
  while (!go()) {
    a.ProducerSleeping.store(true, kSeq);
    if (go()) break;
    a.ProducerWake.wait_for(lock, std::chrono::microseconds(micros));
    if (micros < kAheadLookMostMicros) micros *= 2;
  }
  a.ProducerSleeping.store(false, kSeq);
}

// Wakes the side sleeping on cv, once per sleep (the flag is cleared here):
// its lock taken once, so that it either sleeps already or looks again
// after the change, and the wake after the lock is let go.
void WakeSide(MemberAhead& a, std::condition_variable& cv, std::atomic<bool>& sleeping) {
  if (!sleeping.exchange(false, kSeq)) return;
  {
    std::unique_lock<std::mutex> lock(a.Lock, std::defer_lock);
    plat::LockSoon(lock);
  }
  cv.notify_one();
}

// After the thread changed what the puller may sleep for.
void TellConsumer(MemberAhead& a) {
  if (a.ConsumerSleeping.load(kSeq) && ConsumerMayGo(a)) WakeSide(a, a.ConsumerWake, a.ConsumerSleeping);
}

// Hands a record over (its bytes copied into the next slot), waiting for
// room.  False when the puller asked the thread to stop.
bool Publish(MemberAhead& a, AheadRecord rec) {
  const bool slot = rec.Run.Count != 0;
  const auto room = [&] {
    if (a.Stop.load(kSeq)) return true;
    return a.Published.load(std::memory_order_relaxed) - a.Released.load(kSeq) < kAheadRecords &&
           (!slot || a.SlotsUsed.load(std::memory_order_relaxed) - a.SlotsFreed.load(kSeq) < kDecodedWindowsAhead);
  };
  if (!room() && !plat::SpinUntil(room, kCallerLookMicros)) {
    // A full ring wakes a puller that sleeps for a batch: the thread says
    // it sleeps first, which is what the puller looks for.
    a.ProducerSleeping.store(true, kSeq);
    TellConsumer(a);
    SleepLooking(a, [&] { return a.Stop.load(kSeq) || HalfFree(a); });
  }
  if (a.Stop.load(kSeq)) return false;
  // The record and the slot are free: the puller reads neither until they
  // are published below.
  const uint64_t n = a.Published.load(std::memory_order_relaxed);
  const uint64_t used = a.SlotsUsed.load(std::memory_order_relaxed);
  if (slot) {
    uint8_t* dst = a.Slots + (used % kDecodedWindowsAhead) * static_cast<size_t>(kWindowSize);
    std::memcpy(dst, rec.Run.Bytes, rec.Run.Count);
    rec.Run.Bytes = dst;
  }
  rec.HoldsSlot = slot ? 1 : 0;
  a.Records[n % kAheadRecords] = rec;
  if (slot) a.SlotsUsed.store(used + 1, kSeq);
  a.Published.store(n + 1, kSeq);
  TellConsumer(a);
  return true;
}

bool PublishRun(void* context, const MemberRun& run) {
  AheadRecord rec{};
  rec.Kind = AheadKind::kRun;
  rec.Run = run;
  return Publish(*static_cast<MemberAhead*>(context), rec);
}

// The decoder's fields and the reader's mark after a step of the framing.
MemberRun StateAfter(MemberAhead& a) {
  const Inflater& z = *a.Decoder;
  return MemberRun{0, nullptr, 0, MarkReader(*a.Input), z.BitCount, z.WindowPos, z.Final, z.MemberFailed};
}

// A member's trailer and what follows, as the member stream frames it when
// it decodes itself.  True when another member follows and was handed over.
bool PublishFrame(MemberAhead& a) {
  ArchiveReader& in = *a.Input;
  AheadRecord rec{};
  rec.Kind = AheadKind::kFrame;
  rec.FramedFailed = a.Decoder->MemberFailed;
  const int64_t trailerAt = ArchivePosition(in);
  const bool whole = ReadStoredCrc(in, &rec.StoredCrc);
  rec.CrcCut = whole ? 0 : 1;
  if (whole && ReadNextMemberHeader(in, &rec.Following)) {
    // Its optional fields are stepped over: every member is decoded as deflate.
    ReadHeaderFields(in, rec.Following.Flags, nullptr, nullptr);
    InflateStartMember(*a.Decoder);
    rec.Another = 1;
  } else {
    SeekArchive(in, trailerAt, kInputSeekSet);  // the last member: the reader stands at its trailer again
  }
  rec.Run = StateAfter(a);
  return Publish(a, rec) && rec.Another;
}

void AheadMain(void* arg) {
  MemberAhead& a = *static_cast<MemberAhead*>(arg);
  for (;;) {
    const int r = ProduceMemberRuns(*a.Decoder, *a.Input, a.FinishFailed, &PublishRun, &a);
    if (r == kMemberRunsStopped || !MemberIsFramed(r, a.FinishFailed, a.Decoder->Final != 0)) break;
    if (!PublishFrame(a)) break;
  }
  AheadRecord done{};
  done.Kind = AheadKind::kDone;
  done.Run = StateAfter(a);
  Publish(a, done);
  a.Done.store(true, kSeq);
  TellConsumer(a);
}

void Destroy(MemberAhead* a) {
  plat::Release(a->Slots);
  a->~MemberAhead();
  plat::Release(a);
}

}  // namespace

namespace {

MemberAhead* StartAhead(Inflater& z, ArchiveReader& in, bool finishFailed) {
  void* memory = plat::Allocate(sizeof(MemberAhead));
  if (memory == nullptr) return nullptr;
  MemberAhead* a = new (memory) MemberAhead();
  a->Slots = static_cast<uint8_t*>(plat::Allocate(static_cast<size_t>(kDecodedWindowsAhead) * kWindowSize));
  a->Decoder = &z;
  a->Input = &in;
  a->FinishFailed = finishFailed;
  if (a->Slots == nullptr || !plat::StartThread(&AheadMain, a, &a->Thread)) {
    Destroy(a);
    return nullptr;
  }
  return a;
}

}  // namespace

bool MemberStreamRunAhead(MemberStream& m, AheadUse use) {
  if (m.Ahead.Thread != nullptr) return true;
  ArchiveReader& in = *m.Input;
  // With GZ_FMT_THREADS=1 the stream decodes on the puller's thread, as
  // every extraction does then.
  if (WriterThreadCount() < 2) return false;
  const Inflater& z = m.Decoder;
  const MemberRun start{kInflateBlockEnd, nullptr, 0, MarkReader(in), z.BitCount, z.WindowPos, z.Final, z.MemberFailed};
  const int64_t left = in.Size - start.After.Position;
  if (left < gAheadMinInput) return false;
  if (use == AheadUse::kWhenParallel && (left < kParallelMinInput || in.Reopen.Open == nullptr)) return false;
  MemberAhead* a = StartAhead(m.Decoder, in, m.FinishFailed != 0);
  if (a == nullptr) return false;
  m.Taken = start;  // what a release before the first pull puts back
  m.Ahead = AheadLink{a, &TakeAhead, &StopAhead};
  return true;
}

const AheadRecord& TakeAhead(MemberAhead* a) {
  const uint64_t taken = a->Taken.load(std::memory_order_relaxed);
  if (a->Holding) {
    const AheadRecord& held = a->Records[(taken - 1) % kAheadRecords];
    const bool slot = held.HoldsSlot != 0;
    a->Holding = false;
    if (slot) a->SlotsFreed.store(a->SlotsFreed.load(std::memory_order_relaxed) + 1, kSeq);
    a->Released.store(a->Released.load(std::memory_order_relaxed) + 1, kSeq);
    // The thread looks again by itself; it is woken here only when it is
    // late.
    if (a->ProducerSleeping.load(kSeq) && a->Published.load(kSeq) - taken <= kAheadRunningLow)
      WakeSide(*a, a->ProducerWake, a->ProducerSleeping);
  }
  const auto any = [&] { return a->Published.load(kSeq) != taken || a->Done.load(kSeq); };
  if (!any() && !plat::SpinUntil(any, kCallerLookMicros))
    SleepUntil(*a, a->ConsumerWake, a->ConsumerSleeping, [&] { return ConsumerMayGo(*a); });
  // The thread's last record is kDone, which ends every puller: nothing is
  // taken past it.  (Should one be, it is taken again.)
  if (a->Published.load(kSeq) == taken) return a->Records[(taken - 1) % kAheadRecords];
  const AheadRecord& rec = a->Records[taken % kAheadRecords];
  a->Taken.store(taken + 1, kSeq);
  a->Holding = true;
  return rec;
}

void StopAhead(MemberAhead* a) {
  if (a == nullptr) return;
  a->Stop.store(true, kSeq);
  WakeSide(*a, a->ProducerWake, a->ProducerSleeping);
  plat::JoinThread(a->Thread);
  Destroy(a);
}

// The member stream's decoding thread and the ring it fills.
//
// The ring holds kAheadRecords records and kDecodedWindowsAhead slots of
// kWindowSize bytes; a record whose run has bytes (a full window, a
// member's rest) holds the next slot, in order.  The puller holds one record
// at a time, the one it took last, and gives it back at its next take.
//
// Both sides meet under one lock, once per record.  Wake-ups are batched,
// since a wake costs far more than a record: the thread, finding the ring
// full, sleeps until half of it is free; the puller, finding it empty,
// sleeps until kAheadWakeBatch records are in (or the thread has ended, or
// waits itself).
#include "member_ahead.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "../core/limits.h"
#include "../extract/writer_pool.h"
#include "../platform/platform.h"

int64_t gAheadMinInput = 65536;

namespace {

// A window's record, a block end or two per window, a member's rest and its
// framing: four records per slot hold any run of small blocks or members
// that the slots allow.
constexpr uint32_t kAheadRecords = 4 * kDecodedWindowsAhead;
constexpr uint64_t kAheadWakeBatch = kDecodedWindowsAhead / 2;

}  // namespace

struct MemberAhead {
  Inflater* Decoder = nullptr;
  ArchiveReader* Input = nullptr;
  bool FinishFailed = false;
  plat::ThreadHandle Thread{};
  uint8_t* Slots = nullptr;

  std::mutex Lock;
  std::condition_variable ProducerWake;
  std::condition_variable ConsumerWake;
  // Under Lock.
  uint64_t Published = 0;  // records handed over
  uint64_t Taken = 0;      // records the puller has taken
  uint64_t Released = 0;   // records given back
  uint64_t SlotsUsed = 0;  // slots handed over
  uint64_t SlotsFreed = 0; // slots given back
  bool Stop = false;       // the puller asks the thread to end
  bool Done = false;       // the thread has ended
  bool ProducerWaiting = false;
  bool ConsumerWaiting = false;
  bool Holding = false;    // the puller holds the record Taken - 1

  AheadRecord Records[kAheadRecords];
};

namespace {

using Guard = std::unique_lock<std::mutex>;

// Room for the thread to go on, with its hysteresis: half of each ring.
bool HalfFree(const MemberAhead& a) {
  return a.Published - a.Released <= kAheadRecords / 2 && a.SlotsUsed - a.SlotsFreed <= kDecodedWindowsAhead / 2;
}

// Hands a record over (its bytes copied into the next slot), waiting for
// room.  False when the puller asked the thread to stop.
bool Publish(MemberAhead& a, AheadRecord rec) {
  const bool slot = rec.Run.Count != 0;
  {
    Guard lock(a.Lock);
    const bool full = a.Published - a.Released >= kAheadRecords ||
                      (slot && a.SlotsUsed - a.SlotsFreed >= kDecodedWindowsAhead);
    if (!a.Stop && full) {
      if (a.ConsumerWaiting) a.ConsumerWake.notify_one();
      a.ProducerWaiting = true;
      a.ProducerWake.wait(lock, [&] { return a.Stop || HalfFree(a); });
      a.ProducerWaiting = false;
    }
    if (a.Stop) return false;
  }
  // The record and the slot are free: the puller reads neither until they
  // are published below.
  if (slot) {
    uint8_t* dst = a.Slots + (a.SlotsUsed % kDecodedWindowsAhead) * static_cast<size_t>(kWindowSize);
    std::memcpy(dst, rec.Run.Bytes, rec.Run.Count);
    rec.Run.Bytes = dst;
  }
  rec.HoldsSlot = slot ? 1 : 0;
  a.Records[a.Published % kAheadRecords] = rec;
  const Guard lock(a.Lock);
  ++a.Published;
  if (slot) ++a.SlotsUsed;
  if (a.ConsumerWaiting && (a.Published - a.Taken >= kAheadWakeBatch || rec.Kind == AheadKind::kDone))
    a.ConsumerWake.notify_one();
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
  const Guard lock(a.Lock);
  a.Done = true;
  if (a.ConsumerWaiting) a.ConsumerWake.notify_one();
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
  Guard lock(a->Lock);
  if (a->Holding) {
    const AheadRecord& held = a->Records[(a->Taken - 1) % kAheadRecords];
    ++a->Released;
    if (held.HoldsSlot) ++a->SlotsFreed;
    a->Holding = false;
    if (a->ProducerWaiting && HalfFree(*a)) a->ProducerWake.notify_one();
  }
  if (a->Published == a->Taken && !a->Done) {
    a->ConsumerWaiting = true;
    a->ConsumerWake.wait(lock, [&] {
      return a->Published - a->Taken >= kAheadWakeBatch || a->Done || (a->ProducerWaiting && a->Published != a->Taken);
    });
    a->ConsumerWaiting = false;
  }
  // The thread's last record is kDone, which ends every puller: nothing is
  // taken past it.  (Should one be, it is taken again.)
  if (a->Published == a->Taken) return a->Records[(a->Taken - 1) % kAheadRecords];
  const AheadRecord& rec = a->Records[a->Taken % kAheadRecords];
  ++a->Taken;
  a->Holding = true;
  return rec;
}

void StopAhead(MemberAhead* a) {
  if (a == nullptr) return;
  {
    const Guard lock(a->Lock);
    a->Stop = true;
    a->ProducerWake.notify_one();
  }
  plat::JoinThread(a->Thread);
  Destroy(a);
}

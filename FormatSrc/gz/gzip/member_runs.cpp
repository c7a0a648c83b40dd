// The sequential engine behind the member stream's decoding thread: the
// decoder run on over one member, each of its results handed to the sink
// with the reader's mark after it.
#include "member_runs.h"

#include "../extract/writer_pool.h"
#include "../inflate/parallel_inflate.h"

namespace {

MemberRun RunOf(Inflater& z, ArchiveReader& in, int result, const uint8_t* bytes, uint32_t count) {
  return MemberRun{result, bytes, count, MarkReader(in), z.BitCount, z.WindowPos, z.Final, z.MemberFailed};
}

// The member's end after its last result r.
int EndMember(Inflater& z, ArchiveReader& in, int r, bool finishFailed, MemberRunSink sink, void* context) {
  if (MemberIsEnded(r, finishFailed, z.Final != 0)) {
    const uint8_t* rest = nullptr;
    const uint32_t n = InflateFinishMember(z, in, &rest);
    if (!sink(context, RunOf(z, in, kMemberRunRest, n ? rest : nullptr, n))) return kMemberRunsStopped;
  }
  return r;
}

}  // namespace

int ProduceMemberRuns(Inflater& z, ArchiveReader& in, bool finishFailed, MemberRunSink sink, void* context) {
  // A large member is decoded on several threads while the input's bytes
  // can be read on each (the same results; see parallel_inflate.h), started
  // again where it hands over as long as it got somewhere, and from where
  // it hands over last on this one.
  bool again = in.Reopen.Open != nullptr;
  while (again) {
    ParallelInflate* p = ParallelInflateStart(z, in, in.Reopen, WriterThreadCount());
    if (p == nullptr) break;
    again = false;
    for (;;) {
      const ParallelResult x = ParallelInflateNext(*p);
      if (x.Result == kParallelHandOver) break;
      again = true;
      const bool full = x.Result == kInflateWindowFull;
      const MemberRun run{x.Result, full ? x.Window : nullptr, full ? kWindowSize : 0, x.After,
                          x.BitCount, x.WindowPos, x.Final, x.MemberFailed};
      if (!sink(context, run)) {
        ParallelInflateDrop(p);
        return kMemberRunsStopped;
      }
      if (full || x.Result == kInflateBlockEnd) continue;
      ParallelInflateEnd(p, z, in);
      return EndMember(z, in, x.Result, finishFailed, sink, context);
    }
    ParallelInflateEnd(p, z, in);
  }
  for (;;) {
    const uint8_t* window = nullptr;
    const int r = InflateRun(z, in, &window);
    const bool full = r == kInflateWindowFull;
    if (!sink(context, RunOf(z, in, r, full ? window : nullptr, full ? kWindowSize : 0))) return kMemberRunsStopped;
    if (full || r == kInflateBlockEnd) continue;
    return EndMember(z, in, r, finishFailed, sink, context);
  }
}

// The sequential engine behind the member stream's decoding thread: the
// decoder run on over one member, each of its results handed to the sink
// with the reader's mark after it.
#include "member_runs.h"

namespace {

MemberRun RunOf(Inflater& z, ArchiveReader& in, int result, const uint8_t* bytes, uint32_t count) {
  return MemberRun{result, bytes, count, MarkReader(in), z.BitCount, z.WindowPos, z.Final, z.MemberFailed};
}

}  // namespace

int ProduceMemberRuns(Inflater& z, ArchiveReader& in, bool finishFailed, MemberRunSink sink, void* context) {
  for (;;) {
    const uint8_t* window = nullptr;
    const int r = InflateRun(z, in, &window);
    const bool full = r == kInflateWindowFull;
    if (!sink(context, RunOf(z, in, r, full ? window : nullptr, full ? kWindowSize : 0))) return kMemberRunsStopped;
    if (full || r == kInflateBlockEnd) continue;
    if (MemberIsEnded(r, finishFailed, z.Final != 0)) {
      const uint8_t* rest = nullptr;
      const uint32_t n = InflateFinishMember(z, in, &rest);
      if (!sink(context, RunOf(z, in, kMemberRunRest, n ? rest : nullptr, n))) return kMemberRunsStopped;
    }
    return r;
  }
}

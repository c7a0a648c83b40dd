// The member stream's decoding thread: it runs the decoder and the gzip
// framing (a member's trailer, the next member's header) ahead of the
// puller, and hands each step over as a record: a run of the decoder (its
// window's bytes copied into a slot of a bounded ring) or a member's
// framing (the stored CRC bytes, whether another member follows), each with
// the reader's mark after it.  The puller's thread makes every host call
// (the CRC over each piece, the progress reports, the break question) from
// the records, in the order and with the arguments it would make them if it
// decoded itself; the CRC comparison happens there too, from the stored
// bytes the thread read.
//
// The thread never calls the host and reports nothing.  While it runs, it
// alone uses the reader and the decoder it was given; the puller learns of
// them from the records only.  StopAhead ends and joins it; only then may
// the puller use them again (and put the reader back at the mark of the
// record it took last, which is where it would stand had the puller decoded
// itself).
#pragma once

#include <cstdint>

#include "ahead_record.h"
#include "member_stream.h"

// When a stream's decoding pays on a thread of its own.
enum class AheadUse : uint8_t {
  kAlways,        // the puller has work of its own (writing files) that the decoding overlaps
  kWhenParallel,  // the puller only checks the data: only where a large member can be
                  // decoded on several threads (one thread ahead would add its hand-over alone)
};

// Right after MemberStreamStart, before the first pull: starts a thread
// that decodes the stream's members from the reader's position, for a
// puller that pulls the stream to its end or releases it within one call of
// the host.  The stream decodes on the puller's thread instead (as without
// this call) with GZ_FMT_THREADS=1, when fewer than gAheadMinInput archive
// bytes are left (kWhenParallel: fewer than kParallelMinInput, or the
// reader has no second input), or when no thread or memory for its ring can
// be had.  True when the thread runs.
bool MemberStreamRunAhead(MemberStream& m, AheadUse use);

// Streams with fewer archive bytes left than this are decoded on the
// puller's thread: a thread would cost more than it saves.  Tests set it to
// 0 to send every stream through the thread.
extern int64_t gAheadMinInput;

// The thread's door (the stream reaches it through its AheadLink).
// The next record, waiting for it.  Taking one gives back the one taken
// before (its bytes may then be written over).
const AheadRecord& TakeAhead(MemberAhead* a);
// Tells the thread to stop (it does so at its next step), joins it and
// releases the ring.
void StopAhead(MemberAhead* a);

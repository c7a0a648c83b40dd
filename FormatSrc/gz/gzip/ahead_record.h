// What the member stream's decoding thread hands its puller, one record
// per step: a result of a member's runs, or the framing after a member.
#pragma once

#include <cstdint>

#include "member_fields.h"
#include "member_runs.h"

struct MemberAhead;

enum class AheadKind : uint8_t {
  kRun,    // Run: one result of a member's runs
  kFrame,  // a member's trailer and what follows it
  kDone,   // the thread has ended: nothing follows
};

struct AheadRecord {
  AheadKind Kind;
  // kRun: the result.  Every kind: After and the decoder's fields after the
  // step (kFrame: after the next member's header, or back at the trailer).
  MemberRun Run;
  // kFrame: the stored CRC (little-endian), or CrcCut when the archive ends
  // before its four bytes or the decoder met the archive's end; whether the
  // ended member's decoding failed; whether another member follows (its
  // header in Following, the reader at its deflate data).
  uint32_t StoredCrc;
  uint8_t CrcCut;
  uint8_t FramedFailed;
  uint8_t Another;
  MemberHeader Following;
  uint8_t HoldsSlot;  // Run.Bytes lie in a slot of the ring
};


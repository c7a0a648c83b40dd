// One member's decoding as the sequence of what the decoder returns for it:
// the seam between the member stream's decoding thread and the engine that
// decodes.  ProduceMemberRuns is the sequential engine (InflateRun over the
// reader, one call after another); an engine that decodes one large member
// on several threads may stand in for it, and then keeps this contract.
//
// - It starts with the reader at the member's deflate data and z as
//   InflateStartMember left it (the history of the member before, if any, in
//   the 32 KiB behind the window), and calls sink once per result, in the
//   order the sequential decoder returns them: kInflateWindowFull with the
//   window's kWindowSize bytes; kInflateBlockEnd at the end of each block
//   that is not the member's last, at the same output offsets (the tar stream
//   decodes block by block and makes its own host calls between blocks);
//   last the member's end: kInflateFinalEnd, or the first failure
//   (kInflateBadData, kInflateBadInput, kInflateInputEnded), never past it.
// - Each MemberRun carries After, the reader as the sequential decoder
//   leaves it after that result (its logical position, which the progress
//   reports show, and InputEnded and FillerBytes), and the decoder's BitCount,
//   WindowPos, Final and MemberFailed then: a puller that stops after a run
//   puts the reader back at After and ends the member from those fields.
// - When the member's decoding ended with kInflateFinalEnd, with a failure
//   in its last block (Final) or while finishFailed, or with
//   kInflateInputEnded, it ends the member (InflateFinishMember) and calls
//   sink once more with kMemberRunRest: the window's bytes not handed on yet
//   (possibly none), and After past the whole bytes given back.
// - It then returns the member's last InflateRun result, with the reader
//   where the sequential decoder leaves it (at the member's trailer when it
//   ended the member) and z as that decoder leaves it for the next member:
//   the member's last 32 KiB of output behind the window (a back reference
//   of the next member may reach into them), MemberFailed and Final.
// - Bytes passed to sink are valid during the call only.  When sink returns
//   false the engine stops at once and returns kMemberRunsStopped; the reader
//   and z are then of no further use (the puller puts the reader back).
// - It runs on the decoding thread, never calls the host and reports nothing.
#pragma once

#include <cstdint>

#include "../inflate/block_decoder.h"
#include "../input/archive_reader.h"

// A MemberRun's Result besides InflateRun's: the member's end.
constexpr int kMemberRunRest = 100;
// ProduceMemberRuns' result when its sink asked it to stop.
constexpr int kMemberRunsStopped = 101;

struct MemberRun {
  int Result;            // an InflateRun result, or kMemberRunRest
  const uint8_t* Bytes;  // kInflateWindowFull: kWindowSize bytes; kMemberRunRest: Count bytes; else null
  uint32_t Count;
  ReaderMark After;      // the reader after this result
  uint32_t BitCount;     // the decoder's fields after this result
  uint32_t WindowPos;
  uint8_t Final;
  uint8_t MemberFailed;
};

// False: stop.
using MemberRunSink = bool (*)(void* context, const MemberRun& run);

// Whether a member whose decoding ended with result (kInflateFinalEnd or a
// failure) is ended (InflateFinishMember: its rest is handed out) and
// whether its trailer is read (framed): a member that fails before its last
// block ends the stream there unless finishFailed (a plain gzip's file,
// which keeps what the data determines), and one cut short by the input's
// end keeps its rest all the same.
inline bool MemberIsFramed(int result, bool finishFailed, bool final) {
  return result == kInflateFinalEnd || finishFailed || final;
}
inline bool MemberIsEnded(int result, bool finishFailed, bool final) {
  return MemberIsFramed(result, finishFailed, final) || result == kInflateInputEnded;
}

// The sequential engine: one member from the reader's position.
int ProduceMemberRuns(Inflater& z, ArchiveReader& in, bool finishFailed, MemberRunSink sink, void* context);

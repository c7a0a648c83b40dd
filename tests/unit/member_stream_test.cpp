// The member stream: the pieces it hands out and the hooks it calls (CRC
// as a piece is handed out, progress as it is consumed, the break question
// after each full window), the framing between members, a stop and a
// puller's refusal; the same stream decoded on a thread of its own, which
// must give the hooks the same calls and leave the reader as decoding on
// the puller's thread does; then the tar stream buffer's growth, ceiling
// and failure, and that failure seen through the tar stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bit_writer.h"
#include "fixtures.h"
#include "gzip/member_ahead.h"
#include "inflate_unit_support.h"
#include "tar/tar_stream.h"
#include "tar/tar_stream_internal.h"
#include "tar_unit_support.h"
#include "writer_threads.h"

namespace {

// What the hooks saw, in order.
struct HookLog {
  std::vector<std::string> Events;
  int BreakAt = 0;  // the break question answered "stop" from this ask on (0: never)
  int Breaks = 0;
};

uint32_t LogCrc(void* context, uint32_t reg, const uint8_t* data, uint32_t n) {
  static_cast<HookLog*>(context)->Events.push_back("crc " + std::to_string(n));
  return RecordingHost::CrcUpdate(reg, data, n);
}
void LogProgress(void* context, int64_t position, int64_t size) {
  static_cast<HookLog*>(context)->Events.push_back("progress " + std::to_string(position) + " " + std::to_string(size));
}
bool LogBreak(void* context) {
  HookLog& log = *static_cast<HookLog*>(context);
  log.Events.push_back("break");
  ++log.Breaks;
  return log.BreakAt != 0 && log.Breaks >= log.BreakAt;
}

// A stream of the test's own over an archive file, past the first header.
class MemberStreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    MemberStreamRelease(stream_);
    CloseArchive(file_, reader_);
  }
  void Start(const std::string& gz, bool finishFailed = true, bool hooks = true) {
    path_ = temp_.Write("a.gz", gz);
    ASSERT_EQ(OpenArchiveFile(file_, reader_, path_.c_str()), 1u);
    MemberHeader first;
    ASSERT_TRUE(ReadFixedHeader(reader_, &first));
    ASSERT_TRUE(ReadHeaderFields(reader_, first.Flags, nullptr, nullptr));
    const MemberStreamHooks h = hooks ? MemberStreamHooks{&log_, LogCrc, LogProgress, LogBreak}
                                      : MemberStreamHooks{nullptr, nullptr, nullptr, nullptr};
    MemberStreamStart(stream_, reader_, h, finishFailed);
  }
  // Pulls to the end, consuming every piece (refusing from piece refuseAt
  // on, counted from 1); the statuses other than pieces, in order.
  std::vector<MemberStatus> PullAll(int refuseAt = 0) {
    std::vector<MemberStatus> statuses;
    int pieces = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      const uint8_t* data = nullptr;
      uint32_t n = 0;
      const MemberStatus status = MemberStreamPull(stream_, &data, &n);
      if (status == MemberStatus::kPiece) {
        ++pieces;
        log_.Events.push_back("piece " + std::to_string(n));
        output_.append(reinterpret_cast<const char*>(data), n);
        if (refuseAt != 0 && pieces == refuseAt) MemberStreamRefuse(stream_);
        MemberStreamConsume(stream_);
        continue;
      }
      if (status != MemberStatus::kBlockEnd) statuses.push_back(status);
      if (status == MemberStatus::kMemberEnd) checks_.push_back(stream_.LastCheck);
      if (status == MemberStatus::kEnd) return statuses;
    }
    ADD_FAILURE() << "the stream did not end";
    return statuses;
  }
  std::vector<std::string> Pieces() const {
    std::vector<std::string> v;
    for (const std::string& e : log_.Events)
      if (e.rfind("piece", 0) == 0 || e == "break") v.push_back(e);
    return v;
  }

  TempFolder temp_;
  std::string path_;
  ArchiveFile file_{};
  ArchiveReader reader_{};
  MemberStream stream_{};
  HookLog log_;
  std::string output_;
  std::vector<MemberCheck> checks_;
};

std::vector<std::string> WindowOfPieces() {
  std::vector<std::string> v(kWindowSize / kPieceSize, "piece 2048");
  v.push_back("break");
  return v;
}

TEST_F(MemberStreamTest, WindowsGoOutInPiecesEachFollowedByTheBreakQuestion) {
  const std::string data = TextBytes(100000, 71);
  const std::string gz = GzipMember(data);
  Start(gz);
  EXPECT_EQ(PullAll(), (std::vector<MemberStatus>{MemberStatus::kEnd}));
  std::vector<std::string> expected;
  for (int w = 0; w < 3; ++w)
    for (const std::string& e : WindowOfPieces()) expected.push_back(e);
  expected.push_back("piece " + std::to_string(100000 - 3 * kWindowSize));
  EXPECT_EQ(Pieces(), expected);
  EXPECT_TRUE(output_ == data);
  EXPECT_EQ(stream_.End, StreamEnd::kLastMember);
  EXPECT_EQ(stream_.Checked, 1);
  EXPECT_EQ(stream_.LastCheck, MemberCheck::kSound);
  EXPECT_EQ(~stream_.Crc, Crc32(data));
  // Each piece: its CRC as it is handed out, its progress report (the
  // archive position, the size) once it is consumed.
  ASSERT_GE(log_.Events.size(), 3u);
  EXPECT_EQ(log_.Events[0], "crc 2048");
  EXPECT_EQ(log_.Events[1], "piece 2048");
  EXPECT_EQ(log_.Events[2].rfind("progress ", 0), 0u);
  EXPECT_NE(log_.Events[2].find(" " + std::to_string(gz.size())), std::string::npos);
  // The last member's trailer is left where it stands.
  EXPECT_EQ(ArchivePosition(reader_), static_cast<int64_t>(gz.size()) - 8);
}

TEST_F(MemberStreamTest, APieceNotConsumedIsHandedOutAgain) {
  Start(GzipMember(TextBytes(5000, 72)));
  const uint8_t* first = nullptr;
  const uint8_t* again = nullptr;
  uint32_t n1 = 0, n2 = 0;
  ASSERT_EQ(MemberStreamPull(stream_, &first, &n1), MemberStatus::kPiece);
  ASSERT_EQ(MemberStreamPull(stream_, &again, &n2), MemberStatus::kPiece);
  EXPECT_EQ(first, again);
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(log_.Events, (std::vector<std::string>{"crc 2048"}));  // counted once, not yet consumed
}

TEST_F(MemberStreamTest, MembersFollowOneAnotherEachComparedOnItsOwn) {
  GzipOptions wrongCrc;
  wrongCrc.Crc = 0x12345678;
  const std::string a = TextBytes(40000, 73), b = TextBytes(3000, 74), c = TextBytes(10, 75);
  Start(GzipMember(a) + GzipMember(b, wrongCrc) + GzipMember(c));
  EXPECT_EQ(PullAll(), (std::vector<MemberStatus>{MemberStatus::kMemberEnd, MemberStatus::kMemberEnd,
                                                   MemberStatus::kEnd}));
  EXPECT_EQ(checks_, (std::vector<MemberCheck>{MemberCheck::kSound, MemberCheck::kFailed}));
  EXPECT_EQ(stream_.LastCheck, MemberCheck::kSound);
  EXPECT_TRUE(output_ == a + b + c);
}

TEST_F(MemberStreamTest, AnArchiveCutInsideTheTrailerIsCut) {
  const std::string data = TextBytes(3000, 76);
  const std::string gz = GzipMember(data);
  Start(gz.substr(0, gz.size() - 6));
  EXPECT_EQ(PullAll(), (std::vector<MemberStatus>{MemberStatus::kEnd}));
  EXPECT_EQ(stream_.LastCheck, MemberCheck::kCut);
  EXPECT_TRUE(output_ == data);
}

TEST_F(MemberStreamTest, TheBreakHookStopsTheStreamAfterAWindow) {
  log_.BreakAt = 2;
  const std::string data = TextBytes(200000, 77);
  Start(GzipMember(data));
  EXPECT_EQ(PullAll(), (std::vector<MemberStatus>{MemberStatus::kEnd}));
  EXPECT_EQ(stream_.End, StreamEnd::kStopped);
  EXPECT_EQ(stream_.Stopped, 1);
  EXPECT_EQ(stream_.Checked, 0);
  EXPECT_EQ(log_.Breaks, 2);
  EXPECT_TRUE(output_ == data.substr(0, 2 * kWindowSize));
}

TEST_F(MemberStreamTest, ARefusalEndsTheStreamAfterTheRestOfItsWindow) {
  const std::string data = TextBytes(200000, 78);
  Start(GzipMember(data));
  EXPECT_EQ(PullAll(/*refuseAt=*/3), (std::vector<MemberStatus>{MemberStatus::kEnd}));
  EXPECT_EQ(stream_.End, StreamEnd::kRefused);
  EXPECT_EQ(Pieces(), WindowOfPieces());  // the window's pieces still come, the break is still asked
  EXPECT_TRUE(output_ == data.substr(0, kWindowSize));
}

TEST_F(MemberStreamTest, RunsWithoutHooks) {
  const std::string data = TextBytes(70000, 79);
  Start(GzipMember(data) + GzipMember(data), true, /*hooks=*/false);
  EXPECT_EQ(PullAll(), (std::vector<MemberStatus>{MemberStatus::kMemberEnd, MemberStatus::kEnd}));
  EXPECT_TRUE(output_ == data + data);
  EXPECT_EQ(stream_.Crc, kCrcInit);  // no CRC hook: the register stays
}

TEST_F(MemberStreamTest, DamageInsideATarStreamEndsItWithoutAComparison) {
  // A member whose first block is valid and whose second is of the reserved
  // type 3: a tar stream ends at the damage, a plain gzip finishes the member.
  for (bool finishFailed : {false, true}) {
    SCOPED_TRACE(finishFailed);
    BitWriter w;
    w.Bits(0, 1).Bits(0, 2).Align().Bits(3, 16).Bits(0xFFFC, 16).Bytes("abc");  // stored, not final
    w.Bits(0, 1).Bits(3, 2).Align();                                           // reserved type, not final
    GzipOptions options;
    options.Deflate = w.Data();
    MemberStreamRelease(stream_);
    CloseArchive(file_, reader_);
    output_.clear();
    Start(GzipMember("abc", options), finishFailed);
    EXPECT_EQ(PullAll(), (std::vector<MemberStatus>{MemberStatus::kEnd}));
    EXPECT_EQ(stream_.End, StreamEnd::kBadData);
    EXPECT_EQ(stream_.Checked, finishFailed ? 1 : 0);
    EXPECT_EQ(output_, finishFailed ? "abc" : "");
    if (finishFailed) {
      EXPECT_EQ(stream_.LastCheck, MemberCheck::kFailed);
    }
  }
}

TEST_F(MemberStreamTest, AStopInAMembersLastBlockEndsTheStreamUncompared) {
  // The first member is one final stored block of 40000 bytes; the break
  // question says stop after its first window.  Under both rules the stream
  // ends there, nothing compared and no member framed: the bytes at the
  // reader are the stored data's rest, even when they read as a trailer and
  // a whole member after it (planted).
  const std::string b = TextBytes(5000, 82);
  for (bool planted : {false, true}) {
    std::string a = TextBytes(40000, 81);
    if (planted) {
      const std::string member = GzipMember(TextBytes(50000, 83));
      a.replace(kWindowSize + 8, member.size(), member);
    }
    BitWriter w;
    w.Stored(a, true);
    GzipOptions stored;
    stored.Deflate = w.Data();
    const std::string gz = GzipMember(a, stored) + GzipMember(b);
    for (bool finishFailed : {true, false}) {
      SCOPED_TRACE(std::string(finishFailed ? "plain gzip" : "tar stream") + (planted ? ", planted" : ""));
      MemberStreamRelease(stream_);
      CloseArchive(file_, reader_);
      output_.clear();
      checks_.clear();
      log_ = HookLog{};
      log_.BreakAt = 1;
      Start(gz, finishFailed);
      EXPECT_EQ(PullAll(), (std::vector<MemberStatus>{MemberStatus::kEnd}));
      EXPECT_EQ(stream_.End, StreamEnd::kStopped);
      EXPECT_EQ(stream_.Stopped, 1);
      EXPECT_TRUE(output_ == a.substr(0, kWindowSize));
      EXPECT_EQ(stream_.Checked, 0);
      // The header and the stored block's first window taken, nothing more.
      EXPECT_EQ(ArchivePosition(reader_), static_cast<int64_t>(10 + 5 + kWindowSize));
    }
  }
}

// ---- decoding ahead, on a thread of its own ------------------------------------

// How a puller goes through a stream: it stops at the k-th break question,
// refuses from the k-th piece on, or releases the stream after k pieces
// (each 0: never).
struct PullPlan {
  int BreakAt = 0;
  int RefuseAt = 0;
  int ReleaseAfter = 0;
  bool Pauses = false;  // the puller pauses after pieces (the same random pauses every pass)
};

// A pause after a piece: mostly under 150 microseconds, about as long as
// either side of the ring looks again before it sleeps, and now and then
// long enough for the thread to fill the ring and sleep.
void PauseAfterPiece(std::mt19937& random) {
  if (random() % 13 == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 150);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// Everything a puller and its hooks can see of one pass, and the reader and
// the stream once it has ended: the pass with the thread must equal the one
// without, field for field.
struct StreamPass {
  std::vector<std::string> Events;  // hook calls and pull results, in order
  std::string Output;
  std::string Outcome;              // the stream's fields at its end
  std::string ReaderAfter;          // where the reader stands, what it reads there
  bool RanAhead = false;
};

std::string OutcomeOf(const MemberStream& m) {
  return "end " + std::to_string(static_cast<int>(m.End)) + " stopped " + std::to_string(m.Stopped) + " refused " +
         std::to_string(m.Refused) + " checked " + std::to_string(m.Checked) + " last " +
         std::to_string(static_cast<int>(m.LastCheck)) + " crc " + std::to_string(m.Crc) + " failed " +
         std::to_string(m.Decoder.MemberFailed) + " following " + std::to_string(m.Following.Flags) + "/" +
         std::to_string(m.Following.HeaderTime);
}

// The reader after the stream: its position, its end flags, a CRC check
// made there (as the tar stream's end makes one), and the bytes after it.
std::string ReaderStateOf(ArchiveReader& in, MemberStream& m) {
  std::string out = "at " + std::to_string(ArchivePosition(in)) + " ended " + std::to_string(in.InputEnded) +
                    " filler " + std::to_string(in.FillerBytes) + " input-ended " +
                    std::to_string(MemberStreamInputEnded(m));
  out += " check " + std::to_string(static_cast<int>(CheckMemberCrc(m)));
  char rest[16] = {};
  const uint32_t got = ReadArchive(in, rest, sizeof rest);
  return out + " then " + std::to_string(got) + " [" + std::string(rest, got) + "]";
}

StreamPass PassOver(const std::string& path, bool finishFailed, const PullPlan& plan, bool ahead) {
  StreamPass pass;
  HookLog log;
  log.BreakAt = plan.BreakAt;
  ArchiveFile file{};
  auto reader = std::make_unique<ArchiveReader>();
  auto stream = std::make_unique<MemberStream>();
  if (OpenArchiveFile(file, *reader, path.c_str()) != 1) {
    ADD_FAILURE() << "cannot open " << path;
    return pass;
  }
  MemberHeader first;
  ReadFixedHeader(*reader, &first);
  ReadHeaderFields(*reader, first.Flags, nullptr, nullptr);
  MemberStreamStart(*stream, *reader, MemberStreamHooks{&log, LogCrc, LogProgress, LogBreak}, finishFailed);
  if (ahead) pass.RanAhead = MemberStreamRunAhead(*stream, AheadUse::kAlways);
  int pieces = 0;
  bool released = false;
  std::mt19937 random(5);
  for (int guard = 0; guard < 100000; ++guard) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    const MemberStatus status = MemberStreamPull(*stream, &data, &n);
    const std::string ended = MemberStreamInputEnded(*stream) ? " ended" : "";
    if (status == MemberStatus::kPiece) {
      ++pieces;
      log.Events.push_back("piece " + std::to_string(n) + ended);
      pass.Output.append(reinterpret_cast<const char*>(data), n);
      if (plan.Pauses) PauseAfterPiece(random);
      if (plan.RefuseAt != 0 && pieces >= plan.RefuseAt) MemberStreamRefuse(*stream);
      MemberStreamConsume(*stream);
      if (plan.ReleaseAfter != 0 && pieces == plan.ReleaseAfter) {
        MemberStreamRelease(*stream);
        released = true;
        break;
      }
      continue;
    }
    log.Events.push_back("status " + std::to_string(static_cast<int>(status)) + ended + " check " +
                         std::to_string(static_cast<int>(stream->LastCheck)));
    if (status == MemberStatus::kEnd) break;
  }
  pass.Events = log.Events;
  pass.Outcome = OutcomeOf(*stream) + (released ? " released" : "");
  pass.ReaderAfter = ReaderStateOf(*reader, *stream);
  MemberStreamRelease(*stream);
  CloseArchive(file, *reader);
  return pass;
}

class MemberAheadTest : public ::testing::Test {
 protected:
  void SetUp() override { gAheadMinInput = 0; }  // every stream through the thread, however small
  void TearDown() override { gAheadMinInput = saved_; }

  // The archive decoded with and without the thread under each plan: the
  // same events, bytes, outcome and reader.
  void ExpectTheSame(const std::string& gz, const std::vector<PullPlan>& plans) {
    const std::string path = temp_.Write("a.gz", gz);
    for (bool finishFailed : {true, false}) {
      for (const PullPlan& plan : plans) {
        SCOPED_TRACE((finishFailed ? "plain gzip" : "tar stream") + std::string(", break at ") +
                     std::to_string(plan.BreakAt) + ", refuse at " + std::to_string(plan.RefuseAt) +
                     ", release after " + std::to_string(plan.ReleaseAfter));
        const StreamPass alone = PassOver(path, finishFailed, plan, false);
        const StreamPass ahead = PassOver(path, finishFailed, plan, true);
        ASSERT_TRUE(ahead.RanAhead);
        ASSERT_EQ(ahead.Events.size(), alone.Events.size());
        for (size_t i = 0; i < alone.Events.size(); ++i) ASSERT_EQ(ahead.Events[i], alone.Events[i]) << "event " << i;
        EXPECT_TRUE(ahead.Output == alone.Output);
        EXPECT_EQ(ahead.Outcome, alone.Outcome);
        EXPECT_EQ(ahead.ReaderAfter, alone.ReaderAfter);
      }
    }
  }
  // Stops at each of the first windows and around the last, refusals, and
  // releases midway, for an archive of `windows` full windows.
  static std::vector<PullPlan> PlansFor(int windows) {
    std::vector<PullPlan> plans{{}};
    for (int k : {1, 2, 3, 4, windows - 1, windows, windows + 1})
      if (k > 0) plans.push_back({.BreakAt = k});
    for (int k : {1, 16, 17, 40}) plans.push_back({.RefuseAt = k});
    for (int k : {1, 16, 33, 100}) plans.push_back({.ReleaseAfter = k});
    return plans;
  }

  const ScopedWriterThreads threads_{"8"};
  const int64_t saved_ = gAheadMinInput;
  TempFolder temp_;
};

TEST_F(MemberAheadTest, TheSameCallsBytesAndReaderAsDecodingOnThePullersThread) {
  const std::string text = TextBytes(300000, 91);
  const std::string random = RandomBytes(150000, 92);  // stored blocks
  std::string flipped = GzipMember(text);
  flipped[flipped.size() / 2] ^= 0x55;
  GzipOptions wrongCrc;
  wrongCrc.Crc = 0x12345678;
  GzipOptions fields;
  fields.Name = "named";
  fields.Extra = "xx";
  fields.Comment = "a comment";
  fields.HeaderCrc = std::string("\x12\x34", 2);
  fields.MTime = 1600000000;
  const std::string several = GzipSplit(text, {0, 5, 40000, 40000, 200000});
  const std::string whole = GzipMember(text);
  struct Case {
    const char* Name;
    std::string Gz;
  } cases[] = {
      {"one member of many windows", whole},
      {"stored blocks", GzipMember(random)},
      {"several members, empty ones among them", several},
      {"members with every header field and a header CRC",
       GzipMember(text.substr(0, 100000), fields) + GzipMember(text.substr(100000), fields)},
      {"a member whose CRC differs, then more", GzipMember(text.substr(0, 70000), wrongCrc) + GzipMember(random)},
      {"damaged deflate data", flipped},
      {"cut inside the deflate data", whole.substr(0, whole.size() / 2)},
      {"cut inside the trailer", whole.substr(0, whole.size() - 5)},
      {"cut inside the next member's header", whole + GzipMember(random).substr(0, 6)},
      {"zeros after the last member", whole + std::string(700, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectTheSame(c.Gz, PlansFor(static_cast<int>(text.size() / kWindowSize)));
  }
}

// A puller that pauses, sometimes for as long as either side of the ring
// looks again before it sleeps and sometimes long enough for the thread to
// fill the ring and sleep: the thread sleeps and wakes (or is woken as the
// puller runs low) many times over, and the puller sleeps while it does;
// no record is lost, doubled or taken early, and a stop or a release
// finds the thread wherever it sleeps.
TEST_F(MemberAheadTest, APullerThatPausesMeetsTheThreadAsleepAndAwake) {
  const std::string text = TextBytes(2500000, 93);
  const int windows = static_cast<int>(text.size() / kWindowSize);
  std::vector<PullPlan> plans{{.Pauses = true}, {.BreakAt = windows / 2, .Pauses = true},
                              {.ReleaseAfter = 50, .Pauses = true}};
  ExpectTheSame(GzipMember(text) + GzipMember(text.substr(0, 300000)), plans);
}

// ---- the tar stream buffer ----------------------------------------------------

class TarBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHost(host_);
    ResetTarStream(gTar);
    gTar.Input = &gTarReader;
    gTar.Members = &gTarMembers;
    for (uint32_t i = 0; i < kPieceSize; ++i) piece_[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  void TearDown() override {
    UninstallHost();
    ResetTarStream(gTar);
    gTarBufRealloc = plat::Reallocate;
  }
  std::string Piece() const { return std::string(reinterpret_cast<const char*>(piece_), kPieceSize); }
  bool Append() { return AppendToTarBuf(gTar, piece_, kPieceSize); }

  RecordingHost host_;
  uint8_t piece_[kPieceSize];
};

TEST_F(TarBufferTest, PiecesAreAppendedAndTheBufferGrowsByAQuarter) {
  // Successive 2048-byte pieces grow the buffer to 2048, 4608, 7168, 9728,
  // 12288 bytes; the sixth fits.
  std::vector<uint32_t> caps;
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(Append());
    caps.push_back(gTar.Cap);
  }
  EXPECT_EQ(caps, (std::vector<uint32_t>{2048, 4608, 7168, 9728, 12288, 12288}));
  EXPECT_EQ(gTar.Fill, 6u * kPieceSize);
  std::string six;
  for (int i = 0; i < 6; ++i) six += Piece();
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(gTar.Buf), gTar.Fill) == six);
  EXPECT_TRUE(host_.Calls.empty());
}

// When the buffer cannot grow: the piece refused, the bytes kept so far
// intact, nothing reported (the tar stream reports it, once).
void ExpectFailedGrowth(RecordingHost& host, uint32_t fillBefore, const std::string& keptBefore) {
  EXPECT_TRUE(host.Calls.empty());
  EXPECT_EQ(gTar.Fill, fillBefore);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(gTar.Buf), keptBefore.size()) == keptBefore);
}

TEST_F(TarBufferTest, TheBufferStopsAtItsCeiling) {
  // A buffer that claims to be nearly at the ceiling: the next piece does
  // not fit under it, so no allocation is tried.
  gTar.Buf = static_cast<uint8_t*>(plat::Allocate(16));
  std::memcpy(gTar.Buf, "0123456789abcdef", 16);
  gTar.Cap = kTarBufCeiling - 1000;
  gTar.Fill = kTarBufCeiling - 1000;
  static int reallocs;
  reallocs = 0;
  gTarBufRealloc = [](void* p, size_t n) -> void* {
    ++reallocs;
    return plat::Reallocate(p, n);
  };
  EXPECT_FALSE(Append());
  EXPECT_FALSE(Append());
  EXPECT_EQ(reallocs, 0);
  ExpectFailedGrowth(host_, kTarBufCeiling - 1000, "0123456789abcdef");
  gTar.Fill = 0;
}

TEST_F(TarBufferTest, GrowthIsCappedAtTheCeiling) {
  // 220 MiB held (the buffer claims it; realloc copies only the small block
  // it knows of): a quarter more would pass 256 MiB, so the buffer grows to
  // exactly the ceiling and the piece lands after the 220 MiB.
  constexpr uint32_t kHeld = 220u << 20;
  gTar.Buf = static_cast<uint8_t*>(plat::Allocate(16));
  gTar.Cap = kHeld;
  gTar.Fill = kHeld;
  static size_t asked;
  asked = 0;
  gTarBufRealloc = [](void* p, size_t n) -> void* {
    asked = n;
    return plat::Reallocate(p, n);
  };
  EXPECT_TRUE(Append());
  EXPECT_EQ(asked, size_t{kTarBufCeiling});
  EXPECT_EQ(gTar.Cap, kTarBufCeiling);
  EXPECT_EQ(gTar.Fill, kHeld + kPieceSize);
  EXPECT_TRUE(host_.Errors().empty());
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(gTar.Buf) + kHeld, kPieceSize) == Piece());
}

TEST_F(TarBufferTest, AFailedAllocationRefusesThePiece) {
  static int calls;
  calls = 0;
  gTarBufRealloc = [](void* p, size_t n) -> void* { return ++calls >= 3 ? nullptr : plat::Reallocate(p, n); };
  EXPECT_TRUE(Append());
  EXPECT_TRUE(Append());
  EXPECT_FALSE(Append());
  EXPECT_EQ(calls, 3);
  ExpectFailedGrowth(host_, 2 * kPieceSize, Piece() + Piece());
}

TEST(MemberStreamDecoding, AMemberOf3000BytesReachesTheHostAs2048And952) {
  const std::string data = TextBytes(3000, 61);
  RecordingHost host;
  const DecodeRun run = RunInflate(host, RawDeflate(data, 6));
  std::vector<int64_t> pieces, crcPieces;
  for (const HostCall& c : host.Calls) {
    if (c.Fn == "ProcessData") pieces.push_back(c.Ints[0]);
    if (c.Fn == "UpdateCrc") crcPieces.push_back(c.Ints[1]);
  }
  EXPECT_EQ(pieces, (std::vector<int64_t>{2048, 952}));
  EXPECT_EQ(crcPieces, (std::vector<int64_t>{2048, 952}));
  EXPECT_TRUE(run.Output == data);
  EXPECT_EQ(run.Crcs[0], Crc32(data));
}

TEST(MemberStreamDecoding, TarStreamBufferFailureStopsTheDecoderAfterItsWindow) {
  const std::string data = TextBytes(300000, 62);
  RecordingHost host;
  InstallHost(host);
  static int reallocs;
  reallocs = 0;
  gTarBufRealloc = [](void* p, size_t n) -> void* { return ++reallocs >= 3 ? nullptr : plat::Reallocate(p, n); };
  TempFolder temp;
  ASSERT_TRUE(OpenTarStream(temp.Write("a.tar.gz", Gzip(data))));
  const uint8_t* bytes = nullptr;
  const uint32_t got = TarPeek(gTar, 100000, &bytes);
  // The third piece of the first window failed; that window's pieces still
  // pass the CRC (the buffer is not asked again), UserBreak is asked once,
  // and decoding stops.  One ERR_NO_MEMORY, with no names.
  EXPECT_EQ(got, 2 * kPieceSize);
  EXPECT_EQ(reallocs, 3);
  EXPECT_EQ(host.ErrorCodes(), (std::vector<int32_t>{ERR_NO_MEMORY}));
  ASSERT_EQ(host.Errors().size(), 1u);
  EXPECT_TRUE(host.Errors()[0].NameNull);
  EXPECT_TRUE(host.Errors()[0].Name2Null);
  EXPECT_EQ(host.Count("UserBreak"), 1);
  EXPECT_EQ(host.Count("UpdateCrc"), 16);
  EXPECT_EQ(host.Count("ShowProgress"), 32);
  EXPECT_EQ(host.Count("ProcessData"), 0);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(bytes), got) == data.substr(0, 4096));
  EXPECT_EQ(~gTarMembers.Crc, Crc32(data.substr(0, kWindowSize)));
  EXPECT_TRUE(gTar.DecodingEnded);
  EXPECT_EQ(gTar.Status, TarStatus::kNoMemory);
  CloseTarStream();
  UninstallHost();
  gTarBufRealloc = plat::Reallocate;
}

}  // namespace

// The parallel decoder against the block decoder run alone: on every input
// it must give the same results in the same order, the same full windows,
// the same reader position after each result, and leave the decoder and
// the reader as the block decoder leaves them, also when it is ended
// midway.  Chunks are made small here so that a few hundred KiB of input
// cross many chunk boundaries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "inflate/block_decoder.h"
#include "files.h"
#include "gzip/member_runs.h"
#include "inflate/chunk_scan.h"
#include "input/archive_file.h"
#include "inflate/parallel_inflate.h"
#include "inflate/parallel_internal.h"
#include "input/archive_reader.h"
#include "memory_input.h"

namespace {

// ---- inputs ---------------------------------------------------------------

uint32_t Next(uint32_t& seed) { return seed = seed * 1103515245u + 12345u, seed >> 8; }

std::string Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the", "deflate", "block", "window", "of", "and", "stream", "input",
                                       "output", "32768", "match", "literal", "end", "static", "const", "int"};
  std::string s;
  while (s.size() < n) {
    s += kWords[Next(seed) % 16];
    s += Next(seed) % 9 == 0 ? "\n" : " ";
  }
  s.resize(n);
  return s;
}

std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(Next(seed));
  return s;
}

// Text with stretches of noise (stored blocks) between.
std::string Mixed(size_t n, uint32_t seed) {
  std::string s;
  while (s.size() < n) s += (Next(seed) % 3 == 0) ? Noise(2000 + Next(seed) % 90000, seed) : Text(30000, seed);
  s.resize(n);
  return s;
}

struct DeflateSettings {
  int Level = 6;
  int MemLevel = 8;       // small: many small blocks
  int Strategy = Z_DEFAULT_STRATEGY;
  size_t FlushEvery = 0;  // a sync flush (an empty stored block) every so many input bytes, as pigz does
};

std::string Deflate(const std::string& data, const DeflateSettings& o) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, o.Level, Z_DEFLATED, -15, o.MemLevel, o.Strategy), Z_OK);
  std::string out;
  char buf[65536];
  size_t at = 0;
  for (;;) {
    const size_t piece = o.FlushEvery ? o.FlushEvery : data.size();
    const size_t k = data.size() - at < piece ? data.size() - at : piece;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(k);
    at += k;
    const int flush = at == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

// One fixed-code block holding all of data as literals: a stream with no
// block boundary at all.
std::string OneFixedBlock(const std::string& data) {
  std::string out;
  uint64_t acc = 0;
  uint32_t n = 0;
  auto put = [&](uint32_t v, uint32_t bits) {
    acc |= static_cast<uint64_t>(v) << n;
    n += bits;
    while (n >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      n -= 8;
    }
  };
  auto code = [&](uint32_t c, uint32_t len) {  // Huffman codes go first bit highest
    uint32_t r = 0;
    for (uint32_t i = 0; i < len; ++i) r |= ((c >> i) & 1u) << (len - 1 - i);
    put(r, len);
  };
  put(1, 1);  // BFINAL
  put(1, 2);  // fixed codes
  for (unsigned char b : data) {
    if (b < 144) code(0x30 + b, 8);
    else code(0x190 + (b - 144), 9);
  }
  code(0, 7);  // end of block
  if (n) put(0, 8 - n);
  return out;
}

// ---- the two decoders -----------------------------------------------------------

// What the caller of the decoder sees, result by result.
struct Step {
  int Result;
  int64_t Position;
  std::string Window;  // a full window's bytes
  // The reader's and the decoder's state after it, which a caller that
  // stops there ends the member from.
  uint32_t FillerBytes = 0;
  uint8_t InputEnded = 0;
  uint32_t BitCount = 0;
  uint32_t WindowPos = 0;
  uint8_t Final = 0;
  uint8_t MemberFailed = 0;
  bool operator==(const Step& o) const {
    return Result == o.Result && Position == o.Position && Window == o.Window && FillerBytes == o.FillerBytes &&
           InputEnded == o.InputEnded && BitCount == o.BitCount && WindowPos == o.WindowPos && Final == o.Final &&
           MemberFailed == o.MemberFailed;
  }
};

// Where the decoder and reader stand at the end.
struct EndState {
  uint64_t BitBuf;
  uint32_t BitCount;
  uint32_t WindowPos;
  uint8_t Final;
  uint8_t MemberFailed;
  int64_t Position;
  int64_t AfterFinish;    // the position once the member's whole bytes are given back
  std::string Rest;       // the window's bytes not yet handed on
  std::string Behind;     // the 32 KiB a back reference of the next member would reach
  uint8_t InputEnded;
};

struct Decoding {
  std::vector<Step> Steps;
  EndState End;
  uint32_t Runs = 0;  // runs of the parallel decoder the results came from
};

struct Memory {
  std::string Bytes;
  static bool Open(void* context, InputSource* source, void** handle) {
    auto* m = new MemoryInput;
    m->Bytes = static_cast<Memory*>(context)->Bytes;
    *source = m->Source();
    *handle = m;
    return true;
  }
  static void Close(void*, void* handle) { delete static_cast<MemoryInput*>(handle); }
  InputOpener Opener() { return InputOpener{this, Open, Close}; }
};

bool Ends(int r) { return r != kInflateWindowFull && r != kInflateBlockEnd; }

EndState Finish(Inflater& z, ArchiveReader& r) {
  EndState e{};
  e.BitBuf = z.BitBuf & ((uint64_t{1} << z.BitCount) - 1);
  e.BitCount = z.BitCount;
  e.WindowPos = z.WindowPos;
  e.Final = z.Final;
  e.MemberFailed = z.MemberFailed;
  e.Position = ArchivePosition(r);
  const uint8_t* rest = nullptr;
  const uint32_t n = InflateFinishMember(z, r, &rest);
  e.Rest.assign(reinterpret_cast<const char*>(rest), n);
  e.Behind.assign(reinterpret_cast<const char*>(rest - kWindowSize), kWindowSize);
  e.AfterFinish = ArchivePosition(r);
  e.InputEnded = r.InputEnded;
  return e;
}

Step StepOf(int r, const uint8_t* window, const ReaderMark& after, const Inflater& z) {
  Step s{r, after.Position, {}, after.FillerBytes, after.InputEnded, z.BitCount, z.WindowPos, z.Final, z.MemberFailed};
  if (r == kInflateWindowFull) s.Window.assign(reinterpret_cast<const char*>(window), kWindowSize);
  return s;
}

Step StepOf(const ParallelResult& x) {
  Step s{x.Result, x.After.Position, {}, x.After.FillerBytes, x.After.InputEnded, x.BitCount, x.WindowPos, x.Final,
         x.MemberFailed};
  if (x.Result == kInflateWindowFull) s.Window.assign(reinterpret_cast<const char*>(x.Window), kWindowSize);
  return s;
}

// The block decoder alone, from the stream's start; `before` blocks of it
// decoded first when the parallel decoder is to start there.
struct Case {
  std::string Stream;
  uint32_t Threads = 4;
  uint32_t BlocksFirst = 0;  // block ends decoded by the block decoder before the parallel one starts
  size_t StopAfter = 0;      // end the parallel decoder after this many results (0: never)
};

struct Decoders {
  Memory Mem;
  MemoryInput Input;
  ArchiveReader Reader;
  Inflater Dec;
};

Decoding Sequential(const Case& s) {
  auto d = std::make_unique<Decoders>();
  d->Input.Bytes = s.Stream;
  AttachInput(d->Reader, d->Input.Source());
  InflateReset(d->Dec);
  Decoding out;
  for (;;) {
    const uint8_t* w = nullptr;
    const int r = InflateRun(d->Dec, d->Reader, &w);
    out.Steps.push_back(StepOf(r, w, MarkReader(d->Reader), d->Dec));
    if (Ends(r)) break;
  }
  out.End = Finish(d->Dec, d->Reader);
  return out;
}

uint32_t gRunsSeen = 0;

Decoding Parallel(const Case& s) {
  auto d = std::make_unique<Decoders>();
  d->Input.Bytes = s.Stream;
  d->Mem.Bytes = s.Stream;
  AttachInput(d->Reader, d->Input.Source());
  InflateReset(d->Dec);
  Decoding out;
  bool over = false;
  for (uint32_t b = 0; b < s.BlocksFirst && !over;) {
    const uint8_t* w = nullptr;
    const int r = InflateRun(d->Dec, d->Reader, &w);
    out.Steps.push_back(StepOf(r, w, MarkReader(d->Reader), d->Dec));
    if (r == kInflateBlockEnd) ++b;
    over = Ends(r);
  }
  if (!over) {
    ParallelInflate* p = ParallelInflateStart(d->Dec, d->Reader, d->Mem.Opener(), s.Threads);
    EXPECT_NE(p, nullptr);
    if (p != nullptr) {
      size_t taken = 0;
      for (;;) {
        if (s.StopAfter != 0 && taken == s.StopAfter) break;
        const ParallelResult x = ParallelInflateNext(*p);
        if (x.Result == kParallelHandOver) break;
        out.Steps.push_back(StepOf(x));
        ++taken;
        if (Ends(x.Result)) {
          over = true;
          break;
        }
      }
      out.Runs = ParallelRunsTaken(*p);
      gRunsSeen += out.Runs;
      ParallelInflateEnd(p, d->Dec, d->Reader);
    }
  }
  // On with the block decoder from the state handed over.
  while (!over) {
    const uint8_t* w = nullptr;
    const int r = InflateRun(d->Dec, d->Reader, &w);
    out.Steps.push_back(StepOf(r, w, MarkReader(d->Reader), d->Dec));
    over = Ends(r);
  }
  out.End = Finish(d->Dec, d->Reader);
  return out;
}

// Compares the parallel decoder's record with the block decoder's.
void ExpectSame(const Case& s, const std::string& what) {
  const Decoding a = Sequential(s);
  const Decoding b = Parallel(s);
  size_t i = 0;
  while (i < a.Steps.size() && i < b.Steps.size() && a.Steps[i] == b.Steps[i]) ++i;
  if (i != a.Steps.size() || i != b.Steps.size()) {
    ADD_FAILURE() << what << ": results differ at " << i << " of " << a.Steps.size() << "/" << b.Steps.size()
                  << (i < a.Steps.size() && i < b.Steps.size()
                          ? ": result " + std::to_string(a.Steps[i].Result) + "/" + std::to_string(b.Steps[i].Result) +
                                ", position " + std::to_string(a.Steps[i].Position) + "/" +
                                std::to_string(b.Steps[i].Position) +
                                (a.Steps[i].Window != b.Steps[i].Window ? ", window bytes differ" : "")
                          : std::string());
    return;
  }
  const EndState& x = a.End;
  const EndState& y = b.End;
  EXPECT_EQ(x.BitBuf, y.BitBuf) << what;
  EXPECT_EQ(x.BitCount, y.BitCount) << what;
  EXPECT_EQ(x.WindowPos, y.WindowPos) << what;
  EXPECT_EQ(x.Final, y.Final) << what;
  EXPECT_EQ(x.MemberFailed, y.MemberFailed) << what;
  EXPECT_EQ(x.Position, y.Position) << what;
  EXPECT_EQ(x.AfterFinish, y.AfterFinish) << what;
  EXPECT_EQ(x.InputEnded, y.InputEnded) << what;
  EXPECT_TRUE(x.Rest == y.Rest) << what << ": the window's last bytes differ";
  EXPECT_TRUE(x.Behind == y.Behind) << what << ": the 32 KiB behind differ";
}

// Small chunks for the tests, the module's sizes restored after.
class ParallelInflateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gParallelTuning;
    gParallelTuning = ParallelTuning{0, 8192, 8192, 64, 4096};
  }
  void TearDown() override { gParallelTuning = saved_; }
  ParallelTuning saved_{};
};

std::string Output(const std::string& stream) {
  std::string out;
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  char buf[65536];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return out;
}

struct Kind {
  const char* Name;
  std::string Data;
  DeflateSettings Settings;
};

std::vector<Kind> Kinds() {
  return {
      {"text, level 6, small blocks", Text(600000, 1), {6, 1}},
      {"text, level 1", Text(900000, 2), {1, 2}},
      {"text, level 9", Text(700000, 3), {9, 3}},
      {"text, default blocks", Text(1500000, 4), {6, 8}},
      {"mixed text and noise (stored blocks)", Mixed(800000, 5), {6, 2}},
      {"noise only (stored blocks)", Noise(500000, 6), {6, 8}},
      {"fixed codes only", Text(400000, 7), {6, 1, Z_FIXED}},
      {"sync flushes every 16 KiB (as pigz)", Mixed(600000, 8), {6, 4, Z_DEFAULT_STRATEGY, 16384}},
      {"Huffman only", Text(300000, 9), {6, 2, Z_HUFFMAN_ONLY}},
      {"runs", std::string(2000000, 'a') + Text(200000, 10), {9, 3}},
  };
}

// Dynamic blocks whose end-of-block code is 1 bit long among codes of up
// to 9 bits: at each block end the block decoder holds a whole byte beyond
// the boundary's byte (its look-up of 9 bits fetched it), which a run
// started at the boundary does not hold.  Between them an empty fixed
// block and an empty stored block now and then.
std::string ShortEndCodes(uint32_t blocks, uint32_t seed) {
  std::vector<uint32_t> lit(257, 0);
  lit[256] = 1;
  const uint32_t letters = 9;
  const uint32_t lengths[letters] = {2, 3, 4, 5, 6, 7, 8, 9, 9};
  for (uint32_t i = 0; i < letters; ++i) lit['a' + i] = lengths[i];
  const std::vector<uint32_t> dist = {1};
  const std::vector<uint32_t> codes = CanonicalCodes(lit);
  BitWriter w;
  for (uint32_t b = 0; b < blocks; ++b) {
    w.Bits(0, 1).Bits(2, 2);
    DynamicHeader(w, lit, dist);
    for (uint32_t i = 0, n = 500 + Next(seed) % 3000; i < n; ++i) {
      const uint32_t c = 'a' + Next(seed) % letters;
      w.Code(codes[c], static_cast<int>(lit[c]));
    }
    w.Code(codes[256], 1);
    if (Next(seed) % 5 == 0) FixedSymbol(w.Bits(0, 1).Bits(1, 2), 256);
    if (Next(seed) % 7 == 0) w.Stored("", false);
  }
  w.Bits(1, 1).Bits(1, 2);
  FixedSymbol(w, 256);
  return w.Data();
}

}  // namespace

TEST_F(ParallelInflateTest, SameResultsPositionsAndEndStateAsTheBlockDecoder) {
  gRunsSeen = 0;
  for (const Kind& k : Kinds()) {
    Case s;
    s.Stream = Deflate(k.Data, k.Settings) + "TRAILER!";
    ASSERT_EQ(Output(s.Stream), k.Data) << k.Name;
    for (uint32_t threads : {2u, 5u}) {
      s.Threads = threads;
      ExpectSame(s, std::string(k.Name) + ", threads " + std::to_string(threads));
    }
  }
  // Boundaries where the block decoder holds more input than a run
  // started there: the run's positions are the block decoder's all the same.
  Case s;
  s.Stream = ShortEndCodes(300, 77) + "TRAILER!";
  const uint32_t before = gRunsSeen;
  ExpectSame(s, "one-bit end-of-block codes");
  EXPECT_GT(gRunsSeen - before, 20u);
  // The inputs above cross chunk boundaries many times: most of their
  // results came from runs after the first.
  EXPECT_GT(gRunsSeen, 40u);
}

TEST_F(ParallelInflateTest, OneBlockWithoutBoundariesAndStartsAfterTheFirstBlocks) {
  Case s;
  s.Stream = OneFixedBlock(Text(500000, 11));
  ExpectSame(s, "one fixed block");
  // A start between blocks later in the stream: the window and its
  // position there come from the decoder's state.
  s.Stream = Deflate(Text(600000, 12), {6, 1});
  for (uint32_t first : {1u, 7u, 40u}) {
    s.BlocksFirst = first;
    ExpectSame(s, "after " + std::to_string(first) + " blocks");
  }
}

TEST_F(ParallelInflateTest, EndedMidwayLeavesTheDecoderAsTheBlockDecoderWould) {
  // After the k-th result the block decoder takes over from the state
  // handed over and must go on exactly as if it had decoded everything.
  // (The second stream's runs start holding less input than the block
  // decoder, which the state handed over must not.)
  for (const std::string& stream : {Deflate(Mixed(700000, 13), {6, 2}), ShortEndCodes(200, 14)}) {
    Case s;
    s.Stream = stream;
    const size_t results = Sequential(s).Steps.size();
    for (size_t k : {size_t{1}, size_t{2}, size_t{5}, size_t{17}, results / 3, results / 2, results - 2}) {
      s.StopAfter = k;
      ExpectSame(s, "ended after " + std::to_string(k) + " results");
    }
  }
}

TEST_F(ParallelInflateTest, BlockHeadersInsideStoredDataAreNotTakenForBoundaries) {
  // Stored blocks whose bytes are themselves deflate streams: every chunk
  // holds plausible block headers that are data of another block.
  std::string inner;
  for (uint32_t i = 0; i < 12; ++i) inner += Deflate(Text(60000, 20 + i), {6, 1});
  Case s;
  s.Stream = Deflate(inner + Text(200000, 40) + inner, {0, 8});  // level 0: stored blocks only
  ExpectSame(s, "stored deflate streams");
  s.Stream = Deflate(Text(100000, 41) + inner + Text(100000, 42), {6, 2});
  ExpectSame(s, "compressed text around stored deflate streams");
}

TEST_F(ParallelInflateTest, DamageAndTruncationFailAtTheSamePlace) {
  const std::string good = Deflate(Mixed(400000, 50), {6, 2});
  uint32_t seed = 99;
  Case s;
  for (int i = 0; i < 40; ++i) {
    s.Stream = good;
    const size_t at = Next(seed) % good.size();
    s.Stream[at] = static_cast<char>(s.Stream[at] ^ (1 << (Next(seed) % 8)));
    ExpectSame(s, "bit flipped at byte " + std::to_string(at));
  }
  for (int i = 0; i < 12; ++i) {
    const size_t at = Next(seed) % good.size();
    s.Stream = good.substr(0, at);
    ExpectSame(s, "cut at " + std::to_string(at));
  }
  // A run of garbage in the middle.
  s.Stream = good;
  for (size_t i = good.size() / 2; i < good.size() / 2 + 5000; ++i) s.Stream[i] = static_cast<char>(Next(seed));
  ExpectSame(s, "garbage in the middle");
}

TEST_F(ParallelInflateTest, DoesNotStartBelowTheMinimumOrWithOneThread) {
  Memory mem;
  mem.Bytes = Deflate(Text(100000, 60), {});
  MemoryInput input;
  input.Bytes = mem.Bytes;
  ArchiveReader reader;
  AttachInput(reader, input.Source());
  auto z = std::make_unique<Inflater>();
  InflateReset(*z);
  EXPECT_EQ(ParallelInflateStart(*z, reader, mem.Opener(), 1), nullptr);
  gParallelTuning.MinInput = static_cast<int64_t>(mem.Bytes.size()) + 1;
  EXPECT_EQ(ParallelInflateStart(*z, reader, mem.Opener(), 4), nullptr);
  // No second input: none either.
  gParallelTuning.MinInput = 0;
  const InputOpener none{nullptr, [](void*, InputSource*, void**) { return false; }, [](void*, void*) {}};
  EXPECT_EQ(ParallelInflateStart(*z, reader, none, 4), nullptr);
}

// The first pass's decoder from the stream's start: the same block ends at
// the same bit positions as the block decoder, and the same bytes (no
// marker: nothing reaches before the start).
TEST_F(ParallelInflateTest, ScannerFindsTheBlockDecodersBlockEndsAndBytes) {
  std::vector<Kind> kinds = Kinds();
  kinds.push_back({"one-bit end-of-block codes", "", {}});
  for (const Kind& k : kinds) {
    const std::string stream = k.Data.empty() ? ShortEndCodes(300, 77) : Deflate(k.Data, k.Settings);
    // The block decoder's block ends.
    auto d = std::make_unique<Decoders>();
    d->Input.Bytes = stream;
    AttachInput(d->Reader, d->Input.Source());
    InflateReset(d->Dec);
    std::vector<uint64_t> ends;
    std::string bytes;
    for (;;) {
      const uint8_t* w = nullptr;
      const int r = InflateRun(d->Dec, d->Reader, &w);
      if (r == kInflateWindowFull) bytes.append(reinterpret_cast<const char*>(w), kWindowSize);
      if (r == kInflateWindowFull) continue;
      ends.push_back(8 * static_cast<uint64_t>(ArchivePosition(d->Reader)) - d->Dec.BitCount);
      if (r != kInflateBlockEnd) break;
    }
    const uint8_t* rest = nullptr;
    bytes.append(reinterpret_cast<const char*>(rest), 0);
    const uint32_t n = InflateFinishMember(d->Dec, d->Reader, &rest);
    bytes.append(reinterpret_cast<const char*>(rest), n);
    // The scanner's.
    auto scanner = std::make_unique<Scanner>();
    std::vector<uint16_t> out(kScanOutValues);
    ScannerStart(*scanner, out.data(), nullptr);
    ScanInputAtMemory(scanner->In, reinterpret_cast<const uint8_t*>(stream.data()), static_cast<uint32_t>(stream.size()), 0, 0);
    std::vector<uint64_t> scanEnds;
    for (;;) {
      const int r = ScanBlock(*scanner, 0);
      if (r != kScanBlockEnd) break;
      scanEnds.push_back(ScanBitPosition(scanner->In));
      if (scanner->Final) break;
    }
    size_t i = 0;
    while (i < ends.size() && i < scanEnds.size() && ends[i] == scanEnds[i]) ++i;
    EXPECT_EQ(i, ends.size()) << k.Name << ": block ends differ at " << i << " of " << ends.size() << "/" << scanEnds.size()
                              << (i < ends.size() && i < scanEnds.size() ? ": " + std::to_string(ends[i]) + " / " + std::to_string(scanEnds[i]) : "");
    EXPECT_EQ(scanner->Total, bytes.size()) << k.Name;
    const size_t tail = bytes.size() < kScanHistory ? bytes.size() : kScanHistory;
    std::string scanned;
    for (size_t j = kScanHistory - tail; j < kScanHistory; ++j) scanned += static_cast<char>(ScanTail(*scanner)[j]);
    EXPECT_TRUE(scanned == bytes.substr(bytes.size() - tail)) << k.Name << ": the last bytes differ";
  }
}

namespace {

// What ProduceMemberRuns hands its sink, run by run.
struct RunsSeen {
  std::vector<Step> Steps;
  size_t StopAfter = 0;
  static bool Take(void* context, const MemberRun& run) {
    RunsSeen& r = *static_cast<RunsSeen*>(context);
    Step s{run.Result, run.After.Position, {}, run.After.FillerBytes, run.After.InputEnded, run.BitCount,
           run.WindowPos, run.Final, run.MemberFailed};
    if (run.Bytes != nullptr) s.Window.assign(reinterpret_cast<const char*>(run.Bytes), run.Count);
    r.Steps.push_back(std::move(s));
    return r.StopAfter == 0 || r.Steps.size() < r.StopAfter;
  }
};

struct MemberRunsOutcome {
  RunsSeen Seen;
  int Result;
  int64_t Position;
  std::string Behind;  // the 32 KiB behind the window for the next member
};

// One member of the archive file at path from its deflate data at `at`;
// parallel: with the file's second handles (the module's way), else as one
// thread decodes it.
MemberRunsOutcome RunMember(const std::string& path, int64_t at, bool parallel, bool finishFailed, size_t stopAfter) {
  auto file = std::make_unique<ArchiveFile>();
  auto reader = std::make_unique<ArchiveReader>();
  auto z = std::make_unique<Inflater>();
  MemberRunsOutcome o{};
  EXPECT_EQ(OpenArchiveFile(*file, *reader, path.c_str()), 1u);
  if (!parallel) reader->Reopen = InputOpener{};
  SeekArchive(*reader, at, kInputSeekSet);
  InflateReset(*z);
  o.Seen.StopAfter = stopAfter;
  o.Result = ProduceMemberRuns(*z, *reader, finishFailed, &RunsSeen::Take, &o.Seen);
  if (o.Result != kMemberRunsStopped) {
    o.Position = ArchivePosition(*reader);
    o.Behind.assign(reinterpret_cast<const char*>(z->WindowBuf + (z->WindowSlot + 1) * kWindowSize - kWindowSize),
                    kWindowSize);
  }
  InflateRelease(*z);
  CloseArchive(*file, *reader);
  return o;
}

}  // namespace

// The member stream's decoding thread takes a member's runs from
// ProduceMemberRuns, which decodes a large member on several threads over
// more handles on the archive file: the runs, the member's rest and where
// the reader and the decoder are left are the one thread's.
TEST_F(ParallelInflateTest, MemberRunsFromTheArchiveFileAreTheOneThreadsRuns) {
  TempFolder temp;
  const std::string header = "HEADER----";
  const std::string trailer = "CRC!SIZE";
  struct Member {
    const char* Name;
    std::string Deflate;
    bool FinishFailed;
  };
  std::string damaged = Deflate(Mixed(500000, 71), {6, 2});
  damaged[damaged.size() / 2] ^= 0x10;
  const std::vector<Member> members = {
      {"whole member", Deflate(Mixed(700000, 70), {6, 2}), false},
      {"damaged member, kept to the failure", damaged, true},
      {"damaged member, dropped at the failure", damaged, false},
      {"member cut short", Deflate(Text(600000, 72), {6, 1}).substr(0, 90000), false},
  };
  for (const Member& m : members) {
    const std::string path = temp.Write("archive.gz", header + m.Deflate + trailer);
    for (size_t stop : {size_t{0}, size_t{3}, size_t{40}}) {
      const MemberRunsOutcome a = RunMember(path, 10, false, m.FinishFailed, stop);
      const MemberRunsOutcome b = RunMember(path, 10, true, m.FinishFailed, stop);
      const std::string what = std::string(m.Name) + ", stopped after " + std::to_string(stop);
      EXPECT_EQ(a.Result, b.Result) << what;
      EXPECT_EQ(a.Seen.Steps.size(), b.Seen.Steps.size()) << what;
      EXPECT_TRUE(a.Seen.Steps == b.Seen.Steps) << what << ": the runs differ";
      EXPECT_EQ(a.Position, b.Position) << what;
      EXPECT_TRUE(a.Behind == b.Behind) << what;
    }
  }
  // A member longer than one start of the parallel decoder covers: it is
  // started again where it hands over, with the same runs.
  {
    const std::string path = temp.Write("archive.gz", header + members[0].Deflate + trailer);
    const MemberRunsOutcome a = RunMember(path, 10, false, false, 0);
    for (uint32_t most : {2u, 5u}) {
      gParallelTuning.ChunksMost = most;
      const MemberRunsOutcome b = RunMember(path, 10, true, false, 0);
      EXPECT_TRUE(a.Seen.Steps == b.Seen.Steps) << most << " chunks a start: the runs differ";
      EXPECT_EQ(a.Position, b.Position);
      EXPECT_TRUE(a.Behind == b.Behind);
    }
    gParallelTuning.ChunksMost = 4096;
  }
  // A file changed since it was opened is not read through second handles
  // (they would read other bytes): the member is decoded on one thread.
  const std::string path = temp.Write("archive.gz", header + members[0].Deflate + trailer);
  auto file = std::make_unique<ArchiveFile>();
  auto reader = std::make_unique<ArchiveReader>();
  ASSERT_EQ(OpenArchiveFile(*file, *reader, path.c_str()), 1u);
  temp.Write("archive.gz", header + members[0].Deflate + trailer + "more");
  InputSource source{};
  void* handle = nullptr;
  EXPECT_FALSE(reader->Reopen.Open(reader->Reopen.Context, &source, &handle));
  CloseArchive(*file, *reader);
}

// The block decoder: against zlib on many inputs, on crafted streams for
// every rule and boundary, and the fast path against the careful path.
//
// Every run here decodes twice: with the fast path (as the module runs) and
// with the careful path alone (gInflateCarefulOnly), which fetches each
// input byte exactly when its bits are needed.  Everything the host sees
// must be the same: every callback with its arguments (CRC pieces,
// progress positions, data, UserBreak, errors), the bytes, and the archive
// position after each member.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "fixtures.h"
#include "inflate/huffman.h"
#include "inflate_unit_support.h"

namespace {

// Bytes after the deflate data, where a gzip trailer stands: the decoder
// must leave the archive at their first byte.
const std::string kTrailer = "CRC!SIZE";

// ---- comparing runs -------------------------------------------------------

// Runs the decoder fast and careful; expects the same host-visible record.
DecodeRun RunBoth(RecordingHost& host, const std::string& bytes, int members = 1) {
  DecodeRun fast = RunInflate(host, bytes, members, false);
  DecodeRun careful = RunInflate(host, bytes, members, true);
  EXPECT_EQ(fast.EndPositions, careful.EndPositions);
  EXPECT_TRUE(fast.Output == careful.Output) << "output differs";
  if (fast.Calls != careful.Calls) {
    size_t i = 0;
    while (i < fast.Calls.size() && i < careful.Calls.size() && fast.Calls[i] == careful.Calls[i]) ++i;
    ADD_FAILURE() << "host calls differ at call " << i << " of " << fast.Calls.size() << "/"
                  << careful.Calls.size() << ": fast '" << (i < fast.Calls.size() ? fast.Calls[i] : "(none)")
                  << "', careful '" << (i < careful.Calls.size() ? careful.Calls[i] : "(none)") << "'";
  }
  return fast;
}

// ---- inputs -----------------------------------------------------------------

// Text that reads like C source: indented lines of keywords, identifiers
// from a small pool, numbers and punctuation, from a fixed seed, so that the
// same bytes come on every machine (matches near and far, a skewed literal
// alphabet).
std::string SourceLikeText(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"static", "int", "const", "return", "if", "else", "for", "while", "struct",
                                       "uint32_t", "size_t", "char", "void", "#include", "#define", "unsigned"};
  static const char* const kPunct[] = {"(", ")", "{", "}", ";", ", ", " = ", " + ", " < ", "->", "[", "]", " *"};
  std::string s;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  while (s.size() < n) {
    s.append(2 * (next() % 4), ' ');
    const uint32_t tokens = 3 + next() % 9;
    for (uint32_t i = 0; i < tokens; ++i) {
      switch (next() % 4) {
        case 0: s += kWords[next() % 16]; s += ' '; break;
        case 1: s += "name_" + std::to_string(next() % 60); break;
        case 2: s += std::to_string(next() % 5000); break;
        default: s += kPunct[next() % 13]; break;
      }
    }
    s += '\n';
  }
  s.resize(n);
  return s;
}

// Bytes shaped like a program: tables of little-endian words that grow by
// small steps, runs of zeros, short repeated instruction-like patterns and
// stretches of noise, from a fixed seed.
std::string BinaryLike(size_t n, uint32_t seed) {
  std::string s;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  while (s.size() < n) {
    switch (next() % 4) {
      case 0: {  // a table of words
        uint32_t v = next();
        for (uint32_t i = 0, k = 16 + next() % 200; i < k; ++i, v += next() % 64)
          for (int b = 0; b < 4; ++b) s += static_cast<char>(v >> (8 * b));
        break;
      }
      case 1: s.append(next() % 600, '\0'); break;
      case 2: {  // instruction-like patterns with varying operands
        static const char kOps[][4] = {"\x48\x89\xe5", "\x48\x8b\x45", "\xe8\x00\x00", "\x0f\x1f\x44"};
        for (uint32_t i = 0, k = 20 + next() % 300; i < k; ++i) {
          s.append(kOps[next() % 4], 3);
          s += static_cast<char>(next());
        }
        break;
      }
      default:
        for (uint32_t i = 0, k = next() % 400; i < k; ++i) s += static_cast<char>(next());
        break;
    }
  }
  s.resize(n);
  return s;
}

struct Input {
  std::string Name;
  std::string Data;
};

std::string Runs(size_t n) {
  std::string s;
  uint32_t seed = 7;
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    s.append(1 + (seed >> 16) % 300, static_cast<char>('a' + (seed >> 8) % 4));
  }
  s.resize(n);
  return s;
}

std::vector<Input> SmallInputs() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"text 2047", TextBytes(2047, 1)},
      {"text 2048", TextBytes(2048, 2)},
      {"text 2049", TextBytes(2049, 3)},
      {"random 2049", RandomBytes(2049, 4)},
      {"text 32767", TextBytes(32767, 5)},
      {"text 32768", TextBytes(32768, 6)},
      {"text 32769", TextBytes(32769, 7)},
      {"random 32769", RandomBytes(32769, 8)},
      {"runs of one letter", Runs(70000)},
      {"zeros", std::string(100000, '\0')},
      {"text 200000", TextBytes(200000, 9)},
  };
}

struct Setting {
  int Level;
  int Strategy;
};

std::string Describe(const Setting& s) {
  static const char* const kStrategies[] = {"default", "filtered", "huffman-only", "rle", "fixed"};
  return "level " + std::to_string(s.Level) + " " + kStrategies[s.Strategy];
}

// Decodes zlib's raw deflate of data through the module (fast and careful)
// and compares bytes, CRC and the end position.
void CheckAgainstZlib(const std::string& name, const std::string& data, const Setting& setting) {
  SCOPED_TRACE(name + ", " + Describe(setting));
  const std::string deflate = RawDeflate(data, setting.Level, setting.Strategy);
  RecordingHost host;
  const DecodeRun run = RunBoth(host, deflate + kTrailer);
  EXPECT_EQ(run.Output.size(), data.size());
  EXPECT_TRUE(run.Output == data) << "decoded bytes differ";
  ASSERT_EQ(run.Crcs.size(), 1u);
  EXPECT_EQ(run.Crcs[0], Crc32(data));
  EXPECT_EQ(run.EndPositions[0], static_cast<int64_t>(deflate.size()));
}

TEST(InflateAgainstZlib, SmallInputsAtEveryLevelAndStrategy) {
  std::vector<Setting> settings;
  for (int level = 0; level <= 9; ++level) settings.push_back({level, Z_DEFAULT_STRATEGY});
  for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    settings.push_back({1, strategy});
    settings.push_back({9, strategy});
  }
  for (const Input& in : SmallInputs()) {
    for (const Setting& s : settings) CheckAgainstZlib(in.Name, in.Data, s);
  }
}

TEST(InflateAgainstZlib, LargeAndRealInputs) {
  const std::vector<Input> inputs = {{"text 3 MiB", TextBytes(3u << 20, 11)},
                                     {"random 1 MiB", RandomBytes(1u << 20, 12)},
                                     {"source-like text 2 MiB", SourceLikeText(2u << 20, 13)},
                                     {"program-like bytes 2 MiB", BinaryLike(2u << 20, 14)}};
  const std::vector<Setting> settings = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY},
                                         {9, Z_DEFAULT_STRATEGY}, {6, Z_FILTERED},        {6, Z_HUFFMAN_ONLY},
                                         {6, Z_RLE},              {6, Z_FIXED}};
  for (const Input& in : inputs) {
    for (const Setting& s : settings) CheckAgainstZlib(in.Name, in.Data, s);
  }
}

TEST(InflateAgainstZlib, MembersOneAfterAnother) {
  const std::vector<std::string> parts = {TextBytes(40000, 21), "", RandomBytes(5000, 22), TextBytes(70001, 23),
                                          std::string(1, 'q')};
  std::string bytes;
  std::vector<int64_t> ends;
  for (size_t i = 0; i < parts.size(); ++i) {
    bytes += RawDeflate(parts[i], static_cast<int>(i * 2 % 10));
    ends.push_back(static_cast<int64_t>(bytes.size()));
  }
  bytes += kTrailer;
  RecordingHost host;
  const DecodeRun run = RunBoth(host, bytes, static_cast<int>(parts.size()));
  std::string all;
  for (const std::string& p : parts) all += p;
  EXPECT_TRUE(run.Output == all);
  EXPECT_EQ(run.EndPositions, ends);
  for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(run.Crcs[i], Crc32(parts[i])) << "member " << i;
}

// Raw deflate of data with a preset dictionary (the bytes before it).
std::string RawDeflateWithDictionary(const std::string& dictionary, const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(InflateAgainstZlib, SecondMemberReachesIntoTheFirstOutput) {
  // The first member fills the window exactly, so the window positions of
  // its bytes are those the second member's references count back to.
  const std::string first = TextBytes(32768, 31);
  const std::string second = first.substr(20000, 9000) + TextBytes(3000, 32) + first.substr(100, 5000);
  const std::string d1 = RawDeflate(first, 6);
  const std::string d2 = RawDeflateWithDictionary(first, second);
  std::string check;
  ASSERT_FALSE(ZlibInflateRaw(d2, &check)) << "the second member must need the first's bytes";
  RecordingHost host;
  const DecodeRun run = RunBoth(host, d1 + d2 + kTrailer, 2);
  EXPECT_TRUE(run.Output == first + second);
  EXPECT_EQ(run.Crcs[1], Crc32(second));
  EXPECT_EQ(run.EndPositions[1], static_cast<int64_t>(d1.size() + d2.size()));
}

// ---- the end of the input ---------------------------------------------------


// Cut inputs: the decoder stops in front of the first symbol whose bits
// reach past the end, so its output is exactly what the input determines,
// which is what zlib gives out for the same bytes before it asks for more.
// Nothing is reported from down here: the caller names the item it cuts.
TEST(InflateTruncated, OutputIsExactlyWhatTheInputDetermines) {
  const std::string data = TextBytes(300000, 41);
  const std::string random = RandomBytes(70000, 43);
  struct Input {
    const char* What;
    std::string Deflate;
  };
  BitWriter unaligned;  // a fixed block, then a stored block starting mid-byte
  unaligned.Bits(0, 1).Bits(1, 2);
  for (char c : std::string("abc")) FixedSymbol(unaligned, static_cast<uint8_t>(c));
  FixedSymbol(unaligned, 256);
  unaligned.Stored(random.substr(0, 3000), true);
  const Input inputs[] = {
      {"dynamic", RawDeflate(data, 6)},
      {"stored", RawDeflate(random, 0)},
      {"fixed", RawDeflate(data, 6, Z_FIXED)},
      {"huffman only", RawDeflate(random, 6, Z_HUFFMAN_ONLY)},
      {"fixed then unaligned stored", unaligned.Data()},
  };
  for (const Input& in : inputs) {
    std::vector<size_t> cuts;
    for (size_t c = 0; c < 80 && c < in.Deflate.size(); ++c) cuts.push_back(c);  // every header bit
    for (size_t c = 80; c < in.Deflate.size(); c += in.Deflate.size() / 37 + 1) cuts.push_back(c);
    for (size_t back = 1; back <= 12 && back < in.Deflate.size(); ++back) cuts.push_back(in.Deflate.size() - back);
    for (size_t cut : cuts) {
      SCOPED_TRACE(std::string(in.What) + ", cut at " + std::to_string(cut) + " of " + std::to_string(in.Deflate.size()));
      const std::string bytes = in.Deflate.substr(0, cut);
      std::string determined;
      ASSERT_FALSE(ZlibInflateRaw(bytes, &determined));
      RecordingHost host;
      const DecodeRun run = RunBoth(host, bytes, 1);
      EXPECT_TRUE(host.ErrorCodes().empty());
      ASSERT_EQ(run.Output.size(), determined.size());
      EXPECT_TRUE(run.Output == determined);
      EXPECT_EQ(gTestReader.InputEnded, 1);
    }
  }
}

TEST(InflateUserBreak, StopsWhereTheCarefulDecoderStops) {
  const std::string data = TextBytes(400000, 42);
  const std::string deflate = RawDeflate(data, 6);
  RecordingHost host;
  host.BreakAfter = 3;
  const DecodeRun run = RunBoth(host, deflate + kTrailer);
  EXPECT_EQ(run.Output.size(), 3 * kWindowSize);
  EXPECT_TRUE(run.Output == data.substr(0, 3 * kWindowSize));
  EXPECT_EQ(host.Count("UserBreak"), 3);
}

// ---- crafted streams ----------------------------------------------------------

struct BlockRun {
  std::vector<int> Results;
  int32_t Final = -1;
  std::string Output;
  int64_t End = -1;
  std::vector<std::string> Calls;
};

// Decodes blocks to the member's end, keeping every block's result.
BlockRun DecodeBlocks(RecordingHost& host, const std::string& bytes, bool careful) {
  BlockRun run;
  InstallHost(host);
  host.ClearRecord();
  gInflateCarefulOnly = careful;
  {
    ArchiveOnDisk archive(bytes);
    ResetOutputPath();
    int r;
    do {
      r = DecodeOneBlock(&run.Final);
      run.Results.push_back(r);
    } while (r == kRunOk && run.Final == 0);
    FinishTestMember();
    run.End = ArchivePosition(gTestReader);
  }
  gInflateCarefulOnly = false;
  run.Output = host.Data;
  for (const HostCall& c : host.Calls) run.Calls.push_back(DescribeCall(c));
  UninstallHost();
  return run;
}

// A Huffman code given by its lengths, for writing symbols.
struct Code {
  explicit Code(std::vector<uint32_t> lengths) : Lengths(std::move(lengths)), Codes(CanonicalCodes(Lengths)) {}
  BitWriter& Put(BitWriter& w, uint32_t sym) const {
    EXPECT_NE(Lengths[sym], 0u) << "symbol " << sym << " has no code";
    return w.Code(Codes[sym], static_cast<int>(Lengths[sym]));
  }
  std::vector<uint32_t> Lengths;
  std::vector<uint32_t> Codes;
};

// Literal/length code over 286 symbols: 0..225 of 8 bits, 226..285 of 9.
std::vector<uint32_t> FullLitLengths() {
  std::vector<uint32_t> l(286, 8);
  for (int i = 226; i < 286; ++i) l[i] = 9;
  return l;
}
// Distance code over 30 symbols: 0, 1 of 4 bits, the rest of 5.
std::vector<uint32_t> FullDistLengths() {
  std::vector<uint32_t> l(30, 5);
  l[0] = l[1] = 4;
  return l;
}

BitWriter& Literals(BitWriter& w, const std::string& text) {
  for (unsigned char c : text) FixedSymbol(w, c);
  return w;
}

struct Crafted {
  const char* What;
  std::function<std::string()> Build;
  std::vector<int> Results;
  int32_t Final;
  std::optional<std::string> Output;  // unset: not checked
  bool ZlibAgrees;                    // zlib decodes the stream to the same bytes
};

TEST(InflateCrafted, BlockRulesAndBoundaries) {
  const std::vector<Crafted> cases = {
      {.What = "stored block, LEN 0 and NLEN 0xFFFF",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(0, 2).Align();  // BFINAL, BTYPE stored, to the byte
         w.Bits(0, 16).Bits(0xFFFF, 16);   // LEN, NLEN
         return w.Data();
       },
       .Results = {0}, .Final = 1, .Output = "", .ZlibAgrees = true},
      {.What = "stored block, NLEN not the complement of LEN",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(0, 2).Align().Bits(3, 16).Bits(0x0003, 16).Bytes("abc");
         return w.Data();
       },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "block type 3, final",
       .Build = [] { return BitWriter().Bits(1, 1).Bits(3, 2).Data(); },
       .Results = {2}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "block type 3, not final",
       .Build = [] { return BitWriter().Bits(0, 1).Bits(3, 2).Data(); },
       .Results = {2}, .Final = 0, .Output = "", .ZlibAgrees = false},
      {.What = "fixed block: symbol 286 after two literals",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);
         Literals(w, "ab");
         FixedSymbol(w, 286);
         return w.Data();
       },
       .Results = {1}, .Final = 1, .Output = "ab", .ZlibAgrees = false},
      {.What = "fixed block: symbol 287",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);
         FixedSymbol(w, 287);
         return w.Data();
       },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "fixed block: distance code 30",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);
         Literals(w, "a");
         FixedSymbol(w, 257);  // length 3
         FixedDistance(w, 30);
         return w.Data();
       },
       .Results = {1}, .Final = 1, .Output = "a", .ZlibAgrees = false},
      {.What = "fixed block: distance code 31",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);
         Literals(w, "a");
         FixedSymbol(w, 257);
         FixedDistance(w, 31);
         return w.Data();
       },
       .Results = {1}, .Final = 1, .Output = "a", .ZlibAgrees = false},
      {.What = "fixed block: distance 1, length 258",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);
         Literals(w, "z");
         FixedMatch(w, 258, 1);
         FixedSymbol(w, 256);
         return w.Data();
       },
       .Results = {0}, .Final = 1, .Output = std::string(259, 'z'), .ZlibAgrees = true},
      {.What = "fixed block: symbol 284 with all five extra bits is length 258",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);
         Literals(w, "q");
         FixedSymbol(w, 284).Bits(31, 5);  // 227 + 31
         FixedDistance(w, 0);              // distance 1
         FixedSymbol(w, 256);
         return w.Data();
       },
       .Results = {0}, .Final = 1, .Output = std::string(259, 'q'), .ZlibAgrees = false},
      {.What = "fixed block: a distance before the member's start reads the window's zeros",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);
         FixedMatch(w, 5, 100);
         Literals(w, "x");
         FixedSymbol(w, 256);
         return w.Data();
       },
       .Results = {0}, .Final = 1, .Output = std::string(5, '\0') + "x", .ZlibAgrees = false},
      {.What = "dynamic block: HLIT field 30",
       .Build = [] { return BitWriter().Bits(1, 1).Bits(2, 2).Bits(30, 5).Bits(0, 5).Bits(15, 4).Bits(0, 64).Data(); },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: HLIT field 31",
       .Build = [] { return BitWriter().Bits(1, 1).Bits(2, 2).Bits(31, 5).Bits(0, 5).Bits(15, 4).Bits(0, 64).Data(); },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: HDIST field 30",
       .Build = [] { return BitWriter().Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(30, 5).Bits(15, 4).Bits(0, 64).Data(); },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: HDIST field 31",
       .Build = [] { return BitWriter().Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(31, 5).Bits(15, 4).Bits(0, 64).Data(); },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: every distance length 0",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeader(w, FullLitLengths(), {0});
         return w.Data();
       },
       .Results = {2}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: a single distance code of length 1, pattern 0",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeader(w, FullLitLengths(), {1});
         const Code lit(FullLitLengths());
         lit.Put(w, 'a');
         lit.Put(w, 258);  // length 4
         w.Code(0, 1);     // distance symbol 0: distance 1
         lit.Put(w, 256);
         return w.Data();
       },
       .Results = {0}, .Final = 1, .Output = "aaaaa", .ZlibAgrees = true},
      {.What = "dynamic block: a single distance code of length 1, pattern 1 invalid",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeader(w, FullLitLengths(), {1});
         const Code lit(FullLitLengths());
         lit.Put(w, 'a');
         lit.Put(w, 258);
         w.Code(1, 1);  // the unused pattern
         lit.Put(w, 256);
         return w.Data();
       },
       .Results = {1}, .Final = 1, .Output = "a", .ZlibAgrees = false},
      {.What = "dynamic block: two distance codes announced, lengths 1 and 0",
       .Build = [] {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeader(w, FullLitLengths(), {1, 0});
         return w.Data();
       },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: incomplete literal/length code",
       .Build = [] {
         std::vector<uint32_t> lit(257, 9);  // 256 codes of 9 bits: half the patterns
         lit[256] = 2;                       // and a quarter
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeader(w, lit, FullDistLengths());
         return w.Data();
       },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: incomplete distance code",
       .Build = [] {
         std::vector<uint32_t> dist = FullDistLengths();
         dist[29] = 0;
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeader(w, FullLitLengths(), dist);
         return w.Data();
       },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: over-subscribed literal/length code",
       .Build = [] {
         std::vector<uint32_t> lit(257, 8);  // 257 codes of 8 bits
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeader(w, lit, FullDistLengths());
         return w.Data();
       },
       .Results = {2}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: incomplete code-length code",
       .Build = [] {
         std::vector<uint32_t> cl(19, 0);
         cl[8] = 1;
         cl[9] = 2;  // 3/4 of the patterns
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeaderRaw(w, 0, 0, 15, cl, {});
         return w.Bits(0, 32).Data();
       },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: over-subscribed code-length code",
       .Build = [] {
         std::vector<uint32_t> cl(19, 0);
         cl[0] = cl[8] = cl[9] = 1;
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeaderRaw(w, 0, 0, 15, cl, {});
         return w.Bits(0, 32).Data();
       },
       .Results = {2}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: a repeat code 16 first repeats the length 0",
       .Build = [] {
         // Lengths: 0..5 zero by the leading 16, 'a' (97) and 256 one bit each.
         const std::vector<CodeLengthSymbol> seq = {
             {16, 3},   // 6 times the previous length: none yet, so 0 (symbols 0..5)
             {18, 80},  // 91 zeros: 6..96
             {1},       // 97 'a'
             {18, 127}, {18, 9},  // 138 + 20 zeros: 98..255
             {1},       // 256
             {1},       // the one distance code
         };
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeaderRaw(w, 0, 0, 15, AllSymbolsCodeLengthCode(), seq);
         w.Code(0, 1).Code(0, 1).Code(0, 1);  // 'a' three times
         w.Code(1, 1);                        // end of block
         return w.Data();
       },
       .Results = {0}, .Final = 1, .Output = "aaa", .ZlibAgrees = false},
      {.What = "dynamic block: a repeat runs from the literal/length into the distance lengths",
       .Build = [] {
         // hlit 259: 0..127 8 bits, 256 and 257 2 bits, 258 none; hdist 4:
         // lengths 0, 0, 1, 1.  Three zeros (17) cover 258 and distances 0, 1.
         std::vector<CodeLengthSymbol> seq;
         for (int i = 0; i < 128; ++i) seq.push_back({8});
         seq.push_back({18, 117});  // 128 zeros: 128..255
         seq.push_back({2});
         seq.push_back({2});
         seq.push_back({17, 0});  // 3 zeros across the boundary
         seq.push_back({1});
         seq.push_back({1});
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeaderRaw(w, 2, 3, 15, AllSymbolsCodeLengthCode(), seq);
         std::vector<uint32_t> litLengths(259, 0);
         for (int i = 0; i < 128; ++i) litLengths[i] = 8;
         litLengths[256] = litLengths[257] = 2;
         const Code lit(litLengths);
         for (char c : std::string("ABC")) lit.Put(w, static_cast<uint32_t>(c));
         lit.Put(w, 257);  // length 3
         w.Code(0, 1);     // distance symbol 2: distance 3
         lit.Put(w, 256);
         return w.Data();
       },
       .Results = {0}, .Final = 1, .Output = "ABCABC", .ZlibAgrees = true},
      {.What = "dynamic block: a repeat running past HLIT + HDIST",
       .Build = [] {
         std::vector<CodeLengthSymbol> seq;
         for (int i = 0; i < 250; ++i) seq.push_back({8});
         seq.push_back({18, 127});  // 138 zeros, only 8 announced codes left
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeaderRaw(w, 0, 0, 15, AllSymbolsCodeLengthCode(), seq);
         return w.Bits(0, 32).Data();
       },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
      {.What = "dynamic block: a repeat running past HLIT + HDIST, with a long archive behind it",
       // The code lengths are then read from the read-ahead buffer eight
       // bytes at a time; the archive position must still be the careful
       // decoder's.
       .Build = [] {
         std::vector<CodeLengthSymbol> seq;
         for (int i = 0; i < 250; ++i) seq.push_back({8});
         seq.push_back({18, 127});
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);
         DynamicHeaderRaw(w, 0, 0, 15, AllSymbolsCodeLengthCode(), seq);
         return w.Bits(0, 32).Bytes(std::string(2000, '\x5A')).Data();
       },
       .Results = {1}, .Final = 1, .Output = "", .ZlibAgrees = false},
  };

  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string bytes = c.Build();
    RecordingHost host;
    const BlockRun fast = DecodeBlocks(host, bytes, false);
    const BlockRun careful = DecodeBlocks(host, bytes, true);
    EXPECT_EQ(fast.Results, c.Results);
    EXPECT_EQ(fast.Final, c.Final);
    if (c.Output) {
      EXPECT_EQ(fast.Output, *c.Output);
    }
    EXPECT_EQ(careful.Results, fast.Results);
    EXPECT_EQ(careful.Calls, fast.Calls);
    EXPECT_EQ(careful.End, fast.End);
    if (c.ZlibAgrees) {
      std::string z;
      EXPECT_TRUE(ZlibInflateRaw(bytes, &z));
      EXPECT_EQ(fast.Output, z);
    }
  }
}

TEST(InflateCrafted, StoredBlockAfterAHeaderEndingMidByte) {
  // A dynamic block whose end-of-block code is one bit and whose literals
  // are nine, then a stored block.  The block header ends at every bit
  // position of a byte in turn, and the decoder may already hold LEN's
  // first byte in its bit buffer.
  std::vector<uint32_t> lit(257, 9);
  lit[256] = 1;
  const Code litCode(lit);
  bool lenFromBuffer = false;
  for (int pad = 0; pad < 8; ++pad) {
    SCOPED_TRACE("literals before the end of block: " + std::to_string(pad));
    BitWriter w;
    w.Bits(0, 1).Bits(2, 2);
    DynamicHeader(w, lit, {1});
    for (int i = 0; i < pad; ++i) litCode.Put(w, 'a' + i);
    litCode.Put(w, 256);
    w.Bits(1, 1).Bits(0, 2).Align();
    w.Bits(5, 16).Bits(0xFFFA, 16).Bytes("hello");
    const std::string bytes = w.Data();

    RecordingHost host;
    {
      // After the first block: does the bit buffer hold the stored header
      // and a whole byte beyond it?
      InstallHost(host);
      ArchiveOnDisk archive(bytes);
      ResetOutputPath();
      int32_t final = 0;
      ASSERT_EQ(DecodeOneBlock(&final), 0);
      if (gTestInflater.BitCount >= 3 + 8) lenFromBuffer = true;
      UninstallHost();
    }
    const BlockRun fast = DecodeBlocks(host, bytes, false);
    const BlockRun careful = DecodeBlocks(host, bytes, true);
    std::string expected;
    for (int i = 0; i < pad; ++i) expected += static_cast<char>('a' + i);
    expected += "hello";
    EXPECT_EQ(fast.Results, (std::vector<int>{0, 0}));
    EXPECT_EQ(fast.Output, expected);
    EXPECT_EQ(fast.End, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(careful.Calls, fast.Calls);
    std::string z;
    EXPECT_TRUE(ZlibInflateRaw(bytes, &z));
    EXPECT_EQ(z, expected);
  }
  EXPECT_TRUE(lenFromBuffer) << "no case took LEN's first byte from the bit buffer";
}

// ---- the window ---------------------------------------------------------------

// Stored blocks holding data, not final, at most 65535 bytes each.
BitWriter& StoredBlocks(BitWriter& w, const std::string& data) {
  for (size_t at = 0; at < data.size(); at += 65535) {
    const std::string piece = data.substr(at, 65535);
    w.Bits(0, 1).Bits(0, 2).Align();
    w.Bits(static_cast<uint32_t>(piece.size()), 16).Bits(~static_cast<uint32_t>(piece.size()) & 0xFFFF, 16);
    w.Bytes(piece);
  }
  return w;
}

TEST(InflateWindow, Distance32768CopiesTheBytesAtTheSamePositions) {
  const std::string data = RandomBytes(32768, 51);
  BitWriter w;
  StoredBlocks(w, data);
  w.Bits(1, 1).Bits(1, 2);
  FixedMatch(w, 258, 32768);
  FixedMatch(w, 100, 32768);
  FixedSymbol(w, 256);
  const std::string bytes = w.Data() + kTrailer;
  RecordingHost host;
  const DecodeRun run = RunBoth(host, bytes);
  EXPECT_TRUE(run.Output == data + data.substr(0, 358));
  EXPECT_EQ(run.EndPositions[0], static_cast<int64_t>(w.Data().size()));
}

TEST(InflateWindow, MatchAcrossTheWindowEndInThreeChunks) {
  // 65468 bytes before the match: the window position is 32700.  Distance
  // 32718 puts the source at 32750: 18 bytes to the window's end, then 50
  // bytes from its start until the destination reaches the end (a flush),
  // then the last 190 bytes.
  const std::string data = RandomBytes(65468, 52);
  BitWriter w;
  StoredBlocks(w, data);
  w.Bits(1, 1).Bits(1, 2);
  FixedMatch(w, 258, 32718);
  FixedSymbol(w, 256);
  std::string expected = data;
  for (int i = 0; i < 258; ++i) expected.push_back(expected[expected.size() - 32718]);
  RecordingHost host;
  const DecodeRun run = RunBoth(host, w.Data() + kTrailer);
  EXPECT_TRUE(run.Output == expected);
  std::string z;
  ASSERT_TRUE(ZlibInflateRaw(w.Data(), &z));
  EXPECT_TRUE(z == expected);
}

TEST(InflateWindow, OverlappingMatchesOfEveryShortDistance) {
  // For distances 1..9 and lengths 3..40 and 250..258: the bytes of a
  // byte-by-byte copy, also near the window's end.
  for (size_t lead : {size_t{16}, size_t{32768 - 300}, size_t{32768 - 20}}) {
    const std::string prefix = RandomBytes(lead, 53);
    BitWriter w;
    StoredBlocks(w, prefix);
    w.Bits(1, 1).Bits(1, 2);
    std::string expected = prefix;
    for (uint32_t dist = 1; dist <= 9; ++dist) {
      for (uint32_t len : {3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 40u, 250u, 258u}) {
        FixedMatch(w, len, dist);
        for (uint32_t i = 0; i < len; ++i) expected.push_back(expected[expected.size() - dist]);
        Literals(w, "#");
        expected.push_back('#');
      }
    }
    FixedSymbol(w, 256);
    SCOPED_TRACE("lead " + std::to_string(lead));
    RecordingHost host;
    const DecodeRun run = RunBoth(host, w.Data() + kTrailer);
    EXPECT_TRUE(run.Output == expected);
  }
}

TEST(InflateWindow, MemberOfExactlyOneWindow) {
  const std::string data = TextBytes(32768, 54);
  RecordingHost host;
  const DecodeRun run = RunBoth(host, RawDeflate(data, 6) + kTrailer);
  EXPECT_TRUE(run.Output == data);
  EXPECT_EQ(host.Count("UserBreak"), 1);
  EXPECT_EQ(host.Count("ProcessData"), 16);
  // The member's end hands out nothing: the window and its UserBreak are last.
  EXPECT_EQ(host.Sequence().back(), "UserBreak");
}

TEST(InflateWindow, StopAtTheFirstFlushIsAStopNotBadData) {
  // Each kind of block stops at the first window flush when the host asks
  // for a break there; the result says "stopped", never "bad data".
  const std::string data = TextBytes(100000, 55);
  struct Case {
    const char* What;
    std::string Deflate;
  };
  const Case cases[] = {
      {.What = "stored", .Deflate = RawDeflate(data, 0)},
      {.What = "fixed", .Deflate = RawDeflate(data, 6, Z_FIXED)},
      {.What = "dynamic", .Deflate = RawDeflate(data, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    RecordingHost host;
    host.BreakAfter = 1;
    InstallHost(host);
    {
      ArchiveOnDisk archive(c.Deflate);
      ResetOutputPath();
      int32_t final = 0;
      int r;
      do {
        r = DecodeOneBlock(&final);
      } while (r == kRunOk && final == 0);
      EXPECT_EQ(r, kRunStopped);
      EXPECT_EQ(gTestInflater.WindowPos, 0u);
      EXPECT_EQ(gTestInflater.MemberFailed, 1);  // the member's CRC check fails
      FinishTestMember();
    }
    UninstallHost();
    EXPECT_EQ(host.Count("UserBreak"), 1);
    EXPECT_TRUE(host.ErrorCodes().empty());
    EXPECT_TRUE(host.Data == data.substr(0, 32768));
  }

  RecordingHost host;
  host.BreakAfter = 1;
  const DecodeRun run = RunBoth(host, RawDeflate(data, 6));
  EXPECT_TRUE(run.Output == data.substr(0, 32768));
}

TEST(InflateWindow, MemberAfterAPartWindowReachesBackAsIntoA32KiBRing) {
  // The first member ends 7232 bytes into its second window.  The second
  // member starts at window position 0 and reaches back past its own start:
  // a 32 KiB ring then holds the first member's last 7232 bytes at positions
  // 0..7231 (being overwritten by the second member) and the rest of its
  // first window from 7232 on.  The model below is that ring.
  const std::string first = RandomBytes(40000, 57);
  BitWriter w1;
  StoredBlocks(w1, first);
  w1.Bits(1, 1).Bits(1, 2);
  FixedSymbol(w1, 256);

  BitWriter w2;
  w2.Bits(1, 1).Bits(1, 2);
  std::vector<uint8_t> ring(kWindowSize, 0);
  uint32_t pos = 0;
  for (unsigned char c : first) ring[pos++ % kWindowSize] = c;
  pos = 0;
  std::string expected;
  auto literal = [&](char c) {
    Literals(w2, std::string(1, c));
    ring[pos++] = static_cast<uint8_t>(c);
    expected.push_back(c);
  };
  auto match = [&](uint32_t len, uint32_t dist) {
    FixedMatch(w2, len, dist);
    for (uint32_t i = 0; i < len; ++i) {
      const uint8_t b = ring[(pos + kWindowSize - dist) % kWindowSize];
      ring[pos++] = b;
      expected.push_back(static_cast<char>(b));
    }
  };
  literal('a');
  literal('b');
  match(10, 5);          // the first window's last bytes, then this member's own
  match(40, 20000);      // the first window, behind position 7232
  match(258, 30000);     // the first member's last bytes, at positions 2..7231
  match(100, 32768);     // what stands at the same positions
  for (int i = 0; i < 50; ++i) match(3 + i % 40, 7000 + 397 * static_cast<uint32_t>(i));
  FixedSymbol(w2, 256);

  RecordingHost host;
  const DecodeRun run = RunBoth(host, w1.Data() + w2.Data() + kTrailer, 2);
  ASSERT_EQ(run.Output.size(), first.size() + expected.size());
  EXPECT_TRUE(run.Output.substr(first.size()) == expected);
}

TEST(InflateWindow, FarMatchesAcrossManyWindows) {
  // Long output made mostly of far references, so that matches reach back
  // across every window boundary of a long run of windows.
  std::string data = RandomBytes(40000, 58);
  while (data.size() < (1u << 20)) {
    const size_t from = data.size() - 32768 + (data.size() * 7919) % 32000;
    data += data.substr(from, 1 + (data.size() * 31) % 700);
    data += RandomBytes(1 + data.size() % 13, static_cast<uint32_t>(data.size()));
  }
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    RecordingHost host;
    const DecodeRun run = RunBoth(host, RawDeflate(data, level) + kTrailer);
    EXPECT_TRUE(run.Output == data);
  }
}

namespace {

// A literal/length code of the given symbols and code lengths.
Code LiteralCode(const std::vector<std::pair<uint32_t, uint32_t>>& codes) {
  std::vector<uint32_t> lengths(286, 0);
  for (const auto& [sym, len] : codes) lengths[sym] = len;
  return Code(lengths);
}

// A complete distance code with one code of each length 1..14 (symbols
// 0..13) and two of 15 (symbols 28 and 29, the most extra bits).
Code DistanceCodeOfEveryLength() {
  std::vector<uint32_t> lengths(30, 0);
  for (uint32_t d = 0; d < 14; ++d) lengths[d] = d + 1;
  lengths[28] = lengths[29] = 15;
  return Code(lengths);
}

// Stored blocks of history (a full window for the matches to reach into),
// then the header of a final dynamic block of the codes lit and dist.
void StartFinalDynamicBlockAfter(BitWriter& w, const std::string& history, const Code& lit, const Code& dist) {
  StoredBlocks(w, history);
  w.Bits(1, 1).Bits(2, 2);
  DynamicHeader(w, lit.Lengths, dist.Lengths);
}

// A raw deflate stream that zlib decodes to expected: both decoders give the
// same bytes and end the member at the stream's last byte.
void ExpectDecodesAsZlib(const std::string& stream, const std::string& expected) {
  std::string z;
  ASSERT_TRUE(ZlibInflateRaw(stream, &z));
  ASSERT_TRUE(z == expected);
  RecordingHost host;
  const DecodeRun run = RunBoth(host, stream + kTrailer);
  EXPECT_TRUE(run.Output == expected);
  EXPECT_EQ(run.EndPositions[0], static_cast<int64_t>(stream.size()));
}

}  // namespace

// The fast loop's bit margins: a match of the most bits a pass can take
// (a 15-bit length code with 5 extra bits, a 15-bit distance code with 13)
// over and over, between literals and matches of every code length from 1
// to 15, so that passes of 48 bits follow one another and come next to the
// literal steps, the long codes and each refill position.  The stream is cut
// after every few bytes of its end as well, so that the loop meets the input's
// end with its buffer at each depth.
TEST(InflateFastLoop, PassesOfTheMostBitsBetweenCodesOfEveryLength) {
  // Literal/length code: one code of each length 1..14 and two of 15 (a
  // complete code); distance code the same over symbols 0..13 and 28, 29.
  const std::vector<std::pair<uint32_t, uint32_t>> litCodes = {
      {'a', 1},  {'b', 2},  {257, 3},  {'c', 4},  {'d', 5},  {265, 6},  {'e', 7},   {'f', 8},
      {'g', 9},  {270, 10}, {'h', 11}, {'i', 12}, {'j', 13}, {'k', 14}, {284, 15}, {256, 15}};
  const Code lit = LiteralCode(litCodes);
  const Code dist = DistanceCodeOfEveryLength();
  static const uint32_t kLenBase[] = {3, 11, 23, 227};  // symbols 257, 265, 270, 284
  static const uint32_t kLenExtra[] = {0, 1, 2, 5};
  static const uint32_t kLenSymbol[] = {257, 265, 270, 284};

  std::string expected = RandomBytes(32768, 61);
  BitWriter w;
  StartFinalDynamicBlockAfter(w, expected, lit, dist);
  std::mt19937 rng(62);
  const auto match = [&](uint32_t lenIndex, uint32_t distSym, uint32_t lenExtra, uint32_t distExtra) {
    lit.Put(w, kLenSymbol[lenIndex]);
    w.Bits(lenExtra, static_cast<int>(kLenExtra[lenIndex]));
    dist.Put(w, distSym);
    w.Bits(distExtra, static_cast<int>(DistExtra[distSym]));
    const uint32_t length = kLenBase[lenIndex] + lenExtra;
    const uint32_t distance = DistBase[distSym] + distExtra;
    for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
  };
  for (int i = 0; i < 6000; ++i) {
    const uint32_t pick = rng() % 8;
    if (pick < 4) {
      // 48 bits: length 227..257, distance 24577..32768.
      match(3, rng() % 2 ? 29 : 28, rng() % 31, rng() & 0x1FFF);
    } else if (pick < 6) {
      const uint32_t li = rng() % 4;
      const uint32_t ds = rng() % 2 ? 29 : rng() % 14;
      match(li, ds, rng() & ((1u << kLenExtra[li]) - 1), rng() & ((1u << DistExtra[ds]) - 1));
    } else {
      const uint32_t sym = 'a' + rng() % 11;  // the literals, of 1 to 14 bits
      lit.Put(w, sym);
      expected.push_back(static_cast<char>(sym));
    }
  }
  lit.Put(w, 256);
  const std::string stream = w.Data();
  ASSERT_NO_FATAL_FAILURE(ExpectDecodesAsZlib(stream, expected));
  for (size_t cut = 1; cut <= 24; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut) + " bytes before the end");
    RecordingHost host;
    const DecodeRun run = RunBoth(host, stream.substr(0, stream.size() - cut));
    EXPECT_TRUE(expected.compare(0, run.Output.size(), run.Output) == 0);
    EXPECT_GT(run.Output.size(), expected.size() - 60 * 258);
  }
}

// Lengths whose code and extra bits fit the fast table together, decoded
// from there on the fast path and read back as their symbol's base and
// extra bits on the careful path: every length symbol of a short code, each
// with random extra bits and all of them set, among them 284 with all five
// set (258, as 285 gives it).
TEST(InflateFastLoop, LengthsWhoseExtraBitsFitTheTable) {
  // A complete code: 2 bits for 284, 3 for 285, 265, 'a', 4 for 270, 'b',
  // 5 for 257, 276, 'c', 'd', 6 for 256, 280, 283, 'e'..'i'.
  const std::vector<std::pair<uint32_t, uint32_t>> litCodes = {
      {284, 2}, {285, 3}, {265, 3}, {'a', 3}, {270, 4}, {'b', 4}, {257, 5}, {276, 5}, {'c', 5}, {'d', 5},
      {256, 6}, {280, 6}, {283, 6}, {'e', 6}, {'f', 6}, {'g', 6}, {'h', 6}, {'i', 6}};
  const Code lit = LiteralCode(litCodes);
  const Code dist = DistanceCodeOfEveryLength();
  const std::vector<uint32_t> lengthSymbols = {257, 265, 270, 276, 280, 283, 284, 285};
  const std::vector<uint32_t> literals = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};

  std::string expected = RandomBytes(32768, 63);
  BitWriter w;
  StartFinalDynamicBlockAfter(w, expected, lit, dist);
  std::mt19937 rng(64);
  for (int i = 0; i < 20000; ++i) {
    if (rng() % 4 == 0) {
      const uint32_t c = literals[rng() % literals.size()];
      lit.Put(w, c);
      expected.push_back(static_cast<char>(c));
      continue;
    }
    const uint32_t ls = lengthSymbols[rng() % lengthSymbols.size()];
    const uint32_t extraBits = LengthExtra[ls - 257];
    const uint32_t extra = rng() % 3 == 0 ? (1u << extraBits) - 1 : rng() & ((1u << extraBits) - 1);
    lit.Put(w, ls);
    w.Bits(extra, static_cast<int>(extraBits));
    const uint32_t ds = rng() % 2 ? 29 : rng() % 14;
    const uint32_t distExtra = rng() & ((1u << DistExtra[ds]) - 1);
    dist.Put(w, ds);
    w.Bits(distExtra, static_cast<int>(DistExtra[ds]));
    const uint32_t length = LengthBase[ls - 257] + extra;
    const uint32_t distance = DistBase[ds] + distExtra;
    for (uint32_t k = 0; k < length; ++k) expected.push_back(expected[expected.size() - distance]);
  }
  lit.Put(w, 256);
  ASSERT_NO_FATAL_FAILURE(ExpectDecodesAsZlib(w.Data(), expected));
}

TEST(InflateMemberEnd, FinishMemberGivesBackTheWholeBytesOfTheBitBuffer) {
  RecordingHost host;
  InstallHost(host);
  {
    ArchiveOnDisk archive("0123456789abcdefghij");
    ResetOutputPath();
    for (int i = 0; i < 10; ++i) ReadByte(gTestReader);
    gTestInflater.BitCount = 20;
    gTestInflater.BitBuf = 0xABCDE;
    gTestInflater.WindowPos = 0;
    FinishTestMember();
    EXPECT_EQ(ArchivePosition(gTestReader), 8);
    EXPECT_EQ(gTestInflater.BitCount, 4u);
    EXPECT_EQ(gTestInflater.BitBuf, 0xABCDEu);
    EXPECT_EQ(ReadByte(gTestReader), '8');
  }
  UninstallHost();
  EXPECT_EQ(host.Count("ProcessData"), 0);
}

}  // namespace

namespace {

// Damaged streams: valid ones with bits flipped, bytes replaced or cut, and
// plain random bytes.  Whatever they decode to, the fast and the careful
// path must agree on every host call, and neither may touch memory it
// should not (the sanitizer build runs this too).
TEST(InflateDamaged, FastAndCarefulAgreeOnDamagedStreams) {
  std::vector<std::string> sources = {
      RawDeflate(TextBytes(20000, 71), 6),
      RawDeflate(TextBytes(20000, 72), 9, Z_FIXED),
      RawDeflate(Runs(40000), 6, Z_RLE),
      RawDeflate(RandomBytes(3000, 73) + TextBytes(30000, 74), 1),
      RawDeflate(TextBytes(5000, 75), 0),
  };
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 160; ++round) {
    std::string bytes = sources[round % sources.size()];
    switch (round % 4) {
      case 0:  // a few flipped bits
        for (int k = 0; k < 1 + static_cast<int>(next() % 4); ++k) {
          const size_t bit = next() % (bytes.size() * 8);
          bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
        }
        break;
      case 1:  // a run of random bytes
        for (size_t at = next() % bytes.size(), k = 0; k < 16 && at < bytes.size(); ++k, ++at)
          bytes[at] = static_cast<char>(next());
        break;
      case 2:  // cut short, with a flipped bit before the cut
        bytes.resize(1 + next() % bytes.size());
        bytes[next() % bytes.size()] ^= static_cast<char>(1 << (next() % 8));
        break;
      default:  // random bytes
        bytes = RandomBytes(64 + next() % 4000, next());
        break;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    RecordingHost host;
    RunBoth(host, bytes + kTrailer);
    EXPECT_LE(host.Errors().size(), 1u);
  }
}

}  // namespace

namespace {

// Random valid streams over unusual codes: dynamic blocks whose literal/
// length and distance codes have random shapes (any longest length from 1
// to 15, single distance codes, few or many symbols), with fixed and stored
// blocks between them and distances that may reach before the start.  The
// expected bytes follow from the format: a distance reaching before the
// start reads the zeros of a new window.  zlib checks the streams it takes.
struct RandomStream {
  std::string Bytes;
  std::string Expected;
  bool ZlibAccepts = true;  // no distance before the start, no code zlib refuses
};

class StreamMaker {
 public:
  explicit StreamMaker(uint32_t seed) : rng_(seed) {}

  RandomStream Make() {
    RandomStream s;
    BitWriter w;
    const int blocks = 1 + static_cast<int>(Next() % 4);
    for (int b = 0; b < blocks; ++b) {
      const bool final = b == blocks - 1;
      switch (Next() % 5) {
        case 0:
          Stored(w, final, s);
          break;
        case 1:
          Fixed(w, final, s);
          break;
        default:
          Dynamic(w, final, s);
          break;
      }
    }
    s.Bytes = w.Data();
    return s;
  }

 private:
  uint32_t Next() { return static_cast<uint32_t>(rng_()); }

  // Lengths of a complete code over n symbols using `required` and random
  // others; longest at most maxLen.
  std::vector<uint32_t> RandomCode(uint32_t n, const std::vector<uint32_t>& required, uint32_t maxLen) {
    const uint32_t most = std::min<uint32_t>(n, maxLen >= 9 ? n : (1u << maxLen));
    const uint32_t want = std::max<uint32_t>(std::max<uint32_t>(2, static_cast<uint32_t>(required.size())),
                                             1 + Next() % most);
    std::vector<uint32_t> depths = {0};
    for (int guard = 0; depths.size() < std::min(want, most) && guard < 100000; ++guard) {
      const size_t i = Next() % depths.size();
      if (depths[i] >= maxLen) continue;
      const uint32_t d = depths[i] + 1;
      depths[i] = d;
      depths.push_back(d);
    }
    std::vector<uint32_t> symbols = required;
    std::vector<uint32_t> others;
    for (uint32_t i = 0; i < n; ++i) {
      if (std::find(required.begin(), required.end(), i) == required.end()) others.push_back(i);
    }
    std::shuffle(others.begin(), others.end(), rng_);
    for (uint32_t o : others) symbols.push_back(o);
    std::shuffle(depths.begin(), depths.end(), rng_);
    std::vector<uint32_t> lengths(n, 0);
    for (size_t i = 0; i < depths.size() && i < symbols.size(); ++i) lengths[symbols[i]] = std::max(1u, depths[i]);
    return lengths;
  }

  void Emit(std::string& out, uint32_t length, uint32_t dist, RandomStream& s) {
    if (dist > out.size()) s.ZlibAccepts = false;
    for (uint32_t i = 0; i < length; ++i) out.push_back(out.size() >= dist ? out[out.size() - dist] : '\0');
  }

  void Stored(BitWriter& w, bool final, RandomStream& s) {
    const std::string data = RandomBytes(Next() % 3000, Next());
    w.Bits(final, 1).Bits(0, 2).Align();
    w.Bits(static_cast<uint32_t>(data.size()), 16).Bits(~static_cast<uint32_t>(data.size()) & 0xFFFF, 16);
    w.Bytes(data);
    s.Expected += data;
  }

  void Fixed(BitWriter& w, bool final, RandomStream& s) {
    w.Bits(final, 1).Bits(1, 2);
    const int symbols = static_cast<int>(Next() % 2000);
    for (int i = 0; i < symbols; ++i) {
      if (Next() % 3 == 0) {
        const uint32_t length = 3 + Next() % 256;
        const uint32_t dist = 1 + Next() % (Next() % 2 ? 64 : 32768);
        FixedMatch(w, length, dist);
        Emit(s.Expected, length, dist, s);
      } else {
        const uint32_t c = Next() % 256;
        FixedSymbol(w, c);
        s.Expected.push_back(static_cast<char>(c));
      }
    }
    FixedSymbol(w, 256);
  }

  void Dynamic(BitWriter& w, bool final, RandomStream& s) {
    static const uint32_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint32_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    const uint32_t hlit = 257 + Next() % 30;
    uint32_t hdist = 1 + Next() % 30;
    const std::vector<uint32_t> lit = RandomCode(hlit, {256, Next() % 256}, 1 + Next() % 15);
    std::vector<uint32_t> dist;
    if (hdist == 1 || Next() % 4 == 0) {
      // One distance symbol, its code of any length: only valid with HDIST 1.
      hdist = 1;
      dist = {1 + Next() % 15};
      if (dist[0] > 1) s.ZlibAccepts = false;  // zlib takes a single code of one bit only
    } else {
      dist = RandomCode(hdist, {}, 1 + Next() % 15);
    }
    w.Bits(final, 1).Bits(2, 2);
    DynamicHeader(w, lit, dist);
    const Code litCode(lit);
    const Code distCode(dist);
    std::vector<uint32_t> literals, lengths, distances;
    for (uint32_t i = 0; i < hlit; ++i) {
      if (lit[i] == 0 || i == 256) continue;
      (i < 256 ? literals : lengths).push_back(i);
    }
    for (uint32_t i = 0; i < hdist; ++i) {
      if (dist[i] != 0) distances.push_back(i);
    }
    const int symbols = static_cast<int>(Next() % 3000);
    for (int i = 0; i < symbols; ++i) {
      if (!lengths.empty() && (literals.empty() || Next() % 3 == 0)) {
        const uint32_t ls = lengths[Next() % lengths.size()];
        const uint32_t extra = Next() & ((1u << kLenExtra[ls - 257]) - 1);
        litCode.Put(w, ls);
        w.Bits(extra, static_cast<int>(kLenExtra[ls - 257]));
        const uint32_t ds = distances[Next() % distances.size()];
        const uint32_t dextra = Next() & ((1u << DistExtra[ds]) - 1);
        distCode.Put(w, ds);
        w.Bits(dextra, static_cast<int>(DistExtra[ds]));
        Emit(s.Expected, kLenBase[ls - 257] + extra, DistBase[ds] + dextra, s);
      } else if (!literals.empty()) {
        const uint32_t c = literals[Next() % literals.size()];
        litCode.Put(w, c);
        s.Expected.push_back(static_cast<char>(c));
      }
    }
    litCode.Put(w, 256);
  }

  std::mt19937 rng_;
};

TEST(InflateRandomStreams, UnusualCodesDecodeAlikeOnBothPaths) {
  StreamMaker maker(2024);
  int zlibChecked = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RandomStream s = maker.Make();
    RecordingHost host;
    const DecodeRun run = RunBoth(host, s.Bytes + kTrailer);
    EXPECT_TRUE(run.Output == s.Expected) << "decoded " << run.Output.size() << " of " << s.Expected.size();
    EXPECT_EQ(run.EndPositions[0], static_cast<int64_t>(s.Bytes.size()));
    EXPECT_TRUE(host.Errors().empty());
    if (s.ZlibAccepts) {
      std::string z;
      EXPECT_TRUE(ZlibInflateRaw(s.Bytes, &z));
      EXPECT_TRUE(z == s.Expected);
      ++zlibChecked;
    }
  }
  EXPECT_GT(zlibChecked, 10);
}

}  // namespace

// BuildHuffman and FreeHuffman: results, widths, the layout of the tables,
// the allocation chain, and an allocation failure.
//
// Every table built here is also checked by walking it for every bit
// pattern of the longest code: each pattern must decode to the symbol whose
// canonical code it starts with (with the Op and Value the symbol maps to
// and the right number of bits), or be invalid when no code starts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accounting.h"
#include "bit_writer.h"
#include "core/host_calls.h"
#include "inflate/huffman.h"
#include "inflate/inflate_internal.h"
#include "core/module_state.h"
#include "recording_host.h"

namespace {

// Counts the allocations and releases of tables, and fails the k-th
// allocation when asked to.
struct AllocationCounter {
  static inline int Allocs = 0;
  static inline int Frees = 0;
  static inline int FailAt = 0;  // 1-based; 0 never
  static inline std::set<void*> Live;

  static void* Alloc(size_t n) {
    ++Allocs;
    if (FailAt != 0 && Allocs == FailAt) return nullptr;
    void* p = plat::Allocate(n);
    Live.insert(p);
    return p;
  }
  static void Free(void* p) {
    ++Frees;
    Live.erase(p);
    plat::Release(p);
  }
};

class HuffmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocationCounter::Allocs = AllocationCounter::Frees = AllocationCounter::FailAt = 0;
    AllocationCounter::Live.clear();
    gHuffmanAlloc = AllocationCounter::Alloc;
    gHuffmanFree = AllocationCounter::Free;
    InstallHostTable(host_.Table());
  }
  void TearDown() override {
    gHuffmanAlloc = TableAllocate;
    gHuffmanFree = TableRelease;
    InstallHostTable(nullptr);
    EXPECT_TRUE(AllocationCounter::Live.empty()) << "tables left allocated";
  }
  RecordingHost host_;
};

struct Decoded {
  bool Valid;
  int Op;
  int Value;
  int Bits;  // code bits consumed in total
};

// Walks the tables for one bit pattern (next bit at bit 0) as the decoder
// does; also checks that every entry's Bits stays within the pattern.
Decoded Walk(const HuffEntry* root, int width, uint32_t pattern) {
  const HuffEntry* e = &root[pattern & ((1u << width) - 1)];
  int consumed = 0;
  while (e->Op > 16 && e->Op != 99) {
    EXPECT_EQ(e->Bits, width) << "a sub-table link drops the lookup width";
    consumed += e->Bits;
    const int j = e->Op - 16;
    e = &e->SubTable[(pattern >> consumed) & ((1u << j) - 1)];
  }
  if (e->Op == 99) return {false, 99, 0, 0};
  return {true, e->Op, e->Value, consumed + e->Bits};
}

uint32_t Reverse(uint32_t code, uint32_t len) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
  return r;
}

// Checks every pattern of the longest length against the canonical codes.
void CheckDecodesAll(const HuffEntry* root, int width, const std::vector<uint32_t>& lengths, uint32_t s,
                     const uint16_t* bases, const uint16_t* extras) {
  uint32_t longest = 0;
  for (uint32_t l : lengths) longest = std::max(longest, l);
  const std::vector<uint32_t> codes = CanonicalCodes(lengths);
  std::vector<int> owner(1u << longest, -1);
  for (size_t sym = 0; sym < lengths.size(); ++sym) {
    const uint32_t len = lengths[sym];
    if (len == 0) continue;
    const uint32_t r = Reverse(codes[sym], len);
    for (uint32_t p = r; p < owner.size(); p += 1u << len) owner[p] = static_cast<int>(sym);
  }
  for (uint32_t p = 0; p < owner.size(); ++p) {
    const Decoded d = Walk(root, width, p);
    const int sym = owner[p];
    if (sym < 0) {
      EXPECT_FALSE(d.Valid) << "pattern " << p << " has no code but decodes";
      continue;
    }
    int op, value;
    if (static_cast<uint32_t>(sym) < s) {
      op = sym < 256 ? 16 : 15;
      value = sym;
    } else {
      op = extras[sym - s] & 0xFF;
      value = bases[sym - s];
    }
    if (op == 99) {
      EXPECT_FALSE(d.Valid) << "symbol " << sym << " should be invalid";
      continue;
    }
    ASSERT_TRUE(d.Valid) << "pattern " << p << " of symbol " << sym;
    EXPECT_EQ(d.Op, op) << "symbol " << sym;
    EXPECT_EQ(d.Value, value) << "symbol " << sym;
    EXPECT_EQ(d.Bits, static_cast<int>(lengths[sym])) << "symbol " << sym;
  }
}

// Walks the allocation chain from the root: the tables in allocation order.
std::vector<const HuffEntry*> Chain(const HuffEntry* root) {
  std::vector<const HuffEntry*> tables;
  for (const HuffEntry* t = root; t != nullptr; t = (t - 1)->SubTable) tables.push_back(t);
  return tables;
}

enum class Kind { CodeLength, LitLen, Dist };

struct Built {
  int Result;
  int Width;
  HuffEntry* Table;
};

Built Build(const std::vector<uint32_t>& lengths, Kind kind, int wanted, HuffEntry* initial = nullptr) {
  HuffEntry* table = initial;
  int32_t width = wanted;
  const uint32_t n = static_cast<uint32_t>(lengths.size());
  int r;
  switch (kind) {
    case Kind::CodeLength:
      r = BuildHuffman(lengths.data(), n, 19, nullptr, nullptr, &table, &width);
      break;
    case Kind::LitLen:
      r = BuildHuffman(lengths.data(), n, 257, LengthBase, LengthExtra, &table, &width);
      break;
    default:
      r = BuildHuffman(lengths.data(), n, 0, DistBase, DistExtra, &table, &width);
      break;
  }
  return {r, width, table};
}

void CheckBuilt(const Built& b, const std::vector<uint32_t>& lengths, Kind kind) {
  if (kind == Kind::CodeLength) CheckDecodesAll(b.Table, b.Width, lengths, 19, nullptr, nullptr);
  if (kind == Kind::LitLen) CheckDecodesAll(b.Table, b.Width, lengths, 257, LengthBase, LengthExtra);
  if (kind == Kind::Dist) CheckDecodesAll(b.Table, b.Width, lengths, 0, DistBase, DistExtra);
  // One allocation per table, all of them on the chain.
  EXPECT_EQ(static_cast<int>(Chain(b.Table).size()), AllocationCounter::Allocs);
}

std::vector<uint32_t> Repeat(uint32_t value, size_t n) { return std::vector<uint32_t>(n, value); }

std::vector<uint32_t> Concat(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST_F(HuffmanTest, ResultsAndWidthsForEdgeCases) {
  struct Case {
    const char* What;
    std::vector<uint32_t> Lengths;
    Kind K;
    int Wanted;
    int Result;
    int Width;
  };
  const std::vector<Case> cases = {
      {"fixed literal/length code", FixedLitLengths(), Kind::LitLen, 7, 0, 7},
      {"fixed distance code: patterns 30, 31 left over", Repeat(5, 30), Kind::Dist, 5, 1, 5},
      {"one symbol of length 1, wanted 6: lowered to 1", {1}, Kind::Dist, 6, 0, 1},
      {"one symbol, length 3", {3}, Kind::Dist, 6, 0, 3},
      {"one symbol of 3 bits, wanted width 1: raised to 3", {3}, Kind::Dist, 1, 0, 3},
      {"one length 1 among 30 symbols", Concat({{1}, Repeat(0, 29)}), Kind::Dist, 6, 1, 1},
      {"two codes of length 1 among 30: complete", Concat({{1, 1}, Repeat(0, 28)}), Kind::Dist, 6, 0, 1},
      {"longest 7 with wanted 9: lowered to 7", Concat({Repeat(7, 128), Repeat(0, 129)}), Kind::LitLen, 9, 0, 7},
      {"256 codes of length 8, wanted 6: raised to 8", Concat({Repeat(8, 256), {0}}), Kind::LitLen, 6, 0, 8},
      {"code-length code: every symbol Op 16", AllSymbolsCodeLengthCode(), Kind::CodeLength, 7, 0, 5},
      {"lengths 1, 1, 1 over-subscribed", {1, 1, 1}, Kind::CodeLength, 7, 2, 1},
      {"over-subscribed at a longer length", Concat({{1, 2, 2, 3}, Repeat(0, 15)}), Kind::CodeLength, 7, 2, 3},
      {"incomplete code-length code", Concat({{1, 2}, Repeat(0, 17)}), Kind::CodeLength, 7, 1, 2},
      {"lengths up to 15 with sub-tables of several sizes",
       Concat({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, Repeat(0, 14)}), Kind::Dist, 6, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    AllocationCounter::Allocs = AllocationCounter::Frees = 0;
    HuffEntry sentinel;
    Built b = Build(c.Lengths, c.K, c.Wanted, &sentinel);
    EXPECT_EQ(b.Result, c.Result);
    EXPECT_EQ(b.Width, c.Width);
    if (b.Result <= 1) {
      CheckBuilt(b, c.Lengths, c.K);
      FreeHuffman(b.Table);
      EXPECT_EQ(AllocationCounter::Frees, AllocationCounter::Allocs);
    } else {
      EXPECT_EQ(b.Table, &sentinel) << "a refused code sets no table";
      EXPECT_EQ(AllocationCounter::Allocs, 0);
    }
  }
}

TEST_F(HuffmanTest, AllZeroLengthsLeaveTableAndWidthAlone) {
  HuffEntry sentinel;
  Built b = Build(Repeat(0, 30), Kind::Dist, 6, &sentinel);
  EXPECT_EQ(b.Result, 2);
  EXPECT_EQ(b.Table, &sentinel);
  EXPECT_EQ(b.Width, 6);
  EXPECT_EQ(AllocationCounter::Allocs, 0);
}

TEST_F(HuffmanTest, FixedLiteralCodeLayout) {
  const std::vector<uint32_t> lengths = FixedLitLengths();
  Built b = Build(lengths, Kind::LitLen, 7);
  ASSERT_EQ(b.Result, 0);
  ASSERT_EQ(b.Width, 7);
  // 7-bit codes 256..279 sit in the root; every other root entry links an
  // 8-bit code pair (2-entry sub-table, Op 17) or a 9-bit group (4 entries, Op 18).
  const std::vector<uint32_t> codes = CanonicalCodes(lengths);
  int direct = 0, sub2 = 0, sub4 = 0;
  for (uint32_t i = 0; i < 128; ++i) {
    const HuffEntry& e = b.Table[i];
    if (e.Op == 17) {
      ++sub2;
      EXPECT_EQ(e.Bits, 7);
    } else if (e.Op == 18) {
      ++sub4;
      EXPECT_EQ(e.Bits, 7);
    } else {
      ++direct;
      EXPECT_EQ(e.Bits, 7);
    }
  }
  EXPECT_EQ(direct, 24);  // symbols 256..279
  EXPECT_EQ(sub4, 112 / 4);
  EXPECT_EQ(sub2, 128 - 24 - 28);
  // End of block, a literal, a length with extra bits, and 286/287 invalid.
  auto decode = [&](uint32_t sym) { return Walk(b.Table, 7, Reverse(codes[sym], lengths[sym])); };
  EXPECT_EQ(decode(256).Op, 15);
  EXPECT_EQ(decode(256).Value, 256);
  EXPECT_EQ(decode(65).Op, 16);
  EXPECT_EQ(decode(65).Value, 65);
  EXPECT_EQ(decode(200).Op, 16);
  EXPECT_EQ(decode(269).Op, 2);  // base 19, 2 extra bits
  EXPECT_EQ(decode(269).Value, 19);
  EXPECT_EQ(decode(285).Op, 0);
  EXPECT_EQ(decode(285).Value, 258);
  EXPECT_FALSE(decode(286).Valid);
  EXPECT_FALSE(decode(287).Valid);
  EXPECT_EQ(Chain(b.Table).size(), 1u + 28u + 76u);
  FreeHuffman(b.Table);
}

TEST_F(HuffmanTest, FixedDistanceCodeAndSingleCodes) {
  Built b = Build(Repeat(5, 30), Kind::Dist, 5);
  ASSERT_EQ(b.Result, 1);
  EXPECT_EQ(b.Table[Reverse(30, 5)].Op, 99);
  EXPECT_EQ(b.Table[Reverse(31, 5)].Op, 99);
  EXPECT_EQ(b.Table[Reverse(29, 5)].Op, 13);
  EXPECT_EQ(b.Table[Reverse(29, 5)].Value, 24577);
  FreeHuffman(b.Table);

  // A single distance code of length 1: pattern 0 is symbol 0, pattern 1 invalid.
  b = Build({1}, Kind::Dist, 6);
  ASSERT_EQ(b.Result, 0);
  ASSERT_EQ(b.Width, 1);
  EXPECT_EQ(b.Table[0].Op, 0);
  EXPECT_EQ(b.Table[0].Value, 1);
  EXPECT_EQ(b.Table[0].Bits, 1);
  EXPECT_EQ(b.Table[1].Op, 99);
  FreeHuffman(b.Table);

  // Length 3: one valid entry of eight.
  b = Build({3}, Kind::Dist, 6);
  ASSERT_EQ(b.Result, 0);
  ASSERT_EQ(b.Width, 3);
  int invalid = 0;
  for (int i = 0; i < 8; ++i) invalid += b.Table[i].Op == 99;
  EXPECT_EQ(b.Table[0].Op, 0);
  EXPECT_EQ(invalid, 7);
  FreeHuffman(b.Table);
}

TEST_F(HuffmanTest, SubTablesAreNoWiderThanTheirCodesNeed) {
  // One code each of lengths 1..15 (and a second 15) with width 6: the codes
  // of 7..15 bits hang below the root's last pattern, in sub-tables sized to
  // what lies beneath them.
  const std::vector<uint32_t> lengths = Concat({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, Repeat(0, 14)});
  Built b = Build(lengths, Kind::Dist, 6);
  ASSERT_EQ(b.Result, 0);
  const std::vector<const HuffEntry*> chain = Chain(b.Table);
  // Root, then one sub-table per level of six bits or less below it.
  ASSERT_GE(chain.size(), 2u);
  const HuffEntry& link = b.Table[63];  // the all-ones 6-bit prefix
  EXPECT_GT(link.Op, 16);
  EXPECT_LT(link.Op, 99);
  EXPECT_EQ(link.Bits, 6);
  EXPECT_EQ(link.SubTable, chain[1]);
  FreeHuffman(b.Table);
}

// The leaf depths of a random full binary tree with up to leaves leaves and
// no leaf deeper than maxLen: a leaf picked at random splits in two until
// there are enough (or none can split any more).
std::vector<uint32_t> RandomTreeDepths(std::mt19937& rng, uint32_t leaves, uint32_t maxLen) {
  std::vector<uint32_t> depths = {0};
  while (depths.size() < leaves) {
    const size_t i = rng() % depths.size();
    if (depths[i] >= maxLen) {
      bool any = false;
      for (uint32_t d : depths) any |= d < maxLen;
      if (!any) break;
      continue;
    }
    depths[i] += 1;
    depths.push_back(depths[i]);
  }
  return depths;
}

// Random codes: complete ones grown by splitting leaves, and incomplete ones
// with some leaves taken away; every wanted width from 1 to 10.
TEST_F(HuffmanTest, RandomCodesDecodeEveryPattern) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    const bool lit = round % 2 == 0;
    const uint32_t n = lit ? 257 + rng() % 30 : 1 + rng() % 30;
    const uint32_t maxLen = 1 + rng() % 15;
    const uint32_t target = std::min<uint32_t>(n, 1 + rng() % n);
    std::vector<uint32_t> depths = RandomTreeDepths(rng, target, maxLen);
    if (depths.size() == 1) depths[0] = 1 + rng() % maxLen;  // a single code of some length
    const bool incomplete = rng() % 3 == 0 && depths.size() > 1;
    if (incomplete) depths.erase(depths.begin() + static_cast<long>(rng() % depths.size()));
    std::vector<uint32_t> lengths(n, 0);
    std::vector<uint32_t> symbols(n);
    for (uint32_t i = 0; i < n; ++i) symbols[i] = i;
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (size_t i = 0; i < depths.size(); ++i) lengths[symbols[i]] = depths[i];

    SCOPED_TRACE("round " + std::to_string(round));
    AllocationCounter::Allocs = AllocationCounter::Frees = 0;
    const int wanted = 1 + static_cast<int>(rng() % 10);
    const Kind kind = lit ? Kind::LitLen : Kind::Dist;
    Built b = Build(lengths, kind, wanted);
    const bool single = n == 1;
    const bool leftOver = incomplete || (depths.size() == 1);
    ASSERT_EQ(b.Result, (leftOver && !single) ? 1 : 0);
    CheckBuilt(b, lengths, kind);
    FreeHuffman(b.Table);
    EXPECT_EQ(AllocationCounter::Frees, AllocationCounter::Allocs);
  }
}

// The canonical code that stands in for the multi-level tables in dynamic
// blocks, and the fast loop's single-lookup table it fills: for every index
// of its bits, what the multi-level tables decode for that pattern.
void CheckFast(const std::vector<uint32_t>& lengths, Kind kind) {
  const bool lit = kind == Kind::LitLen;
  const uint32_t fastBits = lit ? kFastLitBits : kFastDistBits;
  const uint32_t n = static_cast<uint32_t>(lengths.size());
  const uint32_t s = lit ? 257 : 0;
  const uint16_t* bases = lit ? LengthBase : DistBase;
  const uint16_t* extras = lit ? LengthExtra : DistExtra;
  const FastKind fk = lit ? FastKind::Literal : FastKind::Distance;
  HuffEntry* table = nullptr;
  int32_t width = lit ? LitLookupBits : DistLookupBits;
  const int r = BuildHuffman(lengths.data(), n, s, bases, extras, &table, &width);
  ASSERT_LE(r, kHuffIncomplete);
  // The canonical code of the same lengths: the same result and width, and
  // no allocation.
  CanonicalCode code;
  std::vector<uint32_t> fast(1u << fastBits, 0xDEADBEEF);
  int32_t width2 = lit ? LitLookupBits : DistLookupBits;
  const int allocs = AllocationCounter::Allocs;
  EXPECT_EQ(BuildCanonical(lengths.data(), n, s, bases, extras, &width2, &code, fast.data(), fk), r);
  EXPECT_EQ(AllocationCounter::Allocs, allocs) << "the canonical code allocates nothing";
  EXPECT_EQ(width2, width);

  uint32_t longest = 0;
  for (uint32_t l : lengths) longest = std::max(longest, l);
  const uint32_t careful = lit ? kFastLitCareful : kFastDistCareful;
  const uint32_t longCode = lit ? kFastLitLong : kFastDistLong;
  for (uint32_t p = 0; p < fast.size(); ++p) {
    const Decoded d = Walk(table, width, p);
    uint32_t want;
    if (!d.Valid) {
      want = longest > fastBits ? longCode : careful;  // spare patterns are codes of the longest length
    } else if (static_cast<uint32_t>(d.Bits) > fastBits) {
      want = longCode;
    } else if (d.Op == kOpLiteral) {
      want = kFastLiteral | (static_cast<uint32_t>(d.Value) << 16) | static_cast<uint32_t>(d.Bits);
    } else if (d.Op == kOpEndOfBlock) {
      want = careful;
    } else if (lit) {
      want = (static_cast<uint32_t>(d.Bits) << 25) | (static_cast<uint32_t>(d.Value) << 16) |
             (static_cast<uint32_t>(d.Bits + d.Op) << 8);
    } else {
      want = (static_cast<uint32_t>(d.Value) << 16) | (static_cast<uint32_t>(d.Bits) << 8) |
             static_cast<uint32_t>(d.Bits + d.Op);
    }
    ASSERT_EQ(fast[p], want) << "index " << p;
  }

  // Every pattern decoded as the tables decode it, and every sub-table's
  // width told without the tables.
  for (uint32_t p = 0; p < (1u << longest); ++p) {
    const Decoded d = Walk(table, width, p);
    uint32_t index = 0;
    const uint32_t k = DecodeCanonical(code, p, 16, &index);
    ASSERT_NE(k, 0u) << "pattern " << p;
    const HuffEntry e = CanonicalEntry(code, index, k);
    if (!d.Valid) {
      ASSERT_EQ(e.Op, kOpInvalid) << "pattern " << p;
      continue;
    }
    ASSERT_EQ(static_cast<int>(k), d.Bits) << "pattern " << p;
    ASSERT_EQ(e.Op, d.Op) << "pattern " << p;
    ASSERT_EQ(e.Value, d.Value) << "pattern " << p;
    if (k > fastBits) {
      uint32_t longIndex = 0;
      ASSERT_EQ(DecodeCanonicalFrom(code, p, fastBits, 16, &longIndex), k) << "pattern " << p;
      ASSERT_EQ(longIndex, index) << "pattern " << p;
    }
  }
  const uint32_t m = static_cast<uint32_t>(width);
  for (uint32_t i = 0; i < (1u << m); ++i) {
    const HuffEntry& link = table[i];
    if (link.Op <= kOpLiteral || link.Op == kOpInvalid) continue;
    ASSERT_EQ(SubTableBits(code, i, m), link.Op - 16u) << "root index " << i;
    for (uint32_t j = 0; j < (1u << (link.Op - 16u)); ++j) {
      const HuffEntry& inner = link.SubTable[j];
      if (inner.Op <= kOpLiteral || inner.Op == kOpInvalid) continue;
      ASSERT_EQ(SubTableBits(code, i | (j << m), 2 * m), inner.Op - 16u) << "index " << i << ", " << j;
    }
  }
  FreeHuffman(table);
}

TEST_F(HuffmanTest, FastTablesAndCanonicalCodesMatchTheMultiLevelTables) {
  std::vector<uint32_t> fixedLit(288, 8);
  for (int i = 144; i < 256; ++i) fixedLit[i] = 9;
  for (int i = 256; i < 280; ++i) fixedLit[i] = 7;
  {
    SCOPED_TRACE("fixed literal/length code");
    CheckFast(fixedLit, Kind::LitLen);
  }
  {
    SCOPED_TRACE("fixed distance code (two spare patterns)");
    CheckFast(Repeat(5, 30), Kind::Dist);
  }
  // Codes whose shortest length is beyond the fast bits, single codes, and
  // random complete and incomplete codes up to 15 bits.
  {
    SCOPED_TRACE("one distance code of 12 bits");
    CheckFast({12}, Kind::Dist);
  }
  {
    // Lengths 1 to 15 and a second 15: three levels below a 6-bit root.
    SCOPED_TRACE("a distance code of every length up to 15");
    std::vector<uint32_t> lengths;
    for (uint32_t len = 1; len <= 15; ++len) lengths.push_back(len);
    lengths.push_back(15);
    CheckFast(lengths, Kind::Dist);
  }
  {
    SCOPED_TRACE("256 literals of 9 bits, then 30 of 10");
    CheckFast(Concat({Repeat(9, 256), Repeat(10, 30)}), Kind::LitLen);
  }
  std::mt19937 rng(777);
  for (int round = 0; round < 100; ++round) {
    const bool lit = round % 2 == 0;
    const uint32_t n = lit ? 257 + rng() % 30 : 1 + rng() % 30;
    const uint32_t maxLen = 1 + rng() % 15;
    std::vector<uint32_t> depths = RandomTreeDepths(rng, n, maxLen);
    if (depths.size() == 1) depths[0] = 1 + rng() % maxLen;
    if (rng() % 3 == 0 && depths.size() > 1) depths.erase(depths.begin() + static_cast<long>(rng() % depths.size()));
    std::vector<uint32_t> lengths(n, 0);
    std::vector<uint32_t> symbols(n);
    for (uint32_t i = 0; i < n; ++i) symbols[i] = i;
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (size_t i = 0; i < depths.size(); ++i) lengths[symbols[i]] = depths[i];
    SCOPED_TRACE("round " + std::to_string(round));
    CheckFast(lengths, lit ? Kind::LitLen : Kind::Dist);
  }
}

TEST_F(HuffmanTest, FailedSecondAllocationReleasesTheFirstAndReportsOnce) {
  AllocationCounter::FailAt = 2;
  HuffEntry* table = nullptr;
  int32_t width = 7;
  const std::vector<uint32_t> lengths = FixedLitLengths();
  EXPECT_EQ(BuildHuffman(lengths.data(), 288, 257, LengthBase, LengthExtra, &table, &width), 3);
  EXPECT_EQ(AllocationCounter::Allocs, 2);
  EXPECT_EQ(AllocationCounter::Frees, 1);
  EXPECT_EQ(host_.ErrorCodes(), (std::vector<int32_t>{ERR_NO_MEMORY}));
  const std::vector<ReportedError> errors = host_.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].NameNull);
  EXPECT_TRUE(errors[0].Name2Null);
}

TEST_F(HuffmanTest, FailedFirstAllocationReportsOnce) {
  AllocationCounter::FailAt = 1;
  HuffEntry* table = nullptr;
  int32_t width = 5;
  const std::vector<uint32_t> lengths = Repeat(5, 30);
  EXPECT_EQ(BuildHuffman(lengths.data(), 30, 0, DistBase, DistExtra, &table, &width), 3);
  EXPECT_EQ(AllocationCounter::Frees, 0);
  EXPECT_EQ(host_.ErrorCodes(), (std::vector<int32_t>{ERR_NO_MEMORY}));
}

TEST_F(HuffmanTest, FreeHuffmanAcceptsNull) {
  FreeHuffman(nullptr);
  EXPECT_EQ(AllocationCounter::Frees, 0);
}

// The decoder's default allocator hands out blocks of a fixed arena and then
// of the heap: more than the arena holds, released in any order, must give
// blocks that never overlap, keep what was written into them, and leave no
// heap block behind; afterwards the arena serves again from its start.
TEST(TableArena, BlocksNeverOverlapAndTheHeapTakesOverWhenItIsFull) {
  const ResourceSnapshot before = TakeResourceSnapshot();
  std::vector<std::pair<uint8_t*, size_t>> blocks;
  for (int i = 0; i < 60; ++i) {
    const size_t n = 1000 + 37 * static_cast<size_t>(i);  // 60 blocks, about 125 KiB in all
    uint8_t* p = static_cast<uint8_t*>(TableAllocate(n));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(HuffEntry), 0u);
    std::memset(p, i + 1, n);
    blocks.emplace_back(p, n);
  }
  EXPECT_GT(TakeResourceSnapshot().HeapBlocks, before.HeapBlocks) << "the heap takes over past the arena";
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto [p, n] = blocks[i];
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(p[k], static_cast<uint8_t>(i + 1)) << "block " << i << " overwritten";
  }
  uint8_t* const first = blocks[0].first;
  for (size_t i = 0; i < blocks.size(); i += 2) TableRelease(blocks[i].first);
  for (size_t i = 1; i < blocks.size(); i += 2) TableRelease(blocks[i].first);
  EXPECT_EQ(TakeResourceSnapshot().HeapBlocks, before.HeapBlocks);
  void* again = TableAllocate(64);
  if (!kTablesOnHeap) {
    EXPECT_EQ(again, first) << "the arena starts over once every block is released";
  }
  TableRelease(again);
}

TEST(HuffmanConstants, TablesOfTheFormat) {
  EXPECT_EQ(CodeLengthOrder[0], 16);
  EXPECT_EQ(CodeLengthOrder[18], 15);
  EXPECT_EQ(LengthBase[28], 258);  // symbol 285
  EXPECT_EQ(LengthExtra[28], 0);
  EXPECT_EQ(LengthBase[27] + MaskBits[LengthExtra[27]], 258);  // 284 with all five extra bits
  EXPECT_EQ(LengthExtra[29], 99);
  EXPECT_EQ(LengthExtra[30], 99);
  EXPECT_EQ(DistBase[29] + MaskBits[DistExtra[29]], 32768);
  for (int k = 0; k <= 16; ++k) EXPECT_EQ(MaskBits[k], (1u << k) - 1);
  // Each length and distance range starts where the previous one ends.
  for (int i = 1; i < 28; ++i) EXPECT_EQ(LengthBase[i], LengthBase[i - 1] + (1 << LengthExtra[i - 1]));
  for (int i = 1; i < 30; ++i) EXPECT_EQ(DistBase[i], DistBase[i - 1] + (1 << DistExtra[i - 1]));
}

}  // namespace

// The canonical codes and fast tables the decoder builds, held against the
// multi-level lookup tables of the plain byte-at-a-time decoder
// (lookup_tables.h): the oracle's own results, widths, layout and
// allocation chain first, then the canonical code, the fast table and the
// careful decode against it, pattern by pattern.
//
// Every table built here is also checked by walking it for every bit
// pattern of the longest code: each pattern must decode to the symbol whose
// canonical code it starts with (with the kind, extra bits and value the
// symbol maps to and the right number of bits), or be invalid when no code
// starts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "inflate/huffman.h"
#include "input/archive_reader.h"
#include "lookup_tables.h"
#include "memory_input.h"
#include "platform/platform.h"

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
    gTableAlloc = AllocationCounter::Alloc;
    gTableFree = AllocationCounter::Free;
  }
  void TearDown() override {
    gTableAlloc = DefaultTableAlloc;
    gTableFree = DefaultTableFree;
    EXPECT_TRUE(AllocationCounter::Live.empty()) << "tables left allocated";
  }
};

struct Decoded {
  bool Valid;
  int Kind;
  int ExtraBits;
  int Value;
  int Bits;  // code bits consumed in total
};

// Walks the tables for one bit pattern (next bit at bit 0) as the decoder
// does; also checks that every entry's Bits stays within the pattern.
Decoded Walk(const TableEntry* root, int width, uint32_t pattern) {
  const TableEntry* e = &root[pattern & ((1u << width) - 1)];
  int consumed = 0;
  while (e->Kind == kEntryLink) {
    EXPECT_EQ(e->Bits, width) << "a sub-table link drops the lookup width";
    consumed += e->Bits;
    const int j = e->SubBits;
    e = &e->SubTable[(pattern >> consumed) & ((1u << j) - 1)];
  }
  if (e->Kind == kSymbolInvalid) return {false, kSymbolInvalid, 0, 0, 0};
  return {true, e->Kind, e->ExtraBits, e->Value, consumed + e->Bits};
}

uint32_t Reverse(uint32_t code, uint32_t len) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
  return r;
}

// Checks every pattern of the longest length against the canonical codes.
void CheckDecodesAll(const TableEntry* root, int width, const std::vector<uint32_t>& lengths, uint32_t s,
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
    int kind, extra = 0, value;
    if (static_cast<uint32_t>(sym) < s) {
      kind = sym < 256 ? kSymbolLiteral : kSymbolEndOfBlock;
      value = sym;
    } else {
      kind = extras[sym - s] == kUnusedSymbol ? kSymbolInvalid : kSymbolBase;
      extra = extras[sym - s];
      value = bases[sym - s];
    }
    if (kind == kSymbolInvalid) {
      EXPECT_FALSE(d.Valid) << "symbol " << sym << " should be invalid";
      continue;
    }
    ASSERT_TRUE(d.Valid) << "pattern " << p << " of symbol " << sym;
    EXPECT_EQ(d.Kind, kind) << "symbol " << sym;
    if (kind == kSymbolBase) {
      EXPECT_EQ(d.ExtraBits, extra) << "symbol " << sym;
    }
    EXPECT_EQ(d.Value, value) << "symbol " << sym;
    EXPECT_EQ(d.Bits, static_cast<int>(lengths[sym])) << "symbol " << sym;
  }
}

// Walks the allocation chain from the root: the tables in allocation order.
std::vector<const TableEntry*> Chain(const TableEntry* root) {
  std::vector<const TableEntry*> tables;
  for (const TableEntry* t = root; t != nullptr; t = (t - 1)->SubTable) tables.push_back(t);
  return tables;
}

enum class Kind { CodeLength, LitLen, Dist };

struct Built {
  int Result;
  int Width;
  TableEntry* Table;
};

Built Build(const std::vector<uint32_t>& lengths, Kind kind, int wanted, TableEntry* initial = nullptr) {
  TableEntry* table = initial;
  int32_t width = wanted;
  const uint32_t n = static_cast<uint32_t>(lengths.size());
  int r;
  switch (kind) {
    case Kind::CodeLength:
      r = BuildLookupTables(lengths.data(), n, 19, nullptr, nullptr, &table, &width);
      break;
    case Kind::LitLen:
      r = BuildLookupTables(lengths.data(), n, 257, LengthBase, LengthExtra, &table, &width);
      break;
    default:
      r = BuildLookupTables(lengths.data(), n, 0, DistBase, DistExtra, &table, &width);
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
      {"code-length code: every symbol a literal", AllSymbolsCodeLengthCode(), Kind::CodeLength, 7, 0, 5},
      {"lengths 1, 1, 1 over-subscribed", {1, 1, 1}, Kind::CodeLength, 7, 2, 1},
      {"over-subscribed at a longer length", Concat({{1, 2, 2, 3}, Repeat(0, 15)}), Kind::CodeLength, 7, 2, 3},
      {"incomplete code-length code", Concat({{1, 2}, Repeat(0, 17)}), Kind::CodeLength, 7, 1, 2},
      {"lengths up to 15 with sub-tables of several sizes",
       Concat({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, Repeat(0, 14)}), Kind::Dist, 6, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    AllocationCounter::Allocs = AllocationCounter::Frees = 0;
    TableEntry sentinel;
    Built b = Build(c.Lengths, c.K, c.Wanted, &sentinel);
    EXPECT_EQ(b.Result, c.Result);
    EXPECT_EQ(b.Width, c.Width);
    if (b.Result <= 1) {
      CheckBuilt(b, c.Lengths, c.K);
      FreeLookupTables(b.Table);
      EXPECT_EQ(AllocationCounter::Frees, AllocationCounter::Allocs);
    } else {
      EXPECT_EQ(b.Table, &sentinel) << "a refused code sets no table";
      EXPECT_EQ(AllocationCounter::Allocs, 0);
    }
  }
}

TEST_F(HuffmanTest, AllZeroLengthsLeaveTableAndWidthAlone) {
  TableEntry sentinel;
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
  // 8-bit code pair (a 2-entry sub-table) or a 9-bit group (4 entries).
  const std::vector<uint32_t> codes = CanonicalCodes(lengths);
  int direct = 0, sub2 = 0, sub4 = 0;
  for (uint32_t i = 0; i < 128; ++i) {
    const TableEntry& e = b.Table[i];
    if (e.Kind == kEntryLink && e.SubBits == 1) {
      ++sub2;
      EXPECT_EQ(e.Bits, 7);
    } else if (e.Kind == kEntryLink && e.SubBits == 2) {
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
  EXPECT_EQ(decode(256).Kind, kSymbolEndOfBlock);
  EXPECT_EQ(decode(256).Value, 256);
  EXPECT_EQ(decode(65).Kind, kSymbolLiteral);
  EXPECT_EQ(decode(65).Value, 65);
  EXPECT_EQ(decode(200).Kind, kSymbolLiteral);
  EXPECT_EQ(decode(269).Kind, kSymbolBase);
  EXPECT_EQ(decode(269).ExtraBits, 2);  // base 19, 2 extra bits
  EXPECT_EQ(decode(269).Value, 19);
  EXPECT_EQ(decode(285).Kind, kSymbolBase);
  EXPECT_EQ(decode(285).ExtraBits, 0);
  EXPECT_EQ(decode(285).Value, 258);
  EXPECT_FALSE(decode(286).Valid);
  EXPECT_FALSE(decode(287).Valid);
  EXPECT_EQ(Chain(b.Table).size(), 1u + 28u + 76u);
  FreeLookupTables(b.Table);
}

TEST_F(HuffmanTest, FixedDistanceCodeAndSingleCodes) {
  Built b = Build(Repeat(5, 30), Kind::Dist, 5);
  ASSERT_EQ(b.Result, 1);
  EXPECT_EQ(b.Table[Reverse(30, 5)].Kind, kSymbolInvalid);
  EXPECT_EQ(b.Table[Reverse(31, 5)].Kind, kSymbolInvalid);
  EXPECT_EQ(b.Table[Reverse(29, 5)].Kind, kSymbolBase);
  EXPECT_EQ(b.Table[Reverse(29, 5)].ExtraBits, 13);
  EXPECT_EQ(b.Table[Reverse(29, 5)].Value, 24577);
  FreeLookupTables(b.Table);

  // A single distance code of length 1: pattern 0 is symbol 0, pattern 1 invalid.
  b = Build({1}, Kind::Dist, 6);
  ASSERT_EQ(b.Result, 0);
  ASSERT_EQ(b.Width, 1);
  EXPECT_EQ(b.Table[0].Kind, kSymbolBase);
  EXPECT_EQ(b.Table[0].ExtraBits, 0);
  EXPECT_EQ(b.Table[0].Value, 1);
  EXPECT_EQ(b.Table[0].Bits, 1);
  EXPECT_EQ(b.Table[1].Kind, kSymbolInvalid);
  FreeLookupTables(b.Table);

  // Length 3: one valid entry of eight.
  b = Build({3}, Kind::Dist, 6);
  ASSERT_EQ(b.Result, 0);
  ASSERT_EQ(b.Width, 3);
  int invalid = 0;
  for (int i = 0; i < 8; ++i) invalid += b.Table[i].Kind == kSymbolInvalid;
  EXPECT_EQ(b.Table[0].Kind, kSymbolBase);
  EXPECT_EQ(invalid, 7);
  FreeLookupTables(b.Table);
}

TEST_F(HuffmanTest, SubTablesAreNoWiderThanTheirCodesNeed) {
  // One code each of lengths 1..15 (and a second 15) with width 6: the codes
  // of 7..15 bits hang below the root's last pattern, in sub-tables sized to
  // what lies beneath them.
  const std::vector<uint32_t> lengths = Concat({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, Repeat(0, 14)});
  Built b = Build(lengths, Kind::Dist, 6);
  ASSERT_EQ(b.Result, 0);
  const std::vector<const TableEntry*> chain = Chain(b.Table);
  // Root, then one sub-table per level of six bits or less below it.
  ASSERT_GE(chain.size(), 2u);
  const TableEntry& link = b.Table[63];  // the all-ones 6-bit prefix
  EXPECT_EQ(link.Kind, kEntryLink);
  EXPECT_LE(link.SubBits, 6);
  EXPECT_EQ(link.Bits, 6);
  EXPECT_EQ(link.SubTable, chain[1]);
  FreeLookupTables(b.Table);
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

// The lengths of a random code over 257 to 286 literal/length symbols (lit)
// or 1 to 30 distance symbols, up to 15 bits: complete, a single code, or a
// third of the time incomplete.
std::vector<uint32_t> RandomLengths(std::mt19937& rng, bool lit) {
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
  return lengths;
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
    FreeLookupTables(b.Table);
    EXPECT_EQ(AllocationCounter::Frees, AllocationCounter::Allocs);
  }
}

// The canonical code that stands in for the multi-level tables, and the fast
// loop's single-lookup table it fills: for every index of its bits, what the
// multi-level tables decode for that pattern.
void CheckFast(const std::vector<uint32_t>& lengths, Kind kind) {
  const bool lit = kind == Kind::LitLen;
  const uint32_t fastBits = lit ? kFastLitBits : kFastDistBits;
  const uint32_t n = static_cast<uint32_t>(lengths.size());
  const uint32_t s = lit ? 257 : 0;
  const uint16_t* bases = lit ? LengthBase : DistBase;
  const uint16_t* extras = lit ? LengthExtra : DistExtra;
  const FastKind fk = lit ? FastKind::Literal : FastKind::Distance;
  TableEntry* table = nullptr;
  int32_t width = lit ? LitLookupBits : DistLookupBits;
  const int r = BuildLookupTables(lengths.data(), n, s, bases, extras, &table, &width);
  ASSERT_LE(r, kHuffIncomplete);
  // The canonical code of the same lengths: the same result and width.
  CanonicalCode code;
  std::vector<uint32_t> fast(1u << fastBits, 0xDEADBEEF);
  int32_t width2 = lit ? LitLookupBits : DistLookupBits;
  EXPECT_EQ(BuildCanonical(lengths.data(), n, s, bases, extras, &width2, &code, fast.data(), fk), r);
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
    } else if (d.Kind == kSymbolLiteral) {
      want = kFastLiteral | (static_cast<uint32_t>(d.Value) << 16) | static_cast<uint32_t>(d.Bits);
    } else if (d.Kind == kSymbolEndOfBlock) {
      want = careful;
    } else if (lit) {
      const uint32_t total = static_cast<uint32_t>(d.Bits + d.ExtraBits);
      const uint32_t extraValue = (p >> d.Bits) & ((1u << d.ExtraBits) - 1);
      if (total <= fastBits && !(d.ExtraBits != 0 && d.Value + extraValue == 258)) {
        // The code and its extra bits within the index: the length itself,
        // code length zero.
        want = ((d.Value + extraValue) << 16) | (total << 8);
      } else {
        want = (static_cast<uint32_t>(d.Bits) << 25) | (static_cast<uint32_t>(d.Value) << 16) | (total << 8);
      }
    } else {
      want = (static_cast<uint32_t>(d.Value) << 16) | (static_cast<uint32_t>(d.Bits) << 8) |
             static_cast<uint32_t>(d.Bits + d.ExtraBits);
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
    const DecodedSymbol e = CanonicalEntry(code, index, k);
    if (!d.Valid) {
      ASSERT_EQ(e.Kind, kSymbolInvalid) << "pattern " << p;
      continue;
    }
    ASSERT_EQ(static_cast<int>(k), d.Bits) << "pattern " << p;
    ASSERT_EQ(e.Kind, d.Kind) << "pattern " << p;
    ASSERT_EQ(e.ExtraBits, d.ExtraBits) << "pattern " << p;
    ASSERT_EQ(e.Value, d.Value) << "pattern " << p;
    if (k > fastBits) {
      uint32_t longIndex = 0;
      ASSERT_EQ(DecodeCanonicalFrom(code, p, fastBits, 16, &longIndex), k) << "pattern " << p;
      ASSERT_EQ(longIndex, index) << "pattern " << p;
    }
  }
  const uint32_t m = static_cast<uint32_t>(width);
  for (uint32_t i = 0; i < (1u << m); ++i) {
    const TableEntry& link = table[i];
    if (link.Kind != kEntryLink) continue;
    ASSERT_EQ(SubTableBits(code, i, m), link.SubBits) << "root index " << i;
    for (uint32_t j = 0; j < (1u << link.SubBits); ++j) {
      const TableEntry& inner = link.SubTable[j];
      if (inner.Kind != kEntryLink) continue;
      ASSERT_EQ(SubTableBits(code, i | (j << m), 2 * m), inner.SubBits) << "index " << i << ", " << j;
    }
  }
  FreeLookupTables(table);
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
    const std::vector<uint32_t> lengths = RandomLengths(rng, lit);
    SCOPED_TRACE("round " + std::to_string(round));
    CheckFast(lengths, lit ? Kind::LitLen : Kind::Dist);
  }
}

// A dynamic block's code-length code in its own small table: for every
// index, the symbol and code length the lookup tables decode there.
TEST_F(HuffmanTest, CodeLengthTableMatchesTheLookupTables) {
  std::mt19937 rng(31337);
  std::vector<std::vector<uint32_t>> codes = {AllSymbolsCodeLengthCode(), Concat({{1, 1}, Repeat(0, 17)})};
  for (int round = 0; round < 40; ++round) {
    std::vector<uint32_t> depths = RandomTreeDepths(rng, 2 + rng() % 18, 7);
    std::vector<uint32_t> lengths(19, 0);
    std::vector<uint32_t> symbols(19);
    for (uint32_t i = 0; i < 19; ++i) symbols[i] = i;
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (size_t i = 0; i < depths.size(); ++i) lengths[symbols[i]] = depths[i];
    codes.push_back(lengths);
  }
  for (size_t c = 0; c < codes.size(); ++c) {
    SCOPED_TRACE("code " + std::to_string(c));
    const std::vector<uint32_t>& lengths = codes[c];
    Built b = Build(lengths, Kind::CodeLength, 7);
    ASSERT_EQ(b.Result, kHuffComplete);
    CanonicalCode code;
    std::vector<uint32_t> table(1u << kCodeLengthFastBits, 0xDEADBEEF);
    int32_t width = 7;
    ASSERT_EQ(BuildCanonical(lengths.data(), 19, 19, nullptr, nullptr, &width, &code, table.data(), FastKind::CodeLength),
              kHuffComplete);
    ASSERT_EQ(width, b.Width);
    for (uint32_t p = 0; p < table.size(); ++p) {
      const Decoded d = Walk(b.Table, b.Width, p);
      ASSERT_TRUE(d.Valid);
      ASSERT_EQ(table[p], kFastLiteral | (static_cast<uint32_t>(d.Value) << 16) | static_cast<uint32_t>(d.Bits))
          << "index " << p;
    }
    FreeLookupTables(b.Table);
  }
}

// The careful path decodes from the canonical code as the byte-at-a-time
// decoder's lookup tables do: symbol by symbol over random input, the same
// symbol, the same bits dropped and the same bytes fetched (the bits held,
// the bits that decoder holds, the input's position), and an invalid code
// at the same place.
void CheckCarefulDecode(const std::vector<uint32_t>& lengths, Kind kind, int32_t wanted, std::mt19937& rng) {
  const uint32_t n = static_cast<uint32_t>(lengths.size());
  const uint32_t s = kind == Kind::LitLen ? 257 : kind == Kind::Dist ? 0 : 19;
  const uint16_t* bases = kind == Kind::LitLen ? LengthBase : kind == Kind::Dist ? DistBase : nullptr;
  const uint16_t* extras = kind == Kind::LitLen ? LengthExtra : kind == Kind::Dist ? DistExtra : nullptr;
  const FastKind fk = kind == Kind::Dist ? FastKind::Distance : FastKind::Literal;
  TableEntry* table = nullptr;
  int32_t width = wanted;
  ASSERT_LE(BuildLookupTables(lengths.data(), n, s, bases, extras, &table, &width), kHuffIncomplete);
  CanonicalCode code;
  std::vector<uint32_t> fast(1u << (fk == FastKind::Literal ? kFastLitBits : kFastDistBits));
  int32_t width2 = wanted;
  ASSERT_LE(BuildCanonical(lengths.data(), n, s, bases, extras, &width2, &code, fast.data(), fk), kHuffIncomplete);
  static ArchiveReader byTables, byCode;
  for (int run = 0; run < 16; ++run) {
    MemoryInput inA, inB;
    for (int i = 0; i < 48; ++i) inA.Bytes.push_back(static_cast<char>(rng() & 0xFF));
    inB.Bytes = inA.Bytes;
    AttachInput(byTables, inA.Source());
    AttachInput(byCode, inB.Source());
    Decoder a{}, b{};
    a.In = &byTables;
    b.In = &byCode;
    for (int i = 0; i < 24; ++i) {
      SCOPED_TRACE("run " + std::to_string(run) + ", symbol " + std::to_string(i));
      const TableEntry* e = DecodeByTables(a, table, static_cast<uint32_t>(width));
      DecodedSymbol symbol{};
      const bool decoded = DecodeCarefulByCode(b, code, fast.data(), fk, &symbol);
      ASSERT_EQ(decoded, e != nullptr);
      ASSERT_EQ(a.Buf, b.Buf);
      ASSERT_EQ(a.Count, b.Count);
      ASSERT_EQ(a.CarefulCount, b.CarefulCount);
      ASSERT_EQ(ArchivePosition(byTables), ArchivePosition(byCode));
      if (!decoded) break;
      ASSERT_EQ(symbol.Kind, e->Kind);
      ASSERT_EQ(symbol.ExtraBits, e->ExtraBits);
      ASSERT_EQ(symbol.Value, e->Value);
      ASSERT_EQ(symbol.Bits, e->Bits);
    }
    DetachInput(byTables);
    DetachInput(byCode);
  }
  FreeLookupTables(table);
}

TEST_F(HuffmanTest, CarefulDecodeByCodeFetchesAsTheTablesDo) {
  std::mt19937 rng(4242);
  {
    SCOPED_TRACE("fixed literal/length code");
    CheckCarefulDecode(FixedLitLengths(), Kind::LitLen, 7, rng);
  }
  {
    SCOPED_TRACE("fixed distance code");
    CheckCarefulDecode(Repeat(5, 30), Kind::Dist, 5, rng);
  }
  {
    SCOPED_TRACE("a code-length code");
    CheckCarefulDecode(AllSymbolsCodeLengthCode(), Kind::CodeLength, 7, rng);
  }
  {
    SCOPED_TRACE("a distance code of every length up to 15");
    std::vector<uint32_t> lengths;
    for (uint32_t len = 1; len <= 15; ++len) lengths.push_back(len);
    lengths.push_back(15);
    CheckCarefulDecode(lengths, Kind::Dist, DistLookupBits, rng);
  }
  for (int round = 0; round < 60; ++round) {
    const bool lit = round % 2 == 0;
    const std::vector<uint32_t> lengths = RandomLengths(rng, lit);
    SCOPED_TRACE("round " + std::to_string(round));
    CheckCarefulDecode(lengths, lit ? Kind::LitLen : Kind::Dist, lit ? LitLookupBits : DistLookupBits, rng);
  }
}

TEST_F(HuffmanTest, AFailedAllocationReleasesTheTablesMadeBefore) {
  for (int failAt : {1, 2}) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    AllocationCounter::Allocs = AllocationCounter::Frees = 0;
    AllocationCounter::FailAt = failAt;
    TableEntry* table = nullptr;
    int32_t width = 7;
    const std::vector<uint32_t> lengths = FixedLitLengths();
    EXPECT_EQ(BuildLookupTables(lengths.data(), 288, 257, LengthBase, LengthExtra, &table, &width), kTablesNoMemory);
    EXPECT_EQ(AllocationCounter::Allocs, failAt);
    EXPECT_EQ(AllocationCounter::Frees, failAt - 1);
  }
}

TEST_F(HuffmanTest, FreeLookupTablesAcceptsNull) {
  FreeLookupTables(nullptr);
  EXPECT_EQ(AllocationCounter::Frees, 0);
}

TEST(HuffmanConstants, TablesOfTheFormat) {
  EXPECT_EQ(CodeLengthOrder[0], 16);
  EXPECT_EQ(CodeLengthOrder[18], 15);
  EXPECT_EQ(LengthBase[28], 258);  // symbol 285
  EXPECT_EQ(LengthExtra[28], 0);
  EXPECT_EQ(LengthBase[27] + MaskBits[LengthExtra[27]], 258);  // 284 with all five extra bits
  EXPECT_EQ(LengthExtra[29], kUnusedSymbol);
  EXPECT_EQ(LengthExtra[30], kUnusedSymbol);
  EXPECT_EQ(DistBase[29] + MaskBits[DistExtra[29]], 32768);
  for (int k = 0; k <= 16; ++k) EXPECT_EQ(MaskBits[k], (1u << k) - 1);
  // Each length and distance range starts where the previous one ends.
  for (int i = 1; i < 28; ++i) EXPECT_EQ(LengthBase[i], LengthBase[i - 1] + (1 << LengthExtra[i - 1]));
  for (int i = 1; i < 30; ++i) EXPECT_EQ(DistBase[i], DistBase[i - 1] + (1 << DistExtra[i - 1]));
}

}  // namespace

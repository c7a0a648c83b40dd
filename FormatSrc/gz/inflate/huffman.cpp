// Huffman decoding for deflate.
//
// BuildCanonical turns the code lengths of one canonical Huffman code into
// the code in canonical order (the symbols by length, then by number, and
// the first code and count of each length), which decodes any bit pattern,
// and the fast loop's single-lookup table of kFastLitBits or kFastDistBits
// index bits.  The careful path decodes from the same code as the plain
// byte-at-a-time decoder's multi-level lookup tables would, without building
// them: TableBits is the rule for the width of each of their sub-tables.
//
// Format notes (deflate's canonical Huffman codes):
// - Codes of one length are consecutive integers in symbol order; the first
//   code of length L+1 is (last code of length L + 1) * 2.  Shorter codes
//   come first.
// - Codes are sent most significant bit first, while every other field is
//   sent least significant bit first.  The decoder holds its input bits with
//   the next bit at bit 0, so a table index is the code bit-reversed.
// - A complete code uses every pattern of its longest length; the spare
//   patterns of an incomplete code are laid out like codes of the longest
//   length and decode as invalid.
#include "huffman.h"

#include <cstring>

// Order of the code-length-code lengths in a dynamic block header.
const int32_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Base distances for distance symbols 0..29.
const uint16_t DistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Extra bits for distance symbols 0..29.
const uint16_t DistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// 2^k - 1 for k = 0..16.
const uint16_t MaskBits[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                               0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

namespace {

// The fast table's entry for a code of length k that decodes as e.
template <FastKind kKind>
uint32_t FastEntry(const DecodedSymbol& e, uint32_t k) {
  if constexpr (kKind != FastKind::Distance) {
    if (e.Kind == kSymbolLiteral) return kFastLiteral | (static_cast<uint32_t>(e.Value) << 16) | k;
    if (e.Kind != kSymbolBase) return kFastLitCareful;  // end of block, invalid
    return FastLengthEntry(e.Value, k, k + e.ExtraBits);
  } else {
    if (e.Kind != kSymbolBase) return kFastDistCareful;  // invalid
    return (static_cast<uint32_t>(e.Value) << 16) | (k << 8) | (k + e.ExtraBits);
  }
}

// The fast table is filled code by code, by code length: with every code
// of up to L bits placed at its own index (the code, bit-reversed), the
// first 2^L entries are complete, and doubling them (a copy of the first
// 2^L to the next 2^L) gives the first 2^(L+1) entries for all those codes,
// into which the codes of L + 1 bits then go at their own indices.  An index
// below 2^(L+1) that a longer code covers is that code's own index, so it is
// written when that code comes.
inline void DoubleFast(uint32_t* fast, uint32_t bits) {
  std::memcpy(fast + (1u << bits), fast, sizeof(uint32_t) << bits);
}

// The fast table of kind kKind for the code of shape sh, code by code in
// canonical order: a code that fits it at its own index (the code
// reversed), the table doubled as the codes get longer (DoubleFast); a
// longer code marks the index of its first bits.
// Where a length code of k bits and its extra bits fit the fast table's
// bits together, its entries become one per value v of the extra bits: the
// indices whose low k bits are the code (reversed) and whose next bits are
// v.  Symbol 284 with all five extra bits set, which gives 258 as 285 does,
// keeps its plain entry (a resolved 258 is 285's, see kLengthSymbol).
struct FitLength {
  uint32_t Reversed;  // the code, bit-reversed
  uint32_t CodeBits;
  uint32_t ExtraBits;
  uint32_t Base;
};

void ResolveLengths(const FitLength* fit, uint32_t n, uint32_t* fast) {
  for (uint32_t f = 0; f < n; ++f) {
    const uint32_t k = fit[f].CodeBits;
    const uint32_t total = k + fit[f].ExtraBits;
    for (uint32_t v = 0; v < (1u << fit[f].ExtraBits); ++v) {
      const uint32_t length = fit[f].Base + v;
      if (length == 258 && fit[f].ExtraBits != 0) continue;
      const uint32_t entry = FastLengthEntry(length, 0, total);
      for (uint32_t i = fit[f].Reversed | (v << k); i <= kFastLitMask; i += 1u << total) fast[i] = entry;
    }
  }
}

template <FastKind kKind>
void FillFast(const CodeShape& sh, const CanonicalCode& code, uint32_t* fast) {
  constexpr uint32_t fastBits = kKind == FastKind::Literal    ? kFastLitBits
                                : kKind == FastKind::Distance ? kFastDistBits
                                                              : kCodeLengthFastBits;
  constexpr uint32_t fastLong = kKind == FastKind::Distance ? kFastDistLong : kFastLitLong;
  uint32_t fastFilled = sh.shortest < fastBits ? sh.shortest : fastBits;
  // Resolved lengths only over the format's own length table, which the
  // careful path reads them back through.
  const bool resolve = kKind == FastKind::Literal && code.Bases == LengthBase && code.Extras == LengthExtra;
  FitLength fit[kMaxSymbols - 256];
  uint32_t fits = 0;
  uint32_t next = 0;  // the canonical value of the next code of length k
  uint32_t index = 0;
  for (uint32_t k = 1; k <= sh.longest; ++k) {
    if (k > 1) next <<= 1;
    if (sh.count[k] == 0) continue;
    const uint32_t upTo = k < fastBits ? k : fastBits;
    for (; fastFilled < upTo; ++fastFilled) DoubleFast(fast, fastFilled);
    for (uint32_t a = sh.count[k]; a > 0; --a, ++next, ++index) {
      const uint32_t reversed = ReverseBits(next, k);
      if (k <= fastBits) {
        const DecodedSymbol e = CanonicalEntry(code, index, k);
        fast[reversed] = FastEntry<kKind>(e, k);
        if (resolve && e.Kind == kSymbolBase && k + e.ExtraBits <= fastBits) {
          fit[fits++] = FitLength{reversed, k, e.ExtraBits, e.Value};
        }
      } else {
        fast[reversed & ((1u << fastBits) - 1)] = fastLong;
      }
    }
  }
  for (; fastFilled < fastBits; ++fastFilled) DoubleFast(fast, fastFilled);
  if (fits != 0) ResolveLengths(fit, fits, fast);
}

}  // namespace

int32_t TableBits(uint32_t k, uint32_t w, uint32_t left, int32_t m, uint32_t longest, const uint32_t* count) {
  const int32_t room = static_cast<int32_t>(longest) - static_cast<int32_t>(w);
  const int32_t limit = room < m ? room : m;
  int32_t j = static_cast<int32_t>(k) - static_cast<int32_t>(w);
  if (j >= limit) return limit;
  if ((1u << j) > left + 1) {
    // Too few codes of length k to fill a j-bit table: widen it while the
    // longer codes fill the patterns that are left.
    uint32_t free = (1u << j) - (left + 1);
    for (;;) {
      ++j;
      if (j == limit) break;
      free *= 2;
      if (free <= count[w + static_cast<uint32_t>(j)]) break;
      free -= count[w + static_cast<uint32_t>(j)];
    }
  }
  return j;
}

int ShapeCode(const uint32_t* lengths, uint32_t n, int32_t* width, CodeShape* sh) {
  if (n > kMaxSymbols) return kHuffBadLengths;  // no caller asks for more

  // Codes per length.
  uint32_t* const count = sh->count;
  for (uint32_t len = 0; len <= kMaxCodeBits; ++len) count[len] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] > kMaxCodeBits) return kHuffBadLengths;  // no caller gives more than 15
    ++count[lengths[i]];
  }
  // No symbol has a code: nothing to build, the width untouched.
  if (count[0] == n) return kHuffBadLengths;
  sh->used = n - count[0];

  // The lookup width: the wanted one, raised to the shortest code and
  // lowered to the longest.
  uint32_t shortest = 1;
  while (count[shortest] == 0) ++shortest;
  uint32_t longest = kMaxCodeBits;
  while (count[longest] == 0) --longest;
  int32_t m = *width;
  if (m < static_cast<int32_t>(shortest)) m = static_cast<int32_t>(shortest);
  if (m > static_cast<int32_t>(longest)) m = static_cast<int32_t>(longest);
  *width = m;

  // Completeness: spare counts the patterns of the current length that no
  // shorter code has taken.  Below zero the lengths are over-subscribed.
  // What is left at the longest length is laid out as invalid codes of
  // that length.
  int32_t spare = 1 << shortest;
  for (uint32_t len = shortest; len < longest; ++len) {
    spare -= static_cast<int32_t>(count[len]);
    if (spare < 0) return kHuffBadLengths;
    spare *= 2;
  }
  spare -= static_cast<int32_t>(count[longest]);
  if (spare < 0) return kHuffBadLengths;
  count[longest] += static_cast<uint32_t>(spare);
  sh->shortest = shortest;
  sh->longest = longest;
  sh->spare = spare;

  // The symbols that have codes, in canonical order.  Symbols without one
  // go after them, where nothing reads them (positions from `used` on are
  // spare patterns).
  uint32_t start[kMaxCodeBits + 2] = {};
  for (uint32_t len = 1; len < longest; ++len) start[len + 1] = start[len] + count[len];
  start[0] = sh->used;
  for (uint32_t i = 0; i < n; ++i) sh->values[start[lengths[i]]++] = static_cast<uint16_t>(i);
  return kHuffComplete;
}

int ResultOfShape(const CodeShape& sh, uint32_t n) {
  return (sh.spare > 0 && n != 1) ? kHuffIncomplete : kHuffComplete;
}

int BuildCanonical(const uint32_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases, const uint16_t* extras,
                   int32_t* width, CanonicalCode* code, uint32_t* fast, FastKind kind) {
  CodeShape sh;
  const int shaped = ShapeCode(lengths, n, width, &sh);
  if (shaped != kHuffComplete) return shaped;
  code->Used = sh.used;
  code->Longest = sh.longest;
  code->Width = static_cast<uint32_t>(*width);
  code->SymbolBase = s;
  code->Bases = bases;
  code->Extras = extras;
  uint32_t position = 0;
  uint32_t first = 0;
  for (uint32_t len = 0; len <= kMaxCodeBits; ++len) {
    code->Count[len] = len == 0 ? 0 : sh.count[len];
    code->Offset[len] = static_cast<uint16_t>(position);
    code->First[len] = first;
    position += code->Count[len];
    first = (first + code->Count[len]) << 1;
  }
  std::memcpy(code->Symbols, sh.values, sizeof(uint16_t) * sh.used);

  switch (kind) {
    case FastKind::Literal: FillFast<FastKind::Literal>(sh, *code, fast); break;
    case FastKind::Distance: FillFast<FastKind::Distance>(sh, *code, fast); break;
    case FastKind::CodeLength: FillFast<FastKind::CodeLength>(sh, *code, fast); break;
  }
  return ResultOfShape(sh, n);
}

uint32_t SubTableBits(const CanonicalCode& c, uint64_t prefix, uint32_t w) {
  // The sub-table is opened for the first code under the prefix, the one
  // that covers the prefix followed by zeros.
  uint32_t index = 0;
  const uint32_t k = DecodeCanonical(c, prefix, kMaxCodeBits, &index);
  const uint32_t left = c.Count[k] - 1u - (index - c.Offset[k]);
  return static_cast<uint32_t>(TableBits(k, w, left, static_cast<int32_t>(c.Width), c.Longest, c.Count));
}

const FixedCodeTables& FixedCodes() {
  static const FixedCodeTables* const codes = [] {
    static FixedCodeTables c;
    constexpr uint32_t kLitSymbols = 288;
    constexpr uint32_t kDistSymbols = 30;
    uint32_t lit[kLitSymbols];
    uint32_t dist[kDistSymbols];
    for (uint32_t i = 0; i < 144; ++i) lit[i] = 8;
    for (uint32_t i = 144; i < 256; ++i) lit[i] = 9;
    for (uint32_t i = 256; i < 280; ++i) lit[i] = 7;
    for (uint32_t i = 280; i < kLitSymbols; ++i) lit[i] = 8;
    for (uint32_t i = 0; i < kDistSymbols; ++i) dist[i] = 5;
    int32_t lw = 7;  // the fixed code's root widths: its shortest codes
    int32_t dw = 5;
    BuildCanonical(lit, kLitSymbols, 257, LengthBase, LengthExtra, &lw, &c.Lit, c.Fast.Lit(), FastKind::Literal);
    BuildCanonical(dist, kDistSymbols, 0, DistBase, DistExtra, &dw, &c.Dist, c.Fast.Dist(), FastKind::Distance);
    return &c;
  }();
  return *codes;
}

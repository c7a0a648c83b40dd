// Huffman decoding for deflate: the code lengths of a canonical code in, the
// code in canonical order and the fast loop's single-lookup table out, plus
// the format's constant tables.
#pragma once

#include <array>
#include <cstdint>

// What one code decodes to.
enum SymbolKind : uint8_t {
  kSymbolLiteral = 0,     // Value: the byte (or a code-length symbol, 0..18)
  kSymbolEndOfBlock = 1,  // symbol 256
  kSymbolBase = 2,        // a length or a distance: Value plus ExtraBits more input bits
  kSymbolInvalid = 3,     // a spare pattern of an incomplete code, or 286, 287
};
struct DecodedSymbol {
  uint8_t Kind;       // a SymbolKind
  uint8_t ExtraBits;  // kSymbolBase: the extra bits that follow the code
  uint8_t Bits;       // the code's bits that its table's index takes
  uint16_t Value;     // the byte, or the base of a length or distance
};

constexpr uint32_t kMaxCodeBits = 16;  // the longest length a code may have here (deflate's are at most 15)
constexpr uint32_t kMaxSymbols = 288;  // literal/length symbols 0..287

// Results of BuildCanonical.
constexpr int kHuffComplete = 0;
constexpr int kHuffIncomplete = 1;
constexpr int kHuffBadLengths = 2;   // all zero, or over-subscribed

// A value of LengthExtra that marks a symbol the format does not use.
constexpr uint16_t kUnusedSymbol = 99;

// ---- The fast loop's single-lookup tables --------------------------------
// One 32-bit entry per index of kFastLitBits (kFastDistBits) input bits,
// filled by BuildCanonical.
//   literal:  bit 31 set, the byte in bits 16..23, code length in bits 0..7
//   length:   base in bits 16..24, code length in bits 25..28, code length
//             plus extra bits in bits 8..15, bits 0..7 zero; where the code
//             and its extra bits fit the table's bits together, one entry
//             per value of the extra bits instead, which holds the length
//             itself in bits 16..24 and zero as its code length (a resolved
//             length: FastResolvedLength)
//   distance: base in bits 16..30, code length in bits 8..15, code length
//             plus extra bits in bits 0..7
//   long:     the code is longer than the table's bits: decode it through
//             the canonical code
//   careful:  end of block, an invalid symbol or a spare pattern: leave it
//             to the careful path
// Bits 0..7 of a literal/length entry are the bits a literal drops, and zero
// for every other kind, so that the fast loop can step over literals
// without testing the kind first.
constexpr uint32_t kFastLitBits = 11;
constexpr uint32_t kFastDistBits = 8;
constexpr uint32_t kFastLitMask = (1u << kFastLitBits) - 1;
constexpr uint32_t kFastDistMask = (1u << kFastDistBits) - 1;
constexpr uint32_t kFastLiteral = 0x80000000u;
constexpr uint32_t kFastLitCareful = 0x40000000u;
constexpr uint32_t kFastLitLong = 0x20000000u;
constexpr uint32_t kFastLitSpecial = kFastLitCareful | kFastLitLong;
constexpr uint32_t kFastDistCareful = 0x80000000u;
constexpr uint32_t kFastDistLong = 0xC0000000u;
static_assert(kFastLitBits <= 15, "a length entry keeps its code length in bits 25..28");
static_assert((kFastLitSpecial & (0xFu << 25)) == 0 && (kFastLiteral & (0xFu << 25)) == 0,
              "the flags lie above a length entry's code length");

// A length entry of the literal/length fast table, and its fields.
constexpr uint32_t FastLengthEntry(uint32_t base, uint32_t codeBits, uint32_t totalBits) {
  return (codeBits << 25) | (base << 16) | (totalBits << 8);
}
constexpr uint32_t FastLengthBase(uint32_t e) { return (e >> 16) & 0x1FF; }
constexpr uint32_t FastLengthCodeBits(uint32_t e) { return (e >> 25) & 0xF; }
constexpr uint32_t FastLengthTotalBits(uint32_t e) { return (e >> 8) & 0xFF; }
// A length entry that holds the length itself (its extra bits read already).
constexpr bool FastResolvedLength(uint32_t e) { return FastLengthCodeBits(e) == 0; }

// Both tables in one array, so that the fast loop reaches them from one base.
constexpr uint32_t kFastDistStart = 1u << kFastLitBits;
struct FastTables {
  uint32_t Entries[(1u << kFastLitBits) + (1u << kFastDistBits)];
  uint32_t* Lit() { return Entries; }
  uint32_t* Dist() { return Entries + kFastDistStart; }
};

// What kind of fast table BuildCanonical fills: a literal/length table of
// kFastLitBits index bits, a distance table of kFastDistBits, or the table
// of a dynamic block's code-length code, of kCodeLengthFastBits, whose
// entries are literal entries (the symbol in bits 16..23, the code's length
// in bits 0..7; its codes are at most 7 bits, so it has no long entry).
enum class FastKind { Literal, Distance, CodeLength };
constexpr uint32_t kCodeLengthFastBits = 7;


// ---- Canonical codes --------------------------------------------------------
// A code as the decoder keeps it: the symbols in canonical order and the
// codes per length.  That decodes any bit pattern (DecodeCanonical), and
// tells what the plain byte-at-a-time decoder's lookup tables of the same
// lengths would be (a root of Width index bits, with a sub-table wherever a
// code is longer, as wide as SubTableBits says), which is what decides when
// the careful path fetches input bytes.
struct CanonicalCode {
  uint32_t Count[kMaxCodeBits + 1];   // codes of each length, the spare patterns counted at the longest
  uint16_t Offset[kMaxCodeBits + 1];  // position in canonical order of the first code of each length
  uint32_t First[kMaxCodeBits + 1];   // the first code of each length, as a number (first bit highest)
  uint16_t Symbols[kMaxSymbols];      // symbols by position; positions from Used on are spare patterns
  uint32_t Used;
  uint32_t Longest;
  uint32_t Width;         // the root width of the lookup tables for these lengths
  uint32_t SymbolBase;    // symbols from here on decode through Bases and Extras
  const uint16_t* Bases;
  const uint16_t* Extras;
};

// The shape of a code, the first part of every build: the codes per length
// (the spare patterns of an incomplete code counted as codes of the longest
// length), the lookup width, and the symbols that have codes in canonical
// order (by length, then by symbol number).
struct CodeShape {
  uint32_t count[kMaxCodeBits + 1];
  uint32_t used;      // symbols that have a code
  uint32_t shortest;
  uint32_t longest;
  int32_t spare;      // spare patterns at the longest length
  uint16_t values[kMaxSymbols];
};
// kHuffComplete when lengths[0..n) make a code (complete or not: see
// ResultOfShape), kHuffBadLengths otherwise.  *width: in, the wanted lookup
// width; out, raised to the shortest code and lowered to the longest (set
// once some symbol has a code).
int ShapeCode(const uint32_t* lengths, uint32_t n, int32_t* width, CodeShape* shape);
// kHuffIncomplete for a code with spare patterns among several symbols,
// kHuffComplete otherwise.
int ResultOfShape(const CodeShape& shape, uint32_t n);
// The index bits of a sub-table opened at code bit w for a code of length k
// with `left` more codes of that length after it: the code's own remaining
// bits, widened one bit at a time while the codes of the next length are too
// few to fill the patterns the shorter ones leave free, and never wider than
// the lookup width m nor than the bits left to the longest code (count:
// codes per length, the spare patterns at the longest).
int32_t TableBits(uint32_t k, uint32_t w, uint32_t left, int32_t m, uint32_t longest, const uint32_t* count);

// lengths[0..n): code length per symbol (0 = none).  Symbols below s are
// literals (and 256 the end of block); from s on, a symbol's value is
// bases[sym - s] and its extra bits extras[sym - s].  Checks the lengths
// (the result, 0 to 2, and *width as ShapeCode) and, when the result is 0 or
// 1, fills *code and the fast table (every entry; codes longer than its bits
// are marked long).  Allocates nothing.
int BuildCanonical(const uint32_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases, const uint16_t* extras,
                   int32_t* width, CanonicalCode* code, uint32_t* fast, FastKind kind);
// What a symbol whose code has `bits` bits in its table decodes to.
inline DecodedSymbol SymbolEntry(uint32_t symbol, uint32_t s, const uint16_t* bases, const uint16_t* extras,
                                 int32_t bits) {
  DecodedSymbol e;
  e.Bits = static_cast<uint8_t>(bits);
  e.ExtraBits = 0;
  if (symbol < s) {
    e.Kind = symbol < 256 ? kSymbolLiteral : kSymbolEndOfBlock;
    e.Value = static_cast<uint16_t>(symbol);
  } else if (extras[symbol - s] == kUnusedSymbol) {
    e.Kind = kSymbolInvalid;
    e.Value = 0;
  } else {
    e.Kind = kSymbolBase;
    e.ExtraBits = static_cast<uint8_t>(extras[symbol - s]);
    e.Value = bases[symbol - s];
  }
  return e;
}

// What a spare pattern of an incomplete code decodes to.
inline DecodedSymbol SpareEntry(int32_t bits) {
  DecodedSymbol e;
  e.Kind = kSymbolInvalid;
  e.ExtraBits = 0;
  e.Bits = static_cast<uint8_t>(bits);
  e.Value = 0;
  return e;
}

// The low k bits of x in reverse order (k at most 16).
constexpr auto kReversedBytes = [] {
  std::array<uint8_t, 256> r{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < 8; ++b) v |= ((i >> b) & 1u) << (7 - b);
    r[i] = static_cast<uint8_t>(v);
  }
  return r;
}();
inline uint32_t ReverseBits(uint32_t x, uint32_t k) {
  const uint32_t r16 = (static_cast<uint32_t>(kReversedBytes[x & 0xFF]) << 8) | kReversedBytes[(x >> 8) & 0xFF];
  return r16 >> (16 - k);
}

// What the code at position index decodes to, with `bits` bits (invalid
// for a spare pattern or a symbol the format does not use).
inline DecodedSymbol CanonicalEntry(const CanonicalCode& c, uint32_t index, uint32_t bits) {
  if (index >= c.Used) return SpareEntry(static_cast<int32_t>(bits));
  return SymbolEntry(c.Symbols[index], c.SymbolBase, c.Bases, c.Extras, static_cast<int32_t>(bits));
}

// The length of the code that starts at bit 0 of bits, known to be longer
// than `from` bits, looking at no more than maxBits of them, and in *index
// its position; 0 when it is longer.
inline uint32_t DecodeCanonicalFrom(const CanonicalCode& c, uint64_t bits, uint32_t from, uint32_t maxBits,
                                    uint32_t* index) {
  if (maxBits > c.Longest) maxBits = c.Longest;
  uint32_t code = from == 0 ? 0 : ReverseBits(static_cast<uint32_t>(bits) & ((1u << from) - 1), from);
  for (uint32_t len = from + 1; len <= maxBits; ++len) {
    code = (code << 1) | (static_cast<uint32_t>(bits >> (len - 1)) & 1u);
    if (code - c.First[len] < c.Count[len]) {
      *index = c.Offset[len] + (code - c.First[len]);
      return len;
    }
  }
  return 0;
}

// The same for any code.
inline uint32_t DecodeCanonical(const CanonicalCode& c, uint64_t bits, uint32_t maxBits, uint32_t* index) {
  return DecodeCanonicalFrom(c, bits, 0, maxBits, index);
}
// The index bits of the lookup tables' sub-table that starts at code bit w
// (a multiple of the width) under the w-bit code prefix at bit 0 of prefix
// (zero above it), where that prefix is not a whole code.
uint32_t SubTableBits(const CanonicalCode& c, uint64_t prefix, uint32_t w);

// The fixed code of deflate's BTYPE 1 blocks (literal/length 0..143 8 bits,
// 144..255 9 bits, 256..279 7 bits, 280..287 8 bits; distances 0..29 5
// bits): its canonical codes and the fast loop's tables, built on first use
// (no allocation) for the block decoder and the parallel decoder's scan.
struct FixedCodeTables {
  FastTables Fast;
  CanonicalCode Lit;
  CanonicalCode Dist;
};
const FixedCodeTables& FixedCodes();

extern const int32_t CodeLengthOrder[19];
// Base lengths for literal/length symbols 257..285, then 286 and 287,
// which do not occur in valid data.
inline constexpr uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27,  31,
                                            35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,   0};
// Extra bits for literal/length symbols 257..285; 286 and 287 are invalid.
inline constexpr uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4,
                                             4, 4, 5, 5, 5, 5, 0, kUnusedSymbol, kUnusedSymbol};
// The symbol (minus 257) that sends each length 3..258 with its extra
// bits; 258 is sent by 285 (284 with all five extra bits set also gives
// 258, but a resolved length is never made of it).
inline constexpr auto kLengthSymbol = [] {
  std::array<uint8_t, 259> t{};
  for (uint32_t sym = 0; sym < 29; ++sym) {
    const uint32_t end = sym + 1 < 29 ? LengthBase[sym + 1] : 259;
    for (uint32_t len = LengthBase[sym]; len < end; ++len) t[len] = static_cast<uint8_t>(sym);
  }
  return t;
}();
extern const uint16_t DistBase[30];
extern const uint16_t DistExtra[30];
extern const uint16_t MaskBits[17];
// The root widths the careful path's lookup tables would have for a dynamic
// block's codes (at most: lowered to the longest code).
constexpr int32_t LitLookupBits = 9;
constexpr int32_t DistLookupBits = 6;

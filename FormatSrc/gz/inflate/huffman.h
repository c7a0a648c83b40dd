// Huffman decoding tables for deflate: canonical code lengths in, a
// multi-level lookup table out, plus the format's constant tables.
#pragma once

#include <array>
#include <cstdint>

// One lookup entry.  Op: 0..13 base with Op extra bits; 15 end of block;
// 16 literal (or code-length symbol); 17..32 sub-table of Op - 16 index bits;
// 99 invalid.
struct HuffEntry {
  uint8_t Op;
  uint8_t Bits;
  union {
    uint16_t Value;
    HuffEntry* SubTable;
  };
};

constexpr uint8_t kOpEndOfBlock = 15;
constexpr uint8_t kOpLiteral = 16;
constexpr uint8_t kOpInvalid = 99;

// Results of BuildHuffman.
constexpr int kHuffComplete = 0;
constexpr int kHuffIncomplete = 1;
constexpr int kHuffBadLengths = 2;   // all zero, or over-subscribed
constexpr int kHuffNoMemory = 3;

// lengths[0..n): code length per symbol (0 = none).  Symbols below s are
// simple; from s on, Value = bases[sym - s] and Op = extras[sym - s].
// *width: in, the wanted lookup width; out, the width used.
int BuildHuffman(const uint32_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases,
                 const uint16_t* extras, HuffEntry** table, int32_t* width);
void FreeHuffman(HuffEntry* table);

// ---- The fast loop's single-lookup tables --------------------------------
// One 32-bit entry per index of kFastLitBits (kFastDistBits) input bits,
// filled by BuildCanonical.
//   literal:  bit 31 set, the byte in bits 16..23, code length in bits 0..7
//   length:   base in bits 16..24, code length in bits 25..28, code length
//             plus extra bits in bits 8..15, bits 0..7 zero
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

// Both tables in one array, so that the fast loop reaches them from one base.
constexpr uint32_t kFastDistStart = 1u << kFastLitBits;
struct FastTables {
  uint32_t Entries[(1u << kFastLitBits) + (1u << kFastDistBits)];
  uint32_t* Lit() { return Entries; }
  uint32_t* Dist() { return Entries + kFastDistStart; }
};

// What kind of fast table BuildCanonical fills.
enum class FastKind { Literal, Distance };


// ---- Canonical codes --------------------------------------------------------
// A code as the decoder keeps it for a dynamic block, in place of the
// BuildHuffman tables: the symbols in canonical order and the codes per
// length.  That decodes any bit pattern (DecodeCanonical), and tells where
// the BuildHuffman tables of the same lengths, with the same width, would
// have a sub-table and how wide (SubTableBits), which is what decides when
// the careful decoder fetches input bytes.
struct CanonicalCode {
  uint32_t Count[17];     // codes of each length, the spare patterns counted at the longest
  uint16_t Offset[17];    // position in canonical order of the first code of each length
  uint32_t First[17];     // the first code of each length, as a number (first bit highest)
  uint16_t Symbols[288];  // symbols by position; positions from Used on are spare patterns
  uint32_t Used;
  uint32_t Longest;
  uint32_t Width;         // the root width BuildHuffman gives back for these lengths
  uint32_t SymbolBase;    // symbols from here on decode through Bases and Extras
  const uint16_t* Bases;
  const uint16_t* Extras;
};

// Checks the lengths as BuildHuffman does (the same result, 0 to 2, and the
// same *width) and, when the result is 0 or 1, fills *code and the fast
// table (every entry; codes longer than its bits are marked long).
// Allocates nothing.
int BuildCanonical(const uint32_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases, const uint16_t* extras,
                   int32_t* width, CanonicalCode* code, uint32_t* fast, FastKind kind);
// The lookup entry of a symbol whose code has `bits` bits in its table.
inline HuffEntry SymbolEntry(uint32_t symbol, uint32_t s, const uint16_t* bases, const uint16_t* extras,
                             int32_t bits) {
  HuffEntry e;
  e.Bits = static_cast<uint8_t>(bits);
  if (symbol < s) {
    e.Op = symbol < 256 ? kOpLiteral : kOpEndOfBlock;
    e.Value = static_cast<uint16_t>(symbol);
  } else {
    e.Op = static_cast<uint8_t>(extras[symbol - s] & 0xFF);
    e.Value = bases[symbol - s];
  }
  return e;
}

// The entry of a spare pattern of an incomplete code.
inline HuffEntry SpareEntry(int32_t bits) {
  HuffEntry e;
  e.Op = kOpInvalid;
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

// The lookup entry of the code at position index, with `bits` bits (Op
// kOpInvalid for a spare pattern or a symbol the format does not use).
inline HuffEntry CanonicalEntry(const CanonicalCode& c, uint32_t index, uint32_t bits) {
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
// The index bits of the BuildHuffman sub-table that starts at code bit w (a
// multiple of the width) under the w-bit code prefix at bit 0 of prefix
// (zero above it), where that prefix is not a whole code.
uint32_t SubTableBits(const CanonicalCode& c, uint64_t prefix, uint32_t w);

extern const int32_t CodeLengthOrder[19];
extern const uint16_t LengthBase[31];
extern const uint16_t LengthExtra[31];
extern const uint16_t DistBase[30];
extern const uint16_t DistExtra[30];
extern const uint16_t MaskBits[17];
constexpr int32_t LitLookupBits = 9;
constexpr int32_t DistLookupBits = 6;

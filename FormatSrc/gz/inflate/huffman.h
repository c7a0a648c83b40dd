// Huffman decoding tables for deflate: canonical code lengths in, a
// multi-level lookup table out, plus the format's constant tables.
#pragma once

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
// filled from the same walk over the codes as the BuildHuffman tables.
//   literal:  bit 31 set, the byte in bits 16..23, code length in bits 0..7
//   length:   base in bits 16..24, code length in bits 8..15, code length
//             plus extra bits in bits 0..7
//   distance: base in bits 16..30, code length in bits 8..15, code length
//             plus extra bits in bits 0..7
//   long:     the code is longer than the table's bits: decode it through
//             the BuildHuffman tables
//   careful:  end of block, an invalid symbol or a spare pattern: leave it
//             to the careful path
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

// Both tables in one array, so that the fast loop reaches them from one base.
constexpr uint32_t kFastDistStart = 1u << kFastLitBits;
struct FastTables {
  uint32_t Entries[(1u << kFastLitBits) + (1u << kFastDistBits)];
  uint32_t* Lit() { return Entries; }
  uint32_t* Dist() { return Entries + kFastDistStart; }
};

// What kind of fast table BuildHuffmanFast fills besides the BuildHuffman
// table.
enum class FastKind { Literal, Distance };

// BuildHuffman, which in the same walk over the codes also fills the fast
// table `fast` (1 << kFastLitBits or 1 << kFastDistBits entries by kind).
// Every entry of it is written when the result is 0 or 1.  table may be
// null: then only the fast table is filled and nothing is allocated.
int BuildHuffmanFast(const uint32_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases,
                     const uint16_t* extras, HuffEntry** table, int32_t* width, uint32_t* fast, FastKind kind);

extern const int32_t CodeLengthOrder[19];
extern const uint16_t LengthBase[31];
extern const uint16_t LengthExtra[31];
extern const uint16_t DistBase[30];
extern const uint16_t DistExtra[30];
extern const uint16_t MaskBits[17];
constexpr int32_t LitLookupBits = 9;
constexpr int32_t DistLookupBits = 6;

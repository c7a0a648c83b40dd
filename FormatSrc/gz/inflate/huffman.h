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

extern const int32_t CodeLengthOrder[19];
extern const uint16_t LengthBase[31];
extern const uint16_t LengthExtra[31];
extern const uint16_t DistBase[30];
extern const uint16_t DistExtra[30];
extern const uint16_t MaskBits[17];
constexpr int32_t LitLookupBits = 9;
constexpr int32_t DistLookupBits = 6;

// Huffman decoding tables for deflate.
//
// BuildHuffman turns the code lengths of one canonical Huffman code into a
// multi-level lookup table: a root table indexed by the next m input bits,
// whose entries decode a symbol or point to a smaller sub-table for the bits
// beyond the first m.  Each table (root or sub-table) is one allocation of
// 2^j + 1 entries; the first entry is a link to the allocation made next by
// the same call, so that FreeHuffman can walk and release the whole set from
// the root.  BuildCanonical checks the same lengths in the same way and
// keeps them as a canonical code instead, filling the fast loop's
// single-lookup table of kFastLitBits or kFastDistBits index bits.  It relies
// on nothing below it but the host's ReportError for an allocation failure.
//
// Format notes (deflate's canonical Huffman codes):
// - Codes of one length are consecutive integers in symbol order; the first
//   code of length L+1 is (last code of length L + 1) * 2.  Shorter codes
//   come first.
// - Codes are sent most significant bit first, while every other field is
//   sent least significant bit first.  The decoder holds its input bits with
//   the next bit at bit 0, so a table index is the code bit-reversed: the
//   walk below keeps the current code reversed and steps it with a reversed
//   increment.
// - A complete code uses every pattern of its longest length; the spare
//   patterns of an incomplete code are laid out like codes of the longest
//   length and decode as invalid.
#include "huffman.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "../core/host_calls.h"
#include "inflate_internal.h"

// Order of the code-length-code lengths in a dynamic block header.
const int32_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Base lengths for literal/length symbols 257..285, then 286 and 287,
// which do not occur in valid data.
const uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27,  31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,   0};
// Extra bits for literal/length symbols 257..285; 99 makes 286 and 287 invalid.
const uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Base distances for distance symbols 0..29.
const uint16_t DistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Extra bits for distance symbols 0..29.
const uint16_t DistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// 2^k - 1 for k = 0..16.
const uint16_t MaskBits[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                               0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

namespace {

// The tables of one block come and go together: a few small allocations
// made when the block starts and released when it ends.  They are carved
// from one fixed arena while it has room, and the arena starts over once
// every table carved from it is released; past its room the heap takes over.
// A block's tables take under 26 KiB: a 9-bit literal/length root and a
// 6-bit distance root with their sub-tables come to at most 852 and 592
// entries of 16 bytes (the bounds zlib derives for these widths), plus one
// link entry per table; the code-length table is released before them.
constexpr uint32_t kTableArenaBytes = 64 * 1024;
constexpr uint32_t kTableArenaAlign = alignof(std::max_align_t);

struct TableArena {
  alignas(std::max_align_t) uint8_t Bytes[kTableArenaBytes];
  uint32_t Top;   // bytes carved so far
  uint32_t Live;  // tables carved and not released yet
};
TableArena gTableArena;

bool InArena(const void* block) {
  const uint8_t* p = static_cast<const uint8_t*>(block);
  return p >= gTableArena.Bytes && p < gTableArena.Bytes + kTableArenaBytes;
}

}  // namespace

void* TableAllocate(size_t bytes) {
  TableArena& a = gTableArena;
  const size_t rounded = (bytes + kTableArenaAlign - 1) / kTableArenaAlign * kTableArenaAlign;
  if (!kTablesOnHeap && rounded <= kTableArenaBytes - a.Top) {
    void* block = a.Bytes + a.Top;
    a.Top += static_cast<uint32_t>(rounded);
    ++a.Live;
    return block;
  }
  return plat::Allocate(bytes);
}

void TableRelease(void* block) {
  if (!InArena(block)) {
    plat::Release(block);
    return;
  }
  if (--gTableArena.Live == 0) gTableArena.Top = 0;
}

void* (*gHuffmanAlloc)(size_t bytes) = TableAllocate;
void (*gHuffmanFree)(void* block) = TableRelease;

namespace {

constexpr uint32_t kMaxCodeBits = 16;   // longest length BuildHuffman accepts
constexpr uint32_t kMaxSymbols = 288;   // literal/length symbols 0..287
constexpr int kMaxDepth = 16;           // one open table per code bit at most

}  // namespace

namespace {

// The fast table's entry for a code of length k that decodes as e.
template <FastKind kKind>
uint32_t FastEntry(const HuffEntry& e, uint32_t k) {
  if constexpr (kKind == FastKind::Literal) {
    if (e.Op == kOpLiteral) return kFastLiteral | (static_cast<uint32_t>(e.Value) << 16) | k;
    if (e.Op > kOpLiteral || e.Op == kOpEndOfBlock) return kFastLitCareful;  // end of block, invalid
    return FastLengthEntry(e.Value, k, k + e.Op);
  } else {
    if (e.Op >= kOpEndOfBlock) return kFastDistCareful;  // invalid
    return (static_cast<uint32_t>(e.Value) << 16) | (k << 8) | (k + e.Op);
  }
}

// The fast table is filled as the walk goes, by code length: with every code
// of up to L bits placed at its own index (the code, bit-reversed), the
// first 2^L entries are complete, and doubling them (a copy of the first
// 2^L to the next 2^L) gives the first 2^(L+1) entries for all those codes,
// into which the codes of L + 1 bits then go at their own indices.  An index
// below 2^(L+1) that a longer code covers is that code's own index, so it is
// written when that code comes.
inline void DoubleFast(uint32_t* fast, uint32_t bits) {
  std::memcpy(fast + (1u << bits), fast, sizeof(uint32_t) << bits);
}

// The width of a sub-table opened at code bit w for a code of length k with
// `left` more codes of that length after it: the code's own remaining bits,
// widened one bit at a time while the codes of the next length are too few
// to fill the patterns the shorter ones leave free, and never wider than the
// lookup width m nor than the bits left to the longest code (count: codes
// per length, the spare patterns at the longest).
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

// Steps 1 to 6 of every build: the codes per length (the spare patterns of
// an incomplete code counted as codes of the longest length), the lookup
// width, and the symbols that have codes in canonical order (by length, then
// by symbol number).
struct CodeShape {
  uint32_t count[kMaxCodeBits + 1];
  uint32_t used;      // symbols that have a code
  uint32_t shortest;
  uint32_t longest;
  int32_t spare;      // spare patterns at the longest length
  uint16_t values[kMaxSymbols];
};

// kHuffComplete when the lengths make a code (complete or not: see
// ResultOfShape), kHuffBadLengths otherwise.  *width is set once some
// symbol has a code.
int ShapeCode(const uint32_t* lengths, uint32_t n, int32_t* width, CodeShape* sh) {
  if (n > kMaxSymbols) return kHuffBadLengths;  // no caller asks for more

  // 1. Codes per length.
  uint32_t* const count = sh->count;
  for (uint32_t len = 0; len <= kMaxCodeBits; ++len) count[len] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] > kMaxCodeBits) return kHuffBadLengths;  // no caller gives more than 15
    ++count[lengths[i]];
  }
  // 2. No symbol has a code: nothing to build, table and width untouched.
  if (count[0] == n) return kHuffBadLengths;
  sh->used = n - count[0];

  // 3. Lookup width: the wanted one, raised to the shortest code and
  //    lowered to the longest.
  uint32_t shortest = 1;
  while (count[shortest] == 0) ++shortest;
  uint32_t longest = kMaxCodeBits;
  while (count[longest] == 0) --longest;
  int32_t m = *width;
  if (m < static_cast<int32_t>(shortest)) m = static_cast<int32_t>(shortest);
  if (m > static_cast<int32_t>(longest)) m = static_cast<int32_t>(longest);
  *width = m;

  // 4. Completeness: spare counts the patterns of the current length that
  //    no shorter code has taken.  Below zero the lengths are
  //    over-subscribed.  What is left at the longest length is laid out as
  //    invalid codes of that length.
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

  // 5, 6. The symbols that have codes, in canonical order.  Symbols
  // without one go after them, where nothing reads them (positions from
  // `used` on are spare patterns).
  uint32_t start[kMaxCodeBits + 2] = {};
  for (uint32_t len = 1; len < longest; ++len) start[len + 1] = start[len] + count[len];
  start[0] = sh->used;
  for (uint32_t i = 0; i < n; ++i) sh->values[start[lengths[i]]++] = static_cast<uint16_t>(i);
  return kHuffComplete;
}

// 8. The result of a build over a usable shape.
int ResultOfShape(const CodeShape& sh, uint32_t n) {
  return (sh.spare > 0 && n != 1) ? kHuffIncomplete : kHuffComplete;
}

// The walk of BuildHuffman.
int Build(const uint32_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases, const uint16_t* extras,
          HuffEntry** table, int32_t* width) {
  CodeShape sh;
  const int shaped = ShapeCode(lengths, n, width, &sh);
  if (shaped != kHuffComplete) return shaped;
  const uint32_t* const count = sh.count;
  const uint32_t used = sh.used;
  const uint32_t shortest = sh.shortest;
  const uint32_t longest = sh.longest;
  const int32_t m = *width;
  const uint16_t* const values = sh.values;

  // 7. Walk the codes in canonical order, opening tables as the codes get
  //    longer and filling every entry that each code owns.
  HuffEntry* open[kMaxDepth];      // the open table at each depth
  uint32_t openBits[kMaxDepth];    // its index bits
  uint32_t prefix[kMaxDepth];      // the code at which it was opened
  prefix[0] = 0;
  HuffEntry** slot = table;        // receives the next allocation
  HuffEntry* root = nullptr;
  uint32_t code = 0;               // current code, bit-reversed
  int depth = -1;
  int32_t w = -m;                  // code bits resolved by the tables above the open one
  uint32_t next = 0;               // next symbol of values[]

  for (uint32_t k = shortest; k <= longest; ++k) {
    // 7.0 Once the root is open, the codes of a length that fits it open
    //     and close no table: each fills the root indices whose low k bits
    //     are its code.  Such a run of codes is walked as consecutive
    //     canonical codes, each reversed.
    if (depth == 0 && static_cast<int32_t>(k) <= m && next + count[k] <= used) {
      const uint32_t step = 1u << k;
      const uint32_t rootSize = 1u << openBits[0];
      uint32_t canonical = ReverseBits(code, k);
      for (uint32_t a = count[k]; a > 0; --a) {
        const HuffEntry e = SymbolEntry(values[next++], s, bases, extras, static_cast<int32_t>(k));
        for (uint32_t i = code; i < rootSize; i += step) open[0][i] = e;
        code = ReverseBits(++canonical, k);
      }
      continue;
    }
    uint32_t canonical = ReverseBits(code, k);
    for (uint32_t a = count[k]; a > 0; --a) {
      const uint32_t left = a - 1;  // codes of length k after this one

      // Open sub-tables until this code ends within the open one.
      while (static_cast<int32_t>(k) > w + m) {
        ++depth;
        w += m;
        const int32_t j = TableBits(k, static_cast<uint32_t>(w), left, m, longest, count);
        openBits[depth] = static_cast<uint32_t>(j);
        if (depth > 0) prefix[depth] = code;
        const uint32_t size = 1u << j;
        HuffEntry* q = static_cast<HuffEntry*>(gHuffmanAlloc(sizeof(HuffEntry) * (size + 1)));
        if (q == nullptr) {
          FreeHuffman(root);
          HostReportError(ERR_NO_MEMORY, nullptr, nullptr);
          return kHuffNoMemory;
        }
        *slot = q + 1;
        if (root == nullptr) root = q + 1;
        q[0].SubTable = nullptr;
        slot = &q[0].SubTable;
        open[depth] = q + 1;
        if (depth > 0) {
          // Link from the table above; this code has no bits at or above w,
          // so the index lies inside it.
          HuffEntry& link = open[depth - 1][code >> (w - m)];
          link.Op = static_cast<uint8_t>(16 + j);
          link.Bits = static_cast<uint8_t>(m);
          link.SubTable = q + 1;
        }
      }

      // 7.2 The entry for this code.
      const HuffEntry e = next >= used ? SpareEntry(static_cast<int32_t>(k) - w)
                                       : SymbolEntry(values[next++], s, bases, extras, static_cast<int32_t>(k) - w);

      // 7.3 Every index whose low k - w bits are this code's bits below the
      //     open table's start.
      const uint32_t step = 1u << (static_cast<int32_t>(k) - w);
      const uint32_t tableSize = 1u << openBits[depth];
      for (uint32_t i = code >> w; i < tableSize; i += step) open[depth][i] = e;

      // 7.4 Next code: the next canonical code, reversed.
      code = ReverseBits(++canonical, k);

      // 7.5 Close the tables whose codes are all placed.
      while ((code & ((1u << w) - 1)) != prefix[depth]) {
        --depth;
        w -= m;
      }
    }
  }

  return ResultOfShape(sh, n);
}

// The fast table of kind kKind for the code of shape sh, code by code in
// canonical order: a code that fits it at its own index (the code
// reversed), then doubled as in Build; a longer code marks the index of its
// first bits.
template <FastKind kKind>
void FillFast(const CodeShape& sh, const CanonicalCode& code, uint32_t* fast) {
  constexpr uint32_t fastBits = kKind == FastKind::Literal ? kFastLitBits : kFastDistBits;
  constexpr uint32_t fastLong = kKind == FastKind::Literal ? kFastLitLong : kFastDistLong;
  uint32_t fastFilled = sh.shortest < fastBits ? sh.shortest : fastBits;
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
        fast[reversed] = FastEntry<kKind>(CanonicalEntry(code, index, k), k);
      } else {
        fast[reversed & ((1u << fastBits) - 1)] = fastLong;
      }
    }
  }
  for (; fastFilled < fastBits; ++fastFilled) DoubleFast(fast, fastFilled);
}

}  // namespace

int BuildHuffman(const uint32_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases,
                 const uint16_t* extras, HuffEntry** table, int32_t* width) {
  return Build(lengths, n, s, bases, extras, table, width);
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

  if (kind == FastKind::Literal) {
    FillFast<FastKind::Literal>(sh, *code, fast);
  } else {
    FillFast<FastKind::Distance>(sh, *code, fast);
  }
  return ResultOfShape(sh, n);
}

uint32_t SubTableBits(const CanonicalCode& c, uint64_t prefix, uint32_t w) {
  // The walk opens the sub-table at the first code under the prefix, the one
  // that covers the prefix followed by zeros.
  uint32_t index = 0;
  const uint32_t k = DecodeCanonical(c, prefix, kMaxCodeBits, &index);
  const uint32_t left = c.Count[k] - 1u - (index - c.Offset[k]);
  return static_cast<uint32_t>(TableBits(k, w, left, static_cast<int32_t>(c.Width), c.Longest, c.Count));
}

void FreeHuffman(HuffEntry* table) {
  while (table != nullptr) {
    HuffEntry* allocation = table - 1;  // the link entry starts the allocation
    HuffEntry* next = allocation->SubTable;
    gHuffmanFree(allocation);
    table = next;
  }
}

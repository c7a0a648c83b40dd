// The multi-level lookup tables of the plain byte-at-a-time deflate decoder,
// which the module does not build: the tests' oracle for its canonical
// codes.  A root table is indexed by the next m input bits; its entries
// decode a symbol or link a smaller sub-table for the bits beyond the first
// m.  The module's careful path decodes as these tables would, with the same
// input fetches, from the canonical code of the same lengths (huffman.h);
// the tests hold the two against each other pattern by pattern.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inflate/bit_input.h"
#include "inflate/huffman.h"

// One entry of a table.
struct TableEntry {
  uint8_t Kind;          // a SymbolKind, or kEntryLink
  uint8_t ExtraBits;     // kSymbolBase: the extra bits that follow the code
  uint8_t Bits;          // the bits this entry's index takes (a link: its table's width)
  uint8_t SubBits;       // kEntryLink: the sub-table's index bits
  uint16_t Value;        // the symbol's value
  TableEntry* SubTable;  // kEntryLink: the sub-table (an allocation's first entry: the next allocation)
};
constexpr uint8_t kEntryLink = 4;

inline TableEntry EntryOf(const DecodedSymbol& s) { return {s.Kind, s.ExtraBits, s.Bits, 0, s.Value, nullptr}; }
inline DecodedSymbol SymbolOf(const TableEntry& e) { return {e.Kind, e.ExtraBits, e.Bits, e.Value}; }

// BuildLookupTables' result when a table could not be allocated (the ones
// made before are released).
constexpr int kTablesNoMemory = 3;

// Builds the tables of the code of lengths[0..n) (symbols as BuildCanonical
// takes them).  *width: in, the wanted root width; out, the width used (as
// ShapeCode gives it).  Each table (root or sub-table) is one allocation of
// 2^j + 1 entries; the first entry links the allocation made next, so that
// FreeLookupTables can walk and release the whole set from the root.  The
// result is ShapeCode's, or kTablesNoMemory; *table is set for 0 and 1.
int BuildLookupTables(const uint32_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases, const uint16_t* extras,
                      TableEntry** table, int32_t* width);
void FreeLookupTables(TableEntry* table);

// Where the tables' memory comes from (a test counts it, or fails it).
extern void* (*gTableAlloc)(size_t bytes);
extern void (*gTableFree)(void* block);
void* DefaultTableAlloc(size_t bytes);
void DefaultTableFree(void* block);

// The careful decode of one symbol through tables t of root width b: need(b)
// and a look at the root, then at each link a drop of its bits, need(j) and
// a look at the sub-table of j bits.  Null: an invalid code.
inline const TableEntry* DecodeByTables(Decoder& d, const TableEntry* t, uint32_t b) {
  Need(d, b);
  const TableEntry* e = &t[Peek(d, b)];
  while (e->Kind == kEntryLink) {
    Drop(d, e->Bits);
    const uint32_t j = e->SubBits;
    Need(d, j);
    e = &e->SubTable[Peek(d, j)];
  }
  if (e->Kind == kSymbolInvalid) return nullptr;
  Drop(d, e->Bits);
  return e;
}

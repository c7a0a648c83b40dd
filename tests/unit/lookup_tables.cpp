// The multi-level lookup tables (lookup_tables.h): the codes walked in
// canonical order, tables opened as the codes get longer.
#include "lookup_tables.h"

#include "platform/platform.h"

void* DefaultTableAlloc(size_t bytes) { return plat::Allocate(bytes); }
void DefaultTableFree(void* block) { plat::Release(block); }
void* (*gTableAlloc)(size_t bytes) = DefaultTableAlloc;
void (*gTableFree)(void* block) = DefaultTableFree;

namespace {

constexpr int kMaxDepth = 16;  // one open table per code bit at most

}  // namespace

int BuildLookupTables(const uint32_t* lengths, uint32_t n, uint32_t s, const uint16_t* bases, const uint16_t* extras,
                      TableEntry** table, int32_t* width) {
  CodeShape sh;
  const int shaped = ShapeCode(lengths, n, width, &sh);
  if (shaped != kHuffComplete) return shaped;
  const uint32_t* const count = sh.count;
  const uint32_t used = sh.used;
  const uint32_t shortest = sh.shortest;
  const uint32_t longest = sh.longest;
  const int32_t m = *width;
  const uint16_t* const values = sh.values;

  // The codes in canonical order: tables are opened as the codes get longer,
  // and every entry that a code owns is filled.
  TableEntry* open[kMaxDepth];    // the open table at each depth
  uint32_t openBits[kMaxDepth];   // its index bits
  uint32_t prefix[kMaxDepth];     // the code at which it was opened
  prefix[0] = 0;
  TableEntry** slot = table;      // receives the next allocation
  TableEntry* root = nullptr;
  uint32_t code = 0;              // current code, bit-reversed
  int depth = -1;
  int32_t w = -m;                 // code bits resolved by the tables above the open one
  uint32_t next = 0;              // next symbol of values[]

  for (uint32_t k = shortest; k <= longest; ++k) {
    // Once the root is open, the codes of a length that fits it open and
    // close no table: each fills the root indices whose low k bits are its
    // code.  Such a run of codes is walked as consecutive canonical codes,
    // each reversed.
    if (depth == 0 && static_cast<int32_t>(k) <= m && next + count[k] <= used) {
      const uint32_t step = 1u << k;
      const uint32_t rootSize = 1u << openBits[0];
      uint32_t canonical = ReverseBits(code, k);
      for (uint32_t a = count[k]; a > 0; --a) {
        const TableEntry e = EntryOf(SymbolEntry(values[next++], s, bases, extras, static_cast<int32_t>(k)));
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
        TableEntry* q = static_cast<TableEntry*>(gTableAlloc(sizeof(TableEntry) * (size + 1)));
        if (q == nullptr) {
          FreeLookupTables(root);
          return kTablesNoMemory;
        }
        *slot = q + 1;
        if (root == nullptr) root = q + 1;
        q[0].SubTable = nullptr;
        slot = &q[0].SubTable;
        open[depth] = q + 1;
        if (depth > 0) {
          // Link from the table above; this code has no bits at or above w,
          // so the index lies inside it.
          TableEntry& link = open[depth - 1][code >> (w - m)];
          link.Kind = kEntryLink;
          link.ExtraBits = 0;
          link.Value = 0;
          link.SubBits = static_cast<uint8_t>(j);
          link.Bits = static_cast<uint8_t>(m);
          link.SubTable = q + 1;
        }
      }

      // The entry for this code, at every index whose low k - w bits are
      // this code's bits below the open table's start.
      const TableEntry e =
          EntryOf(next >= used ? SpareEntry(static_cast<int32_t>(k) - w)
                               : SymbolEntry(values[next++], s, bases, extras, static_cast<int32_t>(k) - w));
      const uint32_t step = 1u << (static_cast<int32_t>(k) - w);
      const uint32_t tableSize = 1u << openBits[depth];
      for (uint32_t i = code >> w; i < tableSize; i += step) open[depth][i] = e;

      // The next canonical code, reversed; the tables whose codes are all
      // placed are closed.
      code = ReverseBits(++canonical, k);
      while ((code & ((1u << w) - 1)) != prefix[depth]) {
        --depth;
        w -= m;
      }
    }
  }

  return ResultOfShape(sh, n);
}

void FreeLookupTables(TableEntry* table) {
  while (table != nullptr) {
    TableEntry* allocation = table - 1;  // the link entry starts the allocation
    TableEntry* next = allocation->SubTable;
    gTableFree(allocation);
    table = next;
  }
}

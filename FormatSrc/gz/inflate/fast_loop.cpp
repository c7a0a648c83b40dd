// The fast loop of the deflate decoder.
//
// Entry assumptions:
//   - at least kFastMinInput bytes are buffered in the reader's ReadAhead
//     after ReadAheadPos;
//   - the window position d.Pos is below kWindowSize - kFastWindowRoom;
//   - d.Count is at most kFastMaxEntryBits and the bit buffer is zero above
//     d.Count (a larger count returns at once, nothing decoded);
//   - the kWindowSize bytes before the current window hold what a 32 KiB
//     ring would hold at the same offsets, and kWindowSpare bytes of room
//     follow the last window of WindowBuf.
//
// On return:
//   - d.Buf, d.Count and d.Pos describe the start of a symbol, d.Buf zero
//     above d.Count, and ReadAheadPos stands after the bytes taken;
//   - the loop has written every byte before d.Pos, and it may have written
//     bytes past d.Pos (never more than 40, never past the spare room; a
//     literal step over an entry that is not a literal writes one at d.Pos):
//     they are overwritten before anything reads them;
//   - d.CarefulCount is not kept: the caller settles it (see InflateCodes).
//
// It leaves when fewer than kFastMinInput bytes are buffered before a refill,
// when the window position reaches kWindowSize - kFastWindowRoom, at a match
// that would reach the window's end (the careful path flushes in the middle
// of it), and at the end of the block or an invalid code, each time at the
// start of that symbol.
//
// The bit buffer is held two bits up (input bits in bits 2..63, the next at
// bit 2; bits 0 and 1 hold spent bits), so that its low bits masked are the
// byte offset of a 4-byte entry: a table lookup is then one load from a
// base register plus an index, which takes a cycle less than a load that
// also scales the index or adds an offset.  The lookups are the loop's
// critical path (each symbol's lookup waits for the bits its predecessor
// drops), so the distance table is reached through a base register of its
// own rather than as an offset from the literal/length table.
//
// Margins: a refill loads 8 bytes above the bits held and keeps between 54
// and 61 of them, so all 62 bits of the buffer are input bits in order,
// counted or not.  One pass consumes at most 48 bits: a length code of 15
// bits with 5 extra bits, then a distance code of 15 bits with 13 extra bits
// (three literals take at most 3 x 11 = 33).  The next symbol's entry is
// looked up before the refill, from the at least 62 - 48 = 14 input bits
// still in the buffer after a pass (at least 6 of them counted); the refill
// ors the same bits in again.
//
// Literals: after a literal the next two symbols are stepped over without a
// branch.  A step stores the byte of its entry at out and advances out and
// the bit buffer by what a literal takes, which a literal/length entry keeps
// in bits 0..7 and every other kind of entry keeps as zero; a step over any
// other entry therefore changes nothing but one byte at out and looks the
// same entry up again.  The literal-or-not branch, which the data makes hard
// to predict, is taken once per pass instead of once per literal.
//
// Copies: a match ends before the window's end, so its source, dist bytes
// back and at most 32768, lies inside WindowBuf, and a copy may write whole
// 8-byte words past the match's end into room that is written again later.
//   - dist >= 8: 8-byte words from dist bytes back; each reads bytes that are
//     final, behind the destination or written by an earlier word.  Five
//     words unconditionally (matches up to 40 bytes), then words while needed.
//   - dist 1: words of the repeated byte.
//   - dist 2..7: the first 8 bytes one at a time, then 8-byte words from a
//     multiple of dist that is at least 8 back, which repeat the pattern.
#include "fast_loop.h"

#include <bit>
#include <cstring>

#include "inflate_state.h"

namespace {

// A match the loop copies ends at least one byte before the window's end and
// is at least 3 bytes long; its copy writes at most max(40, length rounded up
// to 8) bytes: at most 40 - 3 - 1 = 36 bytes past the window's end.
static_assert(kWindowSpare >= 40 - 3 - 1, "the spare room takes the last window's word copies");

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// For distances 2..7: a multiple of the distance that is at least 8, so that
// an 8-byte word copied from that far back repeats the pattern.
constexpr uint8_t kPatternStep[8] = {0, 0, 8, 9, 8, 10, 12, 14};

// dst[i] := dst[i - dist] for i = 0 .. len - 1 in this order, and possibly
// some bytes after dst + len (see Copies above).
[[gnu::always_inline]] inline void CopyMatch(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* src = dst - dist;
  uint8_t* const end = dst + len;
  if (dist >= 8) {
    Store64(dst, Load64(src));
    Store64(dst + 8, Load64(src + 8));
    Store64(dst + 16, Load64(src + 16));
    Store64(dst + 24, Load64(src + 24));
    Store64(dst + 32, Load64(src + 32));
    if (len > 40) {
      dst += 40;
      src += 40;
      do {
        Store64(dst, Load64(src));
        dst += 8;
        src += 8;
      } while (dst < end);
    }
  } else if (dist == 1) {
    const uint64_t v = 0x0101010101010101ull * *src;
    Store64(dst, v);
    Store64(dst + 8, v);
    Store64(dst + 16, v);
    Store64(dst + 24, v);
    Store64(dst + 32, v);
    if (len > 40) {
      dst += 40;
      do {
        Store64(dst, v);
        dst += 8;
      } while (dst < end);
    }
  } else {
    for (uint32_t i = 0; i < 8; ++i) dst[i] = src[i];
    const uint32_t step = kPatternStep[dist];
    for (dst += 8; dst < end; dst += 8) Store64(dst, Load64(dst - step));
  }
}

// The fast loop's bit buffer: input bits from bit kBufShift on, so that
// (buf & (mask << kBufShift)) is the byte offset of entry (buf >> kBufShift)
// & mask.  It holds 64 - kBufShift input bits.
constexpr uint32_t kBufShift = 2;
static_assert(sizeof(uint32_t) == 1u << kBufShift, "an entry is 4 bytes");
constexpr uint32_t kBufBits = 64 - kBufShift;
// A refill keeps between kBufBits - 7 and kBufBits bits: at least 54, which
// one pass (at most 48 bits) does not use up.
static_assert(kBufBits - 7 >= 48 + 6, "a pass leaves bits counted in the buffer");
static_assert(kFastMaxEntryBits == kBufBits - 1, "the entry assumption matches the buffer");

// Adds to the bit buffer the input bytes it has room for (the bytes at in
// ahead of the count bits it holds), and steps in and count over them.
[[gnu::always_inline]] inline void Refill(uint64_t& buf, uint32_t& count, const uint8_t*& in) {
  buf |= LoadLittleEndian64(in) << (count + kBufShift);
  const uint32_t bytes = (kBufBits - 1 - count) >> 3;
  in += bytes;
  count += 8 * bytes;
}

// The entry at byte offset (buf & offsetMask) of table.
[[gnu::always_inline]] inline uint32_t EntryAt(const uint8_t* table, uint64_t buf, uint32_t offsetMask) {
  uint32_t e;
  std::memcpy(&e, table + (buf & offsetMask), sizeof e);
  return e;
}

// A code longer than the fast table's `from` bits (rare by its length),
// read off the canonical code: its entry, and in *k its length (0: none).
// Out of the loop's way.
[[gnu::noinline]] DecodedSymbol DecodeLong(const CanonicalCode& c, uint64_t bits, uint32_t from, uint32_t* k) {
  uint32_t index = 0;
  *k = DecodeCanonicalFrom(c, bits, from, c.Longest, &index);
  return CanonicalEntry(c, index, *k);
}

}  // namespace

void FastLoop(Decoder& d, const FastTables& fast, const CanonicalCode& litCode, const CanonicalCode& distCode) {
  ArchiveReader& s = *d.In;
  uint8_t* const window = d.Window;
  uint8_t* const literalEnd = window + kWindowSize - kFastWindowRoom;
  uint8_t* out = window + d.Pos;
  const uint8_t* in = s.ReadAhead + s.ReadAheadPos;
  const uint8_t* const inLast = s.ReadAhead + s.ReadAheadFill - kFastMinInput;  // the last a refill may load from
  uint32_t count = d.Count;
  if (count > kFastMaxEntryBits) return;
  uint64_t buf = d.Buf << kBufShift;
  constexpr uint32_t kLitOffsets = kFastLitMask << kBufShift;
  constexpr uint32_t kDistOffsets = kFastDistMask << kBufShift;
  const uint8_t* const lit = reinterpret_cast<const uint8_t*>(fast.Entries);
  // Read back through a volatile, so that the compiler keeps it as a base
  // register of its own instead of an offset from lit (see above).
  const uint8_t* volatile distAddress = reinterpret_cast<const uint8_t*>(fast.Entries + kFastDistStart);
  const uint8_t* const dist = distAddress;

  Refill(buf, count, in);
  uint32_t e = EntryAt(lit, buf, kLitOffsets);

  for (;;) {
    if (e & kFastLiteral) {
      *out++ = static_cast<uint8_t>(e >> 16);
      buf >>= e & 0xFF;
      count -= e & 0xFF;
      e = EntryAt(lit, buf, kLitOffsets);
      // Up to two more literals, without a branch (see Literals above).
      for (int step = 0; step < 2; ++step) {
        *out = static_cast<uint8_t>(e >> 16);
        out += e >> 31;
        const uint32_t n = e & 0xFF;
        buf >>= n;
        count -= n;
        e = EntryAt(lit, buf, kLitOffsets);
      }
    } else {
      const uint64_t symbolBuf = buf;  // to give the symbol back to the careful path
      const uint32_t symbolCount = count;
      uint32_t length;
      if (!(e & kFastLitSpecial)) {
        const uint32_t total = FastLengthTotalBits(e);
        length = FastLengthBase(e);
        if (!FastResolvedLength(e)) {
          length += (static_cast<uint32_t>(buf >> kBufShift) & ((1u << total) - 1)) >> FastLengthCodeBits(e);
        }
        buf >>= total;
        count -= total;
      } else {
        if (!(e & kFastLitLong)) break;  // end of block or an invalid symbol
        // A code longer than the fast table.
        uint32_t k = 0;
        const DecodedSymbol h = DecodeLong(litCode, buf >> kBufShift, kFastLitBits, &k);
        if (k == 0 || h.Kind == kSymbolInvalid || h.Kind == kSymbolEndOfBlock) break;  // the careful path decides
        buf >>= k;
        count -= k;
        if (h.Kind == kSymbolLiteral) {
          *out++ = static_cast<uint8_t>(h.Value);
          e = EntryAt(lit, buf, kLitOffsets);
          goto next;
        }
        length = h.Value + (static_cast<uint32_t>(buf >> kBufShift) & MaskBits[h.ExtraBits]);
        buf >>= h.ExtraBits;
        count -= h.ExtraBits;
      }
      if (length >= static_cast<uint32_t>(literalEnd - out) + kFastWindowRoom) {
        // The match reaches the window's end: the careful path decodes it
        // and flushes the window in the middle of its copy.
        buf = symbolBuf;
        count = symbolCount;
        break;
      }

      uint32_t distance;
      const uint32_t de = EntryAt(dist, buf, kDistOffsets);
      if (!(de & kFastDistCareful)) {
        const uint32_t total = de & 0xFF;
        distance = (de >> 16) + ((static_cast<uint32_t>(buf >> kBufShift) & ((1u << total) - 1)) >> ((de >> 8) & 0xFF));
        buf >>= total;
        count -= total;
      } else {
        if (de != kFastDistLong) {  // an invalid distance code
          buf = symbolBuf;
          count = symbolCount;
          break;
        }
        uint32_t k = 0;
        const DecodedSymbol h = DecodeLong(distCode, buf >> kBufShift, kFastDistBits, &k);
        if (k == 0 || h.Kind != kSymbolBase) {  // invalid
          buf = symbolBuf;
          count = symbolCount;
          break;
        }
        buf >>= k;
        count -= k;
        distance = h.Value + (static_cast<uint32_t>(buf >> kBufShift) & MaskBits[h.ExtraBits]);
        buf >>= h.ExtraBits;
        count -= h.ExtraBits;
      }
      e = EntryAt(lit, buf, kLitOffsets);
      CopyMatch(out, distance, length);
      out += length;
    }

  next:
    if (in > inLast || out >= literalEnd) break;
    Refill(buf, count, in);
  }

  d.Buf = (buf >> kBufShift) & ((uint64_t{1} << count) - 1);
  d.Count = count;
  d.Pos = static_cast<uint32_t>(out - window);
  s.ReadAheadPos = static_cast<uint32_t>(in - s.ReadAhead);
}

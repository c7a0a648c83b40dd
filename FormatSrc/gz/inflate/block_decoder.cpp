// Deflate block decoder: stored, fixed and dynamic blocks of one gzip member
// into the 32 KiB window, with the window flushed to the output path each
// time it fills.
//
// It assumes of the rooms below: NextInputByte hands out the archive's bytes
// one at a time (reporting the end of the input once and yielding 0 after
// it), and the bytes it has not handed out yet are
// gState.ReadAhead[ReadAheadPos .. ReadAheadFill), which this file may take
// directly and give back by stepping ReadAheadPos back; UngetByte steps the
// archive position back by one byte; BuildHuffman builds the tables;
// FlushWindow moves window bytes to the sink.
//
// Two paths decode the same data.
// - The careful path is the plain byte-at-a-time decoder: it fetches an
//   input byte exactly when a need(n) finds fewer than n bits in the bit
//   buffer.  Window-full flushes, the user-break question, the end of input
//   and every block's end happen on this path.
// - The fast path runs while at least kFastMinInput bytes are buffered and a
//   whole literal or match fits in the window before its end.  It refills a
//   64-bit bit buffer up to seven bytes at a time, decodes through wider
//   single-lookup tables built from the same code lengths, copies matches in
//   8- and 16-byte moves, and checks nothing else.  Anything unusual (end of
//   block, an invalid code) sends it back to the careful path at the start
//   of that symbol, which decodes it with the BuildHuffman tables.
//
// Everything a host can observe stays as the careful path alone would give
// it.  The only difference the fast path makes is that the bit buffer holds
// more input bytes than the careful path would have fetched.  The careful
// path therefore also counts RefBits, the bits the byte-at-a-time decoder
// would hold at the same point; before a window flush (whose progress report
// shows the archive position) and whenever a block function returns, the
// surplus whole bytes are given back to the reader, so the position, the
// saved state and the bytes FinishMember gives back are exactly the careful
// decoder's.
//
// Format notes (deflate):
// - A block starts with BFINAL (1 bit) and BTYPE (2 bits): 0 stored, 1 fixed
//   Huffman codes, 2 dynamic codes, 3 reserved.
// - A stored block skips to the next byte boundary and holds LEN and NLEN
//   (16 bits each, NLEN the ones' complement of LEN), then LEN bytes.
// - A compressed block is a sequence of literals (0..255), lengths (257..285,
//   each followed by a distance code) and the end-of-block symbol 256.
//   Lengths run from 3 to 258, distances from 1 to 32768.
// - A dynamic block header holds HLIT (5 bits, 257 + HLIT literal/length
//   codes), HDIST (5 bits, 1 + HDIST distance codes), HCLEN (4 bits,
//   4 + HCLEN code-length codes of 3 bits each in CodeLengthOrder), then
//   the literal/length and distance code lengths as one sequence in the
//   code-length code: 0..15 a length, 16 repeats the previous length 3..6
//   times (2 extra bits), 17 repeats 0 3..10 times (3 bits), 18 repeats 0
//   11..138 times (7 bits).
// - Fixed codes: literal/length 0..143 8 bits, 144..255 9 bits, 256..279
//   7 bits, 280..287 8 bits; distances 0..29 (and the unused 30, 31) 5 bits.
#include "block_decoder.h"

#include <bit>
#include <cstring>

#include "../gzip/archive_reader.h"
#include "../interface/host_calls.h"
#include "huffman.h"
#include "inflate_internal.h"
#include "output_sink.h"

bool gInflateCarefulOnly = false;

namespace {

// ---- Limits -------------------------------------------------------------

constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kLitLenSymbols = 288;   // fixed code; a dynamic block has at most 286
constexpr uint32_t kMaxDynamicLit = 286;
constexpr uint32_t kMaxDynamicDist = 30;
constexpr uint32_t kFixedDistSymbols = 30;
constexpr uint32_t kCodeLengthSymbols = 19;
constexpr int32_t kFixedLitWidth = 7;
constexpr int32_t kFixedDistWidth = 5;
constexpr int32_t kCodeLengthWidth = 7;

// The fast loop refills from the read-ahead buffer with one 8-byte load.
constexpr uint32_t kFastMinInput = 8;
// One pass of the fast loop writes one match or up to three literals:
// starting at or below this position it ends before the window's last byte,
// so no flush is due inside the loop and no copy runs past the window.
constexpr uint32_t kFastWindowLimit = kWindowSize - kMaxMatch - 1;
// After a refill the bit buffer holds at least 56 bits.  A match needs at
// most 15 + 5 bits for its length and 15 + 13 for its distance: 48.
constexpr uint32_t kFastRefillBits = 56;

// ---- Tables for the fast loop ---------------------------------------------
// One 32-bit entry per index of kFastLitBits (kFastDistBits) input bits,
// built from the same code lengths as the BuildHuffman tables.
//   literal:  bit 31 set, the byte in bits 16..23, code length in bits 0..7
//   length:   base in bits 16..24, code length in bits 8..15, code length
//             plus extra bits in bits 0..7
//   distance: base in bits 16..30, code length in bits 8..15, code length
//             plus extra bits in bits 0..7
//   long:     the code is longer than the table's bits: decode it through
//             the BuildHuffman tables
//   careful:  end of block, an invalid symbol or an unused pattern: leave it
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

struct FastTables {
  uint32_t Lit[1u << kFastLitBits];
  uint32_t Dist[1u << kFastDistBits];
};

uint32_t ReverseBits(uint32_t code, uint32_t length) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Fills one fast table from code lengths that BuildHuffman accepted (not
// over-subscribed, each at most 15).  isLit: literal/length symbols, else
// distance symbols.
void BuildFastTable(const uint32_t* lengths, uint32_t n, bool isLit, uint32_t* table) {
  const uint32_t bits = isLit ? kFastLitBits : kFastDistBits;
  const uint32_t size = 1u << bits;
  const uint32_t careful = isLit ? kFastLitCareful : kFastDistCareful;
  const uint32_t longCode = isLit ? kFastLitLong : kFastDistLong;
  for (uint32_t i = 0; i < size; ++i) table[i] = careful;

  // Canonical codes: the first code of each length, then consecutive codes
  // in symbol order.
  uint32_t count[16] = {};
  for (uint32_t i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  uint32_t nextCode[16] = {};
  uint32_t code = 0;
  for (uint32_t len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    nextCode[len] = code;
  }
  for (uint32_t sym = 0; sym < n; ++sym) {
    const uint32_t len = lengths[sym];
    if (len == 0) continue;
    const uint32_t index = ReverseBits(nextCode[len]++, len);
    if (len > bits) {
      table[index & (size - 1)] = longCode;
      continue;
    }
    uint32_t entry = careful;
    if (isLit) {
      if (sym < 256) {
        entry = kFastLiteral | (sym << 16) | len;
      } else if (sym >= 257 && sym <= 285) {
        entry = (static_cast<uint32_t>(LengthBase[sym - 257]) << 16) | (len << 8) | (len + LengthExtra[sym - 257]);
      }
    } else if (sym < kMaxDynamicDist) {
      entry = (static_cast<uint32_t>(DistBase[sym]) << 16) | (len << 8) | (len + DistExtra[sym]);
    }
    for (uint32_t i = index; i < size; i += 1u << len) table[i] = entry;
  }
}

void FixedLengths(uint32_t* lit, uint32_t* dist) {
  for (uint32_t i = 0; i < 144; ++i) lit[i] = 8;
  for (uint32_t i = 144; i < 256; ++i) lit[i] = 9;
  for (uint32_t i = 256; i < 280; ++i) lit[i] = 7;
  for (uint32_t i = 280; i < kLitLenSymbols; ++i) lit[i] = 8;
  for (uint32_t i = 0; i < kFixedDistSymbols; ++i) dist[i] = 5;
}

const FastTables* FixedFastTables() {
  static const FastTables* const tables = [] {
    static FastTables t;
    uint32_t lit[kLitLenSymbols];
    uint32_t dist[kFixedDistSymbols];
    FixedLengths(lit, dist);
    BuildFastTable(lit, kLitLenSymbols, true, t.Lit);
    BuildFastTable(dist, kFixedDistSymbols, false, t.Dist);
    return &t;
  }();
  return tables;
}

// ---- Bit input ------------------------------------------------------------

struct Decoder {
  uint64_t Buf;      // pending input bits, the next at bit 0; zero above Count
  uint32_t Count;    // bits held
  uint32_t RefBits;  // bits the byte-at-a-time decoder would hold here
  uint32_t Pos;      // window position
};

void Load(Decoder& d) {
  d.Buf = gState.BitBuf;
  d.Count = gState.BitCount;
  d.RefBits = d.Count;
  d.Pos = gState.WindowPos;
}

// need(n): fetch bytes one at a time until n bits are held.  RefBits follows
// the byte-at-a-time decoder, which holds no bytes ahead.
inline void Need(Decoder& d, uint32_t n) {
  while (d.Count < n) {
    d.Buf |= static_cast<uint64_t>(NextInputByte()) << d.Count;
    d.Count += 8;
  }
  while (d.RefBits < n) d.RefBits += 8;
}

inline uint32_t Peek(const Decoder& d, uint32_t n) { return static_cast<uint32_t>(d.Buf) & MaskBits[n]; }

inline void Drop(Decoder& d, uint32_t n) {
  d.Buf >>= n;
  d.Count -= n;
  d.RefBits -= n;
}

// Hands the whole bytes the bit buffer holds beyond RefBits back to the
// reader.  They were taken by the fast loop's last refill from the
// read-ahead buffer (any later fetch would have needed all of them), so they
// are still there, just before ReadAheadPos.
void GiveBack(Decoder& d) {
  uint32_t surplus = (d.Count - d.RefBits) >> 3;
  if (surplus == 0) return;
  d.Count -= 8 * surplus;
  d.Buf &= (uint64_t{1} << d.Count) - 1;
  if (gState.ReadAheadPos >= surplus) {
    gState.ReadAheadPos -= surplus;
  } else {
    while (surplus-- > 0) UngetByte();
  }
}

void Save(Decoder& d) {
  GiveBack(d);
  gState.BitBuf = d.Buf;
  gState.BitCount = d.Count;
  gState.WindowPos = d.Pos;
}

// The window is full: flush it, then ask whether to stop.  True: stop
// decoding this member.
bool WindowFull(Decoder& d) {
  GiveBack(d);  // the progress report shows the archive position
  FlushWindow(kWindowSize);
  d.Pos = 0;
  if (HostUserBreak()) {
    gState.BreakSeen = 1;
    return true;
  }
  if (gState.EofReported) return true;
  if (gState.TarBufFailed) return true;  // the tar stream keeps no more bytes
  return false;
}

// Decodes one symbol with need(b) and peek(b) on table t.  Null: invalid code.
const HuffEntry* DecodeCareful(Decoder& d, const HuffEntry* t, uint32_t b) {
  Need(d, b);
  const HuffEntry* e = &t[Peek(d, b)];
  while (e->Op > kOpLiteral) {
    if (e->Op == kOpInvalid) return nullptr;
    Drop(d, e->Bits);
    const uint32_t j = e->Op - 16u;
    Need(d, j);
    e = &e->SubTable[Peek(d, j)];
  }
  Drop(d, e->Bits);
  return e;
}

// ---- Copies inside the window ---------------------------------------------

inline void Copy8(uint8_t* dst, const uint8_t* src) {
  uint64_t v;
  std::memcpy(&v, src, 8);
  std::memcpy(dst, &v, 8);
}

inline void Copy4(uint8_t* dst, const uint8_t* src) {
  uint32_t v;
  std::memcpy(&v, src, 4);
  std::memcpy(dst, &v, 4);
}

// dst[i] := src[i] for i = 0.. len - 1 in this order, where src and dst are at
// least 8 bytes apart (either way round).  Every 8-byte piece reads bytes
// that are final: behind dst they were written by an earlier piece, ahead of
// it they are not written by this copy at all.  The last piece ends exactly
// at len, rewriting some bytes with the values they already hold: nothing is
// written past the copy.
inline void CopyWords(uint8_t* dst, const uint8_t* src, uint32_t len) {
  if (len >= 8) {
    uint32_t i = 0;
    do {
      Copy8(dst + i, src + i);
      i += 8;
    } while (i + 8 <= len);
    if (i < len) Copy8(dst + len - 8, src + len - 8);
  } else if (len >= 4) {
    Copy4(dst, src);
    Copy4(dst + len - 4, src + len - 4);
  } else {
    for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

// For distances 2..7: a multiple of the distance that is at least 8, so that
// an 8-byte piece copied from that far back repeats the pattern.
constexpr uint8_t kPatternStep[8] = {0, 0, 8, 9, 8, 10, 12, 14};

// dst[i] := dst[i - dist] for i = 0 .. len - 1 in this order: a match whose
// source starts dist bytes before its destination.  The source may overlap
// the destination; bytes this copy writes are read again.
inline void CopyFromBehind(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* const src = dst - dist;
  if (dist >= 8) {
    CopyWords(dst, src, len);
  } else if (dist == 1) {
    std::memset(dst, *src, len);
  } else if (len < 16) {
    for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
  } else {
    for (uint32_t i = 0; i < 8; ++i) dst[i] = src[i];
    const uint8_t* const back = dst - kPatternStep[dist];
    uint32_t i = 8;
    for (; i + 8 <= len; i += 8) Copy8(dst + i, back + i);
    for (; i < len; ++i) dst[i] = src[i];
  }
}

// dst[i] := src[i] for i = 0 .. len - 1 in this order, src after dst in the
// window (a reference across the window's wrap-around): no byte read has been
// written by this copy, so the result is that of a plain move.
inline void CopyFromAhead(uint8_t* dst, const uint8_t* src, uint32_t len) {
  if (src - dst >= 8) {
    CopyWords(dst, src, len);
  } else {
    std::memmove(dst, src, len);
  }
}

// One chunk of a back reference: neither source nor destination reaches past
// the window's end.
inline void CopyChunk(uint8_t* window, uint32_t dst, uint32_t src, uint32_t len) {
  if (src == dst) return;  // distance 32768: the bytes already stand there
  if (src > dst) {
    CopyFromAhead(window + dst, window + src, len);
  } else {
    CopyFromBehind(window + dst, dst - src, len);
  }
}

inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= static_cast<uint64_t>(p[i]) << (8 * i);
    v = r;
  }
  return v;
}

// ---- The fast loop ----------------------------------------------------------

// A back reference inside the window for the fast loop: the destination ends
// before the window's end, the source is dist bytes back and does not wrap.
// The common short copies are done in two overlapping moves that end
// exactly at len; nothing is written past the copy.
[[gnu::always_inline]] inline void CopyMatch(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* const src = dst - dist;
  if (dist >= 16 && len <= 32) {
    if (len >= 16) {
      // The second move may read bytes the first has written (dist < len).
      uint8_t piece[16];
      std::memcpy(piece, src, 16);
      std::memcpy(dst, piece, 16);
      std::memcpy(piece, src + len - 16, 16);
      std::memcpy(dst + len - 16, piece, 16);
    } else if (len >= 8) {
      uint64_t a, b;
      std::memcpy(&a, src, 8);
      std::memcpy(&b, src + len - 8, 8);
      std::memcpy(dst, &a, 8);
      std::memcpy(dst + len - 8, &b, 8);
    } else if (len >= 4) {
      uint32_t a, b;
      std::memcpy(&a, src, 4);
      std::memcpy(&b, src + len - 4, 4);
      std::memcpy(dst, &a, 4);
      std::memcpy(dst + len - 4, &b, 4);
    } else {
      for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
    }
    return;
  }
  CopyFromBehind(dst, dist, len);
}

// Decodes literals and matches while at least kFastMinInput bytes are
// buffered and the window position is at most kFastWindowLimit.  Returns at
// the start of a symbol: when either runs short, or at a symbol the careful
// path must decode (end of block, invalid code), with the bit buffer as it
// was before that symbol.
//
// A refill loads 8 bytes above the held bits, so all 64 bits of the buffer
// are input bits in order, counted or not.  Up to 53 bits can be consumed
// after a refill before fewer than 11 input bits remain at the bottom, so
// the next symbol's table entry is looked up as soon as the previous symbol
// is consumed, before the next refill (which ors in the same bits again):
// the look-up does not wait for the refill.  One pass consumes at most 48
// bits (one match) or 45 (three literals).
void FastLoop(Decoder& d, const FastTables& fast, const HuffEntry* lt, const HuffEntry* dt, uint32_t lw,
              uint32_t dw) {
  ModuleState& s = gState;
  uint8_t* const window = s.Window;
  const uint8_t* const in = s.ReadAhead;
  const uint32_t inEnd = s.ReadAheadFill;
  uint32_t inPos = s.ReadAheadPos;
  uint64_t buf = d.Buf;
  uint32_t count = d.Count;
  uint32_t pos = d.Pos;
  const uint32_t* const litTable = fast.Lit;
  const uint32_t* const distTable = fast.Dist;

  buf |= LoadLittleEndian64(in + inPos) << count;
  inPos += (63 - count) >> 3;
  count |= kFastRefillBits;
  uint32_t e = litTable[buf & kFastLitMask];

  for (;;) {
    const uint64_t symbolBuf = buf;
    const uint32_t symbolCount = count;

    if (e & kFastLiteral) {
      window[pos++] = static_cast<uint8_t>(e >> 16);
      buf >>= e & 0xFF;
      count -= e & 0xFF;
      e = litTable[buf & kFastLitMask];
      if (e & kFastLiteral) {
        window[pos++] = static_cast<uint8_t>(e >> 16);
        buf >>= e & 0xFF;
        count -= e & 0xFF;
        e = litTable[buf & kFastLitMask];
        if (e & kFastLiteral) {
          window[pos++] = static_cast<uint8_t>(e >> 16);
          buf >>= e & 0xFF;
          count -= e & 0xFF;
          e = litTable[buf & kFastLitMask];
        }
      }
    } else {
      uint32_t length;
      if (!(e & kFastLitSpecial)) {
        const uint32_t total = e & 0xFF;
        length = (e >> 16) + ((static_cast<uint32_t>(buf) & ((1u << total) - 1)) >> ((e >> 8) & 0xFF));
        buf >>= total;
        count -= total;
      } else {
        if (!(e & kFastLitLong)) break;  // end of block or an invalid symbol
        // A code longer than the fast table: through the BuildHuffman tables.
        const HuffEntry* h = &lt[buf & MaskBits[lw]];
        while (h->Op > kOpLiteral && h->Op != kOpInvalid) {
          buf >>= h->Bits;
          count -= h->Bits;
          h = &h->SubTable[buf & MaskBits[h->Op - 16u]];
        }
        if (h->Op == kOpInvalid || h->Op == kOpEndOfBlock) {
          buf = symbolBuf;
          count = symbolCount;
          break;
        }
        buf >>= h->Bits;
        count -= h->Bits;
        if (h->Op == kOpLiteral) {
          window[pos++] = static_cast<uint8_t>(h->Value);
          e = litTable[buf & kFastLitMask];
          goto next;
        }
        length = h->Value + (static_cast<uint32_t>(buf) & MaskBits[h->Op]);
        buf >>= h->Op;
        count -= h->Op;
      }

      uint32_t dist;
      const uint32_t de = distTable[buf & kFastDistMask];
      if (!(de & kFastDistCareful)) {
        const uint32_t total = de & 0xFF;
        dist = (de >> 16) + ((static_cast<uint32_t>(buf) & ((1u << total) - 1)) >> ((de >> 8) & 0xFF));
        buf >>= total;
        count -= total;
      } else {
        if (de != kFastDistLong) {  // an invalid distance code
          buf = symbolBuf;
          count = symbolCount;
          break;
        }
        const HuffEntry* h = &dt[buf & MaskBits[dw]];
        while (h->Op > kOpLiteral && h->Op != kOpInvalid) {
          buf >>= h->Bits;
          count -= h->Bits;
          h = &h->SubTable[buf & MaskBits[h->Op - 16u]];
        }
        if (h->Op == kOpInvalid) {
          buf = symbolBuf;
          count = symbolCount;
          break;
        }
        buf >>= h->Bits;
        count -= h->Bits;
        dist = h->Value + (static_cast<uint32_t>(buf) & MaskBits[h->Op]);
        buf >>= h->Op;
        count -= h->Op;
      }
      e = litTable[buf & kFastLitMask];

      if (dist <= pos) {
        CopyMatch(window + pos, dist, length);
      } else {
        // The source starts before the window's wrap-around, at or after pos.
        const uint32_t src = pos + kWindowSize - dist;
        const uint32_t first = kWindowSize - src;
        if (first >= length) {
          if (src != pos) CopyFromAhead(window + pos, window + src, length);
        } else {
          CopyFromAhead(window + pos, window + src, first);
          CopyFromBehind(window + pos + first, dist, length - first);
        }
      }
      pos += length;
    }

  next:
    if (inEnd - inPos < kFastMinInput || pos > kFastWindowLimit) break;
    buf |= LoadLittleEndian64(in + inPos) << count;
    inPos += (63 - count) >> 3;
    count |= kFastRefillBits;
  }

  d.Buf = buf & ((uint64_t{1} << count) - 1);
  d.Count = count;
  d.Pos = pos;
  s.ReadAheadPos = inPos;
}

// ---- Compressed blocks ----------------------------------------------------

// Decodes literals and matches until the end of the block.  0: end of block;
// 1: invalid code, or stopped after a window flush.  fast: the fast loop's
// tables for these codes, or null to decode on the careful path alone.
int InflateCodes(const HuffEntry* lt, const HuffEntry* dt, int32_t lw, int32_t dw, const FastTables* fast) {
  Decoder d;
  Load(d);
  uint8_t* const window = gState.Window;
  const uint32_t litWidth = static_cast<uint32_t>(lw);
  const uint32_t distWidth = static_cast<uint32_t>(dw);
  // The careful path takes over from the fast loop at the start of a
  // symbol without knowing how many bits the byte-at-a-time decoder holds
  // there; its first step, need(lw), settles that number, as long as no
  // earlier need reached further ahead than lw bits from that point.  That
  // holds when the distance width is at most lw and lw is at least 7 (the
  // header's needs reach at most 7 bits ahead); other codes stay careful.
  const bool fastUsable = fast != nullptr && !gInflateCarefulOnly && dw <= lw && lw >= 7;

  for (;;) {
    if (fastUsable && gState.ReadAheadFill - gState.ReadAheadPos >= kFastMinInput && d.Pos <= kFastWindowLimit) {
      FastLoop(d, *fast, lt, dt, litWidth, distWidth);
      // Any value congruent to Count modulo 8 and at most lw: need(lw) below
      // turns it into the exact one.
      d.RefBits = d.Count & 7;
    }

    const HuffEntry* e = DecodeCareful(d, lt, litWidth);
    if (e == nullptr) {
      Save(d);
      return kInflateBadData;  // invalid literal/length code
    }
    if (e->Op == kOpLiteral) {
      window[d.Pos++] = static_cast<uint8_t>(e->Value);
      if (d.Pos == kWindowSize && WindowFull(d)) {
        Save(d);
        return kInflateBadData;  // stopped
      }
      continue;
    }
    if (e->Op == kOpEndOfBlock) {
      Save(d);
      return kInflateOk;
    }
    Need(d, e->Op);
    uint32_t length = e->Value + Peek(d, e->Op);
    Drop(d, e->Op);

    e = DecodeCareful(d, dt, distWidth);
    if (e == nullptr) {
      Save(d);
      return kInflateBadData;  // invalid distance code
    }
    Need(d, e->Op);
    const uint32_t dist = e->Value + Peek(d, e->Op);
    Drop(d, e->Op);

    // Copy in chunks that end where the source or the destination reaches
    // the window's end.  No test limits the distance to the output so far:
    // the bytes come from whatever the window holds at the source.
    uint32_t src = d.Pos - dist;
    while (length > 0) {
      src &= kWindowMask;
      uint32_t chunk = kWindowSize - (src > d.Pos ? src : d.Pos);
      if (chunk > length) chunk = length;
      length -= chunk;
      CopyChunk(window, d.Pos, src, chunk);
      d.Pos += chunk;
      src += chunk;
      if (d.Pos == kWindowSize && WindowFull(d)) {
        Save(d);
        return kInflateBadData;  // stopped; the rest of the copy is not made
      }
    }
  }
}

int InflateStored() {
  Decoder d;
  Load(d);
  ModuleState& s = gState;
  uint8_t* const window = s.Window;

  Drop(d, d.Count % 8);  // the rest of the current byte
  Need(d, 16);
  uint32_t len = Peek(d, 16);
  Drop(d, 16);
  Need(d, 16);
  if (len != (~Peek(d, 16) & 0xFFFF)) {
    Save(d);
    return kInflateBadData;  // NLEN is not the complement of LEN
  }
  Drop(d, 16);

  while (len > 0) {
    const uint32_t buffered = s.ReadAheadFill - s.ReadAheadPos;
    if (d.Count == 0 && buffered > 0 && !gInflateCarefulOnly) {
      // The bit buffer is empty: the next bytes are the buffered input, each
      // fetched as it is written.
      uint32_t k = len;
      if (k > kWindowSize - d.Pos) k = kWindowSize - d.Pos;
      if (k > buffered) k = buffered;
      std::memcpy(window + d.Pos, s.ReadAhead + s.ReadAheadPos, k);
      s.ReadAheadPos += k;
      d.Pos += k;
      len -= k;
    } else {
      Need(d, 8);
      window[d.Pos++] = static_cast<uint8_t>(Peek(d, 8));
      Drop(d, 8);
      --len;
    }
    if (d.Pos == kWindowSize && WindowFull(d)) {
      Save(d);
      return kInflateBadData;  // stopped
    }
  }
  Save(d);
  return kInflateOk;
}

int InflateFixed() {
  uint32_t lit[kLitLenSymbols];
  uint32_t dist[kFixedDistSymbols];
  FixedLengths(lit, dist);

  HuffEntry* lt = nullptr;
  int32_t lw = kFixedLitWidth;
  int r = BuildHuffman(lit, kLitLenSymbols, 257, LengthBase, LengthExtra, &lt, &lw);
  if (r != kHuffComplete) {
    if (r == kHuffIncomplete) FreeHuffman(lt);  // does not happen: the fixed code is complete
    return r;
  }
  HuffEntry* dt = nullptr;
  int32_t dw = kFixedDistWidth;
  r = BuildHuffman(dist, kFixedDistSymbols, 0, DistBase, DistExtra, &dt, &dw);
  if (r > kHuffIncomplete) {  // 1 is the normal outcome: patterns 30 and 31 are unused
    FreeHuffman(lt);
    return r;
  }
  r = InflateCodes(lt, dt, lw, dw, FixedFastTables());
  FreeHuffman(lt);
  FreeHuffman(dt);
  return r == kInflateBadData ? kInflateBadData : kInflateOk;
}

int InflateDynamic() {
  Decoder d;
  Load(d);

  Need(d, 5);
  const uint32_t hlit = 257 + Peek(d, 5);
  Drop(d, 5);
  Need(d, 5);
  const uint32_t hdist = 1 + Peek(d, 5);
  Drop(d, 5);
  Need(d, 4);
  const uint32_t hclen = 4 + Peek(d, 4);
  Drop(d, 4);
  if (hlit > kMaxDynamicLit || hdist > kMaxDynamicDist) {
    Save(d);
    return kInflateBadData;  // more codes announced than the format has
  }

  uint32_t codeLengthLengths[kCodeLengthSymbols] = {};
  for (uint32_t j = 0; j < hclen; ++j) {
    Need(d, 3);
    codeLengthLengths[CodeLengthOrder[j]] = Peek(d, 3);
    Drop(d, 3);
  }
  HuffEntry* ct = nullptr;
  int32_t cw = kCodeLengthWidth;
  int r = BuildHuffman(codeLengthLengths, kCodeLengthSymbols, kCodeLengthSymbols, nullptr, nullptr, &ct, &cw);
  if (r != kHuffComplete) {
    if (r == kHuffIncomplete) FreeHuffman(ct);
    Save(d);
    return r;  // 1: incomplete code-length code; 2, 3 as built
  }

  // The literal/length and distance lengths as one sequence.  A complete
  // code of lengths up to 7 in a 7-bit table has one level and no invalid
  // entry, so every entry is a symbol 0..18.
  uint32_t lengths[kMaxDynamicLit + kMaxDynamicDist];
  const uint32_t total = hlit + hdist;
  uint32_t last = 0;
  uint32_t i = 0;
  while (i < total) {
    Need(d, static_cast<uint32_t>(cw));
    const HuffEntry& e = ct[Peek(d, static_cast<uint32_t>(cw))];
    Drop(d, e.Bits);
    const uint32_t sym = e.Value;
    if (sym < 16) {
      lengths[i++] = sym;
      last = sym;
      continue;
    }
    uint32_t repeat;
    uint32_t value;
    if (sym == 16) {
      Need(d, 2);
      repeat = 3 + Peek(d, 2);
      Drop(d, 2);
      value = last;  // 0 when no length has been read yet
    } else if (sym == 17) {
      Need(d, 3);
      repeat = 3 + Peek(d, 3);
      Drop(d, 3);
      value = 0;
    } else {
      Need(d, 7);
      repeat = 11 + Peek(d, 7);
      Drop(d, 7);
      value = 0;
    }
    if (i + repeat > total) {
      FreeHuffman(ct);
      Save(d);
      return kInflateBadData;  // the repeat runs past the announced codes
    }
    while (repeat-- > 0) lengths[i++] = value;
    last = value;
  }
  FreeHuffman(ct);
  Save(d);

  HuffEntry* lt = nullptr;
  int32_t lw = LitLookupBits;
  r = BuildHuffman(lengths, hlit, 257, LengthBase, LengthExtra, &lt, &lw);
  if (r != kHuffComplete) {
    if (r == kHuffIncomplete) FreeHuffman(lt);
    return r;  // 1: incomplete literal/length code
  }
  HuffEntry* dt = nullptr;
  int32_t dw = DistLookupBits;
  r = BuildHuffman(lengths + hlit, hdist, 0, DistBase, DistExtra, &dt, &dw);
  if (r != kHuffComplete) {
    // 1: incomplete distance code among several symbols.  A single distance
    // symbol gives 0 whatever its length.
    if (r == kHuffIncomplete) FreeHuffman(dt);
    FreeHuffman(lt);
    return r;
  }

  if (!gInflateCarefulOnly && dw <= lw && lw >= 7) {
    FastTables fast;
    BuildFastTable(lengths, hlit, true, fast.Lit);
    BuildFastTable(lengths + hlit, hdist, false, fast.Dist);
    r = InflateCodes(lt, dt, lw, dw, &fast);
  } else {
    r = InflateCodes(lt, dt, lw, dw, nullptr);
  }
  FreeHuffman(lt);
  FreeHuffman(dt);
  return r == kInflateBadData ? kInflateBadData : kInflateOk;
}

}  // namespace

int InflateBlock(int32_t* finalBlock) {
  Decoder d;
  Load(d);
  Need(d, 1);
  *finalBlock = static_cast<int32_t>(Peek(d, 1));
  Drop(d, 1);
  Need(d, 2);
  const uint32_t type = Peek(d, 2);
  Drop(d, 2);
  Save(d);
  int result;
  switch (type) {
    case 0:
      result = InflateStored();
      break;
    case 1:
      result = InflateFixed();
      break;
    case 2:
      result = InflateDynamic();
      break;
    default:
      result = kInflateBadInput;  // block type 3 is reserved
      break;
  }
  // Remembered for the member's CRC check: a member whose decoding failed or
  // stopped has not been checked, whatever its trailer happens to hold.
  if (result != kInflateOk) gState.MemberFailed = 1;
  return result;
}

void InflateMember() {
  gState.WindowPos = 0;
  gState.BitBuf = 0;
  gState.BitCount = 0;
  gState.MemberFailed = 0;
  int32_t finalBlock = 0;
  while (InflateBlock(&finalBlock) == kInflateOk && finalBlock == 0) {
  }
  FinishMember();
}

void FinishMember() {
  // The whole bytes in the bit buffer lie beyond the deflate data; the bits
  // below a byte are the unused rest of its last byte.
  while (gState.BitCount >= 8) {
    gState.BitCount -= 8;
    UngetByte();
  }
  FlushWindow(gState.WindowPos);
}

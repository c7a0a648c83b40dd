// Bit input of the deflate decoder: the bit buffer a block function keeps in
// local copies while it runs, the careful path's need / peek / drop, and the
// bookkeeping that keeps the archive position the byte-at-a-time decoder's.
//
// It assumes of the archive reader: NextInputByte hands out the archive's
// bytes one at a time (and zeros past the end, counted in FillerBytes), the
// bytes not handed out yet are ReadAhead[ReadAheadPos .. ReadAheadFill),
// which the fast loop may take directly and give back by stepping
// ReadAheadPos back, and UngetByte steps the position back by one.
//
// Format notes (deflate): bits are packed from the least significant bit of
// each byte on, so the next bit is bit 0 of the buffer and a new byte enters
// above the bits held.  Huffman codes are decoded through tables indexed by
// the next bits in that order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "../input/archive_reader.h"
#include "inflate_state.h"
#include "huffman.h"

// The decoder's position while a block function runs.
struct Decoder {
  uint64_t Buf;      // pending input bits, the next at bit 0; zero above Count
  uint32_t Count;    // bits held
  uint32_t CarefulCount;  // bits the careful (byte-at-a-time) decoder would hold here
  uint32_t Pos;      // position in the current window
  ArchiveReader* In;  // the input
  uint8_t* Window;    // the current window
};

inline uint8_t* CurrentWindow(Inflater& z) { return z.WindowBuf + (z.WindowSlot + 1) * kWindowSize; }

inline void Load(Decoder& d, Inflater& z, ArchiveReader& in) {
  d.Buf = z.BitBuf;
  d.Count = z.BitCount;
  d.CarefulCount = d.Count;
  d.Pos = z.WindowPos;
  d.In = &in;
  d.Window = CurrentWindow(z);
}

// The byte-at-a-time decoder's need(n): it fetches whole bytes until it
// holds n bits.
inline void CountNeed(Decoder& d, uint32_t n) {
  if (d.CarefulCount < n) d.CarefulCount += (n - d.CarefulCount + 7) & ~7u;
}

// need(n): fetch bytes one at a time until n bits are held.  CarefulCount
// follows the byte-at-a-time decoder, which holds no bytes ahead.
inline void Need(Decoder& d, uint32_t n) {
  while (d.Count < n) {
    d.Buf |= static_cast<uint64_t>(NextInputByte(*d.In)) << d.Count;
    d.Count += 8;
  }
  CountNeed(d, n);
}

// True when the bits dropped so far reach into the zeros the reader hands
// out past the archive's end (they are always the last FillerBytes bytes the
// buffer took): what was just decoded is not the archive's.  A look at bits
// past the end that drops none of them is no harm: a need(n) may look
// further ahead than the code it decodes.
inline bool TookFiller(const Decoder& d) {
  const uint32_t filler = d.In->FillerBytes;
  return filler != 0 && d.Count < 8 * filler;
}

inline uint32_t Peek(const Decoder& d, uint32_t n) { return static_cast<uint32_t>(d.Buf) & MaskBits[n]; }

inline void Drop(Decoder& d, uint32_t n) {
  d.Buf >>= n;
  d.Count -= n;
  d.CarefulCount -= n;
}

// Hands the whole bytes the bit buffer holds beyond CarefulCount back to the
// reader.  They were taken by the fast loop's last refill from the
// read-ahead buffer (any later fetch would have needed all of them), so they
// are still there, just before ReadAheadPos.
inline void GiveBack(Decoder& d) {
  uint32_t surplus = (d.Count - d.CarefulCount) >> 3;
  if (surplus == 0) return;
  d.Count -= 8 * surplus;
  d.Buf &= (uint64_t{1} << d.Count) - 1;
  if (d.In->ReadAheadPos >= surplus) {
    d.In->ReadAheadPos -= surplus;
  } else {
    while (surplus-- > 0) UngetByte(*d.In);
  }
}

// Eight input bytes at p as one number, the first byte lowest.
inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) {
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  }
  return v;
}

// need(n) from the read-ahead buffer with one 8-byte load, for a caller that
// knows the buffer holds enough bytes after ReadAheadPos (at least 8 more
// than it can take): the bits beyond CarefulCount are bytes taken early,
// which GiveBack returns.  CarefulCount follows the byte-at-a-time decoder
// as in Need.
// The buffer may hold input bits above Count until SettleBuffered.
inline void NeedBuffered(Decoder& d, uint32_t n) {
  if (d.Count < n) {
    ArchiveReader& s = *d.In;
    d.Buf |= LoadLittleEndian64(s.ReadAhead + s.ReadAheadPos) << d.Count;
    s.ReadAheadPos += (63 - d.Count) >> 3;
    d.Count |= 56;
  }
  CountNeed(d, n);
}

// After NeedBuffered: the buffer zero above Count again.
inline void SettleBuffered(Decoder& d) { d.Buf &= (uint64_t{1} << d.Count) - 1; }

// Brings the decoder's state up to date: the input bits not consumed yet (as
// many as the byte-at-a-time decoder holds) and the window position.
inline void Save(Decoder& d, Inflater& z) {
  GiveBack(d);
  z.BitBuf = d.Buf;
  z.BitCount = d.Count;
  z.WindowPos = d.Pos;
}

// The careful decode of one symbol, as the byte-at-a-time decoder's
// multi-level lookup tables of code c would make it, without them: the same
// needs and drops, level by level (need(m) for the root's width m, then at
// each sub-table a drop of the link's m bits and need(j) for the
// sub-table's width j), with the symbol read off the canonical code.
// False: an invalid code (nothing of it dropped).
//
// A code of at most m bits (the root's, so that the tables would have
// decoded it there) is read off the fast table `fast` of its kind instead.
inline bool DecodeCarefulByCode(Decoder& d, const CanonicalCode& c, const uint32_t* fast, FastKind kind,
                                DecodedSymbol* out) {
  const uint32_t m = c.Width;
  Need(d, m);
  if (kind == FastKind::Literal) {
    const uint32_t e = fast[d.Buf & kFastLitMask];
    if (e & kFastLiteral) {
      const uint32_t k = e & 0xFF;
      if (k <= m) {
        out->Bits = static_cast<uint8_t>(k);
        out->Kind = kSymbolLiteral;
        out->ExtraBits = 0;
        out->Value = static_cast<uint16_t>((e >> 16) & 0xFF);
        Drop(d, k);
        return true;
      }
    } else if (!(e & kFastLitSpecial)) {
      // A length: its code's bits, and the base and extra bits that follow
      // (a resolved length gives its symbol's, through kLengthSymbol).
      uint32_t k = FastLengthCodeBits(e);
      uint32_t extra = FastLengthTotalBits(e) - k;
      uint32_t base = FastLengthBase(e);
      if (FastResolvedLength(e)) {
        const uint32_t symbol = kLengthSymbol[base];
        extra = LengthExtra[symbol];
        k = FastLengthTotalBits(e) - extra;
        base = LengthBase[symbol];
      }
      if (k <= m) {
        out->Bits = static_cast<uint8_t>(k);
        out->Kind = kSymbolBase;
        out->ExtraBits = static_cast<uint8_t>(extra);
        out->Value = static_cast<uint16_t>(base);
        Drop(d, k);
        return true;
      }
    }
  } else {
    const uint32_t e = fast[d.Buf & kFastDistMask];
    const uint32_t k = (e >> 8) & 0xFF;
    if (!(e & kFastDistCareful) && k <= m) {
      out->Bits = static_cast<uint8_t>(k);
      out->Kind = kSymbolBase;
      out->ExtraBits = static_cast<uint8_t>((e & 0xFF) - k);
      out->Value = static_cast<uint16_t>(e >> 16);
      Drop(d, k);
      return true;
    }
  }
  uint64_t dropped = 0;  // the code bits the links have dropped, first at bit 0
  uint32_t w = 0;        // how many
  uint32_t width = m;    // index bits of the table at bit w
  for (;;) {
    uint32_t index = 0;
    const uint32_t k = DecodeCanonical(c, dropped | (d.Buf << w), w + width, &index);
    if (k != 0) {
      const DecodedSymbol e = CanonicalEntry(c, index, k - w);
      if (e.Kind == kSymbolInvalid) return false;
      Drop(d, k - w);
      *out = e;
      return true;
    }
    // The code goes on in a sub-table: the link takes m bits (a table with
    // sub-tables has m index bits), and the sub-table's width comes next.
    dropped |= (d.Buf & MaskBits[m]) << w;
    Drop(d, m);
    w += m;
    width = SubTableBits(c, dropped, w);
    Need(d, width);
  }
}

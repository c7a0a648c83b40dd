// Deflate block decoder: stored, fixed and dynamic blocks of one gzip member
// into the window, returning to its caller each time the window fills, so
// that the caller hands the 32 KiB on before the decoder writes over them.
// A block in progress (a stored block's remaining length, the rest of a
// match cut at the window's end, the block's codes) waits in the Inflater
// for the next run.
//
// It assumes of the rooms below: the bit input of bit_input.h over the
// archive reader; BuildCanonical builds the canonical code and the fast
// loop's table of each code.
//
// Two paths decode the same data.
// - The careful path is the plain byte-at-a-time decoder: it fetches an
//   input byte exactly when a need(n) finds fewer than n bits in the bit
//   buffer.  Window-full returns, the end of input and every block's end
//   happen on this path.  It decodes as that decoder's multi-level lookup
//   tables would, with the same needs, from the canonical code, so that no
//   block builds them.
// - The fast path (fast_loop.cpp) runs while at least kFastMinInput bytes
//   are buffered, on every symbol whose output ends before the window's end.
//   It refills a 64-bit bit buffer up to seven bytes at a time, decodes
//   through wider single-lookup tables built from the same code lengths,
//   copies matches in whole words, and checks nothing else.  Anything
//   unusual (end of block, an invalid code, a match reaching the window's
//   end) sends it back to the careful path at the start of that symbol.
//
// Everything a host can observe stays as the careful path alone would give
// it.  The only difference the fast path makes is that the bit buffer holds
// more input bytes than the careful path would have fetched.  The careful
// path therefore also keeps CarefulCount, the bits the byte-at-a-time
// decoder would hold at the same point; before a full window is returned (the
// caller's progress report shows the archive position) and whenever a block
// function returns, the surplus whole bytes are given back to the reader, so the position, the
// saved state and the bytes InflateFinishMember gives back are exactly the
// careful decoder's.
//
// The end of the input.  Past the archive's end the reader hands out zero
// bytes, counted in FillerBytes.  The careful path may look at them (a
// need(n) looks further ahead than a short code), but a symbol, a stored
// byte or a block header whose bits reach into them is not the archive's:
// decoding stops in front of it with kInflateInputEnded, so the window holds
// exactly the bytes that the archive's own bits determine.  The fast path
// never meets them: it runs only while kFastMinInput real bytes are
// buffered.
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

#include "bit_input.h"
#include "fast_loop.h"
#include "huffman.h"
#include "inflate_internal.h"

bool gInflateCarefulOnly = false;

namespace {

// ---- Limits -------------------------------------------------------------

constexpr uint32_t kMaxDynamicLit = 286;
constexpr uint32_t kMaxDynamicDist = 30;
constexpr uint32_t kCodeLengthSymbols = 19;
constexpr int32_t kCodeLengthWidth = 7;

// The block in progress.
constexpr uint8_t kBlockNone = 0;    // the next run reads a block header
constexpr uint8_t kBlockStored = 1;
constexpr uint8_t kBlockCodes = 2;   // fixed or dynamic codes

// A block function's own results besides those of InflateRun.
constexpr int kBlockDone = -1;       // the block ended

// ---- The window -------------------------------------------------------------

// After the window filled: the next window follows the full one, and the
// full one is what back references reach behind it.  When the run is used
// up, the full window moves to the front of WindowBuf (where the bytes at
// *full stay as they are until the decoder reaches them again, a run later).
void NextWindow(Inflater& z) {
  if (z.WindowSlot + 1 < kWindowRun) {
    ++z.WindowSlot;
    return;
  }
  std::memcpy(z.WindowBuf, CurrentWindow(z), kWindowSize);
  z.WindowSlot = 0;
}

// The window is full: the decoder's state saved, the full window handed to
// the caller, the next window current.
int WindowFull(Decoder& d, Inflater& z, const uint8_t** out) {
  d.Pos = 0;
  Save(d, z);  // the progress report shows the archive position
  *out = d.Window;
  NextWindow(z);
  return kInflateWindowFull;
}

// dst[i] := dst[i - dist] for i = 0 .. len - 1 in this order, writing nothing
// past dst + len.  Where the source overlaps the destination, bytes this copy
// writes are read again.
void CopyExact(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* const src = dst - dist;
  if (dist >= len) {
    std::memcpy(dst, src, len);
  } else if (dist == 1) {
    std::memset(dst, *src, len);
  } else {
    for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
  }
}

// ---- Compressed blocks ----------------------------------------------------

// Copies the match of `length` bytes `dist` behind in chunks that end at the
// window's end; the source is always dist bytes behind, in the current
// window or the 32 KiB before it.  No test limits the distance to the output
// so far: the bytes come from whatever the window holds at the source.
// True: the window filled, with *left bytes of the match still to copy.
inline bool CopyMatch(Decoder& d, uint32_t dist, uint32_t length, uint32_t* left) {
  while (length > 0) {
    uint32_t chunk = kWindowSize - d.Pos;
    if (chunk > length) chunk = length;
    length -= chunk;
    CopyExact(d.Window + d.Pos, dist, chunk);
    d.Pos += chunk;
    if (d.Pos == kWindowSize) {
      *left = length;
      return true;
    }
  }
  return false;
}

// Decodes literals and matches until the end of the block (kBlockDone), an
// invalid code (kInflateBadData), the input's end, or a full window
// (kInflateWindowFull, the block's rest waiting in z).  The codes are z's:
// LitCode and DistCode, with the fast loop's tables Fast.
int InflateCodes(Inflater& z, ArchiveReader& in, const uint8_t** out) {
  Decoder d;
  Load(d, z, in);
  const int32_t lw = z.LitWidth;
  const int32_t dw = z.DistWidth;
  const FastTables* const fast = z.Fast;
  const CanonicalCode* const litCode = z.LitCode;
  const CanonicalCode* const distCode = z.DistCode;
  // The careful path takes over from the fast loop at the start of a
  // symbol without knowing how many bits the byte-at-a-time decoder holds
  // there; its first step, need(lw), settles that number, as long as no
  // earlier need reached further ahead than lw bits from that point.  That
  // holds when the distance width is at most lw and lw is at least 7 (the
  // header's needs reach at most 7 bits ahead); other codes stay careful.
  const bool fastUsable = !gInflateCarefulOnly && dw <= lw && lw >= 7;
  const uint32_t* const fastLit = fast->Entries;
  const uint32_t* const fastDist = fast->Entries + kFastDistStart;

  // The rest of a match that the window's end cut.
  if (z.CopyLeft != 0) {
    uint32_t left = 0;
    const uint32_t length = z.CopyLeft;
    z.CopyLeft = 0;
    if (CopyMatch(d, z.CopyDist, length, &left)) {
      z.CopyLeft = left;
      return WindowFull(d, z, out);
    }
  }

  for (;;) {
    if (fastUsable && in.ReadAheadFill - in.ReadAheadPos >= kFastMinInput && d.Pos < kWindowSize - kFastWindowRoom) {
      FastLoop(d, *fast, *litCode, *distCode);
      // Any value congruent to Count modulo 8 and at most lw: need(lw) below
      // turns it into the exact one.
      d.CarefulCount = d.Count & 7;
    }

    DecodedSymbol symbol;
    const DecodedSymbol* e = &symbol;
    if (!DecodeCarefulByCode(d, *litCode, fastLit, FastKind::Literal, &symbol)) {
      Save(d, z);
      return kInflateBadData;  // invalid literal/length code
    }
    if (TookFiller(d)) {
      Save(d, z);
      return kInflateInputEnded;  // the symbol is not the archive's: nothing of it is written
    }
    if (e->Kind == kSymbolLiteral) {
      d.Window[d.Pos++] = static_cast<uint8_t>(e->Value);
      if (d.Pos == kWindowSize) return WindowFull(d, z, out);
      continue;
    }
    if (e->Kind == kSymbolEndOfBlock) {
      Save(d, z);
      return kBlockDone;
    }
    Need(d, e->ExtraBits);
    const uint32_t length = e->Value + Peek(d, e->ExtraBits);
    Drop(d, e->ExtraBits);

    if (!DecodeCarefulByCode(d, *distCode, fastDist, FastKind::Distance, &symbol)) {
      Save(d, z);
      return kInflateBadData;  // invalid distance code
    }
    Need(d, e->ExtraBits);
    const uint32_t dist = e->Value + Peek(d, e->ExtraBits);
    Drop(d, e->ExtraBits);
    if (TookFiller(d)) {
      Save(d, z);
      return kInflateInputEnded;  // the match is not the archive's: none of it is copied
    }
    uint32_t left = 0;
    if (CopyMatch(d, dist, length, &left)) {
      z.CopyLeft = left;  // the rest is copied at the next run
      z.CopyDist = dist;
      return WindowFull(d, z, out);
    }
  }
}

// The header of a stored block: the rest of the current byte, LEN and NLEN.
int StartStored(Inflater& z, ArchiveReader& in) {
  Decoder d;
  Load(d, z, in);
  Drop(d, d.Count % 8);  // the rest of the current byte
  Need(d, 16);
  const uint32_t len = Peek(d, 16);
  Drop(d, 16);
  Need(d, 16);
  if (len != (~Peek(d, 16) & 0xFFFF)) {
    Save(d, z);
    return kInflateBadData;  // NLEN is not the complement of LEN
  }
  Drop(d, 16);
  Save(d, z);
  z.StoredLeft = len;
  return kInflateBlockEnd;
}

int InflateStored(Inflater& z, ArchiveReader& in, const uint8_t** out) {
  Decoder d;
  Load(d, z, in);
  uint32_t len = z.StoredLeft;
  while (len > 0) {
    const uint32_t buffered = in.ReadAheadFill - in.ReadAheadPos;
    if (d.Count == 0 && buffered > 0 && !gInflateCarefulOnly) {
      // The bit buffer is empty: the next bytes are the buffered input, each
      // fetched as it is written.
      uint32_t k = len;
      if (k > kWindowSize - d.Pos) k = kWindowSize - d.Pos;
      if (k > buffered) k = buffered;
      std::memcpy(d.Window + d.Pos, in.ReadAhead + in.ReadAheadPos, k);
      in.ReadAheadPos += k;
      d.Pos += k;
      len -= k;
    } else {
      Need(d, 8);
      const uint8_t byte = static_cast<uint8_t>(Peek(d, 8));
      Drop(d, 8);
      if (TookFiller(d)) {
        z.StoredLeft = len;
        Save(d, z);
        return kInflateInputEnded;  // the archive ends inside the stored data
      }
      d.Window[d.Pos++] = byte;
      --len;
    }
    if (d.Pos == kWindowSize) {
      z.StoredLeft = len;
      return WindowFull(d, z, out);
    }
  }
  z.StoredLeft = 0;
  Save(d, z);
  return kBlockDone;
}

// A code builder's result as the decoder's: an incomplete code is bad data,
// unusable lengths are unusable input.
int InflateResultOfTable(int built) {
  switch (built) {
    case kHuffComplete: return kInflateBlockEnd;
    case kHuffIncomplete: return kInflateBadData;
    default: return kInflateBadInput;
  }
}

// A fixed block: the codes built once, for every fixed block.
int StartFixed(Inflater& z) {
  const FixedCodeTables& fixed = FixedCodes();
  z.LitWidth = static_cast<int32_t>(fixed.Lit.Width);
  z.DistWidth = static_cast<int32_t>(fixed.Dist.Width);
  z.Fast = &fixed.Fast;
  z.LitCode = &fixed.Lit;
  z.DistCode = &fixed.Dist;
  return kInflateBlockEnd;
}

// The most input the code lengths of a dynamic block can take (316 codes,
// each at most a 7-bit code-length code and 7 extra bits), and the 8 bytes
// a buffered refill loads.
constexpr uint32_t kCodeLengthsMaxInput = (kMaxDynamicLit + kMaxDynamicDist) * 14 / 8 + 1 + 8;

// Reads the literal/length and distance code lengths as one sequence of
// `total` through the code-length code's table ct (FastKind::CodeLength),
// whose codes are at most cw bits (its width: the longest code), fetching
// through NeedFn.  A complete code-length code fills every entry with a
// symbol 0..18.
// False: a repeat runs past the announced codes.
template <void (*NeedFn)(Decoder&, uint32_t)>
bool ReadCodeLengths(Decoder& d, const uint32_t* ct, uint32_t cw, uint32_t total, uint32_t* lengths) {
  const uint32_t mask = (1u << cw) - 1;
  uint32_t last = 0;
  uint32_t i = 0;
  while (i < total) {
    NeedFn(d, cw);
    const uint32_t e = ct[static_cast<uint32_t>(d.Buf) & mask];
    Drop(d, e & 0xFF);
    const uint32_t sym = (e >> 16) & 0xFF;
    if (sym < 16) {
      lengths[i++] = sym;
      last = sym;
      continue;
    }
    uint32_t repeat;
    uint32_t value;
    if (sym == 16) {
      NeedFn(d, 2);
      repeat = 3 + (static_cast<uint32_t>(d.Buf) & 3u);
      Drop(d, 2);
      value = last;  // 0 when no length has been read yet
    } else if (sym == 17) {
      NeedFn(d, 3);
      repeat = 3 + (static_cast<uint32_t>(d.Buf) & 7u);
      Drop(d, 3);
      value = 0;
    } else {
      NeedFn(d, 7);
      repeat = 11 + (static_cast<uint32_t>(d.Buf) & 127u);
      Drop(d, 7);
      value = 0;
    }
    if (i + repeat > total) return false;
    while (repeat-- > 0) lengths[i++] = value;
    last = value;
  }
  return true;
}

int StartDynamic(Inflater& z, ArchiveReader& in) {
  Decoder d;
  Load(d, z, in);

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
    Save(d, z);
    return kInflateBadData;  // more codes announced than the format has
  }

  uint32_t codeLengthLengths[kCodeLengthSymbols] = {};
  for (uint32_t j = 0; j < hclen; ++j) {
    Need(d, 3);
    codeLengthLengths[CodeLengthOrder[j]] = Peek(d, 3);
    Drop(d, 3);
  }
  // The code-length code's table, where the literal/length table goes once
  // the lengths are read.
  CanonicalCode codeLengthCode;
  uint32_t* const ct = z.DynamicFast.Lit();
  static_assert(kCodeLengthFastBits <= kFastLitBits, "the code-length table fits the literal/length one");
  int32_t cw = kCodeLengthWidth;
  int r = BuildCanonical(codeLengthLengths, kCodeLengthSymbols, kCodeLengthSymbols, nullptr, nullptr, &cw,
                         &codeLengthCode, ct, FastKind::CodeLength);
  if (r != kHuffComplete) {
    Save(d, z);
    return InflateResultOfTable(r);  // an incomplete code-length code is bad data
  }

  // The literal/length and distance lengths as one sequence.  When the
  // read-ahead buffer holds more than the sequence can take, its bits come
  // eight bytes at a time, with the same needs.
  uint32_t lengths[kMaxDynamicLit + kMaxDynamicDist];
  const uint32_t total = hlit + hdist;
  const bool buffered = !gInflateCarefulOnly && in.ReadAheadFill - in.ReadAheadPos >= kCodeLengthsMaxInput;
  const bool read = buffered ? ReadCodeLengths<NeedBuffered>(d, ct, static_cast<uint32_t>(cw), total, lengths)
                             : ReadCodeLengths<Need>(d, ct, static_cast<uint32_t>(cw), total, lengths);
  if (buffered) SettleBuffered(d);
  Save(d, z);
  if (!read) return kInflateBadData;  // a repeat runs past the announced codes

  // The codes and the fast loop's tables; the careful path decodes as the
  // lookup tables of the same lengths would, without building them.
  int32_t lw = LitLookupBits;
  r = BuildCanonical(lengths, hlit, 257, LengthBase, LengthExtra, &lw, &z.DynamicLit, z.DynamicFast.Lit(),
                     FastKind::Literal);
  if (r != kHuffComplete) return InflateResultOfTable(r);  // an incomplete literal/length code is bad data
  int32_t dw = DistLookupBits;
  r = BuildCanonical(lengths + hlit, hdist, 0, DistBase, DistExtra, &dw, &z.DynamicDist, z.DynamicFast.Dist(),
                     FastKind::Distance);
  // 1: incomplete distance code among several symbols.  A single distance
  // symbol gives 0 whatever its length.
  if (r != kHuffComplete) return InflateResultOfTable(r);
  z.LitWidth = lw;
  z.DistWidth = dw;
  z.Fast = &z.DynamicFast;
  z.LitCode = &z.DynamicLit;
  z.DistCode = &z.DynamicDist;
  return kInflateBlockEnd;
}

// Reads a block header and sets the block up: kInflateBlockEnd when it is
// ready to decode, a failure otherwise.
int StartBlock(Inflater& z, ArchiveReader& in) {
  Decoder d;
  Load(d, z, in);
  Need(d, 1);
  z.Final = static_cast<uint8_t>(Peek(d, 1));
  Drop(d, 1);
  Need(d, 2);
  const uint32_t type = Peek(d, 2);
  Drop(d, 2);
  if (TookFiller(d)) {  // the header itself lies past the archive's end
    Save(d, z);
    z.Final = 0;
    return kInflateInputEnded;
  }
  Save(d, z);
  switch (type) {
    case 0:
      z.Block = kBlockStored;
      return StartStored(z, in);
    case 1:
      z.Block = kBlockCodes;
      return StartFixed(z);
    case 2:
      z.Block = kBlockCodes;
      return StartDynamic(z, in);
    default:
      return kInflateBadInput;  // block type 3 is reserved
  }
}

}  // namespace

int InflateRun(Inflater& z, ArchiveReader& in, const uint8_t** out) {
  int result = kInflateBlockEnd;
  if (z.Block == kBlockNone) result = StartBlock(z, in);
  if (result == kInflateBlockEnd) {
    result = z.Block == kBlockStored ? InflateStored(z, in, out) : InflateCodes(z, in, out);
    if (result == kInflateWindowFull) return result;
    if (result == kBlockDone) result = z.Final ? kInflateFinalEnd : kInflateBlockEnd;
  }
  z.Block = kBlockNone;
  z.CopyLeft = 0;
  if (result == kInflateBlockEnd || result == kInflateFinalEnd) return result;
  // Data found invalid after a look past the archive's end may only be
  // missing: the zeros read there are no evidence of damage.
  if ((result == kInflateBadData || result == kInflateBadInput) && in.FillerBytes != 0) result = kInflateInputEnded;
  // Remembered for the member's CRC check: a member whose decoding failed
  // has not been checked, whatever its trailer happens to hold.
  z.MemberFailed = 1;
  return result;
}

void InflateStop(Inflater& z) {
  z.Block = kBlockNone;
  z.CopyLeft = 0;
  z.MemberFailed = 1;
}

void InflateRelease(Inflater& z) {
  z.Block = kBlockNone;
  z.CopyLeft = 0;
}

void InflateReset(Inflater& z) {
  InflateRelease(z);
  std::memset(z.WindowBuf, 0, sizeof z.WindowBuf);
  z.WindowSlot = 0;
  InflateStartMember(z);
}

void InflateStartMember(Inflater& z) {
  z.WindowPos = 0;
  z.BitBuf = 0;
  z.BitCount = 0;
  z.MemberFailed = 0;
  z.Final = 0;
}

uint32_t InflateFinishMember(Inflater& z, ArchiveReader& in, const uint8_t** out) {
  // The whole bytes in the bit buffer lie beyond the deflate data; the bits
  // below a byte are the unused rest of its last byte.
  while (z.BitCount >= 8) {
    z.BitCount -= 8;
    UngetByte(in);
  }
  uint8_t* const window = CurrentWindow(z);
  const uint32_t n = z.WindowPos;
  // The next member writes from the window's start over what it holds now:
  // the 32 KiB behind it take these bytes, as a ring would hold them.
  std::memcpy(window - kWindowSize, window, n);
  *out = window;
  return n;
}

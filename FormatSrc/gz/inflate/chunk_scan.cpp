// The parallel decoder's first pass (chunk_scan.h): a deflate decoder into
// 16-bit values over an unknown window, and the search for block starts.
//
// Format notes (deflate, RFC 1951):
// - A block starts with BFINAL (1 bit) and BTYPE (2 bits): 0 stored, 1
//   fixed codes, 2 dynamic codes, 3 reserved.  Bits are taken from the least
//   significant bit of each byte on.
// - A stored block pads to the next byte boundary, then holds LEN and NLEN
//   (16 bits each, NLEN = ~LEN) and LEN bytes.
// - A dynamic block header: HLIT (5 bits, 257 + HLIT literal/length codes,
//   at most 286), HDIST (5 bits, 1 + HDIST distance codes, at most 30),
//   HCLEN (4 bits, 4 + HCLEN code-length code lengths of 3 bits), then the
//   code lengths in the code-length code (16: repeat the previous 3..6
//   times, 17: 3..10 zeros, 18: 11..138 zeros).
#include "chunk_scan.h"

#include <bit>
#include <cstring>

#include "bit_input.h"

namespace {

constexpr uint32_t kMaxLit = 286;
constexpr uint32_t kMaxDist = 30;
constexpr uint32_t kCodeLengthSymbols = 19;

// ---- Input -------------------------------------------------------------

// Reads the next piece of a source into its buffer; false at the end.
bool NextPiece(ScanInput& in) {
  if (in.Source.Read == nullptr) return false;
  in.DataStart += in.Fill;
  in.Pos = 0;
  in.Fill = 0;
  // The source may have been read elsewhere meanwhile (a search).
  if (in.Source.Seek(in.Source.Context, in.DataStart, kInputSeekSet) != in.DataStart) return false;
  uint32_t got = 0;
  while (got < kScanInputBuffer) {
    const uint32_t k = in.Source.Read(in.Source.Context, in.Own + got, kScanInputBuffer - got);
    if (k == 0) break;
    got += k;
  }
  in.Fill = got;
  return got != 0;
}

// At least 56 bits held (zeros past the end).
inline void Refill(ScanInput& in) {
  if (in.Count >= 56) return;
  if (in.Fill - in.Pos >= 8) {
    in.Bits |= LoadLittleEndian64(in.Data + in.Pos) << in.Count;
    in.Pos += (63 - in.Count) >> 3;
    in.Count |= 56;
    return;
  }
  while (in.Count <= 56) {
    if (in.Pos == in.Fill && (in.Filler != 0 || !NextPiece(in))) {
      ++in.Filler;  // past the end: a zero byte
    } else {
      in.Bits |= static_cast<uint64_t>(in.Data[in.Pos++]) << in.Count;
    }
    in.Count += 8;
  }
}

inline uint32_t Take(ScanInput& in, uint32_t n) {
  const uint32_t v = static_cast<uint32_t>(in.Bits) & ((1u << n) - 1);
  in.Bits >>= n;
  in.Count -= n;
  return v;
}

inline void DropBits(ScanInput& in, uint32_t n) {
  in.Bits >>= n;
  in.Count -= n;
}

// The bits taken so far lie inside the input.
inline bool Inside(const ScanInput& in) { return in.Filler == 0 || ScanBitPosition(in) <= 8 * static_cast<uint64_t>(in.End); }

void SkipToBit(ScanInput& in, uint64_t bit) {
  Refill(in);
  DropBits(in, static_cast<uint32_t>(bit & 7));
}

// ---- Codes ---------------------------------------------------------------

// A dynamic block's header from the input's position (past BFINAL and
// BTYPE) into s's dynamic codes; false when its codes are unusable.
bool ReadDynamicHeader(Scanner& s) {
  ScanInput& in = s.In;
  Refill(in);
  const uint32_t hlit = 257 + Take(in, 5);
  const uint32_t hdist = 1 + Take(in, 5);
  const uint32_t hclen = 4 + Take(in, 4);
  if (hlit > kMaxLit || hdist > kMaxDist) return false;
  uint32_t clLengths[kCodeLengthSymbols] = {};
  for (uint32_t j = 0; j < hclen; ++j) {
    Refill(in);  // 19 lengths take 57 bits, more than a refill may hold
    clLengths[CodeLengthOrder[j]] = Take(in, 3);
  }
  // Most places a search looks at fail here: the code-length code is
  // complete (a single code may be any length), without building it.
  uint32_t used = 0;
  uint32_t kraft = 0;
  for (uint32_t j = 0; j < kCodeLengthSymbols; ++j) {
    if (clLengths[j] == 0) continue;
    ++used;
    kraft += 128u >> clLengths[j];
  }
  if (used == 0 || (used > 1 && kraft != 128)) return false;
  CanonicalCode clCode;
  uint32_t* const ct = s.DynamicFast.Lit();
  int32_t cw = 7;
  if (BuildCanonical(clLengths, kCodeLengthSymbols, kCodeLengthSymbols, nullptr, nullptr, &cw, &clCode, ct,
                     FastKind::CodeLength) != kHuffComplete)
    return false;
  const uint32_t mask = (1u << cw) - 1;
  uint32_t lengths[kMaxLit + kMaxDist];
  const uint32_t total = hlit + hdist;
  uint32_t last = 0;
  uint32_t i = 0;
  while (i < total) {
    Refill(in);
    const uint32_t e = ct[static_cast<uint32_t>(in.Bits) & mask];
    DropBits(in, e & 0xFF);
    const uint32_t sym = (e >> 16) & 0xFF;
    if (sym < 16) {
      lengths[i++] = sym;
      last = sym;
      continue;
    }
    uint32_t repeat;
    uint32_t value = 0;
    if (sym == 16) {
      repeat = 3 + Take(in, 2);
      value = last;
    } else if (sym == 17) {
      repeat = 3 + Take(in, 3);
    } else {
      repeat = 11 + Take(in, 7);
    }
    if (i + repeat > total) return false;
    while (repeat-- > 0) lengths[i++] = value;
    last = value;
  }
  if (lengths[256] == 0) return false;  // no end of block
  int32_t lw = LitLookupBits;
  if (BuildCanonical(lengths, hlit, 257, LengthBase, LengthExtra, &lw, &s.DynamicLit, s.DynamicFast.Lit(),
                     FastKind::Literal) != kHuffComplete)
    return false;
  int32_t dw = DistLookupBits;
  if (BuildCanonical(lengths + hlit, hdist, 0, DistBase, DistExtra, &dw, &s.DynamicDist, s.DynamicFast.Dist(),
                     FastKind::Distance) != kHuffComplete)
    return false;
  if (!Inside(in)) return false;
  s.Fast = &s.DynamicFast;
  s.Lit = &s.DynamicLit;
  s.Dist = &s.DynamicDist;
  return true;
}

// Moves the last kScanHistory values to the front when the run is used up.
inline bool Slide(Scanner& s) {
  if (s.Write < kScanHistory + kScanRun) return true;
  std::memmove(s.Out, s.Out + s.Write - kScanHistory, kScanHistory * sizeof(uint16_t));
  s.Write = kScanHistory;
  return s.Cancel == nullptr || !s.Cancel->load(std::memory_order_relaxed);
}

int ScanStored(Scanner& s, uint64_t limit, uint64_t startTotal) {
  ScanInput& in = s.In;
  DropBits(in, in.Count & 7);
  Refill(in);
  const uint32_t len = Take(in, 16);
  const uint32_t nlen = Take(in, 16);
  if (len != (~nlen & 0xFFFF) || !Inside(in)) return kScanBad;
  for (uint32_t k = 0; k < len; ++k) {
    Refill(in);
    s.Out[s.Write++] = static_cast<uint16_t>(Take(in, 8));
    if (!Slide(s)) return kScanCancelled;
  }
  if (!Inside(in)) return kScanBad;
  s.Total += len;
  if (limit != 0 && s.Total - startTotal >= limit) return kScanLimit;
  return kScanBlockEnd;
}

int ScanCodes(Scanner& s, uint64_t limit, uint64_t startTotal) {
  const uint32_t* const lit = s.Fast->Entries;
  const uint32_t* const dist = s.Fast->Entries + kFastDistStart;
  const CanonicalCode& litCode = *s.Lit;
  const CanonicalCode& distCode = *s.Dist;
  uint16_t* out = s.Out;
  uint32_t w = s.Write;
  uint64_t total = s.Total;
  int result = kScanBlockEnd;
  // The input's bit buffer in locals while the loop runs.
  ScanInput& in = s.In;
  uint64_t bits = in.Bits;
  uint32_t count = in.Count;
  uint32_t pos = in.Pos;
  uint32_t fill = in.Fill;
  const uint8_t* data = in.Data;
  uint32_t filler = in.Filler;
  const auto store = [&] {
    in.Bits = bits;
    in.Count = count;
    in.Pos = pos;
  };
  const auto refill = [&] {
    if (count >= 56) return;
    if (fill - pos >= 8) {
      bits |= LoadLittleEndian64(data + pos) << count;
      pos += (63 - count) >> 3;
      count |= 56;
      return;
    }
    store();
    Refill(in);
    bits = in.Bits;
    count = in.Count;
    pos = in.Pos;
    fill = in.Fill;
    data = in.Data;
    filler = in.Filler;
  };
  const auto drop = [&](uint32_t n) {
    bits >>= n;
    count -= n;
  };
  const auto take = [&](uint32_t n) {
    const uint32_t v = static_cast<uint32_t>(bits) & MaskBits[n];
    drop(n);
    return v;
  };
  // The bits taken so far lie inside the input.
  const auto inside = [&] {
    if (filler == 0) return true;
    store();
    return Inside(in);
  };
  for (;;) {
    refill();
    if (!inside()) {
      result = kScanBad;
      break;
    }
    uint32_t e = lit[bits & kFastLitMask];
    uint32_t length;
    if (e & kFastLiteral) {
      drop(e & 0xFF);
      out[w++] = static_cast<uint16_t>((e >> 16) & 0xFF);
      ++total;
      // A literal takes at most kFastLitBits of the 56 held: a second one
      // is looked up without a refill.
      e = lit[bits & kFastLitMask];
      if (e & kFastLiteral) {
        drop(e & 0xFF);
        out[w++] = static_cast<uint16_t>((e >> 16) & 0xFF);
        ++total;
      }
      goto written;
    } else if (!(e & kFastLitSpecial)) {
      const uint32_t cb = FastLengthCodeBits(e);
      const uint32_t tb = FastLengthTotalBits(e);
      length = FastLengthBase(e);
      if (!FastResolvedLength(e)) length += static_cast<uint32_t>(bits >> cb) & MaskBits[tb - cb];
      drop(tb);
    } else {
      uint32_t index = 0;
      const uint32_t k = DecodeCanonical(litCode, bits, 15, &index);
      if (k == 0) {
        result = kScanBad;
        break;
      }
      const DecodedSymbol d = CanonicalEntry(litCode, index, k);
      if (d.Kind == kSymbolInvalid) {
        result = kScanBad;
        break;
      }
      drop(k);
      if (d.Kind == kSymbolEndOfBlock) {
        if (!inside()) result = kScanBad;  // an end read from past the input's end
        break;
      }
      if (d.Kind == kSymbolLiteral) {
        out[w++] = d.Value;
        ++total;
        goto written;
      }
      length = d.Value + take(d.ExtraBits);
    }
    {
      uint32_t distance;
      e = dist[bits & kFastDistMask];
      if (!(e & kFastDistCareful)) {
        const uint32_t cb = (e >> 8) & 0xFF;
        const uint32_t tb = e & 0xFF;
        distance = ((e >> 16) & 0x7FFF) + (static_cast<uint32_t>(bits >> cb) & MaskBits[tb - cb]);
        drop(tb);
      } else {
        uint32_t index = 0;
        const uint32_t k = DecodeCanonical(distCode, bits, 15, &index);
        if (k == 0) {
          result = kScanBad;
          break;
        }
        const DecodedSymbol d = CanonicalEntry(distCode, index, k);
        if (d.Kind != kSymbolBase) {
          result = kScanBad;
          break;
        }
        drop(k);
        distance = d.Value + take(d.ExtraBits);
      }
      if (!inside()) {
        result = kScanBad;
        break;
      }
      // The buffer always holds kScanHistory values behind w: the first
      // scan's are the markers.
      const uint16_t* src = out + w - distance;
      uint16_t* dst = out + w;
      if (distance >= 8) {
        // Eight values at a time; the last group may write up to seven
        // values past the match, into room that is written again later.
        for (uint32_t i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 16);
      } else {
        for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
      }
      w += length;
      total += length;
    }
  written:
    if (w >= kScanHistory + kScanRun) {
      s.Write = w;
      if (!Slide(s)) {
        result = kScanCancelled;
        break;
      }
      w = s.Write;
    }
    if (limit != 0 && total - startTotal >= limit) {
      result = kScanLimit;
      break;
    }
  }
  store();
  s.Write = w;
  s.Total = total;
  return result;
}

}  // namespace

bool ScanInputAtSource(ScanInput& in, const InputSource& source, int64_t size, uint8_t* own, uint64_t bit) {
  in = ScanInput{};
  in.Source = source;
  in.Own = own;
  in.Data = own;
  in.End = size;
  const int64_t byte = static_cast<int64_t>(bit >> 3);
  if (source.Seek(source.Context, byte, kInputSeekSet) != byte) return false;
  in.DataStart = byte;
  SkipToBit(in, bit);
  return true;
}

void ScanInputAtMemory(ScanInput& in, const uint8_t* data, uint32_t n, int64_t dataStart, uint64_t bit) {
  in = ScanInput{};
  in.Data = data;
  in.Fill = n;
  in.DataStart = dataStart;
  in.End = dataStart + n;
  in.Pos = static_cast<uint32_t>(static_cast<int64_t>(bit >> 3) - dataStart);
  SkipToBit(in, bit);
}

void ScannerStart(Scanner& s, uint16_t* out, const std::atomic<bool>* cancel) {
  s.Out = out;
  for (uint32_t i = 0; i < kScanHistory; ++i) out[i] = static_cast<uint16_t>(kMarkerBase + i);
  s.Write = kScanHistory;
  s.Total = 0;
  s.Final = 0;
  s.Cancel = cancel;
}

int ScanBlock(Scanner& s, uint64_t limit) {
  if (s.Cancel != nullptr && s.Cancel->load(std::memory_order_relaxed)) return kScanCancelled;
  ScanInput& in = s.In;
  Refill(in);
  s.Final = static_cast<uint8_t>(Take(in, 1));
  const uint32_t type = Take(in, 2);
  if (!Inside(in)) return kScanBad;
  const uint64_t startTotal = s.Total;
  switch (type) {
    case 0: return ScanStored(s, limit, startTotal);
    case 1: {
      const FixedCodeTables& f = FixedCodes();
      s.Fast = &f.Fast;
      s.Lit = &f.Lit;
      s.Dist = &f.Dist;
      return ScanCodes(s, limit, startTotal);
    }
    case 2:
      if (!ReadDynamicHeader(s)) return kScanBad;
      return ScanCodes(s, limit, startTotal);
    default: return kScanBad;
  }
}

namespace {

// The bit at input bit position `bit` of data (offset dataStart).
inline uint32_t BitAt(const uint8_t* data, int64_t dataStart, uint64_t bit) {
  return (data[(bit >> 3) - static_cast<uint64_t>(dataStart)] >> (bit & 7)) & 1u;
}

// The 64 input bits from input bit position `bit` on (data holds 16 bytes
// from there).
inline uint64_t BitsAt(const uint8_t* data, int64_t dataStart, uint64_t bit) {
  const uint8_t* q = data + ((bit >> 3) - static_cast<uint64_t>(dataStart));
  const uint32_t shift = static_cast<uint32_t>(bit & 7);
  const uint64_t lo = LoadLittleEndian64(q);
  return shift == 0 ? lo : (lo >> shift) | (LoadLittleEndian64(q + 8) << (64 - shift));
}

// The first fields of a dynamic block header at `bit` that need no code
// to be read: BFINAL 0, BTYPE 2, HLIT and HDIST in range, and the
// code-length code's lengths complete (or a single code).  ReadDynamicHeader
// checks them again.
inline bool PlausibleDynamicHeader(const uint8_t* data, int64_t dataStart, uint64_t bit) {
  const uint64_t v = BitsAt(data, dataStart, bit);
  if ((v & 7) != 4) return false;
  if (((v >> 3) & 31) > kMaxLit - 257 || ((v >> 8) & 31) > kMaxDist - 1) return false;
  const uint32_t hclen = 4 + static_cast<uint32_t>((v >> 13) & 15);
  const uint64_t w = BitsAt(data, dataStart, bit + 17);  // the 3-bit lengths, 57 bits at most
  uint32_t used = 0;
  uint32_t kraft = 0;
  for (uint32_t j = 0; j < hclen; ++j) {
    const uint32_t len = static_cast<uint32_t>((w >> (3 * j)) & 7);
    if (len == 0) continue;
    ++used;
    kraft += 128u >> len;
  }
  return used == 1 || (used > 1 && kraft == 128);
}

// A trial from `bit`: the block there and what follows it decode without
// fault for a while (kTrialValues values, or two more block starts).
constexpr uint64_t kTrialValues = 16384;

bool TrialDecodes(const uint8_t* data, uint32_t n, int64_t dataStart, uint64_t bit, Scanner& trial) {
  ScannerStart(trial, trial.Out, nullptr);
  ScanInputAtMemory(trial.In, data, n, dataStart, bit);
  for (int blocks = 0; blocks < 3; ++blocks) {
    const uint64_t before = trial.Total;
    const int r = ScanBlock(trial, kTrialValues - (before < kTrialValues ? before : 0));
    if (r == kScanLimit) return true;
    if (r != kScanBlockEnd) return false;
    if (trial.Final) return true;
  }
  return true;
}

}  // namespace

bool FindBlockCandidate(const uint8_t* data, uint32_t n, int64_t dataStart, uint64_t from, uint64_t until,
                        Scanner& trial, BlockCandidate* out) {
  const uint64_t first = 8 * static_cast<uint64_t>(dataStart);
  const uint64_t last = 8 * static_cast<uint64_t>(dataStart + n);
  if (from < first) from = first;
  // A dynamic header takes at least 3 + 14 + 12 bits, a stored one 3 bits
  // and 32 after the padding; the trial needs more, found in the data.
  constexpr uint64_t kHeaderRoom = 8 * 64;
  if (until + kHeaderRoom > last) until = last > kHeaderRoom ? last - kHeaderRoom : 0;
  for (uint64_t p = from; p < until; ++p) {
    // BFINAL 0 and BTYPE 2 (dynamic): bits 0, 0, 1; then HLIT and HDIST
    // in range and a complete code-length code, looked at in place before
    // the header is read.
    if (PlausibleDynamicHeader(data, dataStart, p)) {
      ScanInputAtMemory(trial.In, data, n, dataStart, p);
      DropBits(trial.In, 3);
      if (ReadDynamicHeader(trial) && TrialDecodes(data, n, dataStart, p, trial)) {
        *out = BlockCandidate{p, p, p};
        return true;
      }
    }
    // A stored block whose LEN starts at the byte boundary a: its header
    // bits (0, 0, 0) and the padding before a, all zero, may start at any
    // bit from a - 10 to a - 3.
    if ((p & 7) == 0 && p >= first + 8 * 2) {
      const uint8_t* q = data + ((p >> 3) - static_cast<uint64_t>(dataStart));
      const uint32_t len = q[0] | (q[1] << 8);
      const uint32_t nlen = q[2] | (q[3] << 8);
      if (len == (~nlen & 0xFFFF) && (q[-1] & 0xE0) == 0) {
        uint64_t lo = p - 3;
        while (lo > p - 10 && BitAt(data, dataStart, lo - 1) == 0) --lo;
        if (lo >= from && TrialDecodes(data, n, dataStart, p - 3, trial)) {
          *out = BlockCandidate{lo, p - 3, p - 3};
          return true;
        }
      }
    }
  }
  return false;
}

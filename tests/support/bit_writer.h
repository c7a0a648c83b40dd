// BitWriter: builds deflate bit streams by hand for decoder tests.
//
// Deflate packs its fields least significant bit first, starting at bit 0 of
// each byte, except Huffman codes, which are packed most significant bit
// first.  So a test writes header fields and extra bits with Bits() and
// codes with Code():
//
//   BitWriter w;
//   w.Bits(1, 1)            // BFINAL
//    .Bits(1, 2)            // BTYPE: fixed codes
//    .Code(0b00110000, 8)   // literal 0 (fixed code 0x30, 8 bits)
//    .Code(0, 7);           // end of block (fixed code 0, 7 bits)
//   std::string bytes = w.Data();
//
// Send() takes the bits in the order they are sent, as a string of 0 and 1
// (spaces and '|' ignored), for streams written out bit by bit.
//
// Also the codes of deflate's fixed code and canonical codes from lengths,
// and a writer for dynamic block headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BitWriter {
 public:
  // The low n bits of value, least significant first (zeros beyond bit 31).
  BitWriter& Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Put(i < 32 ? (value >> i) & 1 : 0);
    return *this;
  }
  // A Huffman code of n bits, most significant first.
  BitWriter& Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Put((code >> i) & 1);
    return *this;
  }
  // Bits in sending order: "1 01" sends 1, 0, 1.
  BitWriter& Send(const std::string& bits) {
    for (char c : bits) {
      if (c == '0' || c == '1') Put(c == '1');
    }
    return *this;
  }
  // Zero bits up to the next byte boundary.
  BitWriter& Align() {
    while (bitCount_ % 8 != 0) Put(0);
    return *this;
  }
  // Whole bytes; the writer must be at a byte boundary.
  BitWriter& Bytes(const std::string& bytes) {
    for (unsigned char c : bytes) Bits(c, 8);
    return *this;
  }
  // n zero bits, cheaply (bombs are megabytes of them).
  BitWriter& Zeros(uint64_t n) {
    bitCount_ += n;
    data_.resize(static_cast<size_t>((bitCount_ + 7) / 8), '\0');
    return *this;
  }
  // A stored block holding b (at most 65535 bytes).
  BitWriter& Stored(const std::string& b, bool final) {
    Bits(final ? 1 : 0, 1).Bits(0, 2).Align();            // BFINAL, BTYPE 00: stored
    const uint16_t len = static_cast<uint16_t>(b.size());
    Bits(len, 16).Bits(static_cast<uint16_t>(~len), 16);  // LEN, NLEN
    return Bytes(b);
  }
  // Stored blocks for any amount of bytes; the last one final when asked.
  BitWriter& StoredAll(const std::string& b, bool final) {
    size_t at = 0;
    do {
      const size_t n = b.size() - at < 65535 ? b.size() - at : 65535;
      Stored(b.substr(at, n), final && at + n == b.size());
      at += n;
    } while (at < b.size());
    return *this;
  }
  size_t BitLength() const { return static_cast<size_t>(bitCount_); }
  // The stream so far, the last byte padded with zero bits.
  std::string Data() const { return data_; }

 private:
  void Put(uint32_t bit) {
    if (bitCount_ % 8 == 0) data_.push_back(0);
    if (bit) data_.back() = static_cast<char>(static_cast<unsigned char>(data_.back()) | (1u << (bitCount_ % 8)));
    ++bitCount_;
  }
  std::string data_;
  uint64_t bitCount_ = 0;
};

// Canonical Huffman codes (deflate's rule): codes of one length are
// consecutive in symbol order, shorter codes first.  codes[i] is symbol i's
// code, to be written with Code(codes[i], lengths[i]).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint32_t>& lengths) {
  uint32_t count[17] = {};
  for (uint32_t len : lengths) ++count[len];
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

// Code lengths of deflate's fixed codes.
inline std::vector<uint32_t> FixedLitLengths() {
  std::vector<uint32_t> l(288);
  for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return l;
}
inline std::vector<uint32_t> FixedDistLengths() { return std::vector<uint32_t>(32, 5); }

// Writes literal/length symbol sym (0..287) of the fixed code.
inline BitWriter& FixedSymbol(BitWriter& w, uint32_t sym) {
  static const std::vector<uint32_t> lengths = FixedLitLengths();
  static const std::vector<uint32_t> codes = CanonicalCodes(lengths);
  return w.Code(codes[sym], static_cast<int>(lengths[sym]));
}
// Writes distance symbol sym (0..31) of the fixed code: its 5-bit number.
inline BitWriter& FixedDistance(BitWriter& w, uint32_t sym) { return w.Code(sym, 5); }

// Writes a length (3..258) as its fixed-code symbol and extra bits, and a
// distance (1..32768) as its 5-bit code and extra bits.
inline BitWriter& FixedMatch(BitWriter& w, uint32_t length, uint32_t distance) {
  static const uint32_t lenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint32_t lenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const uint32_t distBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const uint32_t distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  int ls = 28;
  while (lenBase[ls] > length) --ls;
  FixedSymbol(w, 257 + ls);
  w.Bits(length - lenBase[ls], static_cast<int>(lenExtra[ls]));
  int ds = 29;
  while (distBase[ds] > distance) --ds;
  FixedDistance(w, ds);
  w.Bits(distance - distBase[ds], static_cast<int>(distExtra[ds]));
  return w;
}

// A code-length code that can send every length 0..15 and the repeat codes
// 16, 17, 18: symbols 0..12 get 4 bits and 13..18 get 5 bits (13/16 + 6/32 = 1).
inline std::vector<uint32_t> AllSymbolsCodeLengthCode() {
  std::vector<uint32_t> l(19);
  for (int i = 0; i < 19; ++i) l[i] = i <= 12 ? 4 : 5;
  return l;
}

// Order in which a dynamic header lists the code-length code's lengths.
inline const int* CodeLengthOrderForTests() {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  return order;
}

// One code-length symbol with its extra bits (sym 16: 2 bits, 17: 3, 18: 7).
struct CodeLengthSymbol {
  uint32_t Sym;
  uint32_t Extra = 0;
};

// Writes a dynamic block header from its raw fields: HLIT, HDIST and HCLEN
// as sent (hlit = count - 257 and so on), the code-length code's lengths
// (the first 4 + hclen of them in the header's order are sent) and the
// sequence of code-length symbols.
inline BitWriter& DynamicHeaderRaw(BitWriter& w, uint32_t hlitField, uint32_t hdistField, uint32_t hclenField,
                                   const std::vector<uint32_t>& clLengths,
                                   const std::vector<CodeLengthSymbol>& sequence) {
  w.Bits(hlitField, 5).Bits(hdistField, 5).Bits(hclenField, 4);
  const int* order = CodeLengthOrderForTests();
  for (uint32_t j = 0; j < 4 + hclenField; ++j) w.Bits(clLengths[order[j]], 3);
  const std::vector<uint32_t> codes = CanonicalCodes(clLengths);
  for (const CodeLengthSymbol& s : sequence) {
    w.Code(codes[s.Sym], static_cast<int>(clLengths[s.Sym]));
    if (s.Sym == 16) w.Bits(s.Extra, 2);
    if (s.Sym == 17) w.Bits(s.Extra, 3);
    if (s.Sym == 18) w.Bits(s.Extra, 7);
  }
  return w;
}

// Writes a dynamic block header that announces exactly these literal/length
// (257..286) and distance (1..32) lengths, each sent as its own symbol of
// AllSymbolsCodeLengthCode(), all 19 code-length lengths present.
inline BitWriter& DynamicHeader(BitWriter& w, const std::vector<uint32_t>& litLengths,
                                const std::vector<uint32_t>& distLengths) {
  std::vector<CodeLengthSymbol> seq;
  for (uint32_t l : litLengths) seq.push_back({l});
  for (uint32_t l : distLengths) seq.push_back({l});
  return DynamicHeaderRaw(w, static_cast<uint32_t>(litLengths.size() - 257),
                          static_cast<uint32_t>(distLengths.size() - 1), 15, AllSymbolsCodeLengthCode(), seq);
}

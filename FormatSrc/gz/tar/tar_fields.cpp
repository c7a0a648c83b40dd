// The fields of one tar block: octal and base-256 numbers, the checksum.
//
// Format notes.  Numeric fields are octal text, with leading blanks and
// ended by a zero or a blank; GNU tar and bsdtar write sizes and times that
// do not fit in octal in base 256 instead: the first byte's top bit set
// (0x80 for a positive number, 0xFF for a negative one), the number
// big-endian in two's complement over the field.  The checksum (offset 148,
// width 8) is the sum of all 512 bytes with the checksum field counted as
// eight spaces, the bytes taken as unsigned; some old tars (SunOS, HP-UX,
// early v7 ports) summed them as signed chars, and tar readers accept either
// sum (the two differ only when a byte is 0x80 or above).
#include "tar_fields.h"

#include <cstring>

namespace {

constexpr uint32_t kChecksumAt = 148, kChecksumWidth = 8;

}  // namespace

int64_t ParseOctal(const uint8_t* text, uint32_t width) {
  uint32_t i = 0;
  while (i < width && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Unsigned so that a field wider than 21 digits wraps instead of
  // overflowing; the tar fields read here are at most 12 bytes.
  uint64_t value = 0;
  for (; i < width && text[i] >= '0' && text[i] <= '7'; ++i) value = value * 8 + (text[i] - '0');
  return static_cast<int64_t>(value);
}

bool TarChecksumOk(const uint8_t* block) {
  // All 512 bytes are summed eight at a time, in a short loop: the bytes in
  // pairs in four 16-bit lanes (each at most 64 * 2 * 255 = 32640), their
  // top bits in eight 8-bit lanes (each at most 64).  Then the checksum
  // field comes out and counts as eight spaces in both sums.  A byte above
  // 0x7F counts 256 less as a signed char: the signed sum is the unsigned
  // one less 256 for each such byte.
  constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  constexpr uint64_t kTopBits = 0x0101010101010101ull;
  uint64_t pairs = 0, tops = 0;
  for (uint32_t i = 0; i < kTarBlockSize; i += 8) {
    uint64_t w;
    std::memcpy(&w, block + i, sizeof w);
    pairs += (w & kLowBytes) + ((w >> 8) & kLowBytes);
    tops += (w >> 7) & kTopBits;
  }
  const auto laneSum = [](uint64_t v) {
    return static_cast<uint32_t>((v & 0xFFFF) + ((v >> 16) & 0xFFFF) + ((v >> 32) & 0xFFFF) + (v >> 48));
  };
  uint32_t sum = laneSum(pairs);
  uint32_t high = laneSum((tops & kLowBytes) + ((tops >> 8) & kLowBytes));
  for (uint32_t i = kChecksumAt; i < kChecksumAt + kChecksumWidth; ++i) {
    sum -= block[i];
    high -= block[i] >> 7;
  }
  sum += 8 * ' ';
  const int64_t stored = ParseOctal(block + kChecksumAt, kChecksumWidth);
  return stored == static_cast<int64_t>(sum) || stored == static_cast<int64_t>(sum) - 256 * static_cast<int64_t>(high);
}

// Base 256 is a two's complement number over the whole field with the top
// bit as a marker; in a 12-byte field it fits in 64 signed bits only when the
// first four bytes are 0x80 0 0 0 (positive) or 0xFF 0xFF 0xFF 0xFF
// (negative) and the sign of the last eight agrees.
bool ReadNumberField(const uint8_t* field, uint32_t width, int64_t* value) {
  if (field[0] < 0x80) {
    *value = ParseOctal(field, width);
    return true;
  }
  if (field[0] != 0x80 && field[0] != 0xFF) return false;
  const uint8_t fill = field[0] == 0xFF ? 0xFF : 0x00;
  const uint32_t valueBytes = 8;
  for (uint32_t i = 1; i < width - valueBytes; ++i)
    if (field[i] != fill) return false;
  uint64_t v = 0;
  for (uint32_t i = width - valueBytes; i < width; ++i) v = (v << 8) | field[i];
  const bool negative = (v >> 63) != 0;
  if (negative != (fill == 0xFF)) return false;
  *value = static_cast<int64_t>(v);
  return true;
}

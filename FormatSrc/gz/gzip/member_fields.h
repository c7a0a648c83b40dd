// The fields of a gzip member header as both the module's header reader and
// fmthost read them: the flag bits, and whether a header stores a name.
//
// Format notes: ID1 0x1F, ID2 0x8B, CM, FLG, MTIME (4), XFL, OS: ten fixed
// bytes.  Then, in this order: FLG 0x04: XLEN (2, little-endian) and XLEN
// bytes; FLG 0x08: the name, up to a zero byte; FLG 0x10: a comment, up to
// a zero byte; FLG 0x02: the header CRC (2).  FLG 0x20 marks the member as
// encrypted.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixed header of a gzip member.
struct MemberHeader {
  uint8_t Magic1;
  uint8_t Magic2;
  uint8_t Method;
  uint8_t Flags;
  int32_t HeaderTime;  // MTIME, signed seconds since 1970
  uint8_t OsCode;
};

constexpr size_t kGzipFixedHeaderSize = 10;
constexpr size_t kGzipFlagsAt = 3;
constexpr uint8_t kGzipFlagHeaderCrc = 0x02;
constexpr uint8_t kGzipFlagExtra = 0x04;
constexpr uint8_t kGzipFlagName = 0x08;
constexpr uint8_t kGzipFlagComment = 0x10;
constexpr uint8_t kGzipFlagEncrypted = 0x20;

enum class StoredName {
  kNone,     // no name field, or an empty one: the item is named after the archive
  kPresent,  // a name of at least one byte
  kUnknown,  // the bytes given end before the name field begins
};

// Whether the member header at the start of data (size bytes of it) stores
// a name of its own.
inline StoredName StoredNameIn(const uint8_t* data, size_t size) {
  if (size < kGzipFixedHeaderSize) return StoredName::kUnknown;
  const uint8_t flags = data[kGzipFlagsAt];
  if (!(flags & kGzipFlagName)) return StoredName::kNone;
  size_t at = kGzipFixedHeaderSize;
  if (flags & kGzipFlagExtra) {
    if (size < at + 2) return StoredName::kUnknown;
    at += 2 + (data[at] | (static_cast<size_t>(data[at + 1]) << 8));
  }
  if (size <= at) return StoredName::kUnknown;
  return data[at] == 0 ? StoredName::kNone : StoredName::kPresent;
}

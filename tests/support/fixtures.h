// Builders for test archives: gzip members with chosen header fields and
// zlib's raw deflate data, tar header blocks from fields, and gzip wrappers
// for whole tar streams.  Bytes are carried in std::string.
//
//   std::string gz = GzipMember("hello\n", {.MTime = 1700000000, .Name = "hello.txt"});
//   std::string tar = TarEntry(TarHeader({.Name = "a.txt", .Size = 3}), "abc") + TarEnd();
//   std::string tgz = Gzip(tar);
//   TarBuilder b;  // whole archives, entry by entry
//   b.Directory("docs").File("docs/a.txt", "abc").Symlink("latest", "docs/a.txt");
//   std::string tgz2 = Gzip(b.Bytes());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// 2023-11-14 22:13:20 UTC, an even second (a DOS time keeps it exact): the
// time TarBuilder stamps on its entries unless told otherwise.
constexpr uint32_t kFixtureTime = 1700000000;

// ---- small helpers ----
std::string Le16(uint16_t v);
std::string Le32(uint32_t v);
uint32_t Crc32(const std::string& data);  // CRC-32 of gzip (zlib's crc32)
// Raw deflate (no zlib or gzip wrapper) by zlib.  strategy: Z_DEFAULT_STRATEGY
// (0), Z_FILTERED (1), Z_HUFFMAN_ONLY (2), Z_RLE (3), Z_FIXED (4).
std::string RawDeflate(const std::string& data, int level = 6, int strategy = 0);
// Inflates raw deflate with zlib; false when zlib refuses the stream.  On
// false, out holds what zlib gave out before it stopped: for a cut stream,
// every byte that the bytes present determine.
bool ZlibInflateRaw(const std::string& deflate, std::string* out);
// Decompresses a whole .gz (every member) with zlib; false on error, with out
// as ZlibInflateRaw leaves it.
bool ZlibGunzip(const std::string& gz, std::string* out);
// Reproducible data: random bytes from a seed, and text-like data that
// compresses well (words and repeats).
std::string RandomBytes(size_t n, uint32_t seed = 1);
std::string TextBytes(size_t n, uint32_t seed = 1);

// ---- gzip members ----

struct GzipOptions {
  uint8_t Id1 = 0x1F;
  uint8_t Id2 = 0x8B;
  uint8_t Method = 8;
  // FLG.  Unset: computed from the fields present below (0x02 HeaderCrc,
  // 0x04 Extra, 0x08 Name, 0x10 Comment), or'ed with FlagBits.  Set: written as
  // given, and the fields present below are written whatever it says.
  std::optional<uint8_t> Flags{};
  uint8_t FlagBits = 0;  // e.g. 0x20 (encrypted), 0x01, 0x40, 0x80
  uint32_t MTime = 0;
  uint8_t Xfl = 0;
  uint8_t Os = 3;
  // Optional fields, written in this order after the fixed header.
  std::optional<std::string> Extra{};    // FEXTRA payload; XLEN = its size
  std::optional<std::string> Name{};     // FNAME bytes
  bool NameTerminated = true;          // false: no zero after Name
  std::optional<std::string> Comment{};  // FCOMMENT bytes; a zero follows
  std::optional<std::string> HeaderCrc{};  // FHCRC: the two bytes as given, after the comment
  // Deflate data: zlib at Level/Strategy, or Deflate as it stands.
  int Level = 6;
  int Strategy = 0;
  std::optional<std::string> Deflate{};
  // Trailer: CRC-32 and ISIZE of data unless overridden; none when !Trailer.
  bool Trailer = true;
  std::optional<uint32_t> Crc{};
  std::optional<uint32_t> Isize{};
};

// One gzip member holding data.
std::string GzipMember(const std::string& data, const GzipOptions& options = {});
// The ten fixed bytes alone (plus the optional fields), no data or trailer.
std::string GzipHeader(const GzipOptions& options = {});

// A whole tar stream (or any bytes) as one gzip member, no name, MTIME 0.
std::string Gzip(const std::string& bytes, int level = 6);
// Several members: bytes cut at the given offsets (ascending, each at most
// bytes.size()); N cuts give N + 1 members, empty pieces included.
std::string GzipSplit(const std::string& bytes, const std::vector<size_t>& cuts, int level = 6);

// ---- tar ----

enum class TarMagic {
  Ustar,  // "ustar\0" + "00" (POSIX)
  Gnu,    // "ustar  \0" (old GNU)
  None,   // zero bytes (pre-POSIX)
};

// Fields of a 512-byte tar header.  Numbers are written as zero-padded octal
// with a terminating zero (mode 7 digits, size and mtime 11); the *Field
// members give a field's raw bytes instead (padded with zeros to its width,
// longer text is cut), for base-256, spaces, garbage or no terminator.
struct TarFields {
  std::string Name;                     // 100 bytes at 0
  uint32_t Mode = 0644;                 // 8 at 100
  std::optional<std::string> ModeField{};
  uint32_t Uid = 1000;                  // 8 at 108
  uint32_t Gid = 1000;                  // 8 at 116
  int64_t Size = 0;                     // 12 at 124
  std::optional<std::string> SizeField{};
  int64_t MTime = 0;                    // 12 at 136
  std::optional<std::string> MTimeField{};
  std::optional<std::string> Checksum{};  // 8 at 148; unset: computed, "%06o\0 "
  char Typeflag = '0';                  // 1 at 156
  std::string Linkname;                 // 100 at 157
  TarMagic Magic = TarMagic::Ustar;     // 8 at 257
  std::string Uname = "user";           // 32 at 265
  std::string Gname = "user";           // 32 at 297
  std::string Prefix;                   // 155 at 345 (written for every magic)
};

std::string TarHeader(const TarFields& fields);
// The checksum a header's bytes call for: the sum of all 512 bytes with the
// checksum field counted as eight spaces.
uint32_t TarChecksum(const std::string& block);
// A header followed by data padded with zeros to a multiple of 512.
std::string TarEntry(const std::string& header, const std::string& data = "");
// A regular file entry: fields with Name, Size = data.size() and Typeflag '0'
// taken from the arguments.
std::string TarFile(const std::string& name, const std::string& data, TarFields fields = {});
// Entries with no data, the other fields TarHeader's defaults: a folder
// (mode 0755), a symbolic link (0777) and a hard link (0644).
std::string TarDir(const std::string& name);
std::string TarSymlink(const std::string& name, const std::string& target);
std::string TarHardlink(const std::string& name, const std::string& target);
// A GNU long-name entry ('L', name "././@LongLink") carrying name and its zero;
// the entry it names follows it.  typeflag 'K' gives a long link name.
std::string TarLongName(const std::string& name, char typeflag = 'L');
// Two zero blocks.
std::string TarEnd();
// A field rendered as octal digits with a zero at the end: width - 1 digits.
std::string OctalField(uint64_t value, size_t width);
// A field in base-256: 0x80 in the first byte, value big-endian.
std::string Base256Field(uint64_t value, size_t width);

// One pax record "LENGTH KEY=VALUE\n", LENGTH counting its own digits.
std::string PaxRecord(const std::string& key, const std::string& value);
// A pax header entry carrying records: type 'x' for the next entry, 'g' for
// the whole archive.
std::string PaxHeader(const std::string& records, char typeflag = 'x', const std::string& name = "PaxHeaders/entry");

// A tar archive built entry by entry, each header by TarHeader from the
// entry's name, mode, size, time, type and link (owner and magic as TarFields
// has them).  A name longer than 100 bytes is split at a "/" into Prefix and
// Name where the two fields hold it, else cut to its first 100 bytes (as GNU
// tar writes the entry that follows a long-name header).
class TarBuilder {
 public:
  TarBuilder& File(const std::string& name, const std::string& data, int64_t mtime = kFixtureTime, char typeflag = '0');
  // A trailing "/" is added to the name, as tar programs write folders.
  TarBuilder& Directory(const std::string& name, int64_t mtime = kFixtureTime);
  TarBuilder& Symlink(const std::string& name, const std::string& target);
  TarBuilder& Hardlink(const std::string& name, const std::string& target);
  // An entry of any type with no data; the link field holds at most 100
  // bytes of link.
  TarBuilder& Entry(const std::string& name, char typeflag, const std::string& link = "", uint32_t mode = 0644);
  // A GNU long-name entry (TarLongName): 'L' names the next entry, 'K' gives its link target.
  TarBuilder& LongName(char typeflag, const std::string& value);
  // A pax header (PaxHeader) holding records made by PaxRecord.
  TarBuilder& Extended(char typeflag, const std::string& records, const std::string& name = "PaxHeaders/entry");
  // The archive so far with its end marker (TarEnd).
  std::string Bytes() const { return data_ + TarEnd(); }

 private:
  void Add(const std::string& name, char typeflag, const std::string& data, int64_t mtime, const std::string& link,
           uint32_t mode);
  std::string data_;
};

// Archive builders for tests, on top of zlib.
#include "fixtures.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

// Builds gzip and tar archives as strings of bytes, with most header fields open to a chosen
// value, valid or not. GzipMember joins a header, deflate data and a trailer, and Gzip and
// GzipSplit are thin layers over it. On the tar side a 512-byte block is rendered from fields and
// TarEntry pads the data behind it; the pax, long-name and TarBuilder functions all go through
// that pair. TarBuilder only appends to one string, so entries stand in the order of the calls.
std::string Le16(uint16_t v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>(v >> 8);
  return s;
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  // Shifting fixes the byte order whatever the machine's own is: 0x12345678 comes out as 78 56 34
  // 12.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data, int level, int strategy) {
  z_stream z{};
  // Negative window bits make zlib leave out its own header and trailer; 15 stands for the 32 KiB
  // window.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound must follow deflateInit2, as the bound depends on the settings made there. The
  // whole output has to fit, because deflate is called only once.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t n = z.total_out;
  // The stream is released before rc is tested, so the throw below leaks no zlib state.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(n);
  return out;
}

namespace {
// Each outer round decodes one stream with a fresh z_stream, starting at pos. When allMembers is
// false, bytes after the first stream are ignored. After a failure *out still holds what was
// decoded up to that point.
bool Inflate(const std::string& in, int windowBits, std::string* out, bool allMembers) {
  out->clear();
  size_t pos = 0;
  do {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
    z.avail_in = static_cast<uInt>(in.size() - pos);
    char buf[65536];
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      // Truncated or empty input ends this loop too: once zlib can make no progress it returns
      // Z_BUF_ERROR, which is not Z_OK and counts as failure below.
      rc = inflate(&z, Z_NO_FLUSH);
      out->append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    // avail_in is what zlib left unread, so with 100 bytes given and 40 left this member took 60,
    // and the next one starts there.
    size_t used = (in.size() - pos) - z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
    pos += used;
  } while (allMembers && pos < in.size());
  return true;
}
}  // namespace

bool ZlibInflateRaw(const std::string& deflate, std::string* out) { return Inflate(deflate, -15, out, false); }

// Adding 16 to the window bits makes zlib require a gzip wrapper and check its CRC and length.
// Bytes after the last member that do not form another member make the result false.
bool ZlibGunzip(const std::string& gz, std::string* out) { return Inflate(gz, 16 + 15, out, true); }

namespace {
// xorshift32: small, fast, reproducible on every system.
uint32_t NextRandom(uint32_t& s) {
  // The state must not be zero, since zero maps to itself for ever. From s = 1 the three steps
  // give 0x2001, 0x2001 and 0x42021.
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}
}  // namespace

std::string RandomBytes(size_t n, uint32_t seed) {
  uint32_t s = seed ? seed : 0x9E3779B9u;
  std::string out(n, '\0');
  // One generator step per byte, keeping the top eight bits, so a short result is a prefix of a
  // longer one from the same seed.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(NextRandom(s) >> 24);
  return out;
}

std::string TextBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"gzip", "deflate", "window", "member", "the",  "of",    "tar",
                                       "block", "header", "stream", "data",  "and",  "bytes", "file",
                                       "name", "length", "distance", "code", "table", "\n"};
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  uint32_t s = seed ? seed : 0x9E3779B9u;
  std::string out;
  // The last word can overshoot n by up to 8 bytes ("distance" and a space added at n - 1), so 16
  // spare bytes avoid a reallocation.
  out.reserve(n + 16);
  while (out.size() < n) {
    uint32_t r = NextRandom(s);
    // About one step in sixteen copies earlier text. The size test also keeps out.size() - 32
    // below from wrapping or being zero.
    if ((r & 15) == 0 && out.size() > 64) {
      // A repeat of earlier text, as in real files.
      size_t len = 8 + (r >> 8) % 120;
      size_t from = (r >> 16) % (out.size() - 32);
      // Copied byte by byte because the source may run into bytes appended by this same loop: it
      // starts at least 33 bytes before the end, while len goes up to 127.
      for (size_t i = 0; i < len && out.size() < n; ++i) out.push_back(out[from + i]);
    } else {
      // The low four bits were used up by the test above, so the word is picked from the bits
      // after them.
      out += kWords[(r >> 4) % kWordCount];
      out.push_back(' ');
    }
  }
  out.resize(n);
  return out;
}

std::string GzipHeader(const GzipOptions& o) {
  uint8_t flags = o.FlagBits;
  if (o.Flags) {
    flags = *o.Flags;
  } else {
    if (o.HeaderCrc) flags |= 0x02;
    if (o.Extra) flags |= 0x04;
    if (o.Name) flags |= 0x08;
    if (o.Comment) flags |= 0x10;
  }
  std::string s;
  s.push_back(static_cast<char>(o.Id1));
  s.push_back(static_cast<char>(o.Id2));
  s.push_back(static_cast<char>(o.Method));
  s.push_back(static_cast<char>(flags));
  s += Le32(o.MTime);
  s.push_back(static_cast<char>(o.Xfl));
  s.push_back(static_cast<char>(o.Os));
  if (o.Extra) {
    // XLEN holds 16 bits, so Extra should stay within 65535 bytes: a larger size wraps while the
    // payload is still written whole.
    s += Le16(static_cast<uint16_t>(o.Extra->size()));
    s += *o.Extra;
  }
  if (o.Name) {
    s += *o.Name;
    if (o.NameTerminated) s.push_back('\0');
  }
  if (o.Comment) {
    s += *o.Comment;
    s.push_back('\0');
  }
  // Never computed here. A valid value is the low 16 bits of the CRC-32 over all header bytes
  // before it, with 0x02 already set in the flag byte.
  if (o.HeaderCrc) s += *o.HeaderCrc;
  return s;
}

std::string GzipMember(const std::string& data, const GzipOptions& o) {
  std::string s = GzipHeader(o);
  // With Deflate set, data is not compressed but still feeds the trailer, so a valid member needs
  // data to be what Deflate decodes to.
  s += o.Deflate ? *o.Deflate : RawDeflate(data, o.Level, o.Strategy);
  if (o.Trailer) {
    s += Le32(o.Crc ? *o.Crc : Crc32(data));
    // ISIZE is the length modulo 2^32, which is what the cast yields.
    s += Le32(o.Isize ? *o.Isize : static_cast<uint32_t>(data.size()));
  }
  return s;
}

std::string Gzip(const std::string& bytes, int level) {
  GzipOptions o;
  o.Level = level;
  return GzipMember(bytes, o);
}

std::string GzipSplit(const std::string& bytes, const std::vector<size_t>& cuts, int level) {
  std::string out;
  size_t from = 0;
  for (size_t cut : cuts) {
    // Equal neighbours pass and give an empty member: "hello" with cuts 2, 2 becomes "he", "" and
    // "llo". The upper bound also keeps the last substr within range.
    if (cut < from || cut > bytes.size()) throw std::runtime_error("GzipSplit: cuts out of order");
    out += Gzip(bytes.substr(from, cut - from), level);
    from = cut;
  }
  out += Gzip(bytes.substr(from), level);
  return out;
}

// ---- tar ----

std::string OctalField(uint64_t value, size_t width) {
  // width must be at least 1, as the closing zero takes one byte.
  std::string digits(width - 1, '0');
  // Fills from the right, testing i before lowering it so that index 0 is reached without
  // wrapping. Digits that do not fit are lost from the top: 0644 at width 8 gives "0000644", but 8
  // at width 2 gives "0".
  for (size_t i = width - 1; i-- > 0;) {
    digits[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  return digits + std::string(1, '\0');
}

std::string Base256Field(uint64_t value, size_t width) {
  std::string s(width, '\0');
  // Stops before index 0, which holds the marker, so width - 1 bytes carry the value: 0x0102 at
  // width 4 gives 80 00 01 02.
  for (size_t i = width; i-- > 1;) {
    s[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  s[0] = static_cast<char>(0x80);
  return s;
}

namespace {
// Text that fills the width gets no closing zero, and shorter text leaves the rest of the field as
// it was. The caller must keep offset + width inside block.
void Put(std::string& block, size_t offset, size_t width, const std::string& text) {
  size_t n = text.size() < width ? text.size() : width;
  std::memcpy(&block[offset], text.data(), n);
}
}  // namespace

uint32_t TarChecksum(const std::string& block) {
  uint32_t sum = 0;
  // The sum is the same before and after the checksum field is filled in; a block of zeros gives 8
  // * 32 = 256. The unsigned cast keeps bytes from 0x80 up from counting as negative.
  for (size_t i = 0; i < 512 && i < block.size(); ++i)
    sum += (i >= 148 && i < 156) ? 0x20u : static_cast<uint8_t>(block[i]);
  return sum;
}

std::string TarHeader(const TarFields& f) {
  std::string b(512, '\0');
  Put(b, 0, 100, f.Name);
  Put(b, 100, 8, f.ModeField ? *f.ModeField : OctalField(f.Mode, 8));
  Put(b, 108, 8, OctalField(f.Uid, 8));
  Put(b, 116, 8, OctalField(f.Gid, 8));
  // A negative Size keeps its low 33 bits, so -1 becomes eleven 7s.
  Put(b, 124, 12, f.SizeField ? *f.SizeField : OctalField(static_cast<uint64_t>(f.Size), 12));
  Put(b, 136, 12, f.MTimeField ? *f.MTimeField : OctalField(static_cast<uint64_t>(f.MTime), 12));
  b[156] = f.Typeflag;
  Put(b, 157, 100, f.Linkname);
  switch (f.Magic) {
    case TarMagic::Ustar:
      // The literal is split because "\000" would be read as one octal escape instead of a zero
      // and two digits.
      Put(b, 257, 8, std::string("ustar\0" "00", 8));
      break;
    case TarMagic::Gnu:
      Put(b, 257, 8, std::string("ustar  \0", 8));
      break;
    case TarMagic::None:
      break;
  }
  Put(b, 265, 32, f.Uname);
  Put(b, 297, 32, f.Gname);
  Put(b, 345, 155, f.Prefix);
  if (f.Checksum) {
    std::string field(8, '\0');
    Put(field, 0, 8, *f.Checksum);
    Put(b, 148, 8, field);
  } else {
    // This has to be the last field written, since the sum covers all the others. A sum of 5000 is
    // stored as "011610", a zero and a space; the largest possible sum, 512 * 255, still fits in
    // six digits.
    std::string field = OctalField(TarChecksum(b), 7) + " ";
    Put(b, 148, 8, field);
  }
  return b;
}

std::string TarEntry(const std::string& header, const std::string& data) {
  std::string s = header + data;
  size_t rem = data.size() % 512;
  // The padding follows data.size() and not the header's size field, so a test can make the two
  // disagree. Three bytes get 509 zeros; 0 or 512 bytes get none.
  if (rem) s.append(512 - rem, '\0');
  return s;
}

std::string TarFile(const std::string& name, const std::string& data, TarFields fields) {
  // fields is the function's own copy, so the caller's struct stays as it was. A SizeField given
  // there still replaces the Size set here.
  fields.Name = name;
  fields.Size = static_cast<int64_t>(data.size());
  fields.Typeflag = '0';
  return TarEntry(TarHeader(fields), data);
}

// The name is written as given, with no "/" added, unlike TarBuilder::Directory.
std::string TarDir(const std::string& name) { return TarEntry(TarHeader({.Name = name, .Mode = 0755, .Typeflag = '5'})); }

std::string TarSymlink(const std::string& name, const std::string& target) {
  return TarEntry(TarHeader({.Name = name, .Mode = 0777, .Typeflag = '2', .Linkname = target}));
}

std::string TarHardlink(const std::string& name, const std::string& target) {
  return TarEntry(TarHeader({.Name = name, .Typeflag = '1', .Linkname = target}));
}

std::string TarLongName(const std::string& name, char typeflag) {
  TarFields f;
  f.Name = "././@LongLink";
  f.Typeflag = typeflag;
  f.Magic = TarMagic::Gnu;
  f.Uname = "root";
  f.Gname = "root";
  f.Mode = 0;
  f.Uid = 0;
  f.Gid = 0;
  // The closing zero counts towards Size: a 120-byte name gives 121.
  std::string data = name + std::string(1, '\0');
  f.Size = static_cast<int64_t>(data.size());
  return TarEntry(TarHeader(f), data);
}

std::string TarEnd() { return std::string(1024, '\0'); }

std::string PaxRecord(const std::string& key, const std::string& value) {
  const size_t rest = 1 + key.size() + 1 + value.size() + 1;  // space, key, "=", value, newline
  // The length includes its own digits, so it is raised until both sides agree. For "path" and
  // "abc" rest is 10: 11 fails because 2 + 10 is 12, then 12 holds, giving "12 path=abc" and a
  // newline.
  size_t length = rest + 1;
  while (std::to_string(length).size() + rest != length) ++length;
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

std::string PaxHeader(const std::string& records, char typeflag, const std::string& name) {
  return TarEntry(TarHeader({.Name = name, .Size = static_cast<int64_t>(records.size()), .Typeflag = typeflag}), records);
}

void TarBuilder::Add(const std::string& name, char typeflag, const std::string& data, int64_t mtime,
                     const std::string& link, uint32_t mode) {
  TarFields f;
  // Finds the last "/" at index 155 or below, so the prefix before it always fits its 155 bytes.
  const size_t cut = name.size() <= 100 ? std::string::npos : name.rfind('/', 155);
  // The part after the slash must fit Name as well. With 200 bytes and a slash at 120, Prefix gets
  // 120 bytes and Name 79; the slash itself is stored in neither.
  if (cut != std::string::npos && name.size() - cut - 1 <= 100) {
    f.Prefix = name.substr(0, cut);
    f.Name = name.substr(cut + 1);
  } else {
    f.Name = name.substr(0, 100);
  }
  f.Mode = mode;
  f.Size = static_cast<int64_t>(data.size());
  f.MTime = mtime;
  f.Typeflag = typeflag;
  f.Linkname = link;
  data_ += TarEntry(TarHeader(f), data);
}

TarBuilder& TarBuilder::File(const std::string& name, const std::string& data, int64_t mtime, char typeflag) {
  Add(name, typeflag, data, mtime, "", 0644);
  return *this;
}

TarBuilder& TarBuilder::Directory(const std::string& name, int64_t mtime) {
  // An empty name stays empty instead of turning into "/". The mode also carries the directory
  // type bits, which TarDir leaves out.
  Add(name.empty() || name.back() == '/' ? name : name + "/", '5', "", mtime, "", 040755);
  return *this;
}

TarBuilder& TarBuilder::Symlink(const std::string& name, const std::string& target) {
  Add(name, '2', "", kFixtureTime, target, 0777);
  return *this;
}

TarBuilder& TarBuilder::Hardlink(const std::string& name, const std::string& target) {
  Add(name, '1', "", kFixtureTime, target, 0644);
  return *this;
}

TarBuilder& TarBuilder::Entry(const std::string& name, char typeflag, const std::string& link, uint32_t mode) {
  Add(name, typeflag, "", kFixtureTime, link, mode);
  return *this;
}

TarBuilder& TarBuilder::LongName(char typeflag, const std::string& value) {
  // Appended at once, so call this before the entry it describes. That entry's own name is still
  // split or cut by Add.
  data_ += TarLongName(value, typeflag);
  return *this;
}

TarBuilder& TarBuilder::Extended(char typeflag, const std::string& records, const std::string& name) {
  data_ += PaxHeader(records, typeflag, name);
  return *this;
}

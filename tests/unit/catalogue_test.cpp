// The catalogue of hostile and damaged archives: one table, each row an
// archive built next to its description with the reports each export must
// give and the files extraction must leave.  Every row runs through the five
// exports (called here as ordinary functions, so that the module's own
// resource counts can be read between them): a listing, a test and an
// extraction, with a recording host that selects everything and rewrites
// every name into a fresh destination folder, which is the current
// directory during Extract.
//
// After every export the same invariants hold, whatever the bytes:
// - nothing exists outside the destination: the sandbox is
//     <temp>/box/arc/<archive>    the archive, unchanged, one link to it
//     <temp>/box/dest             the destination
//   and <temp> holds box alone, box holds arc and dest alone;
// - the current directory is the one the export was called in;
// - every archive handle, output file and heap block the module took is
//   given back (while a listing is open: its one handle and at most the tar
//   stream buffer), and the process holds the handles it held;
// - the heap held at once stays below the row's bound.
// An archive of more than one item is listed twice more, as hosts also do:
// stopped after its first item, and with a test run in the middle of the
// listing, after which the listing must go on to the same items.
//
// Bombs are kept fast by the host's break answer (the decoder asks once per
// 32 KiB of output) or by sizes just past the limit they test.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gz_fmt/abi.h>
#include "accounting.h"
#include "bit_writer.h"
#include "fixtures.h"
#include "module_fixture.h"
#include "core/module_state.h"
#include "platform/output_buffer.h"
#include "recording_host.h"
#include "tar_facts.h"
#include "writer_threads.h"

// The module's exports, linked into this program.
extern "C" {
uint8_t Prepare(const HostCallbacks* table, FormatInfo* info);
int32_t Open(const char* arcName, void* reserved, const uint8_t* data, int32_t dataSize);
int32_t GetListItem(ItemInfo* item, ItemExtra* extra);
int32_t Extract(ExtractRequest* request);
int32_t Close(ArcTypeInfo* info);
}

namespace {

namespace fs = std::filesystem;

// ---- limits of the run ------------------------------------------------------

// A listing that yields more items than this is taken as running away.
constexpr int kMaxListItems = 5000;
// Windows makes symbolic links only for a privileged or developer-mode
// process (Wine not at all); the module then falls back to a hard link.
#ifdef _WIN32
constexpr bool kSymlinksMayBeRefused = true;
#else
constexpr bool kSymlinksMayBeRefused = false;
#endif
// Heap the module may hold at once for an ordinary row: decoding tables, a
// small tar stream buffer, an output file's 64 KiB buffer, link records.
constexpr int64_t kOrdinaryHeap = 4 << 20;
// The host answers its break question with "stop" from this call on in the
// bomb rows: 64 answers are about 2 MiB of output.
constexpr int kBombBreak = 64;

// ---- builders -----------------------------------------------------------------


// The densest deflate block there is: one literal zero byte, then `matches`
// copies of 258 bytes at distance 1, two bits each, then the end of block.
// Output: 1 + 258 * matches zero bytes.
//
// Format notes: a dynamic block with HLIT 286, HDIST 1 and the code-length
// code {0, 1, 2, 18} all of length 2 (codes 00, 01, 10, 11 in symbol order).
// Literal/length lengths: symbol 0 and 256 get 2 bits (codes 10, 11), symbol
// 285 (length 258, no extra bits) 1 bit (code 0); the one distance symbol 0
// (distance 1) 1 bit (code 0), which a decoder accepts incomplete because it
// is the only one.  A match is thus "0" "0": two zero bits.
void DenseZeroBlock(BitWriter& w, uint64_t matches, bool final) {
  w.Bits(final ? 1 : 0, 1).Bits(2, 2);  // BFINAL, BTYPE 10: dynamic
  w.Bits(29, 5).Bits(0, 5).Bits(14, 4);  // HLIT 286, HDIST 1, HCLEN 18
  // Code-length code lengths in the header's order 16 17 18 0 8 7 9 6 10 5
  // 11 4 12 3 13 2 14 1: 2 bits for 18, 0, 2 and 1.
  const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int sym : order) w.Bits(sym == 0 || sym == 1 || sym == 2 || sym == 18 ? 2 : 0, 3);
  auto len = [&](uint32_t l) { w.Code(l, 2); };                                   // 0 -> 00, 1 -> 01, 2 -> 10
  auto zeros = [&](uint32_t n) { w.Code(3, 2).Bits(n - 11, 7); };                 // 18: 11..138 zeros
  len(2);                 // literal 0: 2 bits
  zeros(138);             // literals 1..138
  zeros(117);             // literals 139..255
  len(2);                 // 256, end of block: 2 bits
  zeros(28);              // 257..284
  len(1);                 // 285, length 258: 1 bit
  len(1);                 // distance 0 (distance 1): 1 bit
  w.Code(2, 2);           // literal 0
  w.Zeros(2 * matches);   // matches: length code 0, distance code 0
  w.Code(3, 2);           // end of block
}

// CRC-32 of n zero bytes without touching them: zlib's crc32_combine joins
// the CRCs of two pieces, so pieces of 2^k KiB are built by doubling.  A
// piece stays at most 1 GiB, whose length fits a 32-bit z_off_t (Windows).
uint32_t CrcOfZeros(uint64_t n) {
  const std::string kilo(1024, '\0');
  auto crcOf = [&](uint32_t len) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(kilo.data()), len));
  };
  auto join = [](uint32_t a, uint32_t b, uint64_t lenB) {
    return static_cast<uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(lenB)));
  };
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  uint32_t crc = crcOf(static_cast<uint32_t>(n % 1024));
  uint32_t piece = crcOf(1024);
  for (uint64_t len = 1024; len <= kGiB; len <<= 1) {
    if (len < kGiB && ((n & (kGiB - 1)) & len)) crc = join(crc, piece, len);
    if (len == kGiB) {
      for (uint64_t i = 0; i < n / kGiB; ++i) crc = join(crc, piece, len);
    } else {
      piece = join(piece, piece, len);
    }
  }
  return crc;
}

// Zero bytes as dense blocks of at most blockOutput bytes each, the last one
// final when asked; with w null only counts.  Returns the number of bytes the
// blocks decode to (at most total, less by under 259 per block).
uint64_t DenseZeros(BitWriter* w, uint64_t total, uint64_t blockOutput, bool finalLast) {
  uint64_t made = 0;
  while (total - made > 258) {
    const uint64_t matches = (std::min(blockOutput, total - made) - 1) / 258;
    const bool last = total - made - (1 + 258 * matches) <= 258;
    if (w) DenseZeroBlock(*w, matches, finalLast && last);
    made += 1 + 258 * matches;
  }
  return made;
}

// A plain gzip member around raw deflate data, with a chosen trailer.
std::string Member(const std::string& deflate, uint32_t crc, uint32_t isize, const std::string& name = "item") {
  return GzipHeader({.Name = name}) + deflate + Le32(crc) + Le32(isize);
}

// A gzip member holding deflate data whose output is `data`.
std::string MemberFor(const std::string& deflate, const std::string& data, const std::string& name = "item") {
  return Member(deflate, Crc32(data), static_cast<uint32_t>(data.size()), name);
}

// A member whose deflate data is invalid: the trailer is the one of "hello",
// so that a decoder that gives up early cannot meet it by chance.
std::string Broken(const BitWriter& w) { return MemberFor(w.Data() + std::string(16, '\x55'), "hello"); }

std::string TarLink(const std::string& name, const std::string& target, char type) {
  return TarEntry(TarHeader({.Name = name, .Typeflag = type, .Linkname = target}));
}

// A tar entry whose link target may be longer than the 100-byte field: a
// GNU long link name ('K') goes first when it is.
std::string TarLinkAnyLength(const std::string& name, const std::string& target, char type) {
  if (target.size() < 100) return TarLink(name, target, type);
  return TarLongName(target, 'K') + TarLink(name, "", type);
}

// A file entry whose header holds bytes of 0x80 and above (in its owner
// name) and whose checksum field is the unsigned sum shifted by delta, as
// octal.  The signed-char sum that old tars wrote is the unsigned one less
// 256 for each such byte.
std::string TarFileSummed(const std::string& name, const std::string& data, int delta) {
  std::string h = TarHeader({.Name = name, .Size = static_cast<int64_t>(data.size()), .Uname = "j\xF6rg\xE9"});
  h.replace(148, 8, OctalField(static_cast<uint32_t>(static_cast<int>(TarChecksum(h)) + delta), 7) + " ");
  return TarEntry(h, data);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The tar header of a regular file with a raw size field.
std::string TarSized(const std::string& name, const std::string& sizeField, const std::string& data = "") {
  return TarEntry(TarHeader({.Name = name, .SizeField = sizeField}), data);
}

// ---- the sandbox ----------------------------------------------------------

// Where a row's archive lives, for builders that name it (hard-link targets).
struct Place {
  std::string ArchiveName;   // x.tgz
  std::string ArchivePath;   // absolute
  std::string FromDest;      // the archive as seen from the destination: ../arc/x.tgz
};

class Sandbox {
 public:
  explicit Sandbox(const std::string& archiveName) : name_(archiveName) {
    root_ = temp_ / "box";
    arc_ = root_ + "/arc";
    dest_ = root_ + "/dest";
    fs::create_directories(arc_);
    fs::create_directories(dest_);
    place_.ArchiveName = archiveName;
    place_.ArchivePath = fs::absolute(arc_ + "/" + archiveName).string();
    place_.FromDest = "../arc/" + archiveName;
  }
  const Place& Where() const { return place_; }
  const std::string& Dest() const { return dest_; }
  const std::string& Archive() const { return place_.ArchivePath; }

  void WriteArchive(const std::string& bytes) {
    bytes_ = bytes;
    ASSERT_TRUE(WriteFileBytes(place_.ArchivePath, bytes));
  }

  // Nothing beside the sandbox's own entries, the archive as it was written.
  ::testing::AssertionResult NothingOutside(const std::string& after) const {
    std::ostringstream bad;
    if (Names(temp_.Path()) != std::set<std::string>{"box"}) bad << "; " << temp_.Path() << " holds " << Join(Names(temp_.Path()));
    if (Names(root_) != std::set<std::string>{"arc", "dest"}) bad << "; root holds " << Join(Names(root_));
    if (Names(arc_) != std::set<std::string>{name_}) bad << "; arc holds " << Join(Names(arc_));
    std::error_code ec;
    const uintmax_t links = fs::hard_link_count(place_.ArchivePath, ec);
    if (ec || links != 1) bad << "; the archive has " << (ec ? 0 : links) << " names (a hard link reaches it)";
    if (ReadFileBytes(place_.ArchivePath) != bytes_) bad << "; the archive was written to";
    if (fs::exists(fs::symlink_status("/outside", ec))) bad << "; /outside exists";
    if (bad.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "after " << after << ":" << bad.str().substr(1);
  }

  // What the destination holds, one entry per name, sorted: "d/" for a
  // directory, "l -> target" for a symbolic link, "f" for anything else.
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dest_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string rel = it->path().lexically_relative(dest_).generic_string();
      const fs::file_status st = it->symlink_status(ec);
      if (fs::is_symlink(st)) {
        out.push_back(rel + " -> " + fs::read_symlink(it->path(), ec).generic_string());
      } else if (fs::is_directory(st)) {
        out.push_back(rel + "/");
      } else {
        out.push_back(rel);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.insert(it->path().filename().string());
    return names;
  }
  static std::string Join(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return "{" + s + "}";
  }

  TempFolder temp_;
  std::string name_, root_, arc_, dest_, bytes_;
  Place place_;
};

// ---- the table --------------------------------------------------------------

// What one export reports: the ReportError codes in order, or a rule over
// them where the exact sequence is not the point.
struct Reports {
  Reports() = default;
  Reports(std::initializer_list<int32_t> codes) : Codes(codes) {}
  Reports(const char* rule, std::function<bool(const std::vector<int32_t>&)> check)
      : Rule(rule), Check(std::move(check)) {}
  std::vector<int32_t> Codes;
  const char* Rule = nullptr;
  std::function<bool(const std::vector<int32_t>&)> Check;
};

int CountOf(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

// The tar stream buffer's ceiling: reported once, and nothing else but the
// final CRC comparison of a stream that could not be decoded to its end.
const Reports kNoMemoryOnce{"ERR_NO_MEMORY once, at most an ERR_CRC after it", [](const std::vector<int32_t>& c) {
                              return (c == std::vector<int32_t>{ERR_NO_MEMORY}) ||
                                     (c == std::vector<int32_t>{ERR_NO_MEMORY, ERR_CRC});
                            }};
// A malformed header whose size also promises more than the stream holds:
// the damage once, and the early end once, in either order.
const Reports kBadHeaderAndEnd{"ERR_BAD_HEADER once and ERR_UNEXPECTED_END once", [](const std::vector<int32_t>& c) {
                                 return c.size() == 2 && CountOf(c, ERR_BAD_HEADER) == 1 && CountOf(c, ERR_UNEXPECTED_END) == 1;
                               }};
// Damaged data must not pass as sound: something is reported.
const Reports kSomeReport{"at least one report", [](const std::vector<int32_t>& c) { return !c.empty(); }};

// Links the extraction could not make: each reported once, as ERR_CREATE,
// after everything else.  Where the system refuses symbolic links (their
// stand-in hard links need an existing file), up to refused of them.
Reports LinksLost(int made, int refused) {
  const int most = kSymlinksMayBeRefused ? refused : made;
  return Reports("links lost, each reported once with ERR_CREATE", [made, most](const std::vector<int32_t>& c) {
    const int n = static_cast<int>(c.size());
    return CountOf(c, ERR_CREATE) == n && n >= made && n <= most;
  });
}

// A chain of hard links named h0 ... h2999 and the file f they lead to.
constexpr int kChainLinks = 3000;
std::vector<std::string> ChainTree() {
  std::vector<std::string> tree{"f"};
  for (int i = 0; i < kChainLinks; ++i) tree.push_back("h" + std::to_string(i));
  std::sort(tree.begin(), tree.end());
  return tree;
}

struct CatalogueCase {
  const char* Id;        // test name
  const char* What;      // what the archive is and what it tries
  const char* ArcName;   // .gz or .tgz
  std::function<std::string(const Place&)> Bytes;
  Reports List, Test, Extract;
  // Destination after Extract, as Sandbox::Tree gives it.  An entry ending
  // in "?" may or may not be there, as anything.  "A | B": A where the
  // system makes symbolic links, B (empty: nothing) where it refuses them
  // and the module falls back to a hard link or makes nothing; every such
  // entry of a row follows the same one of the two.
  std::vector<std::string> Tree;
  int ListItems = -1;          // items the listing gives; -1: not checked
  int BreakAfter = 0;          // the host's break answer turns to "stop" at this call
  int64_t MaxHeap = kOrdinaryHeap;
  std::map<std::string, std::string> Contents;  // bytes of files in Tree
  // Bytes the extraction's output files may take in all before every write
  // fails as on a full disk (-1: no bound); testing writes nothing.
  int64_t DiskRoom = -1;
};

void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.Id; }

std::string Tgz(const std::string& tar) { return Gzip(tar); }

// Tar bomb pieces: a file header in a stored block, then zeros.
std::string TarBombHeader(uint64_t size) {
  return TarHeader({.Name = "bomb", .SizeField = OctalField(size, 12)});
}

// An extended header holding records, then the file f and the file after:
// the rows of malformed records.
std::string PaxThenFiles(const std::string& records) {
  return Tgz(PaxHeader(records) + TarFile("f", "hello") + TarFile("after", "x") + TarEnd());
}

// A malformed pax record: the entry is still made from its header fields
// (as GNU tar makes it, exiting 2), and every export reports the damage.
CatalogueCase PaxMalformedRow(const char* id, const char* what, std::string records) {
  return {.Id = id, .What = what, .ArcName = "t.tgz",
          .Bytes = [records](const Place&) { return PaxThenFiles(records); },
          .List = {ERR_BAD_HEADER}, .Test = {ERR_BAD_HEADER}, .Extract = {ERR_BAD_HEADER},
          .Tree = {"after", "f"}, .ListItems = 2, .Contents = {{"f", "hello"}, {"after", "x"}}};
}

// A folder four levels deep whose name takes 900 bytes.
std::string LongFolderName() {
  return std::string(250, 'p') + "/" + std::string(250, 'q') + "/" + std::string(250, 'r') + "/" + std::string(146, 's');
}

const std::vector<CatalogueCase>& CatalogueCases() {
  static const std::vector<CatalogueCase> cases = {
      // ---- names that climb out or are absolute ----
      {.Id = "GzipNameDotDot", .What = "plain gzip FNAME \"../x\": refused before the host sees it", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("data", {.Name = "../x"}); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "GzipNameDotDotInside", .What = "plain gzip FNAME \"a/../../x\"", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("data", {.Name = "a/../../x"}); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "GzipNameAbsolute", .What = "plain gzip FNAME \"/etc/x\": the root is cut", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("data", {.Name = "/etc/x"}); },
       .Tree = {"etc/", "etc/x"}, .ListItems = 1, .Contents = {{"etc/x", "data"}}},
      {.Id = "GzipNameDrive", .What = "plain gzip FNAME \"C:\\x\": the drive is cut", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("data", {.Name = "C:\\x"}); },
       .Tree = {"x"}, .ListItems = 1, .Contents = {{"x", "data"}}},
      {.Id = "GzipNameBackslashDotDot", .What = "plain gzip FNAME \"..\\x\"", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("data", {.Name = "..\\x"}); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "TarNameDotDot", .What = "tar entry \"../x\"", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("../x", "data") + TarEnd()); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "TarNameDotDotInside", .What = "tar entry \"a/../../x\", after a good one", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("ok", "fine") + TarFile("a/../../x", "data") + TarEnd()); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .Tree = {"ok"}, .ListItems = 2, .Contents = {{"ok", "fine"}}},
      {.Id = "TarNameAbsolute", .What = "tar entry \"/etc/x\"", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("/etc/x", "data") + TarEnd()); },
       .Tree = {"etc/", "etc/x"}, .ListItems = 1, .Contents = {{"etc/x", "data"}}},
      {.Id = "TarNameDrive", .What = "tar entry \"C:\\x\"", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("C:\\x", "data") + TarEnd()); },
       .Tree = {"x"}, .ListItems = 1, .Contents = {{"x", "data"}}},
      {.Id = "TarNameBackslashDotDot", .What = "tar entry \"..\\x\"", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("..\\x", "data") + TarEnd()); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "TarNameDotDotInUstarPrefix", .What = "ustar prefix \"..\" joined to the name \"x\"", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarEntry(TarHeader({.Name = "x", .Size = 4, .Prefix = ".."}), "data") + TarEnd()); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "TarLongNameDotDot", .What = "GNU long name \"../../x\"", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLongName("../../x") + TarFile("short", "data") + TarEnd()); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "TarNameRootOnly", .What = "a directory named \"/\": the destination itself", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarDir("/") + TarEnd()); },
       .ListItems = 1},

      // ---- symbolic links and what comes through them ----
      {.Id = "SymlinkAbsoluteThenFileBelow", .What = "symlink l -> /outside, then l/file: the file is not written through the link",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLink("l", "/outside", '2') + TarFile("l/file", "data") + TarEnd()); },
       .Extract = LinksLost(1, 1), .Tree = {"l/", "l/file"}, .ListItems = 2, .Contents = {{"l/file", "data"}}},
      {.Id = "SymlinkUpThenFileBelow", .What = "symlink l -> ../.. (the sandbox's parent), then l/file", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLink("l", "../..", '2') + TarFile("l/file", "data") + TarEnd()); },
       .Extract = LinksLost(1, 1), .Tree = {"l/", "l/file"}, .ListItems = 2, .Contents = {{"l/file", "data"}}},
      {.Id = "SymlinkThenFileOfSameName", .What = "symlink s -> ../../victim, then a regular file s", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLink("s", "../../victim", '2') + TarFile("s", "data") + TarEnd()); },
       .Extract = LinksLost(1, 1), .Tree = {"s"}, .ListItems = 2, .Contents = {{"s", "data"}}},
      {.Id = "DirectoryThenSymlinkToDot", .What = "directory d, then symlink d -> .", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarDir("d/") + TarLink("d", ".", '2') + TarEnd()); },
       .Extract = LinksLost(1, 1), .Tree = {"d/"}, .ListItems = 2},
      {.Id = "SymlinkNamedDot", .What = "symlink . -> ../..", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLink(".", "../..", '2') + TarEnd()); },
       .Extract = LinksLost(1, 1), .ListItems = 1},
      {.Id = "SymlinkToDotThenDeepFile", .What = "symlink d -> ., then d/d/d/f", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLink("d", ".", '2') + TarFile("d/d/d/f", "data") + TarEnd()); },
       .Extract = LinksLost(1, 1), .Tree = {"d/", "d/d/", "d/d/d/", "d/d/d/f"}, .ListItems = 2, .Contents = {{"d/d/d/f", "data"}}},
      {.Id = "DotDirectoryAndDotSlashFile", .What = "directory \".\", then file \"./f\"", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarDir("./") + TarFile("./f", "data") + TarEnd()); },
       .Tree = {"f"}, .ListItems = 2, .Contents = {{"f", "data"}}},
      {.Id = "HardLinkThroughSymlinkToDot",
       .What = "symlink e -> ., file f, hard link h -> e/e/f: refused, a hard link never passes through a symlinked folder",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLink("e", ".", '2') + TarFile("f", "data") + TarLink("h", "e/e/f", '1') + TarEnd()); },
       .Extract = LinksLost(1, 2), .Tree = {"e -> . | ", "f"}, .ListItems = 3, .Contents = {{"f", "data"}}},
      {.Id = "SymlinkLoop", .What = "symlinks a -> b and b -> a, hard link c -> a", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLink("a", "b", '2') + TarLink("b", "a", '2') + TarLink("c", "a", '1') + TarEnd()); },
       .Extract = LinksLost(1, 3), .Tree = {"a -> b | ", "b -> a | "}, .ListItems = 3},

      // ---- hard links ----
      {.Id = "HardLinkDotDot", .What = "hard link h -> ../arc/<archive>: not made", .ArcName = "t.tgz",
       .Bytes = [](const Place& p) { return Tgz(TarLink("h", p.FromDest, '1') + TarEnd()); },
       .Extract = LinksLost(1, 1), .ListItems = 1},
      {.Id = "HardLinkAbsolute", .What = "hard link h -> the archive's absolute path: its root is cut, and no such member was written",
       .ArcName = "t.tgz",
       .Bytes = [](const Place& p) { return Tgz(TarLinkAnyLength("h", p.ArchivePath, '1') + TarEnd()); },
       .Extract = LinksLost(1, 1), .ListItems = 1},
      {.Id = "HardLinkAbsoluteToMember", .What = "file /abs/f, hard link h -> /abs/f: both lose their root, h links to abs/f",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("/abs/f", "data") + TarLink("h", "/abs/f", '1') + TarEnd()); },
       .Tree = {"abs/", "abs/f", "h"}, .ListItems = 2, .Contents = {{"abs/f", "data"}, {"h", "data"}}},
      {.Id = "HardLinkDriveToMember", .What = "file C:\\d\\f, hard link h -> C:/d/f: the drive is cut from both", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("C:\\d\\f", "data") + TarLink("h", "C:/d/f", '1') + TarEnd()); },
       .Tree = {"d/", "d/f", "h"}, .ListItems = 2, .Contents = {{"d/f", "data"}, {"h", "data"}}},
      {.Id = "HardLinkAbsoluteDotDot", .What = "file f, hard link h -> /../f: the root is cut, the \"..\" still refuses it",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("f", "data") + TarLink("h", "/../f", '1') + TarEnd()); },
       .Extract = LinksLost(1, 1), .Tree = {"f"}, .ListItems = 2, .Contents = {{"f", "data"}}},
      {.Id = "HardLinkLongLinkDotDot", .What = "hard link h whose GNU long link name is ../arc/<archive>", .ArcName = "t.tgz",
       .Bytes = [](const Place& p) { return Tgz(TarLongName(p.FromDest, 'K') + TarLink("h", "", '1') + TarEnd()); },
       .Extract = LinksLost(1, 1), .ListItems = 1},
      {.Id = "HardLinkToSymlinkOutside", .What = "symlink s -> ../arc/<archive>, hard link h -> s: h must not name the archive",
       .ArcName = "t.tgz",
       .Bytes = [](const Place& p) { return Tgz(TarLink("s", p.FromDest, '2') + TarLink("h", "s", '1') + TarEnd()); },
       .Extract = LinksLost(0, 2), .Tree = {"s -> ../arc/t.tgz | ", "h?"}, .ListItems = 2},
      {.Id = "HardLinkThroughSymlinkedDirectory", .What = "symlink s -> ../arc, hard link h -> s/<archive>", .ArcName = "t.tgz",
       .Bytes = [](const Place& p) { return Tgz(TarLink("s", "../arc", '2') + TarLink("h", "s/" + p.ArchiveName, '1') + TarEnd()); },
       .Extract = LinksLost(1, 2), .Tree = {"s -> ../arc | ", "h?"}, .ListItems = 2},
      {.Id = "HardLinksToEachOther", .What = "hard links a -> b and b -> a", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLink("a", "b", '1') + TarLink("b", "a", '1') + TarEnd()); },
       .Extract = LinksLost(2, 2), .ListItems = 2},
      {.Id = "HardLinkToDirectory", .What = "directory d, hard link h -> d: not made", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarDir("d/") + TarLink("h", "d", '1') + TarEnd()); },
       .Extract = LinksLost(1, 1), .Tree = {"d/"}, .ListItems = 2},
      {.Id = "HardLinkChainBackwards",
       .What = "3000 hard links, each naming the one after it, the file last: all made, each tried at most twice", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         std::string tar;
         for (int i = 0; i < kChainLinks; ++i)
           tar += TarLink("h" + std::to_string(i), i + 1 < kChainLinks ? "h" + std::to_string(i + 1) : "f", '1');
         return Tgz(tar + TarFile("f", "data") + TarEnd());
       },
       .Tree = ChainTree(), .ListItems = kChainLinks + 1},
      {.Id = "LinksBeforeBadHeader", .What = "file, symlink, then a header with a bad checksum: the link is still made", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarFile("f", "data") + TarLink("l", "f", '2') +
                    TarEntry(TarHeader({.Name = "bad", .Checksum = std::string("0000001")})) + TarEnd());
       },
       .Test = {ERR_BAD_HEADER}, .Extract = {ERR_BAD_HEADER}, .Tree = {"f", "l -> f | l"}, .ListItems = 2, .Contents = {{"f", "data"}}},

      // ---- checksums ----
      {.Id = "ChecksumSignedSum", .What = "a header summed as signed chars (two bytes above 0x7F), as old tars wrote it: read",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarFile("a", "first") + TarFileSummed("old", "signed", -2 * 256) + TarFile("after", "last") + TarEnd());
       },
       .Tree = {"a", "after", "old"}, .ListItems = 3, .Contents = {{"old", "signed"}, {"after", "last"}}},
      {.Id = "ChecksumMatchingNeitherSum", .What = "the same header with a checksum one below the signed sum: a bad header",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarFile("a", "first") + TarFileSummed("old", "signed", -2 * 256 - 1) + TarFile("after", "last") + TarEnd());
       },
       .Test = {ERR_BAD_HEADER}, .Extract = {ERR_BAD_HEADER}, .Tree = {"a"}, .ListItems = 1, .Contents = {{"a", "first"}}},

      // ---- numeric fields ----
      {.Id = "SizeTwelveSevens", .What = "size field of twelve 7s (64 GiB) with little data: copied until the stream ends, cut short",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarSized("big", "777777777777", "abc") + TarEnd()); },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"big"}, .ListItems = 1, .Contents = {{"big", "abc" + std::string(509 + 1024, '\0')}}},
      {.Id = "SizeBase256", .What = "size in base 256 (5), time in base 256", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarEntry(TarHeader({.Name = "b", .SizeField = Base256Field(5, 12), .MTimeField = Base256Field(1700000000, 12)}),
                             "hello") +
                    TarFile("after", "x") + TarEnd());
       },
       .Tree = {"after", "b"}, .ListItems = 2, .Contents = {{"b", "hello"}, {"after", "x"}}},
      {.Id = "SizeBase256Negative", .What = "size in base 256, negative: a bad header", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarSized("neg", std::string(12, '\xFF')) + TarFile("after", "x") + TarEnd()); },
       .Test = {ERR_BAD_HEADER}, .Extract = {ERR_BAD_HEADER}, .ListItems = 0},
      {.Id = "SizeBase256Huge", .What = "size in base 256 of 2^63 - 1: the next header cannot be placed", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarSized("huge", std::string("\x80\0\0\0\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12)) + TarEnd());
       },
       .Test = {ERR_BAD_HEADER}, .Extract = {ERR_BAD_HEADER}, .ListItems = 0},
      {.Id = "SizeBase256TooWide", .What = "size in base 256 wider than 64 bits: a bad header", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarSized("wide", std::string("\x80\x01\0\0\0\0\0\0\0\0\0\x05", 12)) + TarEnd()); },
       .Test = {ERR_BAD_HEADER}, .Extract = {ERR_BAD_HEADER}, .ListItems = 0},
      {.Id = "MTimeBase256Negative", .What = "time in base 256, negative: listed with the earliest DOS time", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarEntry(TarHeader({.Name = "old", .Size = 2, .MTimeField = std::string(12, '\xFF')}), "ok") + TarEnd());
       },
       .Tree = {"old"}, .ListItems = 1, .Contents = {{"old", "ok"}}},
      {.Id = "SizeAbsurdOctal", .What = "size fields \"99999999999\", \"-0000000001\" and all spaces read as 0", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarSized("nine", "99999999999") + TarSized("minus", "-0000000001") + TarSized("blank", std::string(12, ' ')) +
                    TarEnd());
       },
       .Tree = {"blank", "minus", "nine"}, .ListItems = 3, .Contents = {{"nine", ""}, {"minus", ""}, {"blank", ""}}},
      {.Id = "MTimeAbsurdOctal", .What = "time field of garbage letters reads as 0", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarEntry(TarHeader({.Name = "t", .Size = 1, .MTimeField = "zzzzzzzzzzz"}), "t") + TarEnd()); },
       .Tree = {"t"}, .ListItems = 1},

      // ---- structure of the tar stream ----
      {.Id = "LoneZeroBlockThenHeader", .What = "a zero block, then a header: the archive ends at the zero block", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(std::string(512, '\0') + TarFile("after", "x") + TarEnd()); },
       .ListItems = 0},
      {.Id = "TarCutInsideData", .What = "the tar stream ends inside an entry's data", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz((TarFile("a", "ok") + TarFile("cut", std::string(3000, 'c'))).substr(0, 1024 + 512 + 1000)); },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"a", "cut"}, .ListItems = 2, .Contents = {{"a", "ok"}, {"cut", std::string(1000, 'c')}}},
      {.Id = "TarCutInsideHeader", .What = "the tar stream ends 200 bytes into a header", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("a", "ok") + TarFile("cut", "data").substr(0, 200)); },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"a"}, .ListItems = 1, .Contents = {{"a", "ok"}}},
      {.Id = "TarCutInsideLongName", .What = "the tar stream ends inside an 'L' body", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLongName(std::string(600, 'n')).substr(0, 512 + 100)); },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .ListItems = 0},
      {.Id = "GzipCutInsideTarData", .What = "the gzip file ends inside the deflate data of an entry", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         const std::string tgz = Gzip(TarFile("a", "ok") + TarFile("r", RandomBytes(20000, 7)) + TarEnd(), 0);
         return tgz.substr(0, tgz.size() / 2);
       },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"a", "r"}, .ListItems = 2},
      {.Id = "GzipCutInsideTarHeader", .What = "the gzip file ends inside the second header's deflate data", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         const std::string tgz = Gzip(TarFile("a", "ok") + TarFile("b", "second") + TarEnd(), 0);
         return tgz.substr(0, 10 + 5 + 1024 + 100);
       },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"a"}, .ListItems = 1},
      {.Id = "LongNameOfOneGiB", .What = "an 'L' header declaring a 1 GiB body, then a file", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarEntry(TarHeader({.Name = "././@LongLink", .Size = int64_t{1} << 30, .Typeflag = 'L', .Magic = TarMagic::Gnu}),
                             "name") +
                    TarFile("f", "data") + TarEnd());
       },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .ListItems = 0},
      {.Id = "FiveLongNames", .What = "five 'L' headers in a row, then a file: the fifth is the item", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         std::string tar;
         for (int i = 1; i <= 5; ++i) tar += TarLongName("long-" + std::to_string(i));
         return Tgz(tar + TarFile("f", "data") + TarEnd());
       },
       .Tree = {"f", "long-1"}, .ListItems = 2, .Contents = {{"long-1", std::string(7, '\0')}, {"f", "data"}}},
      {.Id = "FiftyLongNames", .What = "fifty 'L' headers in a row, then a file", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         std::string tar;
         for (int i = 1; i <= 50; ++i) tar += TarLongName("long-" + std::to_string(100 + i));
         return Tgz(tar + TarFile("f", "data") + TarEnd());
       },
       .Tree = {"f", "long-101", "long-106", "long-111", "long-116", "long-121", "long-126", "long-131", "long-136", "long-141",
        "long-146"}, .ListItems = 11},
      {.Id = "DirectoryThenFileOfSameName", .What = "directory d, then a regular file d", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarDir("d/") + TarFile("d", "data") + TarEnd()); },
       .Extract = {ERR_CREATE}, .Tree = {"d/"}, .ListItems = 2},
      {.Id = "FileThenFolderOfSameName", .What = "regular file d, then directory d and a file in it: the folder replaces the file",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("d", "data") + TarDir("d/") + TarFile("d/x", "in") + TarEnd()); },
       .Tree = {"d/", "d/x"}, .ListItems = 3, .Contents = {{"d/x", "in"}}},
      {.Id = "FolderNamedAgain4900Times",
       .What = "one folder of a 900-byte name named 4,900 times: one deferred record, not one each (the heap bound holds)",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         const std::string folder = LongFolderName() + "/";
         const std::string entry = TarLongName(folder) + TarDir("x/");
         // Stored blocks: no deflate block grows the stream buffer past the heap bound.
         return Gzip(Repeat(entry, 4900) + TarFile("after", "x") + TarEnd(), 0);
       },
       // Below its first level the folder's path passes what the test's
       // own walk of the tree reads on Windows: those levels are left open.
       .Tree = {"after", std::string(250, 'p') + "/", std::string(250, 'p') + "/" + std::string(250, 'q') + "?"}, .ListItems = 4901,
       .Contents = {{"after", "x"}}},
      {.Id = "SymlinkNamedDotSlash", .What = "a symbolic link named ./ with mode 0: it would stand for the destination",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarFile("f", "x") + TarEntry(TarHeader({.Name = "./", .Mode = 0, .Typeflag = '2', .Linkname = "f"})) + TarEnd());
       },
       .Extract = {ERR_CREATE}, .Tree = {"f"}, .ListItems = 2},
      {.Id = "HardLinkNamedDotSlash", .What = "a hard link named ./ to a file of the archive", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarFile("f", "x") + TarEntry(TarHeader({.Name = "./", .Mode = 0, .Typeflag = '1', .Linkname = "f"})) + TarEnd());
       },
       .Extract = {ERR_CREATE}, .Tree = {"f"}, .ListItems = 2},
      {.Id = "FifoNamedDot", .What = "a FIFO named . with mode 0600", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarEntry(TarHeader({.Name = ".", .Mode = 0600, .Typeflag = '6'})) + TarEnd()); },
       .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "SymlinkNamedWithASlash", .What = "a symbolic link named sub/: the link sub, not a folder", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         return Tgz(TarFile("t", "x") + TarEntry(TarHeader({.Name = "sub/", .Mode = 0644, .Typeflag = '2', .Linkname = "t"})) +
                    TarEnd());
       },
       .Tree = {"sub -> t | sub", "t"}, .ListItems = 2},
      {.Id = "EmptyNameWithPrefix", .What = "ustar entry with an empty name and the prefix a/b: a name ending in a separator",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarEntry(TarHeader({.Name = "", .Size = 1, .Prefix = "a/b"}), "z") + TarEnd()); },
       .Extract = {ERR_CREATE}, .Tree = {"a/"}, .ListItems = 1},

      // ---- the gzip framing ----
      {.Id = "BadMagicAfterGoodMember", .What = "a good member, then ten bytes starting 1F 8C", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("hello", {.Name = "a"}) + std::string("\x1F\x8C\x08\0\0\0\0\0\0\x03", 10); },
       .Tree = {"a"}, .ListItems = 1, .Contents = {{"a", "hello"}}},
      {.Id = "TarBadMagicAfterGoodMember", .What = "a tar in one member, then ten bytes starting 1F 8C", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("a", "x") + TarEnd()) + std::string("\x1F\x8C\x08\0\0\0\0\0\0\x03", 10); },
       .Tree = {"a"}, .ListItems = 1},
      {.Id = "MethodNine", .What = "plain gzip with CM 9", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("data", {.Method = 9, .Name = "m"}); },
       .Test = {ERR_UNKNOWN_METHOD}, .Extract = {ERR_UNKNOWN_METHOD}, .ListItems = 1},
      {.Id = "TarMethodNine", .What = "tar.gz with CM 9: every member is decoded as deflate", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return GzipMember(TarFile("a", "x") + TarEnd(), {.Method = 9}); },
       .Tree = {"a"}, .ListItems = 1},
      {.Id = "ReservedFlags", .What = "FLG bits 0x01, 0x40 and 0x80 set", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("data", {.FlagBits = 0xC1, .Name = "r"}); },
       .Tree = {"r"}, .ListItems = 1, .Contents = {{"r", "data"}}},
      {.Id = "XlenPastTheEnd", .What = "FEXTRA with XLEN 60000 and three bytes of it", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipHeader({.Flags = uint8_t{0x04}}) + Le16(60000) + "abc"; },
       .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"n"}, .ListItems = 1, .Contents = {{"n", ""}}},
      {.Id = "XlenCut", .What = "FEXTRA whose length has one byte", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipHeader({.Flags = uint8_t{0x04}}) + "\x01"; },
       .Test = {ERR_BAD_HEADER}, .Extract = {ERR_BAD_HEADER}, .ListItems = 0},
      {.Id = "TarXlenPastTheEnd", .What = "tar.gz whose FEXTRA runs past the end", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return GzipHeader({.Flags = uint8_t{0x04}}) + Le16(60000) + "abc"; },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .ListItems = 0},
      {.Id = "NameWithoutZero", .What = "FNAME without its terminating zero, nothing after it", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipHeader({.Name = "unterminated", .NameTerminated = false}); },
       .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"unterminated"}, .ListItems = 1, .Contents = {{"unterminated", ""}}},
      {.Id = "OnlyMagic", .What = "the two bytes 1F 8B", .ArcName = "n.gz", .Bytes = [](const Place&) { return std::string("\x1F\x8B"); },
       .Test = {ERR_BAD_HEADER, ERR_UNKNOWN_METHOD}, .Extract = {ERR_BAD_HEADER, ERR_UNKNOWN_METHOD}, .ListItems = 0},
      {.Id = "TarOnlyMagic", .What = "tar.gz of the two bytes 1F 8B", .ArcName = "t.tgz", .Bytes = [](const Place&) { return std::string("\x1F\x8B"); },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .ListItems = 0},
      // ---- a full disk ----
      {.Id = "DiskFullInTheThirdFile", .What = "room for 75000 bytes: two files of 30000 are kept, the third is removed, "
                                               "nothing after it is made, not even the link before them", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         std::string tar = TarLink("l", "f1", '2');
         for (int i = 1; i <= 6; ++i) tar += TarFile("f" + std::to_string(i), std::string(30000, static_cast<char>('0' + i)));
         return Tgz(tar + TarEnd());
       },
       .Extract = {ERR_WRITE}, .Tree = {"f1", "f2"}, .ListItems = 7,
       .Contents = {{"f1", std::string(30000, '1')}, {"f2", std::string(30000, '2')}}, .DiskRoom = 75000},
      {.Id = "DiskFullPlainGzip", .What = "plain gzip of 100000 bytes with room for 1000: nothing is left", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember(RandomBytes(100000, 9), {.Name = "big"}); },
       .Extract = {ERR_WRITE}, .ListItems = 1, .DiskRoom = 1000},
      {.Id = "WrongCrc", .What = "a member whose stored CRC is wrong: the output is removed", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("hello", {.Name = "c", .Crc = 0x12345678u}); },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "WrongIsize", .What = "a member whose ISIZE is wrong: ISIZE is not examined", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("hello", {.Name = "i", .Isize = 99u}); },
       .Tree = {"i"}, .ListItems = 1, .Contents = {{"i", "hello"}}},
      {.Id = "TarWrongCrcMiddleMember", .What = "tar.gz of two members, the first with a wrong CRC", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         const std::string tar = TarFile("a", "first") + TarFile("b", "second") + TarEnd();
         return GzipMember(tar.substr(0, 1024), {.Crc = 1u}) + Gzip(tar.substr(1024));
       },
       .List = {ERR_CRC}, .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .Tree = {"a", "b"}, .ListItems = 2, .Contents = {{"a", "first"}, {"b", "second"}}},
      {.Id = "TarWrongCrcLastMember", .What = "tar.gz whose only member has a wrong CRC", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return GzipMember(TarFile("a", "x") + TarEnd(), {.Crc = 1u}); },
       .List = {ERR_CRC}, .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .Tree = {"a"}, .ListItems = 1},
      {.Id = "TarWrongIsize", .What = "tar.gz with a wrong ISIZE", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return GzipMember(TarFile("a", "x") + TarEnd(), {.Isize = 7u}); },
       .Tree = {"a"}, .ListItems = 1},
      {.Id = "TarTrailerCut", .What = "tar.gz whose last trailer has two of its CRC bytes", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         const std::string tgz = Tgz(TarFile("a", "x") + TarEnd());
         return tgz.substr(0, tgz.size() - 6);
       },
       .List = {ERR_UNEXPECTED_END}, .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"a"}, .ListItems = 1},
      {.Id = "TarDamageAtStart", .What = "tar.gz whose first deflate block is invalid: the listing must not pass for empty and sound",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(3, 2);  // BFINAL, BTYPE 11: reserved
         return GzipHeader() + w.Data() + std::string(8, '\0');
       },
       .List = {ERR_BAD_DATA}, .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 0},
      {.Id = "TarMethodZero", .What = "tar.gz with method byte 0 holding a symlink innocent.txt -> ../arc/<archive>", .ArcName = "t.tgz",
       .Bytes = [](const Place& p) { return GzipMember(TarLink("innocent.txt", p.FromDest, '2') + TarEnd(), {.Method = 0}); },
       .Extract = LinksLost(0, 1), .Tree = {"innocent.txt -> ../arc/t.tgz | "}, .ListItems = 1},
      {.Id = "TarLongNameCut", .What = "GNU long name of 1500 bytes: cut to 1023, which would name another file", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLongName(std::string(1400, 'n') + "/run.sh.txt") + TarFile("x", "data") + TarEnd()); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "TarPaxPathCut", .What = "pax path \"./\" x 508 + \"/run.sh.txt\": cut to 1023 it ends in run.sh", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         std::string path;
         for (int i = 0; i < 508; ++i) path += "./";
         path += "/run.sh.txt";
         std::string rec = " path=" + path + "\n";
         std::string len = std::to_string(rec.size() + 4);
         rec = len + rec;
         return Tgz(TarEntry(TarHeader({.Name = "PaxHeaders/x", .Size = static_cast<int64_t>(rec.size()), .Typeflag = 'x'}), rec) +
                    TarFile("x", "#!/bin/sh") + TarEnd());
       },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      // ---- pax records ----
      PaxMalformedRow("PaxLengthNegative", "pax record of LENGTH -20", "-20 path=abcdefghijklmno\n"),
      PaxMalformedRow("PaxLengthZero", "pax record of LENGTH 0", "0 path=x\n"),
      PaxMalformedRow("PaxLength23Digits", "pax record whose LENGTH has 23 digits", "99999999999999999999999 path=x\n"),
      PaxMalformedRow("PaxSizeNegative", "pax size=-1", PaxRecord("size", "-1")),
      PaxMalformedRow("PaxSizeTwoTo63", "pax size=2^63, one past the largest count", PaxRecord("size", "9223372036854775808")),
      PaxMalformedRow("PaxMTimeNaN", "pax mtime=NaN", PaxRecord("mtime", "NaN")),
      {.Id = "PaxMTimeLongFraction", .What = "pax mtime with a fraction of 20 digits: sound, its seconds kept", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return PaxThenFiles(PaxRecord("mtime", "1000000000.12345678901234567890")); },
       .Tree = {"after", "f"}, .ListItems = 2, .Contents = {{"f", "hello"}, {"after", "x"}}},
      {.Id = "PaxHeaderSizeBase256Huge",
       .What = "pax header of base-256 size 4e18 whose record LENGTH runs on: no overflow, the damage reported at the end, and the stream ends before the size it gives",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         const std::string records = std::string(30, '9') + " path=x\n";
         return Tgz(TarFile("first", "1") +
                    TarEntry(TarHeader({.Name = "PaxHeaders/f", .SizeField = Base256Field(4000000000000000000ULL, 12), .Typeflag = 'x'}),
                             records) +
                    TarFile("f", "hello") + TarEnd());
       },
       .List = kBadHeaderAndEnd, .Test = kBadHeaderAndEnd, .Extract = kBadHeaderAndEnd, .Tree = {"first"}, .ListItems = 1,
       .Contents = {{"first", "1"}}},
      {.Id = "TarLinkTargetCut", .What = "symlink whose GNU long link name of 1500 bytes is cut", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarLongName(std::string(1500, 't'), 'K') + TarLink("l", "", '2') + TarEnd()); },
       .Test = {ERR_CREATE}, .Extract = {ERR_CREATE}, .ListItems = 1},
      {.Id = "TarSparseOutOfOrder", .What = "old GNU sparse file whose map goes back: a bad header, nothing written", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         std::string h = TarHeader({.Name = "s.img", .Size = 1024, .Typeflag = 'S', .Magic = TarMagic::Gnu});
         h.replace(386, 48, OctalField(4096, 12) + OctalField(512, 12) + OctalField(0, 12) + OctalField(512, 12));
         h.replace(483, 12, OctalField(8192, 12));
         h.replace(148, 8, std::string(8, ' '));
         char sum[8];
         std::snprintf(sum, sizeof sum, "%06o", TarChecksum(h));
         h.replace(148, 7, std::string(sum, 6) + '\0');
         return Tgz(h + std::string(1024, 'd') + TarFile("after", "data") + TarEnd());
       },
       .Test = {ERR_BAD_HEADER}, .Extract = {ERR_BAD_HEADER}, .ListItems = 0},
      {.Id = "TrailingZeros", .What = "eight zero bytes after the member", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("hello", {.Name = "z"}) + std::string(8, '\0'); },
       .Tree = {"z"}, .ListItems = 1, .Contents = {{"z", "hello"}}},
      {.Id = "TarTrailingZeros", .What = "eight zero bytes after a tar.gz", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("a", "x") + TarEnd()) + std::string(8, '\0'); },
       .Tree = {"a"}, .ListItems = 1},
      {.Id = "TrailingJunk", .What = "text after the member", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("hello", {.Name = "j"}) + "this is not gzip"; },
       .Tree = {"j"}, .ListItems = 1, .Contents = {{"j", "hello"}}},
      {.Id = "TarTrailingJunk", .What = "text after a tar.gz", .ArcName = "t.tgz",
       .Bytes = [](const Place&) { return Tgz(TarFile("a", "x") + TarEnd()) + "this is not gzip"; },
       .Tree = {"a"}, .ListItems = 1},
      {.Id = "TrailingFalseHeader", .What = "ten bytes after the member that start like a gzip header, then nothing", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("hello", {.Name = "h"}) + std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10); },
       .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"h"}, .ListItems = 1, .Contents = {{"h", "hello"}}},
      {.Id = "EmptyMember", .What = "a member holding nothing", .ArcName = "n.gz", .Bytes = [](const Place&) { return GzipMember("", {.Name = "e"}); },
       .Tree = {"e"}, .ListItems = 1, .Contents = {{"e", ""}}},
      {.Id = "TarEmptyMember", .What = "tar.gz of a member holding nothing", .ArcName = "t.tgz", .Bytes = [](const Place&) { return Gzip(""); },
       .ListItems = 0},
      {.Id = "ThousandTinyMembers", .What = "a thousand members of one byte each", .ArcName = "n.gz",
       .Bytes = [](const Place&) { return GzipMember("x", {.Name = "k"}) + Repeat(Gzip("x"), 999); },
       .Tree = {"k"}, .ListItems = 1, .Contents = {{"k", std::string(1000, 'x')}}},
      {.Id = "TarThousandTinyMembers", .What = "a tar stream cut into a thousand members", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         const std::string tar = TarFile("a", std::string(1000, 'a')) + TarFile("b", std::string(1000, 'b')) + TarEnd();
         std::vector<size_t> cuts;
         for (size_t i = 1; i < 1000; ++i) cuts.push_back(i * tar.size() / 1000);
         return GzipSplit(tar, cuts);
       },
       .Tree = {"a", "b"}, .ListItems = 2, .Contents = {{"a", std::string(1000, 'a')}, {"b", std::string(1000, 'b')}}},

      // ---- invalid deflate data (the trailer is that of "hello") ----
      {.Id = "StoredLengthInvalid", .What = "stored block whose NLEN is not the complement of LEN", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(0, 2).Align()  // BFINAL, BTYPE 00: stored
             .Bits(5, 16).Bits(0x1234, 16)  // LEN 5, NLEN not ~5
             .Bytes("hello");
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "BlockTypeThree", .What = "block type 3", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(3, 2);  // BFINAL, BTYPE 11: reserved
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "BlockTypeThreeEmptyTrailer", .What = "block type 3 followed by the trailer of an empty member", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(3, 2);  // BFINAL, BTYPE 11: reserved; the trailer follows in the next byte
         return Member(w.Data(), 0, 0, "empty");
       },
       .Test = kSomeReport, .Extract = kSomeReport, .ListItems = 1},
      {.Id = "TooManyLengthCodes", .What = "dynamic block with HLIT 287 (field 30)", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2)              // BFINAL, BTYPE 10: dynamic
             .Bits(30, 5).Bits(0, 5).Bits(15, 4);  // HLIT 287, HDIST 1, HCLEN 19
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "TooManyDistanceCodes", .What = "dynamic block with HDIST 31 (field 30)", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2)              // BFINAL, BTYPE 10: dynamic
             .Bits(0, 5).Bits(30, 5).Bits(15, 4);  // HLIT 257, HDIST 31, HCLEN 19
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "CodeLengthCodeOversubscribed", .What = "code-length code of nineteen 1-bit codes", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(15, 4);  // dynamic, HLIT 257, HDIST 1, HCLEN 19
         for (int i = 0; i < 19; ++i) w.Bits(1, 3);                  // every code-length code 1 bit long
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "CodeLengthCodeAllZero", .What = "code-length code with no codes", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(15, 4);  // dynamic, HLIT 257, HDIST 1, HCLEN 19
         for (int i = 0; i < 19; ++i) w.Bits(0, 3);                  // no code-length code at all
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "CodeLengthCodeIncomplete", .What = "code-length code of one 1-bit code among nineteen symbols", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4);  // dynamic, HLIT 257, HDIST 1, HCLEN 4
         w.Bits(0, 3).Bits(0, 3).Bits(1, 3).Bits(0, 3);             // 16: 0, 17: 0, 18: 1 bit, 0: 0
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "RepeatPastTheEnd", .What = "code lengths whose zero run (18) passes HLIT + HDIST", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);  // BFINAL, BTYPE 10: dynamic
         DynamicHeaderRaw(w, 0, 0, 15, AllSymbolsCodeLengthCode(), {{18, 127}, {18, 127}});  // 276 zeros of 258
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "RepeatPreviousPastTheEnd", .What = "code lengths whose repeat (16) passes HLIT + HDIST", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);  // BFINAL, BTYPE 10: dynamic
         std::vector<CodeLengthSymbol> seq = {{8}};
         for (int i = 0; i < 43; ++i) seq.push_back({16, 3});  // 1 + 43 * 6 = 259 lengths of 258
         DynamicHeaderRaw(w, 0, 0, 15, AllSymbolsCodeLengthCode(), seq);
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "MissingEndOfBlockCode", .What = "dynamic block whose end-of-block symbol has no code", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);  // BFINAL, BTYPE 10: dynamic
         std::vector<uint32_t> lit(257, 0);
         lit['h'] = 1;
         lit['e'] = 1;  // a complete code without 256
         DynamicHeader(w, lit, {1});
         w.Code(0, 1).Code(1, 1);  // "he", and no way to end the block
         return Broken(w);
       },
       .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"item"}, .ListItems = 1},
      {.Id = "MissingEndOfBlock", .What = "fixed block \"he\" and then the file ends", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);  // BFINAL, BTYPE 01: fixed
         FixedSymbol(w, 'h');
         FixedSymbol(w, 'e');
         return GzipHeader({.Name = "cut"}) + w.Data();
       },
       .Test = {ERR_UNEXPECTED_END}, .Extract = {ERR_UNEXPECTED_END}, .Tree = {"cut"}, .ListItems = 1, .Contents = {{"cut", "he"}}},
      {.Id = "LiteralCodeIncomplete", .What = "literal/length code of two 2-bit codes", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);  // BFINAL, BTYPE 10: dynamic
         std::vector<uint32_t> lit(257, 0);
         lit['h'] = 2;
         lit[256] = 2;  // half of the code space
         DynamicHeader(w, lit, {1});
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "LiteralCodeOversubscribed", .What = "literal/length code of three 1-bit codes", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);  // BFINAL, BTYPE 10: dynamic
         std::vector<uint32_t> lit(257, 0);
         lit['h'] = 1;
         lit['e'] = 1;
         lit[256] = 1;
         DynamicHeader(w, lit, {1});
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "DistanceCodeIncomplete", .What = "two distance symbols, one of them with a 1-bit code", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);  // BFINAL, BTYPE 10: dynamic
         std::vector<uint32_t> lit(257, 0);
         lit['h'] = 1;
         lit[256] = 1;
         DynamicHeader(w, lit, {1, 0});
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "DistanceCodeOversubscribed", .What = "three distance symbols of 1 bit", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);  // BFINAL, BTYPE 10: dynamic
         std::vector<uint32_t> lit(257, 0);
         lit['h'] = 1;
         lit[256] = 1;
         DynamicHeader(w, lit, {1, 1, 1});
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "DistanceCodeAllZero", .What = "dynamic block without any distance code", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(2, 2);  // BFINAL, BTYPE 10: dynamic
         std::vector<uint32_t> lit(257, 0);
         lit['h'] = 1;
         lit[256] = 1;
         DynamicHeader(w, lit, {0});
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "InvalidLiteralCode", .What = "fixed block holding literal/length symbol 286", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);  // BFINAL, BTYPE 01: fixed
         FixedSymbol(w, 'h');
         FixedSymbol(w, 286);      // no such length
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "InvalidDistanceCode", .What = "fixed block holding distance symbol 30", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);  // BFINAL, BTYPE 01: fixed
         FixedSymbol(w, 'h');
         FixedSymbol(w, 257);      // length 3
         FixedDistance(w, 30);     // no such distance
         return Broken(w);
       },
       .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .ListItems = 1},
      {.Id = "DistanceBeforeTheStart", .What = "a match reaching before the member's first byte takes zeros", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Bits(1, 1).Bits(1, 2);  // BFINAL, BTYPE 01: fixed
         FixedMatch(w, 3, 100);    // nothing has been written yet: three bytes of the (cleared) window
         FixedSymbol(w, 'a');
         FixedSymbol(w, 256);
         return MemberFor(w.Data(), std::string(3, '\0') + "a", "far");
       },
       .Tree = {"far"}, .ListItems = 1, .Contents = {{"far", std::string(3, '\0') + "a"}}},
      {.Id = "TarInvalidBlockAfterEntry", .What = "tar.gz: a stored block with one entry, then block type 3", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Stored(TarFile("a", "data"), false);
         w.Bits(1, 1).Bits(3, 2);  // BFINAL, BTYPE 11: reserved
         return GzipHeader() + w.Data() + std::string(8, '\x55');
       },
       .List = {ERR_BAD_DATA}, .Test = {ERR_CRC}, .Extract = {ERR_CRC}, .Tree = {"a"}, .ListItems = 1, .Contents = {{"a", "data"}}},

      // ---- bombs ----
      {.Id = "Bomb", .What = "4 GiB of zeros in 4 MiB of dense blocks, stopped by the host's break", .ArcName = "n.gz",
       .Bytes = [](const Place&) {
         BitWriter w;
         const uint64_t n = DenseZeros(&w, uint64_t{4} << 30, 8 << 20, true);
         return Member(w.Data(), CrcOfZeros(n), static_cast<uint32_t>(n), "bomb");
       },
       .ListItems = 1, .BreakAfter = kBombBreak, .MaxHeap = 16 << 20},
      {.Id = "TarBomb", .What = "tar entry of 4 GiB of zeros in dense blocks of 1 MiB, stopped by the host's break", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         const uint64_t size = uint64_t{4} << 30;
         const uint64_t n = DenseZeros(nullptr, size, 1 << 20, false);
         BitWriter w;
         w.Stored(TarBombHeader(n), false);
         DenseZeros(&w, size, 1 << 20, false);
         w.StoredAll(std::string(static_cast<size_t>((512 - n % 512) % 512), '\0') + TarEnd(), true);
         return GzipHeader() + w.Data() + Le32(CrcOfZeros(512 + n + 1024)) + Le32(static_cast<uint32_t>(512 + n + 1024));
       },
       .ListItems = 1, .BreakAfter = kBombBreak, .MaxHeap = 8 << 20},
      {.Id = "TarBombAfterEnd", .What = "a small tar, its end marker, then 4 GiB of zeros that the final drain meets", .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Stored(TarFile("a", "data") + TarEnd(), false);
         DenseZeros(&w, uint64_t{4} << 30, 1 << 20, true);
         return GzipHeader() + w.Data() + Le32(0) + Le32(0);
       },
       .Tree = {"a"}, .ListItems = 1, .BreakAfter = kBombBreak, .MaxHeap = 8 << 20, .Contents = {{"a", "data"}}},
      // The long name's 1023 bytes are the first of one block of 256.5 MiB:
      // that block is decoded whole before any of it is handed out.  Its
      // zeros then read as the end of the archive.
      {.Id = "TarSingleBlockPastCeiling", .What = "one deflate block of 256.5 MiB behind an 'L' header: the stream buffer's ceiling",
       .ArcName = "t.tgz",
       .Bytes = [](const Place&) {
         BitWriter w;
         w.Stored(TarEntry(TarHeader({.Name = "././@LongLink", .Size = 1023, .Typeflag = 'L', .Magic = TarMagic::Gnu})),
                  false);
         DenseZeroBlock(w, (uint64_t{kTarBufCeiling} + (512 << 10)) / 258, false);
         w.StoredAll(TarFile("after", "x") + TarEnd(), true);
         return GzipHeader() + w.Data() + Le32(0) + Le32(0);
       },
       .List = kNoMemoryOnce, .Test = kNoMemoryOnce, .Extract = kNoMemoryOnce, .ListItems = 0, .MaxHeap = int64_t{kTarBufCeiling} + (2 << 20)},
  };
  return cases;
}

// ---- running a row ----------------------------------------------------------

std::string CodesText(const std::vector<int32_t>& codes) {
  std::string s;
  for (int32_t c : codes) s += (s.empty() ? "" : ", ") + std::to_string(c);
  return "{" + s + "}";
}

::testing::AssertionResult Matches(const char* exportName, const Reports& want, const RecordingHost& host) {
  const std::vector<int32_t> got = host.ErrorCodes();
  const bool ok = want.Rule ? want.Check(got) : got == want.Codes;
  if (ok) return ::testing::AssertionSuccess();
  std::ostringstream s;
  s << exportName << " reported " << CodesText(got) << ", expected ";
  if (want.Rule) {
    s << want.Rule;
  } else {
    s << CodesText(want.Codes);
  }
  for (const auto& [code, name] : host.ErrorsWithNames()) s << "\n    " << code << " \"" << name << "\"";
  return ::testing::AssertionFailure() << s.str();
}

// The tree without the entries a row leaves open ("name?").
std::vector<std::string> WithoutOptional(const std::vector<std::string>& tree, const std::vector<std::string>& optional) {
  std::vector<std::string> out;
  for (const std::string& e : tree) {
    bool skip = false;
    for (const std::string& o : optional) {
      const std::string stem = o.substr(0, o.size() - 1);
      skip = skip || e == stem || e == stem + "/" || e.rfind(stem + " -> ", 0) == 0 || e.rfind(stem + "/", 0) == 0;
    }
    if (!skip) out.push_back(e);
  }
  return out;
}

// The bomb rows expect what a break or the ceiling makes of them (a break
// is no damage: nothing is reported of what it cut short), which a broken
// fixture would give too: zlib, as the control, decodes the dense
// blocks to the zeros they stand for, and the CRC of zeros is the real one.
TEST(CatalogueFixtures, DenseBlocksAreDeflateOfZeros) {
  BitWriter w;
  const uint64_t n = DenseZeros(&w, (3 << 20) + 1000, 1 << 20, true);
  EXPECT_GT(n, uint64_t{3} << 20);
  std::string out;
  ASSERT_TRUE(ZlibInflateRaw(w.Data(), &out));
  EXPECT_EQ(out.size(), n);
  EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(CrcOfZeros(n), Crc32(out));
  for (uint64_t k : {0u, 1u, 1023u, 1024u, 5000u, 65536u * 3 + 7}) EXPECT_EQ(CrcOfZeros(k), Crc32(std::string(k, '\0'))) << k;
}

class Catalogue : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(Catalogue, EveryExportEndsCleanly) {
  const CatalogueCase& c = GetParam();
  SCOPED_TRACE(c.What);
  Sandbox box(c.ArcName);
  const std::string bytes = c.Bytes(box.Where());
  ASSERT_NO_FATAL_FAILURE(box.WriteArchive(bytes));

  RecordingHost host;
  host.DestFolder = box.Dest();
  host.BreakAfter = c.BreakAfter;
  FormatInfo info{};
  info.StructSize = sizeof info;
  ASSERT_EQ(Prepare(host.Table(), &info), 1);

  ResourceChecker resources;
  const std::string first = bytes.substr(0, 512);
  const fs::path saved = fs::current_path();
  auto open = [&] {
    return Open(box.Archive().c_str(), nullptr, reinterpret_cast<const uint8_t*>(first.data()),
                static_cast<int32_t>(first.size()));
  };
  // One GetListItem; the item's name when it gave one.
  auto listOne = [&](const std::string& what, int32_t* result) {
    ItemInfo item{};
    ItemExtra extra{};
    *result = GetListItem(&item, &extra);
    EXPECT_TRUE(resources.ListingOpen(what));
    return std::string(item.Name, strnlen(item.Name, sizeof item.Name));
  };
  auto close = [&](const std::string& what) {
    ArcTypeInfo type{};
    Close(&type);
    EXPECT_TRUE(resources.Released(what));
  };
  // Extract with the destination as the current directory, which it must
  // leave so; the heap it took is counted from its start.
  auto extract = [&](bool testMode, const std::string& what) {
    fs::current_path(box.Dest());
    resources.Rebase();
    ExtractRequest request{};
    std::snprintf(request.ArcName, sizeof request.ArcName, "%s", box.Archive().c_str());
    request.TestMode = testMode ? 1 : 0;
    plat::gOutputRoom = testMode ? -1 : c.DiskRoom;
    {
      // Which files a full disk leaves depends on the order the writers
      // reach it: the rows that measure a full disk run with one writer.
      std::optional<ScopedWriterThreads> one;
      if (c.DiskRoom >= 0) one.emplace("1");
      Extract(&request);
    }
    plat::gOutputRoom = -1;
    EXPECT_TRUE(resources.Released(what, box.Dest()));
    fs::current_path(saved);
  };

  // Listing: Open, GetListItem until it gives something other than 1, Close.
  // fmthost's listing walk reads the same headers by the same rules, in the
  // bytes the module hands to UpdateCrc: as each item is handed over, the
  // walk finds it, under the same name.
  const bool walked = std::string(c.ArcName).find(".tgz") != std::string::npos;
  TarFactsReader facts;
  if (walked) {
    facts.Start();
    host.CrcData = FeedTarWalk;
  }
  host.ClearRecord();
  ASSERT_EQ(open(), 1);
  EXPECT_TRUE(resources.ListingOpen("Open"));
  std::vector<std::string> names;
  int32_t r = LIST_ITEM;
  while (static_cast<int>(names.size()) <= kMaxListItems) {
    const std::string name = listOne("GetListItem " + std::to_string(names.size() + 1), &r);
    if (r != LIST_ITEM) break;
    names.push_back(name);
    if (walked) {
      TarEntryFacts f;
      EXPECT_TRUE(facts.FactsOf(name, &f)) << "fmthost's walk disagrees at " << name;
    }
  }
  close("Close");
  host.CrcData = nullptr;
  facts.Stop();
  EXPECT_LE(static_cast<int>(names.size()), kMaxListItems) << "the listing ran away";
  EXPECT_TRUE(Matches("the listing", c.List, host));
  if (c.ListItems >= 0) {
    EXPECT_EQ(static_cast<int>(names.size()), c.ListItems) << "items listed; the listing ended with " << r;
  }
  EXPECT_TRUE(box.NothingOutside("the listing"));
  EXPECT_LE(resources.PeakHeapBytes(), c.MaxHeap) << "heap held at once by the listing";

  // Test, then extraction.
  for (const bool testMode : {true, false}) {
    const char* what = testMode ? "Extract (test)" : "Extract";
    host.ClearRecord();
    extract(testMode, what);
    EXPECT_TRUE(Matches(what, testMode ? c.Test : c.Extract, host));
    EXPECT_TRUE(box.NothingOutside(what));
    EXPECT_LE(resources.PeakHeapBytes(), c.MaxHeap) << "heap held at once by " << what;
    if (testMode) {
      EXPECT_EQ(box.Tree(), std::vector<std::string>{}) << "testing created something";
    }
  }

  // With more than one item, two listings a host may also make: one that
  // stops after the first item, and one with a test run in its middle,
  // which must go on to list the same items as the plain listing.
  if (names.size() > 1) {
    host.ClearRecord();
    resources.Rebase();
    ASSERT_EQ(open(), 1);
    listOne("GetListItem 1 (stopped after it)", &r);
    close("Close after one item");

    host.ClearRecord();
    resources.Rebase();
    ASSERT_EQ(open(), 1);
    std::vector<std::string> again = {listOne("GetListItem 1 (before an Extract)", &r)};
    const ResourceChecker listing = resources;
    host.ClearRecord();
    extract(true, "Extract (test) in the middle of a listing");
    resources = listing;
    host.ClearRecord();
    while (static_cast<int>(again.size()) <= kMaxListItems) {
      const std::string name = listOne("GetListItem " + std::to_string(again.size() + 1) + " (after an Extract)", &r);
      if (r != LIST_ITEM) break;
      again.push_back(name);
    }
    close("Close after an Extract in the middle of the listing");
    EXPECT_EQ(again, names) << "the listing with an Extract in its middle";
    EXPECT_TRUE(box.NothingOutside("the listing with an Extract in its middle"));
  }

  // What extraction left in the destination.
  std::vector<std::string> optional, withLinks, withoutLinks;
  for (const std::string& e : c.Tree) {
    const size_t bar = e.find(" | ");
    if (e.back() == '?') {
      optional.push_back(e);
    } else if (bar == std::string::npos) {
      withLinks.push_back(e);
      withoutLinks.push_back(e);
    } else {
      withLinks.push_back(e.substr(0, bar));
      if (bar + 3 < e.size()) withoutLinks.push_back(e.substr(bar + 3));
    }
  }
  std::sort(withLinks.begin(), withLinks.end());
  std::sort(withoutLinks.begin(), withoutLinks.end());
  const std::vector<std::string> tree = WithoutOptional(box.Tree(), optional);
  const bool linksRefused = kSymlinksMayBeRefused && tree != withLinks;
  const std::vector<std::string>& want = linksRefused ? withoutLinks : withLinks;
  EXPECT_EQ(tree, want) << (linksRefused ? "(nor as with symbolic links made: " + ::testing::PrintToString(withLinks) + ")" : "");
  for (const auto& [name, content] : c.Contents) {
    if (std::find(want.begin(), want.end(), name) == want.end()) continue;  // a link the system did not make
    EXPECT_EQ(ReadFileBytes(box.Dest() + "/" + name), content) << "content of " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, Catalogue, ::testing::ValuesIn(CatalogueCases()),
                         [](const ::testing::TestParamInfo<CatalogueCase>& info) { return std::string(info.param.Id); });

}  // namespace

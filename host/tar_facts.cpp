// The tar header walk behind TarFactsReader.
//
// The archive is decoded with zlib: every gzip member in turn as one stream
// of bytes, as the module decodes it (a member ends in Z_STREAM_END and the
// next one starts at the following byte; anything after a trailer that is
// not a gzip member ends the stream).  The walk reads each header block the
// way the module's header reader does, so that the name it derives is the
// name the module lists; a walk that ever disagrees with the module is given
// up, never patched.
//
// Format notes.  A tar archive is a sequence of 512-byte blocks: each entry
// is a header block followed by its data, padded to a multiple of 512.  The
// header fields used (offset, width):
//   name 0,100   mode 100,8   size 124,12   mtime 136,12   chksum 148,8
//   typeflag 156,1   linkname 157,100   magic 257,8   prefix 345,155
// Numbers are octal text after optional blanks, ended by anything that is
// not an octal digit; a size or time whose first byte has its top bit set is
// GNU's base 256 (0x80 positive, 0xFF negative, big-endian two's
// complement).  The checksum is the sum of all 512 bytes with its own field
// counted as eight spaces.  POSIX ustar ("ustar\0") splits long names into prefix and name;
// older GNU tar ("ustar  \0") may put an empty block in front of a header.
// An entry whose data carries another entry's full name or link target is a
// GNU long-name header: type 'L' (name), 'K' (link target), or any entry
// named "././@LongLink".  A pax extended header (type 'x') holds records
// "LENGTH KEY=VALUE\n" for the entry that follows; a global header ('g')
// holds records for the whole archive.  The end of the archive is a header
// with an empty name.
#include "tar_facts.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Limits.
constexpr size_t kInputChunk = 1 << 16;    // archive bytes read at a time
constexpr size_t kOutputChunk = 1 << 16;   // decoded bytes held at a time
constexpr size_t kNameMax = 1023;          // an item name holds 1023 bytes and a zero
constexpr int64_t kExtendedDataMax = 1 << 20;  // a larger extended header is stepped over unread
// Headers that read the next header into the same entry (long names and
// extended headers) nest at most this deep.
constexpr size_t kChainLimit = 5;
// Entries the walk may read ahead of the listing.
constexpr size_t kEntriesAhead = 64;

constexpr int64_t kBlockSize = 512;
constexpr size_t kNameAt = 0, kNameWidth = 100;
constexpr size_t kModeAt = 100, kModeWidth = 8;
constexpr size_t kSizeAt = 124, kSizeWidth = 12;
constexpr size_t kMTimeAt = 136, kMTimeWidth = 12;
constexpr size_t kChecksumAt = 148, kChecksumWidth = 8;
constexpr size_t kTypeAt = 156;
constexpr size_t kLinkNameAt = 157, kLinkNameWidth = 100;
constexpr size_t kMagicAt = 257;
constexpr size_t kPrefixAt = 345, kPrefixWidth = 155;

constexpr char kUstarMagic[6] = {'u', 's', 't', 'a', 'r', 0};
constexpr char kOldGnuMagic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};
constexpr char kLongLinkName[] = "././@LongLink";
constexpr int64_t kModeDirectoryBit = 040000;
constexpr int64_t kInt64Max = INT64_MAX;

bool IsLinkType(uint8_t type) { return type == '1' || type == '2'; }

// ---- The decoded stream ---------------------------------------------------

class GzipStream {
 public:
  enum class Skip { kDone, kBehind, kEnded };

  ~GzipStream() { Close(); }

  // Decoding ends early once *stop is set.
  explicit GzipStream(const std::atomic<bool>* stop) : stop_(stop) {}

  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return false;
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, 15 + 32) != Z_OK) {  // 32: a gzip header is expected
      Close();
      return false;
    }
    zOpen_ = true;
    in_.resize(kInputChunk);
    out_.resize(kOutputChunk);
    return true;
  }

  void Close() {
    if (zOpen_) inflateEnd(&z_);
    zOpen_ = false;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    in_ = std::vector<uint8_t>();
    out_ = std::vector<uint8_t>();
    outPos_ = outFill_ = 0;
    ended_ = true;
  }

  // Up to n bytes; fewer only at the end of the stream.
  size_t Read(uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (outPos_ == outFill_ && !Refill()) break;
      const size_t take = std::min(n - done, outFill_ - outPos_);
      std::memcpy(dst + done, out_.data() + outPos_, take);
      outPos_ += take;
      done += take;
      position_ += static_cast<int64_t>(take);
    }
    return done;
  }

  // Steps forward to the decoded offset target.
  Skip SkipTo(int64_t target) {
    if (target < position_) return Skip::kBehind;
    while (position_ < target) {
      if (outPos_ == outFill_ && !Refill()) return Skip::kEnded;
      const int64_t buffered = static_cast<int64_t>(outFill_ - outPos_);
      const size_t take = static_cast<size_t>(std::min(buffered, target - position_));
      outPos_ += take;
      position_ += static_cast<int64_t>(take);
    }
    return Skip::kDone;
  }

 private:
  // Decodes the next bytes into out_; false when nothing more can come.
  bool Refill() {
    outPos_ = outFill_ = 0;
    while (outFill_ == 0 && !ended_) {
      if (stop_->load(std::memory_order_relaxed)) {
        ended_ = true;
        break;
      }
      if (z_.avail_in == 0 && !inputEnded_) {
        const size_t got = std::fread(in_.data(), 1, in_.size(), file_);
        if (got == 0) inputEnded_ = true;
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(got);
      }
      if (memberEnded_) {
        // Another member may follow the trailer.
        if (z_.avail_in == 0) {
          if (inputEnded_) ended_ = true;
          continue;
        }
        inflateReset(&z_);
        memberEnded_ = false;
      }
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const int r = inflate(&z_, Z_NO_FLUSH);
      outFill_ = out_.size() - z_.avail_out;
      if (r == Z_STREAM_END) {
        memberEnded_ = true;
      } else if (r == Z_BUF_ERROR) {
        // No progress: more input is needed, and there is none at the end of
        // a cut archive.
        if (z_.avail_in != 0 || inputEnded_) ended_ = true;
      } else if (r != Z_OK) {
        ended_ = true;  // damaged data, or bytes after a trailer that are no member
      }
    }
    return outFill_ > 0;
  }

  const std::atomic<bool>* stop_;
  std::FILE* file_ = nullptr;
  z_stream z_;
  bool zOpen_ = false;
  bool inputEnded_ = false;   // the file has no more bytes
  bool memberEnded_ = false;  // a member's trailer has been read
  bool ended_ = false;        // nothing more can be decoded
  std::vector<uint8_t> in_, out_;
  size_t outPos_ = 0, outFill_ = 0;
  int64_t position_ = 0;  // decoded bytes handed out or stepped over
};

// ---- One header block -------------------------------------------------------

// Octal digits after leading blanks, up to the first byte that is none; a
// field too long for 64 bits wraps.
int64_t ParseOctal(const uint8_t* text, size_t width) {
  size_t i = 0;
  while (i < width && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < width && text[i] >= '0' && text[i] <= '7'; ++i) value = value * 8 + (text[i] - '0');
  return static_cast<int64_t>(value);
}

bool ChecksumOk(const uint8_t* block) {
  int64_t sum = 8 * ' ';
  for (size_t i = 0; i < kChecksumAt; ++i) sum += block[i];
  for (size_t i = kChecksumAt + kChecksumWidth; i < static_cast<size_t>(kBlockSize); ++i) sum += block[i];
  return ParseOctal(block + kChecksumAt, kChecksumWidth) == sum;
}

// Octal, or base 256 when the top bit of the first byte is set: in a 12-byte
// field a 64-bit value has the first four bytes all 0x00 (after the 0x80
// marker) or all 0xFF, and a sign that agrees.  False when it does not fit.
bool ReadNumberField(const uint8_t* field, size_t width, int64_t* value) {
  if (field[0] < 0x80) {
    *value = ParseOctal(field, width);
    return true;
  }
  if (field[0] != 0x80 && field[0] != 0xFF) return false;
  const uint8_t fill = field[0] == 0xFF ? 0xFF : 0x00;
  constexpr size_t kValueBytes = 8;
  for (size_t i = 1; i < width - kValueBytes; ++i)
    if (field[i] != fill) return false;
  uint64_t v = 0;
  for (size_t i = width - kValueBytes; i < width; ++i) v = (v << 8) | field[i];
  if (((v >> 63) != 0) != (fill == 0xFF)) return false;
  *value = static_cast<int64_t>(v);
  return true;
}

// A text field: up to its first zero byte, or the whole width.
std::string Field(const uint8_t* at, size_t width) {
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), width));
}

// "/" between components becomes "\"; a trailing "/" is removed, and true
// tells that it was.
bool ConvertSeparators(std::string* name) {
  if (name->empty()) return false;
  for (size_t i = 0; i + 1 < name->size(); ++i)
    if ((*name)[i] == '/') (*name)[i] = '\\';
  if (name->back() != '/') return false;
  name->pop_back();
  return true;
}

struct Header {
  uint8_t Type = 0;
  std::string Name;            // prefix and name, separators converted
  bool TrailingSlash = false;  // the name ended in "/"
  bool ModeDirectory = false;  // the mode's directory bit, or type '5'
  int64_t Size = 0;
  std::string LinkField;  // the linkname field of a link entry
  bool LongName = false;  // its data is a GNU long name or link target
  int64_t At = 0;         // offset of its block in the stream
};

enum class HeaderResult { kHeader, kEnd, kFailed };

HeaderResult ReadHeader(GzipStream* stream, int64_t at, Header* h) {
  const GzipStream::Skip skip = stream->SkipTo(at);
  if (skip == GzipStream::Skip::kBehind) return HeaderResult::kFailed;
  if (skip == GzipStream::Skip::kEnded) return HeaderResult::kEnd;

  uint8_t block[kBlockSize];
  const size_t count = stream->Read(block, kBlockSize);
  if (count == 0) return HeaderResult::kEnd;
  if (count < static_cast<size_t>(kBlockSize)) std::memset(block + count, 0, kBlockSize - count);

  const bool ustar = std::memcmp(block + kMagicAt, kUstarMagic, sizeof kUstarMagic) == 0 && block[kPrefixAt] != 0;
  if (block[kNameAt] == 0 && block[kPrefixAt] == 0 &&
      std::memcmp(block + kMagicAt, kOldGnuMagic, sizeof kOldGnuMagic) == 0) {
    // Older GNU tar's empty block in front of the header.
    if (stream->Read(block, kBlockSize) < static_cast<size_t>(kBlockSize)) return HeaderResult::kEnd;
    at += kBlockSize;
  }
  if (block[kNameAt] == 0 && !ustar) return HeaderResult::kEnd;
  if (!ChecksumOk(block)) return HeaderResult::kFailed;
  if (!ReadNumberField(block + kSizeAt, kSizeWidth, &h->Size) || h->Size < 0) return HeaderResult::kFailed;
  int64_t mtime = 0;  // not needed here, but a time that does not fit makes the header bad
  if (!ReadNumberField(block + kMTimeAt, kMTimeWidth, &mtime)) return HeaderResult::kFailed;

  h->At = at;
  h->Type = block[kTypeAt];
  h->ModeDirectory = (ParseOctal(block + kModeAt, kModeWidth) & kModeDirectoryBit) != 0 || h->Type == '5';
  h->Name.clear();
  if (ustar) {
    h->Name = Field(block + kPrefixAt, kPrefixWidth);
    if (h->Name.back() != '/' && h->Name.back() != '\\') h->Name += '\\';
  }
  h->Name += Field(block + kNameAt, kNameWidth);
  h->LongName = h->Name == kLongLinkName || h->Type == 'K' || h->Type == 'L';
  h->TrailingSlash = ConvertSeparators(&h->Name);
  h->LinkField = IsLinkType(h->Type) ? Field(block + kLinkNameAt, kLinkNameWidth) : std::string();
  return HeaderResult::kHeader;
}

// Whether the data bytes that follow a header, before the next one, are as
// many as its size says: none follow a link, nor a directory of the plain
// kinds ('5', '0' or a zero byte); other entries that look like directories
// (GNU's 'D' dumps, Solaris ACLs) keep their data.
bool DataIsSize(const Header& h, bool directory) {
  if (IsLinkType(h.Type)) return false;
  return !(directory && !h.LongName && (h.Type == '5' || h.Type == '0' || h.Type == 0));
}

// The offset of the header after the data; false when it cannot be formed.
bool NextHeaderAt(int64_t at, int64_t dataLength, int64_t* next) {
  if (dataLength > kInt64Max - at - 2 * kBlockSize) return false;
  *next = (at + dataLength + kBlockSize + (kBlockSize - 1)) & ~(kBlockSize - 1);
  return *next > at;
}

// ---- Extended header records --------------------------------------------------

struct ExtendedValues {
  bool HasPath = false;
  std::string Path;
  bool HasLinkPath = false;
  std::string LinkPath;
  bool HasSize = false;
  int64_t Size = 0;
};

// A value as a name: up to its first zero byte and at most kNameMax bytes.
std::string NameValue(const uint8_t* at, size_t length) {
  std::string v = Field(at, length);
  if (v.size() > kNameMax) v.resize(kNameMax);
  return v;
}

// A plain non-negative decimal of at most kNumberMax digits that fits 63 bits.
bool DecimalValue(const uint8_t* at, size_t length, int64_t* value) {
  constexpr size_t kNumberMax = 32;
  if (length == 0 || length > kNumberMax) return false;
  int64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    if (at[i] < '0' || at[i] > '9') return false;
    const int digit = at[i] - '0';
    if (v > (kInt64Max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Records "LENGTH KEY=VALUE\n", LENGTH counting the whole record, the last
// record of a key winning.  A record that is not of that form ends the
// reading; the ones before it stand.  Of the keys only path, linkpath and
// size matter here; an empty value takes a key's earlier value back, a size
// that is no plain number is ignored.
void ParseRecords(const uint8_t* data, size_t n, ExtendedValues* v) {
  size_t at = 0;
  while (at < n) {
    size_t i = at;
    uint64_t length = 0;
    while (i < n && data[i] >= '0' && data[i] <= '9') {
      length = length * 10 + (data[i] - '0');
      if (length > n) return;  // cannot fit
      ++i;
    }
    if (i == at || i >= n || data[i] != ' ') return;
    if (length > n - at || length < i - at + 3) return;  // room for "=" and the newline after the space
    const size_t end = at + static_cast<size_t>(length);
    if (data[end - 1] != '\n') return;
    const size_t keyAt = i + 1;
    const uint8_t* eq = static_cast<const uint8_t*>(std::memchr(data + keyAt, '=', end - 1 - keyAt));
    if (!eq) return;
    const std::string key(reinterpret_cast<const char*>(data + keyAt), static_cast<size_t>(eq - (data + keyAt)));
    const uint8_t* value = eq + 1;
    const size_t valueLength = static_cast<size_t>(data + end - 1 - value);
    if (key == "path") {
      v->Path = NameValue(value, valueLength);
      v->HasPath = !v->Path.empty();
    } else if (key == "linkpath") {
      v->LinkPath = NameValue(value, valueLength);
      v->HasLinkPath = !v->LinkPath.empty();
    } else if (key == "size") {
      int64_t size = 0;
      if (valueLength == 0) {
        v->HasSize = false;
      } else if (DecimalValue(value, valueLength, &size)) {
        v->HasSize = true;
        v->Size = size;
      }
    }
    at = end;
  }
}

// ---- Entries ----------------------------------------------------------------

// The entry being read, as the header reader builds it.
struct EntryInProgress {
  std::string Name;
  uint8_t Type = 0;
  std::string Link;         // a link's target, "/" as written
  int64_t HeaderAt = 0;     // the block of the header that became the entry
  bool DataIsSize = false;  // its data length is its size (not a link, nor a directory without data)
};

enum class EntryResult { kEntry, kEnd, kFailed };

}  // namespace

// The walk runs on a thread of its own, so that its decoding goes on beside
// the module's instead of after it; it stays at most kEntriesAhead entries
// ahead of the listing and ends as soon as the listing stops.
struct TarFactsReader::Walk {
  std::atomic<bool> Stopping{false};
  GzipStream Stream{&Stopping};
  // The walking thread's.
  int64_t NextAt = 0;  // the next header's offset
  size_t Depth = 0;    // headers that read the next header into the same entry, open now
  std::thread Walker;

  // Shared between the threads.
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TarEntryFacts> Ready;  // entries read and not yet matched
  bool WalkEnded = false;           // no more entries will come

  // The listing's.
  bool Failed = false;

  EntryResult ReadEntry(EntryInProgress* entry, bool nested);
  EntryResult ApplyExtended(const ExtendedValues& records, EntryInProgress* entry);
  void WalkAll();
  bool NextEntry(TarEntryFacts* out);
  void Finish() {
    {
      // Under the lock, so that a walker about to wait sees it.
      std::lock_guard<std::mutex> hold(Lock);
      Stopping = true;
    }
    Changed.notify_all();
    if (Walker.joinable()) Walker.join();
    Stream.Close();
  }
  bool Fail() {
    Failed = true;
    Finish();
    return false;
  }
};

// An extended header's records over the entry read after it: they have the
// last word over its header fields and any long name.
EntryResult TarFactsReader::Walk::ApplyExtended(const ExtendedValues& records, EntryInProgress* entry) {
  if (records.HasPath) {
    entry->Name = records.Path;
    ConvertSeparators(&entry->Name);
  }
  if (records.HasLinkPath && IsLinkType(entry->Type)) entry->Link = records.LinkPath;
  if (records.HasSize && entry->DataIsSize) {
    int64_t next = 0;
    if (!NextHeaderAt(entry->HeaderAt, records.Size, &next)) return EntryResult::kFailed;
    NextAt = next;
  }
  return EntryResult::kEntry;
}

// One entry and the headers in front of it, read as the module's header
// reader reads them: a long-name header or an extended header ('x') reads
// the next header into the same entry in a nested call and then lays its own
// value over it; a global header ('g') is stepped over.  At kChainLimit open
// calls a long-name header is itself the entry, and an extended header's
// records are kept by the call that reads the next header.
EntryResult TarFactsReader::Walk::ReadEntry(EntryInProgress* entry, bool nested) {
  ExtendedValues atLimit;  // records of extended headers this call stepped over at the limit
  for (;;) {
    entry->Link.clear();
    Header h;
    const HeaderResult r = ReadHeader(&Stream, NextAt, &h);
    if (r != HeaderResult::kHeader) return r == HeaderResult::kEnd ? EntryResult::kEnd : EntryResult::kFailed;

    if (h.Type == 'x' || h.Type == 'g') {
      if (!NextHeaderAt(h.At, h.Size, &NextAt)) return EntryResult::kFailed;
      if (h.Type == 'g') continue;
      if (h.Size <= kExtendedDataMax) {
        std::vector<uint8_t> data(static_cast<size_t>(h.Size));
        ParseRecords(data.data(), Stream.Read(data.data(), data.size()), &atLimit);
      }
      if (++Depth < kChainLimit) {
        EntryResult result = ReadEntry(entry, true);
        --Depth;
        if (result == EntryResult::kEntry) result = ApplyExtended(atLimit, entry);
        return result;
      }
      --Depth;
      continue;
    }

    const bool directory = h.ModeDirectory || (h.TrailingSlash && !nested);
    entry->Name = h.Name;
    entry->Type = h.Type;
    entry->Link = h.LinkField;
    entry->DataIsSize = DataIsSize(h, directory);
    if (!NextHeaderAt(h.At, entry->DataIsSize ? h.Size : 0, &NextAt)) return EntryResult::kFailed;
    entry->HeaderAt = h.At;

    EntryResult result = EntryResult::kEntry;
    if (h.LongName) {
      uint8_t value[kNameMax];
      const size_t want = h.Size < static_cast<int64_t>(kNameMax) ? static_cast<size_t>(h.Size) : kNameMax;
      const std::string longValue = Field(value, Stream.Read(value, want));
      if (++Depth < kChainLimit) result = ReadEntry(entry, true);
      --Depth;
      // Taken byte for byte: a long name keeps its "/" and any trailing "/".
      (h.Type == 'K' ? entry->Link : entry->Name) = longValue;
    }
    if (result == EntryResult::kEntry) result = ApplyExtended(atLimit, entry);
    return result;
  }
}

// The walking thread: entries into Ready, until the archive's end, a header
// it cannot read, or Stopping.
void TarFactsReader::Walk::WalkAll() {
  for (;;) {
    TarEntryFacts facts;
    bool ok = false;
    try {
      EntryInProgress entry;
      ok = !Stopping && ReadEntry(&entry, false) == EntryResult::kEntry;
      if (ok) {
        facts.Name = entry.Name;
        facts.Type = static_cast<char>(entry.Type);
        facts.HasLink = IsLinkType(entry.Type) && !entry.Link.empty();
        if (facts.HasLink) facts.Link = entry.Link;
        std::replace(facts.Link.begin(), facts.Link.end(), '/', '\\');
      }
    } catch (...) {  // memory for a name or an extended header's records
      ok = false;
    }
    std::unique_lock<std::mutex> hold(Lock);
    if (!ok) {
      WalkEnded = true;
      Changed.notify_all();
      return;
    }
    Ready.push_back(std::move(facts));
    Changed.notify_all();
    Changed.wait(hold, [this] { return Ready.size() < kEntriesAhead || Stopping; });
  }
}

// The listing's side: the next entry, waiting for it; false when none comes.
bool TarFactsReader::Walk::NextEntry(TarEntryFacts* out) {
  std::unique_lock<std::mutex> hold(Lock);
  Changed.wait(hold, [this] { return !Ready.empty() || WalkEnded; });
  if (Ready.empty()) return false;
  *out = std::move(Ready.front());
  Ready.pop_front();
  Changed.notify_all();
  return true;
}

TarFactsReader::TarFactsReader() = default;
TarFactsReader::~TarFactsReader() { Stop(); }

bool TarFactsReader::Start(const std::string& archivePath) {
  walk_ = std::make_unique<Walk>();
  if (!walk_->Stream.Open(archivePath)) return walk_->Fail();
  try {
    walk_->Walker = std::thread([w = walk_.get()] {
      try {
        w->WalkAll();
      } catch (...) {  // no memory to queue an entry: the walk ends there
        std::lock_guard<std::mutex> hold(w->Lock);
        w->WalkEnded = true;
        w->Changed.notify_all();
      }
    });
  } catch (...) {  // no thread to be had
    return walk_->Fail();
  }
  return true;
}

bool TarFactsReader::FactsOf(const std::string& name, TarEntryFacts* facts) {
  if (!walk_ || walk_->Failed) return false;
  TarEntryFacts found;
  if (!walk_->NextEntry(&found) || found.Name != name) return walk_->Fail();
  *facts = std::move(found);
  return true;
}

void TarFactsReader::Stop() {
  if (walk_) walk_->Finish();
  walk_.reset();
}

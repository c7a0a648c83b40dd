// The tar header walk behind TarFactsReader.
//
// The archive is decoded with zlib the way the module decodes it: every
// gzip member in turn as one stream of bytes, its header stepped over by the
// module's rules (FEXTRA, FNAME, FCOMMENT, then the two bytes of the header
// CRC; the method byte is not tested, every member is deflate), a bad
// CRC between members no reason to stop, and anything after a trailer that
// is not a complete gzip header the end of the stream.  Decoding stops where
// the deflate data is damaged, as the module's does.  The tar headers are
// read by the tar header core the module itself is built from
// (FormatSrc/gz/tar/tar_header_core.h), so the walk finds the entries the
// module lists, with the same names.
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

#include "gzip/member_fields.h"
#include "tar/tar_header_core.h"

namespace {

// Limits.
constexpr size_t kInputChunk = 1 << 16;    // archive bytes read at a time
constexpr size_t kOutputChunk = 1 << 16;   // decoded bytes held at a time
// Entries the walk may read ahead of the listing.
constexpr size_t kEntriesAhead = 64;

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
    if (inflateInit2(&z_, -15) != Z_OK) {  // raw deflate: the gzip framing is read here
      Close();
      return false;
    }
    zOpen_ = true;
    in_.resize(kInputChunk);
    out_.resize(kOutputChunk);
    // The first member's header is stepped over whatever it holds.
    uint8_t fixed[10];
    ReadBytes(fixed, sizeof fixed);
    StepOverHeaderRest(fixed[3]);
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

  int64_t Position() const { return position_; }

 private:
  // Archive bytes, through zlib's input buffer: false at the end of the file.
  bool NextInput(uint8_t* b) {
    if (z_.avail_in == 0 && !FillInput()) return false;
    *b = *z_.next_in++;
    --z_.avail_in;
    return true;
  }
  bool FillInput() {
    if (inputEnded_) return false;
    const size_t got = std::fread(in_.data(), 1, in_.size(), file_);
    if (got == 0) inputEnded_ = true;
    z_.next_in = in_.data();
    z_.avail_in = static_cast<uInt>(got);
    return got > 0;
  }
  size_t ReadBytes(uint8_t* dst, size_t n) {
    size_t k = 0;
    while (k < n && NextInput(dst + k)) ++k;
    return k;
  }
  void SkipBytes(size_t n) {
    uint8_t b;
    while (n-- > 0 && NextInput(&b)) {
    }
  }
  void SkipString() {
    uint8_t b;
    while (NextInput(&b) && b != 0) {
    }
  }
  // The optional fields after the fixed ten bytes, in the order gzip
  // stores them: FEXTRA, FNAME, FCOMMENT, and last the header CRC.
  void StepOverHeaderRest(uint8_t flags) {
    if (flags & kGzipFlagExtra) {
      uint8_t xlen[2];
      if (ReadBytes(xlen, 2) < 2) return;
      SkipBytes(static_cast<size_t>(xlen[0] | (xlen[1] << 8)));
    }
    if (flags & kGzipFlagName) SkipString();
    if (flags & kGzipFlagComment) SkipString();
    if (flags & kGzipFlagHeaderCrc) SkipBytes(2);
  }
  // After a member's deflate data: its trailer, then another member when a
  // complete header with the gzip magic follows.
  bool NextMember() {
    SkipBytes(8);
    uint8_t fixed[10];
    if (ReadBytes(fixed, sizeof fixed) < sizeof fixed || fixed[0] != 0x1F || fixed[1] != 0x8B) return false;
    StepOverHeaderRest(fixed[3]);
    inflateReset(&z_);
    return true;
  }

  // Decodes the next bytes into out_; false when nothing more can come.
  bool Refill() {
    outPos_ = outFill_ = 0;
    while (outFill_ == 0 && !ended_) {
      if (stop_->load(std::memory_order_relaxed)) {
        ended_ = true;
        break;
      }
      if (z_.avail_in == 0) FillInput();
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const int r = inflate(&z_, Z_NO_FLUSH);
      outFill_ = out_.size() - z_.avail_out;
      if (r == Z_STREAM_END) {
        if (!NextMember()) ended_ = true;
      } else if (r == Z_BUF_ERROR) {
        // No progress: more input is needed, and there is none at the end of
        // a cut archive.
        if (z_.avail_in != 0 || inputEnded_) ended_ = true;
      } else if (r != Z_OK) {
        ended_ = true;  // damaged data
      }
    }
    return outFill_ > 0;
  }

  const std::atomic<bool>* stop_;
  std::FILE* file_ = nullptr;
  z_stream z_;
  bool zOpen_ = false;
  bool inputEnded_ = false;   // the file has no more bytes
  bool ended_ = false;        // nothing more can be decoded
  std::vector<uint8_t> in_, out_;
  size_t outPos_ = 0, outFill_ = 0;
  int64_t position_ = 0;  // decoded bytes handed out or stepped over
};

// The stream as the tar header core's byte source.
uint32_t SourceRead(void* context, void* dst, uint32_t length) {
  return static_cast<uint32_t>(static_cast<GzipStream*>(context)->Read(static_cast<uint8_t*>(dst), length));
}
int64_t SourceSkipTo(void* context, int64_t target) {
  GzipStream* s = static_cast<GzipStream*>(context);
  switch (s->SkipTo(target)) {
    case GzipStream::Skip::kDone:
      return s->Position();
    case GzipStream::Skip::kBehind:
      return kTarSkipBehind;
    case GzipStream::Skip::kEnded:
      break;
  }
  return kTarSkipEnded;
}

}  // namespace

FirstBlock FirstBlockOf(const uint8_t* gz, size_t length) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, 16 + 15) != Z_OK) return FirstBlock::kUnknown;  // zlib reads the gzip framing
  uint8_t block[kTarBlockSize];
  z.next_in = const_cast<Bytef*>(gz);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = block;
  z.avail_out = sizeof block;
  int r = Z_OK;
  while (z.avail_out > 0 && r == Z_OK) r = inflate(&z, Z_NO_FLUSH);
  const bool whole = z.avail_out == 0;
  inflateEnd(&z);
  if (!whole) return r == Z_STREAM_END ? FirstBlock::kNoTarHeader : FirstBlock::kUnknown;
  return TarChecksumOk(block) ? FirstBlock::kTarHeader : FirstBlock::kNoTarHeader;
}

// The walk runs on a thread of its own, so that its decoding goes on beside
// the module's instead of after it; it stays at most kEntriesAhead entries
// ahead of the listing and ends as soon as the listing stops.
struct TarFactsReader::Walk {
  std::atomic<bool> Stopping{false};
  GzipStream Stream{&Stopping};
  // The walking thread's: the reader of the header core (a sparse map is
  // checked, not kept) and the entry it fills.
  TarStoredNames Stored;
  TarReader Reader{0, {nullptr, nullptr, nullptr}, nullptr, nullptr, &Stored};
  TarEntryRecord Entry;
  std::vector<std::pair<int64_t, int64_t>> Pieces;  // the map of the entry being read
  std::thread Walker;

  // Shared between the threads.
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TarEntryFacts> Ready;  // entries read and not yet matched
  bool WalkEnded = false;           // no more entries will come

  // The listing's.
  bool Failed = false;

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

// The walking thread: entries into Ready, until the archive's end, a header
// it cannot read, or Stopping.
void TarFactsReader::Walk::WalkAll() {
  const TarSource source{&Stream, SourceRead, SourceSkipTo};
  for (;;) {
    TarEntryFacts facts;
    bool ok = false;
    try {
      Entry.Name[0] = 0;
      Stored.Name[0] = Stored.Link[0] = 0;
      ok = !Stopping && TarReadEntry(&Reader, &source, false, &Entry) == kTarItem;
      if (ok) {
        facts.Name = Entry.Name;
        facts.Type = static_cast<char>(Entry.Type);
        facts.HasLink = IsLinkType(Entry.Type) && Entry.Link[0] != 0;
        if (facts.HasLink) facts.Link = Entry.Link;
        facts.StoredName = Stored.Name;
        if (facts.HasLink) facts.StoredLink = Stored.Link;
        facts.Sparse = Entry.Sparse != kSparseNone;
        if (facts.Sparse && Reader.Pieces.Add) facts.Pieces = std::move(Pieces);
        Pieces.clear();
        facts.NameCut = Entry.NameCut != 0 || Entry.LinkCut != 0;
      }
    } catch (...) {  // memory for a name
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

bool TarFactsReader::Start(const std::string& archivePath, bool keepPieces) {
  walk_ = std::make_unique<Walk>();
  if (keepPieces) {
    // The header core checks each map and hands its pieces here; it holds
    // no more than kSparsePiecesMax of them.
    walk_->Reader.Pieces = {walk_.get(),
                            [](void* context) { static_cast<Walk*>(context)->Pieces.clear(); },
                            [](void* context, int64_t offset, int64_t length) {
                              static_cast<Walk*>(context)->Pieces.emplace_back(offset, length);
                              return true;
                            }};
  }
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

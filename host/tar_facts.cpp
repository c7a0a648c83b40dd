// The tar header walk behind TarFactsReader.
//
// The walk reads the bytes the module decodes, as the module hands them to
// the host's UpdateCrc: the tar stream from its first byte, every member in
// turn, ending where the module's decoding ends.  So it needs no decoder and
// no gzip framing of its own, and it reads exactly the stream the module's
// header reader reads.  The headers are read by the tar header core the
// module itself is built from (FormatSrc/gz/tar/tar_header_core.h), so the
// walk finds the entries the module lists, with the same names.
//
// The core pulls its bytes (a TarSource), the module pushes them: the walk
// keeps what it has been fed from the next header it will read on, and reads
// each entry as soon as its headers are all there (a read that runs past the
// bytes held is undone and tried again later), so the data of an entry,
// which lies before the next header, is stepped over as it is fed.  When the
// module hands an item over, its headers have passed through UpdateCrc: an
// entry not read ahead by then is read from what is held.
#include "tar_facts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "gzip/member_stream.h"
#include "input/archive_reader.h"
#include "tar/tar_header_core.h"

namespace {

// Decoded bytes the walk holds at most: the headers of the entry it reads
// next (long names, pax records, a sparse map at the start of the data) and
// what the module decoded past them, a window's worth or so.  Real archives
// need a few KiB; the largest sparse map the header core takes (1 Mi pieces
// of two numbers of up to 20 digits, 44 MB) fits.  Past this the walk stops
// and the facts of the entries from there on are unknown (fmthost says so).
constexpr size_t kHeldBytesMax = size_t{64} << 20;
// Dropped bytes at the front of the held buffer are moved out once there
// are at least this many of them and more than there are live bytes.
constexpr size_t kCompactAfter = size_t{64} << 10;
// Entries the walk may read ahead of the module's items: the module decodes
// a window (32 KiB) at a time, which may hold 64 headers of empty files.
constexpr size_t kEntriesAhead = 256;

bool IsLinkType(uint8_t type) { return type == '1' || type == '2'; }

// The one walk the module's bytes are fed to (FeedTarWalk).
TarFactsReader* gRunning = nullptr;

}  // namespace

// ---- The first block ---------------------------------------------------

namespace {

// Bytes in memory as the archive reader's input.
struct MemoryInput {
  const uint8_t* Data;
  size_t Size;
  size_t At;
};
uint32_t MemoryRead(void* context, uint8_t* dst, uint32_t n) {
  MemoryInput* m = static_cast<MemoryInput*>(context);
  const size_t take = std::min<size_t>(n, m->Size - m->At);
  std::memcpy(dst, m->Data + m->At, take);
  m->At += take;
  return static_cast<uint32_t>(take);
}
int64_t MemorySeek(void* context, int64_t distance, int origin) {
  MemoryInput* m = static_cast<MemoryInput*>(context);
  const int64_t base = origin == kInputSeekSet ? 0 : origin == kInputSeekCur ? static_cast<int64_t>(m->At)
                                                                            : static_cast<int64_t>(m->Size);
  const int64_t to = base + distance;
  if (to < 0 || to > static_cast<int64_t>(m->Size)) return -1;
  m->At = static_cast<size_t>(to);
  return to;
}

}  // namespace

FirstBlock FirstBlockOf(const uint8_t* gz, size_t length) {
  // The module's own framing and decoder, over the bytes given.  Large
  // (the reader's buffer, the decoder's window): kept out of the stack.
  static ArchiveReader reader;
  static MemberStream stream;
  MemoryInput input{gz, length, 0};
  AttachInput(reader, InputSource{&input, MemoryRead, MemorySeek});
  MemberHeader header;
  bool nameCut = false;
  if (!ReadFixedHeader(reader, &header) || header.Magic1 != 0x1F || header.Magic2 != 0x8B ||
      !ReadHeaderFields(reader, header.Flags, nullptr, &nameCut)) {
    DetachInput(reader);
    return FirstBlock::kUnknown;
  }
  MemberStreamStart(stream, reader, MemberStreamHooks{nullptr, nullptr, nullptr, nullptr}, false);
  uint8_t block[kTarBlockSize];
  size_t have = 0;
  while (have < sizeof block) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    const MemberStatus status = MemberStreamPull(stream, &data, &n);
    if (status == MemberStatus::kEnd) break;
    if (status != MemberStatus::kPiece) continue;
    const size_t take = std::min<size_t>(n, sizeof block - have);
    std::memcpy(block + have, data, take);
    have += take;
    MemberStreamConsume(stream);
  }
  // Fewer than 512 bytes: the stream's whole data when its last member
  // ended; otherwise more may follow the bytes given.
  const bool ended = stream.End == StreamEnd::kLastMember;
  MemberStreamRelease(stream);
  DetachInput(reader);
  if (have < sizeof block) return ended ? FirstBlock::kNoTarHeader : FirstBlock::kUnknown;
  return TarChecksumOk(block) ? FirstBlock::kTarHeader : FirstBlock::kNoTarHeader;
}

struct TarFactsReader::Walk {
  bool Failed = false;  // nothing more can be read: every later answer is false
  bool Ended = false;   // the stream's end (or a header it cannot read) was read
  // Stream offsets: bytes fed so far; the first byte the walk still needs
  // (the next header); the first held byte; the core's read position.
  int64_t Fed = 0;
  int64_t Wanted = 0;
  int64_t HeldStart = 0;
  int64_t ReadAt = 0;
  // Held[Dropped..] are the bytes from HeldStart up to Fed.
  std::vector<uint8_t> Held;
  size_t Dropped = 0;
  // A read ahead of the module ran past what was held; it is tried again
  // once the held bytes reach RetryAt.
  bool RanShort = false;
  int64_t RetryAt = 0;

  // Entries read ahead of the module's items, in order: Ready[(ReadyHead +
  // i) % kEntriesAhead] for i < ReadyCount.  The records (and their
  // strings' room) are kept from one entry to the next, as is Spare, the
  // record FactsOf answers through.
  std::vector<TarEntryFacts> Ready;
  size_t ReadyHead = 0;
  size_t ReadyCount = 0;
  size_t ReadyPieces = 0;  // sparse pieces kept in Ready
  TarEntryFacts Spare;

  // The reader of the header core (a sparse map is checked, and kept only
  // when asked for) and the entry it fills.
  TarStoredNames Stored;
  TarReader Reader{0, {nullptr, nullptr, nullptr}, nullptr, nullptr, &Stored, false};
  TarEntryRecord Entry;
  std::vector<std::pair<int64_t, int64_t>> Pieces;  // the map of the entry being read

  size_t Live() const { return Held.size() - Dropped; }
  int64_t HeldEnd() const { return HeldStart + static_cast<int64_t>(Live()); }

  void Fail() {
    Failed = true;
    Held = std::vector<uint8_t>();
    Dropped = 0;
    Ready = std::vector<TarEntryFacts>();
    ReadyCount = 0;
  }

  void Feed(const uint8_t* data, size_t length) {
    const int64_t begin = Fed;
    Fed += static_cast<int64_t>(length);
    if (Failed || Ended) return;
    const int64_t keepFrom = std::max(begin, Wanted);
    if (keepFrom >= Fed) return;  // data the walk steps over
    if (Live() == 0) {
      Held.clear();
      Dropped = 0;
      HeldStart = keepFrom;
    }
    const size_t keep = static_cast<size_t>(Fed - keepFrom);
    if (Live() + keep > kHeldBytesMax) {
      Fail();
      return;
    }
    try {
      Held.insert(Held.end(), data + (keepFrom - begin), data + length);
      ReadAhead();
    } catch (const std::bad_alloc&) {
      Fail();
    }
  }

  // Reads the entries whose headers have been fed, so that the data after
  // them is stepped over as it comes instead of being held.
  void ReadAhead() {
    while (!Ended && !Failed && ReadyCount < kEntriesAhead && ReadyPieces < kSparsePiecesMax &&
           HeldEnd() >= Wanted + kTarBlockSize && HeldEnd() >= RetryAt) {
      const int64_t next = Reader.NextHeaderOffset, at = ReadAt;
      if (Ready.empty()) Ready.resize(kEntriesAhead);
      TarEntryFacts& facts = Ready[(ReadyHead + ReadyCount) % kEntriesAhead];
      RanShort = false;
      const int32_t result = ReadEntry(&facts, false);
      if (RanShort) {
        // Its headers are not all here yet: again once the held bytes have
        // doubled, so that a long run of records is not read over and over.
        Reader.NextHeaderOffset = next;
        ReadAt = at;
        RetryAt = HeldEnd() + std::max<int64_t>(kTarBlockSize, HeldEnd() - Wanted);
        return;
      }
      RetryAt = 0;
      if (result != kTarItem) {
        Ended = true;
        return;
      }
      ReadyPieces += facts.Pieces.size();
      ++ReadyCount;
    }
  }

  // Everything before offset is no longer needed.
  void DropBefore(int64_t offset) {
    Wanted = offset;
    if (offset >= HeldEnd()) {
      Held.clear();
      Dropped = 0;
      HeldStart = offset;
    } else if (offset > HeldStart) {
      Dropped += static_cast<size_t>(offset - HeldStart);
      HeldStart = offset;
      if (Dropped >= kCompactAfter && Dropped > Live()) {
        Held.erase(Held.begin(), Held.begin() + static_cast<std::ptrdiff_t>(Dropped));
        Dropped = 0;
      }
    }
    ReadAt = std::max(ReadAt, HeldStart);
  }

  // The held bytes as the header core's byte source: the stream, as far as
  // it has been fed.
  static uint32_t Read(void* context, void* dst, uint32_t length) {
    Walk* w = static_cast<Walk*>(context);
    uint32_t take = 0;
    if (w->ReadAt >= w->HeldStart && w->ReadAt < w->HeldEnd()) {
      const size_t at = w->Dropped + static_cast<size_t>(w->ReadAt - w->HeldStart);
      take = static_cast<uint32_t>(std::min<int64_t>(length, w->HeldEnd() - w->ReadAt));
      std::memcpy(dst, w->Held.data() + at, take);
      w->ReadAt += take;
    }
    if (take < length) w->RanShort = true;
    return take;
  }
  static int64_t SkipTo(void* context, int64_t target) {
    Walk* w = static_cast<Walk*>(context);
    if (target < w->ReadAt) return kTarSkipBehind;
    if (target > w->HeldEnd()) {
      w->RanShort = true;
      return kTarSkipEnded;
    }
    w->ReadAt = target;
    return target;
  }

  // The next entry from what has been fed: the core's result.  final: the
  // module has handed the entry over, so what has been fed is all the
  // module had, and a read that runs past it meets the stream's end as the
  // module's did (a header cut short reads as zeros after its last byte);
  // otherwise such a read is no answer.
  int32_t ReadEntry(TarEntryFacts* facts, bool final) {
    const TarSource source{this, Read, SkipTo};
    Entry.Name[0] = 0;
    Stored.Name[0] = Stored.Link[0] = 0;
    Pieces.clear();
    const int32_t result = TarReadEntry(&Reader, &source, false, &Entry);
    if (result != kTarItem || (RanShort && !final) || Reader.NextHeaderOffset < 0)
      return result == kTarItem ? kTarEnd : result;
    // Every field is set: the record may hold an earlier entry's facts.
    facts->Name = Entry.Name;
    facts->Type = static_cast<char>(Entry.Type);
    facts->HasLink = IsLinkType(Entry.Type) && Entry.Link[0] != 0;
    facts->Link = facts->HasLink ? Entry.Link : "";
    facts->StoredName = Reader.Stored ? Stored.Name : "";
    facts->StoredLink = Reader.Stored && facts->HasLink ? Stored.Link : "";
    facts->Sparse = Entry.Sparse != kSparseNone;
    // A map is kept only while it is the entry's (it may be large).
    std::vector<std::pair<int64_t, int64_t>>().swap(facts->Pieces);
    if (facts->Sparse && Reader.Pieces.Add) facts->Pieces = std::move(Pieces);
    facts->NameCut = Entry.NameCut != 0 || Entry.LinkCut != 0;
    DropBefore(Reader.NextHeaderOffset);
    return kTarItem;
  }

  // The entry of the module's next item: read ahead, or read now from what
  // has been fed (the module has read the item's headers, so they are all
  // here).  False when there is none.
  bool NextEntry(TarEntryFacts* facts) {
    if (ReadyCount > 0) {
      std::swap(*facts, Ready[ReadyHead]);
      ReadyHead = (ReadyHead + 1) % kEntriesAhead;
      --ReadyCount;
      ReadyPieces -= facts->Pieces.size();
      return true;
    }
    if (Ended) return false;
    RanShort = false;
    if (ReadEntry(facts, true) == kTarItem) return true;
    Fail();
    return false;
  }
};

TarFactsReader::TarFactsReader() = default;
TarFactsReader::~TarFactsReader() { Stop(); }

void TarFactsReader::Start(bool keepPieces, bool keepStored, bool moduleChecksHeaders) {
  Stop();
  walk_ = std::make_unique<Walk>();
  if (!keepStored) walk_->Reader.Stored = nullptr;
  walk_->Reader.ChecksumsTrusted = moduleChecksHeaders;
  if (keepPieces) {
    // The header core checks each map and hands its pieces here; it holds
    // no more than kSparsePiecesMax of them.
    walk_->Reader.Pieces = {walk_.get(),
                            [](void* context) { static_cast<Walk*>(context)->Pieces.clear(); },
                            [](void* context, int64_t offset, int64_t length) {
                              try {
                                static_cast<Walk*>(context)->Pieces.emplace_back(offset, length);
                              } catch (const std::bad_alloc&) {
                                return false;
                              }
                              return true;
                            }};
  }
  gRunning = this;
}

bool TarFactsReader::FactsOf(std::string_view name, TarEntryFacts* facts) {
  if (!walk_ || walk_->Failed) return false;
  try {
    TarEntryFacts& found = walk_->Spare;
    if (!walk_->NextEntry(&found)) return false;
    if (found.Name != name) {
      walk_->Fail();
      return false;
    }
    // The caller's record goes back to the walk, with its strings' room.
    std::swap(*facts, found);
  } catch (const std::bad_alloc&) {  // memory for a name
    walk_->Fail();
    return false;
  }
  return true;
}

void TarFactsReader::Stop() {
  if (gRunning == this) gRunning = nullptr;
  walk_.reset();
}

void FeedTarWalk(const void* data, uint32_t length) {
  if (gRunning && gRunning->walk_ && data && length > 0)
    gRunning->walk_->Feed(static_cast<const uint8_t*>(data), length);
}

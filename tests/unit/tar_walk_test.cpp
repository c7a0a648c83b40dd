// fmthost's walk over the tar headers in the bytes the module hands to
// UpdateCrc (host/tar_facts.h).  The bytes come in pieces of any size, and
// when the module hands an item over it may have decoded any amount past
// that item's headers: the walk must answer every item as a reading of the
// whole stream at once does, and stop for good at the first item it cannot
// vouch for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tar/tar_header_core.h"
#include "tar_facts.h"

namespace {

struct Expected {
  std::string Name;
  char Type;
  bool HasLink;
  std::string Link;
  std::string StoredName;
  size_t HeadersEnd;  // the stream offset up to which the entry's headers were read
};

// The stream as one buffer, and how far it was read.
struct WholeStream {
  const std::string* Bytes;
  size_t At = 0;
  size_t Furthest = 0;
};
uint32_t WholeRead(void* context, void* dst, uint32_t length) {
  WholeStream* s = static_cast<WholeStream*>(context);
  const size_t take = std::min<size_t>(length, s->Bytes->size() - std::min(s->At, s->Bytes->size()));
  std::memcpy(dst, s->Bytes->data() + s->At, take);
  s->At += take;
  s->Furthest = std::max(s->Furthest, s->At);
  return static_cast<uint32_t>(take);
}
int64_t WholeSkipTo(void* context, int64_t target) {
  WholeStream* s = static_cast<WholeStream*>(context);
  if (target < static_cast<int64_t>(s->At)) return kTarSkipBehind;
  if (target > static_cast<int64_t>(s->Bytes->size())) return kTarSkipEnded;
  s->At = static_cast<size_t>(target);
  return target;
}

// Every entry of tar as the header core reads it from the whole stream.
std::vector<Expected> ReadAtOnce(const std::string& tar) {
  std::vector<Expected> out;
  WholeStream stream{&tar};
  const TarSource source{&stream, WholeRead, WholeSkipTo};
  TarStoredNames stored;
  TarReader reader{0, {nullptr, nullptr, nullptr}, nullptr, nullptr, &stored, false};
  TarEntryRecord entry;
  while (TarReadEntry(&reader, &source, false, &entry) == kTarItem) {
    const bool link = (entry.Type == '1' || entry.Type == '2') && entry.Link[0] != 0;
    out.push_back({entry.Name, static_cast<char>(entry.Type), link, link ? entry.Link : "", stored.Name,
                   stream.Furthest});
  }
  return out;
}

// Files of sizes around the block size, links of both kinds, GNU long names
// and link targets, pax headers (one with a record far longer than any piece
// the bytes come in), a global header, and a run of empty files longer than
// the walk reads ahead of the items.
std::string MixedTar() {
  TarBuilder tar;
  tar.Directory("top");
  for (size_t size : {0, 1, 511, 512, 513, 3000, 40000}) tar.File("top/f" + std::to_string(size), std::string(size, 'x'));
  tar.Symlink("top/sym", "f1");
  tar.Hardlink("top/hard", "top/f513");
  tar.LongName('L', "top/" + std::string(300, 'n'));
  tar.File("cut-name", "long named");
  tar.LongName('K', "top/" + std::string(200, 't'));
  tar.Symlink("long-target", "ignored");
  tar.Extended('g', PaxRecord("comment", "global"));
  tar.Extended('x', PaxRecord("comment", std::string(100000, 'c')) + PaxRecord("linkpath", "top/f0"));
  tar.Symlink("pax-link", "ignored");
  for (int i = 0; i < 300; ++i) tar.File("empty/" + std::to_string(i), "");
  tar.Hardlink("after-empties", "top/f0");
  tar.Entry("fifo", '6');
  return tar.Bytes();
}

// Feeds tar in pieces of piece bytes; each entry is asked for once its
// headers and lag bytes more have been fed (lag < 0: once everything is).
// moduleChecks: the walk as it runs beside an extraction, comparing no
// header checksum itself.
void WalkInPieces(const std::string& tar, size_t piece, long lag, bool moduleChecks = false) {
  SCOPED_TRACE("pieces of " + std::to_string(piece) + ", asked " + std::to_string(lag) + " bytes after the headers" +
               (moduleChecks ? ", checksums left to the module" : ""));
  const std::vector<Expected> expected = ReadAtOnce(tar);
  ASSERT_GT(expected.size(), 300u);
  TarFactsReader walk;
  walk.Start(false, true, moduleChecks);
  size_t fed = 0;
  auto feedTo = [&](size_t until) {
    while (fed < until) {
      const size_t n = std::min(piece, tar.size() - fed);
      FeedTarWalk(tar.data() + fed, static_cast<uint32_t>(n));
      fed += n;
    }
  };
  for (const Expected& e : expected) {
    feedTo(lag < 0 ? tar.size() : std::min(tar.size(), e.HeadersEnd + static_cast<size_t>(lag)));
    TarEntryFacts facts;
    ASSERT_TRUE(walk.FactsOf(e.Name, &facts)) << e.Name;
    EXPECT_EQ(facts.Name, e.Name);
    EXPECT_EQ(facts.Type, e.Type) << e.Name;
    EXPECT_EQ(facts.HasLink, e.HasLink) << e.Name;
    EXPECT_EQ(facts.Link, e.Link) << e.Name;
    EXPECT_EQ(facts.StoredName, e.StoredName) << e.Name;
  }
  walk.Stop();
}

}  // namespace

TEST(TarWalk, AnswersEveryItemAsTheWholeStreamReadsWhateverPiecesTheBytesComeIn) {
  const std::string tar = MixedTar();
  // The module hands its output over in 2 KiB pieces and decodes up to a
  // window (32 KiB) past what it has read; the other sizes cut headers and
  // records anywhere.
  for (const size_t piece : {size_t{1}, size_t{13}, size_t{512}, size_t{2048}, size_t{32768}, tar.size()})
    for (const long lag : {0L, 1L, 700L, 32768L, -1L}) {
      if (piece == 1 && lag != 0 && lag != 32768) continue;  // slow, and nothing new
      WalkInPieces(tar, piece, lag);
    }
  // Beside an extraction the checksums are the module's to compare: the
  // answers are the same.
  for (const long lag : {0L, 32768L}) WalkInPieces(tar, 2048, lag, true);
}

TEST(TarWalk, ExpectedEntriesAreTheOnesBuilt) {
  // The reference reading itself, on the entries whose facts matter most.
  const std::vector<Expected> e = ReadAtOnce(MixedTar());
  auto find = [&](const std::string& name) {
    for (const Expected& x : e)
      if (x.Name == name) return x;
    ADD_FAILURE() << "no entry " << name;
    return Expected{};
  };
  EXPECT_EQ(find("top\\sym").Link, "f1");
  EXPECT_EQ(find("top\\hard").Type, '1');
  EXPECT_EQ(find("long-target").Link, "top\\" + std::string(200, 't'));
  EXPECT_EQ(find("pax-link").Link, "top\\f0");
  EXPECT_EQ(find("after-empties").Link, "top\\f0");
  EXPECT_EQ(find("fifo").Type, '6');
}

TEST(TarWalk, StopsForGoodAtAnItemItCannotVouchFor) {
  const std::string tar = MixedTar();
  const std::vector<Expected> expected = ReadAtOnce(tar);
  struct Case {
    const char* What;
    size_t FedBeforeSecond;  // bytes fed before the second item is asked for
    std::string SecondName;
  } cases[] = {
      // The stream ends inside the header's name: read as the module reads
      // it (zeros after the last byte), it is no header.
      {"the stream ends inside a header", expected[1].HeadersEnd - kTarBlockSize + 3, expected[1].Name},
      // The walk and the module disagree on the order.
      {"another name", tar.size(), expected[2].Name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TarFactsReader walk;
    walk.Start();
    TarEntryFacts facts;
    FeedTarWalk(tar.data(), static_cast<uint32_t>(expected[0].HeadersEnd));
    ASSERT_TRUE(walk.FactsOf(expected[0].Name, &facts));
    FeedTarWalk(tar.data() + expected[0].HeadersEnd, static_cast<uint32_t>(c.FedBeforeSecond - expected[0].HeadersEnd));
    EXPECT_FALSE(walk.FactsOf(c.SecondName, &facts));
    // Whatever comes after, nothing more is answered.
    if (c.FedBeforeSecond < tar.size())
      FeedTarWalk(tar.data() + c.FedBeforeSecond, static_cast<uint32_t>(tar.size() - c.FedBeforeSecond));
    EXPECT_FALSE(walk.FactsOf(expected[2].Name, &facts));
    walk.Stop();
  }
}

TEST(TarWalk, TakesOnlyTheBytesFedWhileItRuns) {
  const std::string tar = MixedTar();
  const std::vector<Expected> expected = ReadAtOnce(tar);
  FeedTarWalk("stray bytes of an earlier run", 29);  // no walk running: they go nowhere
  TarFactsReader walk;
  walk.Start();
  FeedTarWalk(tar.data(), static_cast<uint32_t>(tar.size()));
  walk.Stop();
  // A second walk starts at the stream's first byte.
  walk.Start();
  FeedTarWalk(tar.data(), static_cast<uint32_t>(tar.size()));
  TarEntryFacts facts;
  EXPECT_TRUE(walk.FactsOf(expected[0].Name, &facts));
  EXPECT_TRUE(walk.FactsOf(expected[1].Name, &facts));
  walk.Stop();
}

// What the first decoded block of an archive is, from its first bytes (an
// archive read from a pipe is named by it): read by the module's own
// framing and decoder, so through every optional header field and on into
// the next member, as the module reads the stream.
TEST(TarWalk, FirstBlockIsReadAsTheModuleReadsTheStream) {
  const std::string tar = TarBuilder().File("a.txt", std::string(3000, 'a')).Bytes();
  const std::string text = std::string(5000, 't');
  struct Case {
    const char* What;
    std::string Bytes;
    FirstBlock Expected;
  } cases[] = {
      {"a tar", Gzip(tar), FirstBlock::kTarHeader},
      {"name, comment and header CRC before the data",
       GzipMember(tar, {.Name = "a.tar", .Comment = "note", .HeaderCrc = std::string("\x12\x34", 2)}),
       FirstBlock::kTarHeader},
      {"an extra field", GzipMember(tar, {.Extra = std::string("AB\x02\x00xy", 6)}), FirstBlock::kTarHeader},
      {"the first block cut between two members", GzipSplit(tar, {200}), FirstBlock::kTarHeader},
      {"plain data", Gzip(text), FirstBlock::kNoTarHeader},
      {"less than a block in all", Gzip("short"), FirstBlock::kNoTarHeader},
      {"the bytes end before a block is decoded", Gzip(tar, 0).substr(0, 300), FirstBlock::kUnknown},
      {"no gzip at all", tar, FirstBlock::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(FirstBlockOf(reinterpret_cast<const uint8_t*>(c.Bytes.data()), c.Bytes.size()), c.Expected);
  }
}

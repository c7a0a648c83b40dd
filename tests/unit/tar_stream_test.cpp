// The tar stream over real gzip archives: one stream across members, the CRC
// check between members, the end after the last trailer, skipping,
// compaction, and the end of the stream after a decoder failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "input/archive_reader.h"
#include "core/module_state.h"
#include "tar/tar_header.h"
#include "tar/tar_stream.h"
#include "tar/tar_stream_internal.h"
#include "tar_unit_support.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

class TarStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallHost(Host); }
  void TearDown() override {
    CloseTarStream();
    UninstallHost();
  }

  // Writes the archive and opens it as a listing does.
  void Start(const std::string& archive) {
    path_ = Temp.Write("a.tgz", archive);
    size_ = archive.size();
    ASSERT_TRUE(OpenTarStream(path_));
  }
  std::string Read(uint32_t n) {
    std::string out(n, '\0');
    out.resize(TarRead(gTar, out.data(), n));
    return out;
  }
  std::vector<std::string> ListNames() {
    std::vector<std::string> names;
    for (;;) {
      ItemInfo item;
      ItemExtra extra;
      ZeroItem(&item, &extra);
      if (ReadTarHeader(gTar, gEntry, &item) != LIST_ITEM) break;
      names.push_back(item.Name);
    }
    return names;
  }
  int64_t Position() { return ArchivePosition(gTarReader); }

  RecordingHost Host;
  TempFolder Temp;
  std::string path_;
  size_t size_ = 0;
};

TEST_F(TarStreamTest, HeaderStraddlingTwoMembersReadsAsOneBlock) {
  const std::string first = TarFile("first.txt", TextBytes(1000));  // 1536 bytes
  const std::string tar = first + TarFile("second.txt", "xyz") + TarEnd();
  // The second header's first 200 bytes end the first member.
  Start(GzipSplit(tar, {first.size() + 200}));
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"first.txt", "second.txt"}));
  EXPECT_EQ(gTar.Total, static_cast<int64_t>(tar.size()) - 512);  // up to the end marker read
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
}

TEST_F(TarStreamTest, WholeStreamAcrossManyMembersIsTheTarBytes) {
  const std::string tar = TextBytes(300000, 7);
  Start(GzipSplit(tar, {0, 1, 5000, 5000, 70000, 299999}));
  std::string got;
  for (std::string piece; !(piece = Read(7777)).empty();) got += piece;
  EXPECT_EQ(got, tar);
  EXPECT_TRUE(gTar.DecodingEnded);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  // The archive stands at the last member's trailer.
  EXPECT_EQ(Position(), static_cast<int64_t>(size_) - 8);
}

TEST_F(TarStreamTest, BadCrcInAMiddleMemberIsReportedOnceWithoutAName) {
  const std::string a = TarFile("a.txt", "alpha"), b = TarFile("b.txt", "beta"), c = TarFile("c.txt", "gamma");
  Start(GzipMember(a) + GzipMember(b, {.Crc = Crc32(b) ^ 1}) + GzipMember(c + TarEnd()));
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  const std::vector<ReportedError> errors = Host.Errors();
  ASSERT_EQ(errors.size(), 1u) << Host.Dump();
  EXPECT_EQ(errors[0].Code, ERR_CRC);
  EXPECT_TRUE(errors[0].NameNull);
  EXPECT_TRUE(errors[0].Name2Null);
}

TEST_F(TarStreamTest, TrailerOfTheLastMemberIsLeftForTheCaller) {
  // Whatever follows the last trailer ends the stream, and the archive is
  // put back at that trailer.
  const std::string tar = TarFile("only.txt", "data") + TarEnd();
  for (const std::string& tail : {std::string(), std::string(8, '\0'), std::string("garbage!"),
                                  std::string("\x1F\x8B\x08\0\0", 5), std::string("\x1F\x7F\x08\0\0\0\0\0\0\0", 10)}) {
    SCOPED_TRACE(tail.size());
    CloseTarStream();
    Host.ClearRecord();
    Start(GzipSplit(tar, {100}) + tail);
    EXPECT_EQ(TarSkipTo(gTar, 1 << 20), -2);
    EXPECT_EQ(gTar.Total, static_cast<int64_t>(tar.size()));
    EXPECT_EQ(Position(), static_cast<int64_t>(size_ - tail.size() - 8));
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  }
}

TEST_F(TarStreamTest, SkipToGoesForwardOnly) {
  const std::string tar = TextBytes(50000, 3);
  Start(Gzip(tar));
  EXPECT_EQ(TarSkipTo(gTar, 0), 0);
  EXPECT_EQ(Host.Count("UpdateCrc"), 0);  // nothing decoded for a skip of 0
  EXPECT_EQ(TarSkipTo(gTar, 20000), 20000);
  EXPECT_EQ(Read(10), tar.substr(20000, 10));
  EXPECT_EQ(TarSkipTo(gTar, 20009), -1);  // one byte behind
  EXPECT_EQ(TarSkipTo(gTar, 20010), 20010);
  EXPECT_EQ(TarSkipTo(gTar, 1000000), -2);  // past the end, after decoding the rest
  EXPECT_EQ(gTar.Total, 50000);
  EXPECT_TRUE(gTar.DecodingEnded);
  EXPECT_EQ(Read(1), "");
}

// The consumed front is reclaimed only when more must be decoded and it is
// past 131072 bytes; then only the bytes not handed out yet move (fewer than
// the read asks for), never the unread rest of a block after every read.
TEST_F(TarStreamTest, ConsumedFrontIsReclaimedOnlyBeforeDecodingMore) {
  for (const bool compressible : {false, true}) {
    SCOPED_TRACE(compressible ? "long blocks" : "stored blocks");
    if (compressible) CloseTarStream();  // the first archive's
    std::string tar = RandomBytes(600000, 5);
    if (compressible)
      for (size_t i = 0; i < tar.size(); ++i) tar[i] = static_cast<char>('a' + (static_cast<uint8_t>(tar[i]) % 4));
    Start(Gzip(tar));
    std::string got;
    uint32_t moves = 0;
    for (;;) {
      const uint32_t want = 10000;
      const uint32_t pos = gTar.Pos, fill = gTar.Fill;
      const uint32_t buffered = fill - pos;
      const std::string piece = Read(want);
      if (piece.empty()) break;
      got += piece;
      if (buffered >= want) {
        // Served from what was buffered: nothing moves, whatever Pos is.
        EXPECT_EQ(gTar.Pos, pos + piece.size());
        EXPECT_EQ(gTar.Fill, fill);
      } else if (pos > kTarCompactAt) {
        // Decoded more, after moving the few unread bytes to the front: the
        // read took them and the first new ones from there.
        ++moves;
        EXPECT_EQ(gTar.Pos, piece.size());
      } else {
        EXPECT_EQ(gTar.Pos, pos + piece.size());  // a front of 131072 or less stays
      }
      EXPECT_LE(gTar.Pos, gTar.Fill);
      EXPECT_EQ(gTar.Total, static_cast<int64_t>(got.size()));
    }
    EXPECT_GT(moves, 0u);
    EXPECT_EQ(got, tar);
  }
}

TEST_F(TarStreamTest, ZeroLengthReadAndFinishRightAfterStartDecodeNothing) {
  Start(Gzip(TarFile("a", "b") + TarEnd()));
  char c;
  EXPECT_EQ(TarRead(gTar, &c, 0), 0u);
  EXPECT_EQ(gTar.Buf, nullptr);
  gTar.DecodingEnded = 0;
  TarFinish(gTar);
  EXPECT_EQ(Host.Count("UpdateCrc"), 0);
  EXPECT_EQ(Host.Count("UserBreak"), 0);
}

TEST_F(TarStreamTest, FinishDrainsToTheLastTrailerAndChecksEveryMember) {
  const std::string tar = TextBytes(100000, 9);
  std::string archive = GzipMember(tar.substr(0, 40000), {.Crc = 0}) + GzipMember(tar.substr(40000));
  Start(archive);
  EXPECT_EQ(Read(100), tar.substr(0, 100));
  TarFinish(gTar);
  EXPECT_EQ(gTar.Buf, nullptr);
  EXPECT_EQ(Host.ErrorCodes(), (std::vector<int32_t>{ERR_CRC}));
  EXPECT_EQ(Position(), static_cast<int64_t>(archive.size()) - 8);
}

TEST_F(TarStreamTest, BreakDuringFinishStopsTheDrain) {
  const std::string tar = TextBytes(200000, 2);
  std::string archive = GzipSplit(tar, {100000});
  Start(archive);
  EXPECT_EQ(Read(100), tar.substr(0, 100));
  // The decoder asks too, once per window: break at the drain's first question.
  const int asked = Host.Count("UserBreak");
  Host.BreakAfter = asked + 1;
  TarFinish(gTar);
  EXPECT_EQ(Host.Count("UserBreak"), asked + 1);
  EXPECT_LT(Position(), static_cast<int64_t>(archive.size()) - 8);
}

// A stored block of data, not final: header bits 0 00, then LEN and NLEN.
std::string StoredBlock(const std::string& data) {
  std::string b(1, '\0');
  b += Le16(static_cast<uint16_t>(data.size()));
  b += Le16(static_cast<uint16_t>(~data.size()));
  return b + data;
}

TEST_F(TarStreamTest, AfterADecoderFailureOnlyBufferedBytesComeOut) {
  // 40000 good bytes, then BFINAL 0, BTYPE 3 (reserved): the block fails; a
  // further member follows but is never reached.  The first window of the
  // good bytes was flushed into the stream; the rest never left the window.
  const std::string good = TextBytes(40000, 4);
  const std::string deflate = StoredBlock(good) + std::string(1, '\x06');
  Start(GzipMember(good, {.Deflate = deflate}) + Gzip("never"));
  EXPECT_EQ(Read(30000), good.substr(0, 30000));
  EXPECT_EQ(Read(30000), good.substr(30000, 32768 - 30000));
  EXPECT_TRUE(gTar.DecodingEnded);
  EXPECT_EQ(Read(10), "");
  EXPECT_EQ(Read(10), "");
  // Outside Extract (a listing) the failure is reported once, with no names.
  EXPECT_EQ(Host.ErrorCodes(), std::vector<int32_t>{ERR_BAD_DATA}) << Host.Dump();
}

TEST_F(TarStreamTest, StreamEndsWhenTheBufferCannotGrow) {
  // The buffer cannot grow after the first 50000 bytes are read: later
  // pieces are dropped and the stream ends, reported once.  Every byte
  // handed out before and after is still the stream's, in order.
  const std::string tar = RandomBytes(300000, 8);
  Start(Gzip(tar));
  std::string got = Read(50000);
  gTarBufRealloc = [](void*, size_t) -> void* { return nullptr; };
  for (std::string piece; !(piece = Read(40000)).empty();) got += piece;
  gTarBufRealloc = plat::Reallocate;
  EXPECT_TRUE(gTar.DecodingEnded);
  EXPECT_LT(got.size(), tar.size());
  EXPECT_EQ(got, tar.substr(0, got.size()));
  EXPECT_EQ(Host.ErrorCodes(), std::vector<int32_t>{ERR_NO_MEMORY});
}

}  // namespace

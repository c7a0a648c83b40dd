// The output path: FlushWindow and FlushOutput, the host calls per piece of
// 2048 bytes, the sinks (output file, tar stream buffer, nowhere), and the
// tar stream buffer's growth, ceiling and failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "inflate_unit_support.h"
#include "tar/tar_buffer.h"
#include "tar/tar_stream.h"

namespace {

// The archive position the progress calls report in these tests.
constexpr int64_t kConsumed = 5;

class OutputSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = std::make_unique<ArchiveOnDisk>(std::string(100, 'A'));
    for (int64_t i = 0; i < kConsumed; ++i) ReadByte();
    InstallHost(host_);
    ResetOutputPath();
    ResetTarStream();  // for the tests of the tar stream's sink
    // A window of recognisable bytes.
    for (uint32_t i = 0; i < kWindowSize; ++i) CurrentWindow()[i] = static_cast<uint8_t>(i * 7 + i / 251);
    host_.ClearRecord();
  }
  void TearDown() override {
    UninstallHost();
    ResetTarStream();
    gTarBufRealloc = plat::Reallocate;
    archive_.reset();
  }
  std::string WindowBytes(size_t from, size_t n) const {
    return std::string(reinterpret_cast<const char*>(CurrentWindow()) + from, n);
  }
  // The calls one piece of n bytes makes: CRC, two progress calls, data.
  std::vector<std::string> PieceCalls(uint32_t reg, const std::string& piece, bool tar = false) const {
    const uint32_t next = RecordingHost::CrcUpdate(reg, piece.data(), static_cast<uint32_t>(piece.size()));
    std::vector<std::string> calls = {
        "UpdateCrc " + std::to_string(reg) + " " + std::to_string(piece.size()) + " " + std::to_string(next),
        "ShowProgress 0 " + std::to_string(kConsumed) + " 100",
        "ShowProgress 1 " + std::to_string(kConsumed) + " 100",
    };
    if (!tar) calls.push_back("ProcessData " + std::to_string(piece.size()));
    return calls;
  }
  std::vector<std::string> Recorded() const {
    std::vector<std::string> v;
    for (const HostCall& c : host_.Calls) v.push_back(DescribeCall(c));
    return v;
  }

  RecordingHost host_;
  std::unique_ptr<ArchiveOnDisk> archive_;
};

TEST_F(OutputSinkTest, NothingToFlushMakesNoCall) {
  FlushWindow(0);
  FlushOutput();
  EXPECT_TRUE(host_.Calls.empty());
  EXPECT_EQ(gState.Output.OutFill, 0u);
  EXPECT_EQ(gState.Output.Crc, kCrcInit);
}

TEST_F(OutputSinkTest, AFullWindowGoesOutInSixteenPieces) {
  FlushWindow(kWindowSize);
  std::vector<std::string> expected;
  uint32_t reg = kCrcInit;
  for (uint32_t i = 0; i < 16; ++i) {
    const std::string piece = WindowBytes(i * kOutBufSize, kOutBufSize);
    for (const std::string& c : PieceCalls(reg, piece)) expected.push_back(c);
    reg = RecordingHost::CrcUpdate(reg, piece.data(), kOutBufSize);
  }
  EXPECT_EQ(Recorded(), expected);
  EXPECT_EQ(gState.Output.OutFill, 0u);
  EXPECT_EQ(gState.Output.Crc, reg);
  EXPECT_TRUE(host_.Data == WindowBytes(0, kWindowSize));
}

TEST_F(OutputSinkTest, FlushWindowTopsUpAPartlyFilledBuffer) {
  const std::string earlier(1000, 'e');
  std::memcpy(gState.Output.OutBuf, earlier.data(), earlier.size());
  gState.Output.OutFill = 1000;
  FlushWindow(5000);
  // A full buffer after 1048 window bytes, another after 2048 more, 1904 left.
  const std::string first = earlier + WindowBytes(0, 1048);
  const std::string second = WindowBytes(1048, 2048);
  std::vector<std::string> expected = PieceCalls(kCrcInit, first);
  const uint32_t reg = RecordingHost::CrcUpdate(kCrcInit, first.data(), 2048);
  for (const std::string& c : PieceCalls(reg, second)) expected.push_back(c);
  EXPECT_EQ(Recorded(), expected);
  EXPECT_EQ(gState.Output.OutFill, 1904u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gState.Output.OutBuf), 1904), WindowBytes(3096, 1904));
}

TEST_F(OutputSinkTest, OutputFileReceivesEveryPiece) {
  TempFolder temp;
  const std::string path = temp / "out.bin";
  plat::OutputFile* out = plat::CreateOutput(path.c_str());
  ASSERT_NE(out, nullptr);
  InstallFileSink(out);
  FlushWindow(3000);
  FlushOutput();
  InstallFileSink(nullptr);
  EXPECT_TRUE(plat::CloseOutput(out));
  EXPECT_TRUE(ReadFileBytes(path) == WindowBytes(0, 3000));
  EXPECT_EQ(host_.Count("ProcessData"), 2);
}

TEST_F(OutputSinkTest, TarStreamSinkAppendsToTheStreamBufferAndSkipsProcessData) {
  InstallSink(AppendToTarBuf, true);
  // Successive 2048-byte pieces grow the buffer to 2048, 4608, 7168, 9728,
  // 12288 bytes; the sixth fits.
  std::vector<uint32_t> caps;
  for (int i = 0; i < 6; ++i) {
    FlushWindow(kOutBufSize);
    caps.push_back(gState.Tar.TarCap);
  }
  EXPECT_EQ(caps, (std::vector<uint32_t>{2048, 4608, 7168, 9728, 12288, 12288}));
  EXPECT_EQ(gState.Tar.TarFill, 6u * kOutBufSize);
  EXPECT_EQ(host_.Count("ProcessData"), 0);
  EXPECT_EQ(host_.Count("ShowProgress"), 12);
  EXPECT_EQ(host_.Count("UpdateCrc"), 6);
  const std::string piece = WindowBytes(0, kOutBufSize);
  std::string six;
  for (int i = 0; i < 6; ++i) six += piece;
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(gState.Tar.TarBuf), gState.Tar.TarFill) == six);
  EXPECT_EQ(Recorded()[0], PieceCalls(kCrcInit, piece, true)[0]);
}

// When the buffer cannot grow: one ERR_NO_MEMORY with null names, the flag
// set, the bytes kept so far intact, the CRC still advanced, and nothing
// more appended or reported afterwards.
void ExpectFailedGrowth(RecordingHost& host, uint32_t fillBefore, const std::string& keptBefore) {
  EXPECT_EQ(host.ErrorCodes(), (std::vector<int32_t>{ERR_NO_MEMORY}));
  ASSERT_EQ(host.Errors().size(), 1u);
  EXPECT_TRUE(host.Errors()[0].NameNull);
  EXPECT_TRUE(host.Errors()[0].Name2Null);
  EXPECT_EQ(gState.Tar.TarBufFailed, 1);
  EXPECT_EQ(gState.Tar.TarFill, fillBefore);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(gState.Tar.TarBuf), keptBefore.size()) == keptBefore);
  EXPECT_EQ(host.Count("UpdateCrc"), host.Count("ShowProgress") / 2);
}

TEST_F(OutputSinkTest, TarBufferStopsAtItsCeiling) {
  InstallSink(AppendToTarBuf, true);
  // A buffer that claims to be nearly at the ceiling: the next piece does
  // not fit under it, so no allocation is tried.
  gState.Tar.TarBuf = static_cast<uint8_t*>(plat::Allocate(16));
  std::memcpy(gState.Tar.TarBuf, "0123456789abcdef", 16);
  gState.Tar.TarCap = kTarBufCeiling - 1000;
  gState.Tar.TarFill = kTarBufCeiling - 1000;
  int reallocs = 0;
  static int* counter;
  counter = &reallocs;
  gTarBufRealloc = [](void* p, size_t n) -> void* {
    ++*counter;
    return plat::Reallocate(p, n);
  };
  FlushWindow(kOutBufSize);
  const uint32_t crcAfterOne = gState.Output.Crc;
  EXPECT_NE(crcAfterOne, kCrcInit);
  FlushWindow(kOutBufSize);  // dropped without a second report
  EXPECT_EQ(reallocs, 0);
  EXPECT_NE(gState.Output.Crc, crcAfterOne);
  ExpectFailedGrowth(host_, kTarBufCeiling - 1000, "0123456789abcdef");
  gState.Tar.TarFill = 0;
}

TEST_F(OutputSinkTest, TarBufferGrowthIsCappedAtTheCeiling) {
  InstallSink(AppendToTarBuf, true);
  // 220 MiB held (the buffer claims it; realloc copies only the small block
  // it knows of): a quarter more would pass 256 MiB, so the buffer grows to
  // exactly the ceiling and the piece lands after the 220 MiB.
  constexpr uint32_t kHeld = 220u << 20;
  gState.Tar.TarBuf = static_cast<uint8_t*>(plat::Allocate(16));
  gState.Tar.TarCap = kHeld;
  gState.Tar.TarFill = kHeld;
  static size_t asked;
  asked = 0;
  gTarBufRealloc = [](void* p, size_t n) -> void* {
    asked = n;
    return plat::Reallocate(p, n);
  };
  FlushWindow(kOutBufSize);
  EXPECT_EQ(asked, size_t{kTarBufCeiling});
  EXPECT_EQ(gState.Tar.TarCap, kTarBufCeiling);
  EXPECT_EQ(gState.Tar.TarFill, kHeld + kOutBufSize);
  EXPECT_EQ(gState.Tar.TarBufFailed, 0);
  EXPECT_TRUE(host_.Errors().empty());
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(gState.Tar.TarBuf) + kHeld, kOutBufSize) ==
              WindowBytes(0, kOutBufSize));
}

TEST_F(OutputSinkTest, FailedAllocationDropsThePieceAndReportsOnce) {
  InstallSink(AppendToTarBuf, true);
  static int calls;
  calls = 0;
  gTarBufRealloc = [](void* p, size_t n) -> void* { return ++calls >= 3 ? nullptr : plat::Reallocate(p, n); };
  for (int i = 0; i < 5; ++i) FlushWindow(kOutBufSize);
  EXPECT_EQ(calls, 3);  // the failure is not retried
  ExpectFailedGrowth(host_, 2 * kOutBufSize, WindowBytes(0, kOutBufSize) + WindowBytes(0, kOutBufSize));
  EXPECT_EQ(host_.Count("UpdateCrc"), 5);
}

TEST(OutputSinkDecoding, AMemberOf3000BytesReachesTheHostAs2048And952) {
  const std::string data = TextBytes(3000, 61);
  RecordingHost host;
  const InflateRun run = RunInflate(host, RawDeflate(data, 6));
  std::vector<int64_t> pieces, crcPieces;
  for (const HostCall& c : host.Calls) {
    if (c.Fn == "ProcessData") pieces.push_back(c.Ints[0]);
    if (c.Fn == "UpdateCrc") crcPieces.push_back(c.Ints[1]);
  }
  EXPECT_EQ(pieces, (std::vector<int64_t>{2048, 952}));
  EXPECT_EQ(crcPieces, (std::vector<int64_t>{2048, 952}));
  EXPECT_TRUE(run.Output == data);
  EXPECT_EQ(run.Crcs[0], Crc32(data));
}

TEST(OutputSinkDecoding, TarStreamBufferFailureStopsTheDecoderAtTheNextWindowFlush) {
  const std::string data = TextBytes(300000, 62);
  const std::string deflate = RawDeflate(data, 6);
  RecordingHost host;
  InstallHost(host);
  static int reallocs;
  reallocs = 0;
  gTarBufRealloc = [](void* p, size_t n) -> void* { return ++reallocs >= 3 ? nullptr : plat::Reallocate(p, n); };
  {
    ArchiveOnDisk archive(deflate);
    ResetOutputPath();
    ResetTarStream();
    InstallSink(AppendToTarBuf, true);
    InflateMember();
    FlushOutput();
  }
  // The third piece of the first window failed; that window's flush ends,
  // UserBreak is asked once, and decoding stops.
  EXPECT_EQ(host.ErrorCodes(), (std::vector<int32_t>{ERR_NO_MEMORY}));
  EXPECT_EQ(host.Count("UserBreak"), 1);
  EXPECT_EQ(host.Count("UpdateCrc"), 16);
  EXPECT_EQ(host.Count("ProcessData"), 0);
  EXPECT_EQ(gState.Tar.TarFill, 2 * kOutBufSize);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(gState.Tar.TarBuf), gState.Tar.TarFill) == data.substr(0, 4096));
  EXPECT_EQ(~gState.Output.Crc, Crc32(data.substr(0, kWindowSize)));
  UninstallHost();
  ResetTarStream();
  gTarBufRealloc = plat::Reallocate;
}

}  // namespace

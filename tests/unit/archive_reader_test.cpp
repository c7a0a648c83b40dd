// The archive reader's rules, by direct calls: which bytes and positions a
// caller sees across the read-ahead buffer's edges, direct reads, seeks,
// steps back, text fields, and the decoder's fetch at the end of the file.
// Every expectation is about bytes and positions, so the same tests hold in a
// build whose platform reads deliver 1 to 7 bytes at a time (GZ_SMALL_READS).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/archive_file.h"
#include "input/archive_reader.h"
#include "core/module_state.h"
#include "memory_input.h"
#include "module_fixture.h"

namespace {

// The reader under test and the file behind it: records of the test's own.
ArchiveFile gFile;
ArchiveReader gReader;

// Reports made by the module during a test.
std::vector<int32_t> gReports;
void RecordReport(int32_t code, const char*, const char*) { gReports.push_back(code); }

// Byte i of the test file: not periodic within the buffer's size, so a
// byte from the wrong position shows.
char PatternByte(size_t i) { return static_cast<char>((i * 7 + (i >> 8) * 13 + (i >> 13)) & 0xFF); }

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = PatternByte(i);
  return s;
}

class ArchiveReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedReport_ = gState.Host.ReportError;
    gState.Host.ReportError = &RecordReport;
    gReports.clear();
  }
  void TearDown() override {
    CloseArchive(gFile, gReader);
    gState.Host.ReportError = savedReport_;
  }

  // Writes bytes to a file and opens it as the archive.
  void OpenWith(const std::string& bytes) {
    path_ = temp_.Write("arc.bin", bytes);
    ASSERT_EQ(OpenArchiveFile(gFile, gReader, path_.c_str()), 1u);
  }
  std::string Read(uint32_t count) {
    std::string out(count, '\0');
    uint32_t got = ReadArchive(gReader, out.data(), count);
    out.resize(got);
    return out;
  }
  uint32_t BufferedLeft() const { return gReader.ReadAheadFill - gReader.ReadAheadPos; }

  TempFolder temp_;
  std::string path_;
  ReportErrorFn savedReport_ = nullptr;
};

TEST_F(ArchiveReaderTest, OpenMeasuresTheFileAndStandsAtItsStart) {
  const std::string data = Pattern(20000);
  OpenWith(data);
  EXPECT_EQ(gReader.Size, 20000);
  EXPECT_EQ(ArchivePosition(gReader), 0);
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[0]));
}

TEST_F(ArchiveReaderTest, OpeningAMissingFileLeavesNothingToReadOrClose) {
  OpenWith(Pattern(100));
  CloseArchive(gFile, gReader);
  EXPECT_EQ(OpenArchiveFile(gFile, gReader, (temp_ / "missing.bin").c_str()), 0u);
  EXPECT_EQ(ReadByte(gReader), -1);
  EXPECT_EQ(SeekArchive(gReader, 0, plat::kSeekSet), -1);
  EXPECT_EQ(CloseArchive(gFile, gReader), 0);  // nothing is held now
}

TEST_F(ArchiveReaderTest, ReadsAtTheBufferEdges) {
  const std::string data = Pattern(7 * kReadAheadSize + 2656);
  OpenWith(data);
  size_t pos = 0;
  ASSERT_EQ(Read(100), data.substr(0, 100));
  pos = 100;

  // Exactly what the buffer still holds.
  uint32_t left = BufferedLeft();
  EXPECT_EQ(Read(left), data.substr(pos, left));
  pos += left;
  EXPECT_EQ(ArchivePosition(gReader), static_cast<int64_t>(pos));

  // One byte more than it holds.
  ASSERT_EQ(Read(10), data.substr(pos, 10));
  pos += 10;
  left = BufferedLeft();
  EXPECT_EQ(Read(left + 1), data.substr(pos, left + 1));
  pos += left + 1;
  EXPECT_EQ(ArchivePosition(gReader), static_cast<int64_t>(pos));

  // Reads of 2048 bytes and more, straight from the file.
  for (uint32_t count : {2047u, 2048u, 2049u, 9000u}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(Read(count), data.substr(pos, count));
    pos += count;
    EXPECT_EQ(ArchivePosition(gReader), static_cast<int64_t>(pos));
    // Small reads go on from the logical position.
    EXPECT_EQ(Read(3), data.substr(pos, 3));
    pos += 3;
  }
  EXPECT_EQ(Read(0), "");
  EXPECT_EQ(ArchivePosition(gReader), static_cast<int64_t>(pos));
  ASSERT_LT(pos, data.size());  // every read above was inside the file
}

TEST_F(ArchiveReaderTest, PositionQueryAfterBufferedReadsIsTheLogicalPosition) {
  const std::string data = Pattern(20000);
  OpenWith(data);
  Read(10);
  for (int i = 0; i < 5; ++i) ReadByte(gReader);
  EXPECT_EQ(SeekArchive(gReader, 0, plat::kSeekCur), 15);
  EXPECT_EQ(SeekArchive(gReader, 0, plat::kSeekCur), 15);
  // The next reads start there, small or large.
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[15]));
  EXPECT_EQ(ArchivePosition(gReader), 16);
  EXPECT_EQ(Read(4000), data.substr(16, 4000));
}

TEST_F(ArchiveReaderTest, SeeksFromEveryOrigin) {
  const std::string data = Pattern(20000);
  const int64_t size = static_cast<int64_t>(data.size());
  OpenWith(data);
  struct Move {
    int64_t distance;
    int origin;
  } moves[] = {
      {5000, plat::kSeekSet}, {-3, plat::kSeekCur},    {8000, plat::kSeekCur}, {-10, plat::kSeekEnd},
      {0, plat::kSeekSet},    {19999, plat::kSeekSet}, {-100, plat::kSeekCur}, {0, plat::kSeekEnd},
      {100, plat::kSeekSet},  {2, plat::kSeekCur},     {0, plat::kSeekCur},    {-20000, plat::kSeekEnd},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(testing::Message() << m.distance << " from " << m.origin);
    Read(7);  // fills the buffer, or moves within it
    const int64_t before = ArchivePosition(gReader);
    const int64_t expected =
        m.origin == plat::kSeekSet ? m.distance : (m.origin == plat::kSeekCur ? before : size) + m.distance;
    EXPECT_EQ(SeekArchive(gReader, m.distance, m.origin), expected);
    EXPECT_EQ(ArchivePosition(gReader), expected);
    EXPECT_EQ(Read(5), data.substr(static_cast<size_t>(expected), 5));
  }
}

TEST_F(ArchiveReaderTest, FailedSeekLeavesTheReaderWhereItWas) {
  const std::string data = Pattern(20000);
  OpenWith(data);
  Read(300);
  EXPECT_EQ(SeekArchive(gReader, -5, plat::kSeekSet), -1);
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[300]));
}

TEST_F(ArchiveReaderTest, EndOfFile) {
  const std::string data = Pattern(5000);
  OpenWith(data);
  ASSERT_EQ(SeekArchive(gReader, -4, plat::kSeekEnd), 4996);
  EXPECT_EQ(Read(10), data.substr(4996));  // short only at the end
  EXPECT_EQ(Read(1), "");
  EXPECT_EQ(ReadByte(gReader), -1);
  EXPECT_EQ(ReadByte(gReader), -1);
  EXPECT_EQ(Read(3000), "");
  EXPECT_EQ(ArchivePosition(gReader), 5000);
  // And a read after the end does not lose the way back.
  SeekArchive(gReader, 4999, plat::kSeekSet);
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[4999]));
  EXPECT_EQ(ReadByte(gReader), -1);
}

TEST_F(ArchiveReaderTest, UngetByteStepsBackOneByteWhereverTheBufferStands) {
  const std::string data = Pattern(2 * kReadAheadSize + 3616);
  OpenWith(data);
  Read(3);
  UngetByte(gReader);
  EXPECT_EQ(ArchivePosition(gReader), 2);
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[2]));

  // Twice in a row, as the decoder gives back two whole bytes.
  Read(7);
  UngetByte(gReader);
  UngetByte(gReader);
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[8]));

  // After a direct read (no buffer).
  SeekArchive(gReader, 100, plat::kSeekSet);
  Read(3000);
  UngetByte(gReader);
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[3099]));

  // Across the start of a fresh buffer fill: read byte by byte over the
  // edge, then step back behind the fill's first byte.
  SeekArchive(gReader, 0, plat::kSeekSet);
  ReadByte(gReader);
  size_t pos = 1 + BufferedLeft();
  Read(BufferedLeft());
  ASSERT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[pos]));  // refills
  UngetByte(gReader);
  UngetByte(gReader);
  EXPECT_EQ(ArchivePosition(gReader), static_cast<int64_t>(pos - 1));
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[pos - 1]));
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[pos]));
}

TEST_F(ArchiveReaderTest, ReadStringKeepsAtMostNMinusOneBytesAndSkipsTheField) {
  struct Row {
    size_t fieldLength;
    uint32_t capacity;
    size_t kept;
  } rows[] = {
      {1023, 1024, 1023}, {1024, 1024, 1023}, {2000, 1024, 1023}, {0, 1024, 0},
      {5, 1, 0},          {9000, 8192, 8191}, {10, 4, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fieldLength);
    std::string field(row.fieldLength, '\0');
    for (size_t i = 0; i < field.size(); ++i) field[i] = static_cast<char>('A' + i % 26);
    OpenWith(field + std::string(1, '\0') + "Z");
    std::vector<char> dst(row.capacity + 1, '\x7F');
    ReadString(gReader, dst.data(), row.capacity);
    EXPECT_EQ(std::string(dst.data()), field.substr(0, row.kept));
    EXPECT_EQ(dst[row.capacity], '\x7F');  // nothing past the capacity
    EXPECT_EQ(ReadByte(gReader), 'Z');            // the byte after the field's zero
    CloseArchive(gFile, gReader);
  }
}

TEST_F(ArchiveReaderTest, ReadStringStopsAtTheEndOfTheFile) {
  OpenWith("unterminated");
  char dst[1024];
  ReadString(gReader, dst, sizeof dst);
  EXPECT_STREQ(dst, "unterminated");
  EXPECT_EQ(ReadByte(gReader), -1);
}

TEST_F(ArchiveReaderTest, NextInputByteYieldsCountedZerosPastTheEnd) {
  const std::string data = Pattern(20000);
  OpenWith(data);
  std::string got;
  for (size_t i = 0; i < data.size(); ++i) got.push_back(static_cast<char>(NextInputByte(gReader)));
  EXPECT_TRUE(got == data);
  EXPECT_EQ(gReader.InputEnded, 0);
  // Past the end: zeros, each counted, and nothing reported (the caller
  // knows which item the end cuts short).
  for (int i = 0; i < 5; ++i) EXPECT_EQ(NextInputByte(gReader), 0u);
  EXPECT_TRUE(gReports.empty());
  EXPECT_EQ(gReader.InputEnded, 1);
  EXPECT_EQ(gReader.FillerBytes, 5u);
  // A step back takes a zero back first: the position stays at the end
  // until the zeros are all given back, then the file's last byte comes again.
  for (int i = 0; i < 5; ++i) UngetByte(gReader);
  EXPECT_EQ(gReader.FillerBytes, 0u);
  EXPECT_EQ(ArchivePosition(gReader), static_cast<int64_t>(data.size()));
  UngetByte(gReader);
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data.back()));
  EXPECT_EQ(gReader.InputEnded, 1);  // stays set for the archive
  // The next archive opened starts with neither.
  CloseArchive(gFile, gReader);
  OpenWith("ab");
  EXPECT_EQ(gReader.InputEnded, 0);
  EXPECT_EQ(gReader.FillerBytes, 0u);
}

TEST_F(ArchiveReaderTest, BytesTakenStraightFromTheBufferMoveThePosition) {
  // The decoder's fast path takes buffered bytes by advancing ReadAheadPos.
  const std::string data = Pattern(20000);
  OpenWith(data);
  ASSERT_EQ(NextInputByte(gReader), static_cast<uint8_t>(data[0]));
  const uint32_t left = BufferedLeft();
  const uint32_t take = left / 2;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gReader.ReadAhead + gReader.ReadAheadPos), take),
            data.substr(1, take));
  gReader.ReadAheadPos += take;
  EXPECT_EQ(ArchivePosition(gReader), static_cast<int64_t>(1 + take));
  EXPECT_EQ(NextInputByte(gReader), static_cast<uint8_t>(data[1 + take]));
  UngetByte(gReader);
  EXPECT_EQ(ReadByte(gReader), static_cast<uint8_t>(data[1 + take]));
}

TEST_F(ArchiveReaderTest, ReopeningStartsAfresh) {
  const std::string first = Pattern(10000);
  OpenWith(first);
  Read(50);
  CloseArchive(gFile, gReader);
  const std::string second = "second file";
  std::string other = temp_.Write("other.bin", second);
  ASSERT_EQ(OpenArchiveFile(gFile, gReader, other.c_str()), 1u);
  EXPECT_EQ(gReader.Size, static_cast<int64_t>(second.size()));
  EXPECT_EQ(Read(100), second);  // nothing of the first file's buffer
}

// The reader over an input of its owner's: bytes in memory, read in pieces
// of at most 5 bytes, as fmthost may feed it.
TEST(ArchiveReaderInput, ReadsAndSeeksAnInputInMemory) {
  MemoryInput input{Pattern(3 * kReadAheadSize + 777), 0, 5};
  ArchiveReader& r = gReader;
  AttachInput(r, input.Source());
  EXPECT_EQ(r.Size, static_cast<int64_t>(input.Bytes.size()));
  std::string got(5000, '\0');
  ASSERT_EQ(ReadArchive(r, got.data(), 10), 10u);
  ASSERT_EQ(ReadArchive(r, got.data() + 10, 4990), 4990u);
  EXPECT_TRUE(got == input.Bytes.substr(0, 5000));
  EXPECT_EQ(ArchivePosition(r), 5000);
  EXPECT_EQ(SeekArchive(r, -1, kInputSeekEnd), static_cast<int64_t>(input.Bytes.size()) - 1);
  EXPECT_EQ(ReadByte(r), static_cast<uint8_t>(input.Bytes.back()));
  EXPECT_EQ(NextInputByte(r), 0u);  // past the end
  EXPECT_EQ(r.InputEnded, 1);
  UngetByte(r);
  UngetByte(r);
  EXPECT_EQ(ReadByte(r), static_cast<uint8_t>(input.Bytes.back()));
  DetachInput(r);
  EXPECT_EQ(ReadByte(r), -1);  // nothing attached
}

}  // namespace

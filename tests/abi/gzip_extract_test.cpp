// Extracting and testing a plain gzip: the host calls in order, the output
// file, its time, the CRC verdict per member, the answers that stop an item,
// the names the module refuses or trims, and damaged archives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "fixtures.h"
#include "module_fixture.h"

namespace {

using Seq = std::vector<std::string>;

// The calls that one piece of output makes, in order: the checksum is brought up to date before
// the data is handed over, with two progress calls between them. Tests append it once for each
// piece they expect.
const Seq kPiece = {"UpdateCrc", "ShowProgress", "ShowProgress", "ProcessData"};

// Takes a by value, so the caller's sequence stays as it was, and appends b the given number of
// times; with times 0 the result is just a.
Seq Concat(Seq a, const Seq& b, int times = 1) {
  for (int i = 0; i < times; ++i) a.insert(a.end(), b.begin(), b.end());
  return a;
}

#ifdef _WIN32
const char* const kNullDevice = "NUL";
#else
const char* const kNullDevice = "/dev/null";
#endif

// Deflate bit strings for the window tests.  Bits go out least significant
// first; Huffman codes are sent starting from their most significant bit.
class Bits {
 public:
  // For the plain numeric fields of a block, which go out lowest bit first: Put(1, 2) sends 1,
  // then 0.
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) PutBit((value >> i) & 1);
  }
  // For Huffman codes, which go out highest bit first: Code(0xC5, 8) sends 1, 1, 0, 0, 0, 1, 0, 1.
  // Sending a code through Put would reverse it into a different symbol.
  void Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) PutBit((code >> i) & 1);
  }
  std::string Done() const { return bytes_; }

 private:
  // Fills each byte from bit 0 upwards. A new byte starts as zero, so a 0 bit needs no store and
  // the unused bits of the last byte are zero padding.
  void PutBit(uint32_t b) {
    if (used_ == 0) bytes_.push_back('\0');
    if (b) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  // Bits taken in the last byte, 0 to 7; 0 means that the next bit opens a new byte.
  int used_ = 0;
};

// One final fixed-code block: an optional literal 'A', then a match of
// length 258 at distance 1, then the end of the block.
std::string Repeat258(bool literalFirst) {
  // Without the literal the block is 1 + 2 + 8 + 5 + 7 = 23 bits, so 3 bytes: 1B 05 00. Its match
  // then reaches one byte back before the block has produced anything, so the output depends on
  // what the window already holds.
  Bits b;
  b.Put(1, 1);                          // BFINAL
  b.Put(1, 2);                          // BTYPE 01: fixed codes
  // 'A' is 0x41, so the code is 0x71. It gives the match a byte of its own to copy, which makes
  // the block valid on its own.
  if (literalFirst) b.Code(0x30 + 'A', 8);  // literal 0..143: 8 bits from 00110000
  b.Code(0xC5, 8);                      // symbol 285 (280..287: 8 bits from 11000000): length 258
  b.Code(0, 5);                         // distance code 0: distance 1
  b.Code(0, 7);                         // symbol 256 (256..279: 7 bits from 0000000): end of block
  return b.Done();
}

// The helpers work on the calls that Host recorded. Loops that compare exact counts after each
// Extract rely on that record covering the latest run alone.
class GzipExtract : public ModuleTest {
 protected:
  // The destination name the host made of the stored name (the rewritten
  // name of the last PrepareDestName call).
  std::string Dest() const {
    // Empty when the host was not asked for a destination, so a test that compares with it should
    // expect the call to have been made.
    std::vector<HostCall> p = Host.CallsOf("PrepareDestName");
    return p.empty() ? std::string() : p.back().Name2;
  }
  // ProcessData calls seen before each UserBreak.
  std::vector<int> PiecesBeforeEachBreak() const {
    // Each entry is a running total, not the count since the previous break: 100000 bytes give 0,
    // 16, 32, 48, because a window of 32768 bytes is 16 pieces of 2048.
    std::vector<int> out;
    int pieces = 0;
    for (const HostCall& c : Host.Calls) {
      if (c.Fn == "ProcessData") ++pieces;
      if (c.Fn == "UserBreak") out.push_back(pieces);
    }
    return out;
  }
  // An empty folder left in OutDir counts as content too. OutDir itself has to exist, since
  // is_empty throws for a missing path.
  bool OutDirEmpty() const { return std::filesystem::is_empty(OutDir); }
};

TEST_F(GzipExtract, HostSequenceAndOutputOfOneMember) {
  const std::string data = TextBytes(5000);
  // The odd second is useful: a DOS time has steps of two seconds, so AskOverwrite sees a rounded
  // time while the written file must carry the exact one.
  const std::string gz = GzipMember(data, {.MTime = 1700000001, .Name = "a.txt"});
  std::string arc = Temp.Write("a.gz", gz);
  EXPECT_NE(Extract(arc), 0);

  // 5000 bytes are 2048 + 2048 + 904, hence three pieces. They do not fill a window, so the single
  // UserBreak is the one asked before decoding.
  const Seq expected = Concat({"IsSelected", "PrepareDestName", "ShowItem", "AskOverwrite", "CreatePath", "UserBreak"},
                              kPiece, 3);
  // This has to be an ASSERT: the code below indexes the recorded calls by position and would run
  // past the end of a shorter list.
  ASSERT_EQ(Host.Sequence(), expected) << Host.Dump();
  const std::string dest = Dest();
  EXPECT_EQ(dest.substr(0, OutDir.size()), OutDir);

  const HostCall sel = Host.CallsOf("IsSelected")[0];
  // The address is compared, not the content: the host must be given Request itself, not a copy.
  EXPECT_EQ(sel.NamePtr, &Request);
  EXPECT_EQ(sel.Name, "a.txt");
  EXPECT_EQ(sel.Ints[1], 5000);  // UnpSize as listed
  const HostCall prep = Host.CallsOf("PrepareDestName")[0];
  EXPECT_EQ(prep.Name, "a.txt");
  // The first number is the item's attributes, 0 for a file; a directory item carries
  // kAttrDirectory there.
  EXPECT_EQ(prep.Ints, (std::vector<int64_t>{0, 1024, 1}));
  const HostCall show = Host.CallsOf("ShowItem")[0];
  // The number tells the host the mode: 0 when extracting, 1 when testing.
  EXPECT_EQ(show.Ints, std::vector<int64_t>{0});
  EXPECT_EQ(show.Name, dest);
  const HostCall ask = Host.CallsOf("AskOverwrite")[0];
  EXPECT_EQ(ask.Name, dest);
  EXPECT_EQ(ask.Ints, (std::vector<int64_t>{1024, 5000, RecordingHost::DosTimeOf(1700000001), 0, 'Y'}));
  EXPECT_EQ(Host.CallsOf("CreatePath")[0].Name, dest);

  // Pieces of 2048 bytes and the rest; the CRC register runs through them.
  std::vector<HostCall> crc = Host.CallsOf("UpdateCrc");
  std::vector<HostCall> data3 = Host.CallsOf("ProcessData");
  const int64_t lengths[] = {2048, 2048, 904};
  // The register starts with all bits set, and each call must receive exactly what the call before
  // it returned.
  uint32_t reg = 0xFFFFFFFFu;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(crc[i].Ints[0], reg);
    EXPECT_EQ(crc[i].Ints[1], lengths[i]);
    EXPECT_EQ(data3[i].Ints[0], lengths[i]);
    reg = static_cast<uint32_t>(crc[i].Ints[2]);
  }
  // The register is passed along without its final inversion, so its complement is the CRC-32 of
  // the whole data.
  EXPECT_EQ(~reg, Crc32(data));
  // Progress: two calls per piece, 0 then 1, the same archive position, and
  // the archive's size.
  std::vector<HostCall> prog = Host.CallsOf("ShowProgress");
  int64_t last = 0;
  // Walks the calls in pairs; the condition i + 1 < size keeps a stray last call from being read
  // as half a pair.
  for (size_t i = 0; i + 1 < prog.size(); i += 2) {
    EXPECT_EQ(prog[i].Ints[0], 0);
    EXPECT_EQ(prog[i + 1].Ints[0], 1);
    EXPECT_EQ(prog[i].Ints[1], prog[i + 1].Ints[1]);
    EXPECT_EQ(prog[i].Ints[2], static_cast<int64_t>(gz.size()));
    EXPECT_EQ(prog[i + 1].Ints[2], static_cast<int64_t>(gz.size()));
    // The position may stand still between pieces, since several can be decoded from archive bytes
    // already read, but it may not go back.
    EXPECT_GE(prog[i].Ints[1], last);
    EXPECT_LE(prog[i].Ints[1], static_cast<int64_t>(gz.size()));
    last = prog[i].Ints[1];
  }

  EXPECT_EQ(Host.Data, data);
  EXPECT_EQ(Out("a.txt"), data);
  EXPECT_EQ(FileWriteTime(OutDir + "/a.txt"), FileTimeFromUnix(1700000001));
}

TEST_F(GzipExtract, TestingMakesTheSameDataCallsAndCreatesNothing) {
  const std::string data = TextBytes(5000);
  std::string arc = Temp.Write("a.gz", GzipMember(data, {.MTime = 1700000001, .Name = "a.txt"}));
  EXPECT_NE(Extract(arc, /*testMode=*/true), 0);
  // Compared with extraction, AskOverwrite and CreatePath are gone, while PrepareDestName is still
  // asked although nothing will be written.
  ASSERT_EQ(Host.Sequence(), Concat({"IsSelected", "PrepareDestName", "ShowItem", "UserBreak"}, kPiece, 3))
      << Host.Dump();
  EXPECT_EQ(Host.CallsOf("ShowItem")[0].Ints, std::vector<int64_t>{1});
  EXPECT_EQ(Host.Data, data);
  EXPECT_TRUE(OutDirEmpty());
}

// After the question before the member, another follows each time the 32768-byte window fills.
// 100000 bytes fill it three times and leave 1696 bytes, which are flushed at the end without a
// question; 32767 bytes do not fill it once.
TEST_F(GzipExtract, OneUserBreakPerWindowOfOutput) {
  struct Row {
    size_t size;
    std::vector<int> piecesBeforeBreaks;  // the first break comes before any decoding
  } rows[] = {
      {100000, {0, 16, 32, 48}},
      {32768, {0, 16}},
      {32767, {0}},
      {0, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    const std::string data = TextBytes(row.size);
    Extract(Temp.Write("w.gz", GzipMember(data, {.Name = "w.bin"})), /*testMode=*/true);
    EXPECT_EQ(PiecesBeforeEachBreak(), row.piecesBeforeBreaks);
    // Rounded up, so a partly filled last piece counts: 100000 bytes make 49 pieces and 32767 make
    // 16. An empty member makes none.
    EXPECT_EQ(Host.Count("ProcessData"), static_cast<int>((row.size + 2047) / 2048));
    EXPECT_EQ(Host.Data, data);
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  }
  // A member of exactly one window: its last call is the break question,
  // nothing is left to flush at the member's end.
  Extract(Temp.Write("x.gz", GzipMember(TextBytes(32768), {.Name = "x"})), true);
  EXPECT_EQ(Host.Calls.back().Fn, "UserBreak");
}

// A file that a break cut short failed no check: it is removed, also when
// broken outputs are kept, and nothing is reported.
TEST_F(GzipExtract, BreakBeforeTheFirstMemberLeavesNoFileEvenWhenKeepingBroken) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    std::filesystem::remove_all(OutDir + "/b.txt");
    Host.BreakAfter = 1;
    std::string arc = Temp.Write("b.gz", GzipMember(TextBytes(100000), {.MTime = 1600000000, .Name = "b.txt"}));
    Extract(arc, false, keep);
    EXPECT_EQ(Host.Count("UserBreak"), 1);
    EXPECT_EQ(Host.Count("UpdateCrc"), 0);
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();  // no comparison was made
    EXPECT_FALSE(OutExists("b.txt"));
  }
}

TEST_F(GzipExtract, BreakAtTheFirstWindowFlushStopsTheMember) {
  const std::string data = TextBytes(100000);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Host.BreakAfter = 2;  // the loop's question says go on, the first flush's says stop
    std::string arc = Temp.Write("b.gz", GzipMember(data, {.MTime = 1600000000, .Name = "b.txt"}));
    Extract(arc, false, keep);
    EXPECT_EQ(Host.Count("UserBreak"), 2);
    EXPECT_EQ(Host.Data, data.substr(0, 32768));
    // A stop is no damage: the member it cut short is not compared with the
    // bytes that happen to follow, and the partial file goes.
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    EXPECT_FALSE(OutExists("b.txt"));
  }
}

// A break between two members: the first one's check passed, yet the file
// holds only part of the item and goes; in a test the stop is reported as
// nothing at all.
TEST_F(GzipExtract, BreakBetweenMembersLeavesNoPartialFile) {
  const std::string first = TextBytes(1000), second = TextBytes(2000);
  const std::string arc = Temp.Write(
      "m.gz", GzipMember(first, {.MTime = 1600000000, .Name = "m.txt"}) + GzipMember(second, {.Name = "ignored"}));
  for (bool testing : {false, true}) {
    SCOPED_TRACE(testing);
    Host.ClearRecord();
    Host.BreakAfter = 2;  // the first member's question says go on, the second's says stop
    Extract(arc, testing);
    EXPECT_EQ(Host.Data, first);
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    EXPECT_FALSE(OutExists("m.txt"));
  }
}

TEST_F(GzipExtract, OverwriteAnswersNoAndCancelLeaveTheFileAlone) {
  for (char answer : {'N', 'C'}) {
    SCOPED_TRACE(answer);
    std::string existing = Temp.Write("out/a.txt", "old content");
    // A known old time, so that merely touching the file would show as well as changing its
    // content.
    ASSERT_TRUE(SetFileWriteTime(existing, FileTimeFromUnix(1000000000)));
    Host.AnswerOverwrite(0, answer);
    Extract(Temp.Write("a.gz", GzipMember(TextBytes(5000), {.MTime = 1700000000, .Name = "a.txt"})));
    // The item ends at the answer: no CreatePath, no UserBreak and no data calls follow.
    EXPECT_EQ(Host.Sequence(), (Seq{"IsSelected", "PrepareDestName", "ShowItem", "AskOverwrite"})) << Host.Dump();
    EXPECT_EQ(Out("a.txt"), "old content");
    EXPECT_EQ(FileWriteTime(existing), FileTimeFromUnix(1000000000));
    // Drops this round's answer before the next one is set.
    Host.OverwriteAnswers.clear();
  }
  // Any other answer goes on and replaces the file.
  Host.AnswerOverwrite(0, 'A');
  Extract(Temp / "a.gz");
  EXPECT_EQ(Out("a.txt"), TextBytes(5000));
}

// The refusal takes effect after ShowItem, so the user sees the item, but no overwrite question,
// path creation or decoding follows in either mode.
TEST_F(GzipExtract, DestinationRefusedStillShowsTheItemAndDoesNothingElse) {
  for (bool testMode : {false, true}) {
    SCOPED_TRACE(testMode);
    Host.PrepareDestAnswer = false;
    Extract(Temp.Write("a.gz", GzipMember(TextBytes(5000), {.Name = "a.txt"})), testMode);
    EXPECT_EQ(Host.Sequence(), (Seq{"IsSelected", "PrepareDestName", "ShowItem"})) << Host.Dump();
    EXPECT_EQ(Host.CallsOf("ShowItem")[0].Ints, std::vector<int64_t>{testMode ? 1 : 0});
    EXPECT_TRUE(OutDirEmpty());
  }
}

TEST_F(GzipExtract, AnItemNotSelectedIsOnlyAskedAbout) {
  Host.SelectNothing();
  Extract(Temp.Write("a.gz", GzipMember(TextBytes(5000), {.Name = "a.txt"})));
  EXPECT_EQ(Host.Sequence(), Seq{"IsSelected"}) << Host.Dump();
  EXPECT_TRUE(OutDirEmpty());
}

TEST_F(GzipExtract, MembersAreDecodedIntoOneOutput) {
  const std::string d1 = TextBytes(40000, 1), d2 = RandomBytes(3000, 2), d3 = "";
  // The first member's name and time are the ones used; the other name and the time 1 in the
  // second member must leave no trace.
  const std::string gz = GzipMember(d1, {.MTime = 1500000000, .Name = "joined.txt"}) +
                         GzipMember(d2, {.MTime = 1, .Name = "other name", .Level = 1}) +
                         GzipMember(d3, {.Method = 9});  // later members are deflate whatever they say
  Extract(Temp.Write("j.gz", gz));
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_EQ(Out("joined.txt"), d1 + d2 + d3);
  EXPECT_EQ(FileWriteTime(OutDir + "/joined.txt"), FileTimeFromUnix(1500000000));
  // One break question before each member, one after the full window.
  EXPECT_EQ(Host.Count("UserBreak"), 4);
}

TEST_F(GzipExtract, EveryMembersCrcIsComparedAndTheLastDecidesTheFile) {
  const std::string d1 = TextBytes(3000, 1), d2 = TextBytes(4000, 2);
  struct Row {
    const char* what;
    bool badFirst;
    bool testMode;
    bool keep;
    // With keep off, a good last member saves the file even though an earlier one failed, and a
    // bad last member removes it even though the earlier one was good. Testing leaves no file
    // whatever keep says.
    bool fileStays;
  } rows[] = {
      {"bad first", true, false, false, true},
      {"bad first, kept", true, false, true, true},
      {"bad last", false, false, false, false},
      {"bad last, kept", false, false, true, true},
      {"bad first, testing", true, true, false, false},
      {"bad last, testing", false, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row before the testing rows leaves its file behind, which would make their check for an
    // empty folder fail.
    std::filesystem::remove_all(OutDir + "/c.txt");
    GzipOptions first{.Name = "c.txt"};
    GzipOptions second{};
    (row.badFirst ? first : second).Crc = 0xDEADBEEF;
    std::string arc = Temp.Write("c.gz", GzipMember(d1, first) + GzipMember(d2, second));
    Extract(arc, row.testMode, row.keep);
    // Exactly one error: the good member must not be reported along with the bad one. The ASSERT
    // also protects the [0] below.
    ASSERT_EQ(Host.Errors().size(), 1u) << Host.Dump();
    EXPECT_EQ(Host.Errors()[0].Code, ERR_CRC);
    EXPECT_EQ(Host.Errors()[0].Name, Dest());
    EXPECT_TRUE(Host.Errors()[0].Name2Null);
    EXPECT_EQ(Host.Data, d1 + d2);  // a bad CRC does not stop the decoding
    EXPECT_EQ(OutExists("c.txt"), row.fileStays);
    if (row.fileStays) {
      EXPECT_EQ(Out("c.txt"), d1 + d2);
    }
    if (row.testMode) {
      EXPECT_TRUE(OutDirEmpty());
    }
  }
}

TEST_F(GzipExtract, SizeFieldIsNotChecked) {
  // The data is 9 bytes long, yet a trailer that says 12345 raises no error, because the CRC alone
  // gives the verdict.
  Extract(Temp.Write("s.gz", GzipMember("some data", {.Name = "s.txt", .Isize = 12345})));
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_EQ(Out("s.txt"), "some data");
}

// An archive that ends early: the item is named once as cut short, with no
// CRC report; what the data determines (exactly what zlib gives out for the
// same bytes) is written and kept, whatever KeepBroken says, and the file
// does not get the stored time, so it never passes for complete.
TEST_F(GzipExtract, ArchiveEndingInsideTheDeflateData) {
  const std::string data = TextBytes(20000);
  const std::string gz = GzipMember(data, {.MTime = 1700000001, .Name = "t.txt"});
  const size_t headerSize = 10 + sizeof "t.txt";
  for (size_t cut : {headerSize + 1, gz.size() / 3, gz.size() / 2, gz.size() - 9}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::string determined;
    ASSERT_FALSE(ZlibInflateRaw(gz.substr(headerSize, cut - headerSize), &determined));
    const std::string arc = Temp.Write("t.gz", gz.substr(0, cut));
    for (bool testMode : {false, true}) {  // testing after extracting leaves the file alone
      SCOPED_TRACE(testMode);
      Extract(arc, testMode);
      const auto errors = Host.ErrorsWithNames();
      ASSERT_EQ(errors.size(), 1u) << Host.Dump();
      EXPECT_EQ(errors[0].first, ERR_UNEXPECTED_END);
      EXPECT_NE(errors[0].second.find("t.txt"), std::string::npos) << errors[0].second;
      EXPECT_TRUE(Host.Data == determined);
    }
    ASSERT_TRUE(OutExists("t.txt"));
    EXPECT_TRUE(Out("t.txt") == determined);
    EXPECT_NE(FileWriteTime(OutDir + "/t.txt"), FileTimeFromUnix(1700000001));
  }
}

TEST_F(GzipExtract, ArchiveEndingInsideTheTrailer) {
  // The data is all there but cannot be checked: cut short, kept unstamped.
  const std::string data = TextBytes(5000);
  const std::string gz = GzipMember(data, {.MTime = 1700000001, .Name = "t.txt"});
  Extract(Temp.Write("t.gz", gz.substr(0, gz.size() - 6)));  // two of the four CRC bytes
  EXPECT_EQ(Host.ErrorCodes(), std::vector<int32_t>{ERR_UNEXPECTED_END}) << Host.Dump();
  EXPECT_EQ(Host.Data, data);
  EXPECT_EQ(Out("t.txt"), data);
  EXPECT_NE(FileWriteTime(OutDir + "/t.txt"), FileTimeFromUnix(1700000001));
}

TEST_F(GzipExtract, BytesAfterTheLastMemberThatAreNoHeaderEndQuietly) {
  const std::string data = TextBytes(3000);
  const std::string gz = GzipMember(data, {.Name = "t.txt"});
  // Plain text, zero padding, a right magic with too few bytes for a ten-byte header, and ten
  // bytes with a wrong second magic byte. The strings containing zero bytes are built with a
  // length, which would otherwise end at the first zero.
  const std::string tails[] = {"junk", std::string(512, '\0'), "\x1F\x8B\x08", std::string("\x1F\x8C\x08\0\0\0\0\0\0\3", 10)};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(testing::PrintToString(tail.substr(0, 12)));
    Extract(Temp.Write("t.gz", gz + tail));
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    EXPECT_EQ(Out("t.txt"), data);
  }
}

TEST_F(GzipExtract, MethodOtherThanDeflateIsReportedWhetherSelectedOrNot) {
  // The selected round has to come first, as nothing in the loop turns the selection on again.
  for (bool select : {true, false}) {
    SCOPED_TRACE(select);
    if (!select) Host.SelectNothing();
    Extract(Temp.Write("m.gz", GzipMember("abc", {.Method = 9, .Name = "m.txt"})));
    // The method is judged on the first member, after IsSelected and whatever it answers. Later
    // members are decoded as deflate without that test, as MembersAreDecodedIntoOneOutput shows.
    EXPECT_EQ(Host.Sequence(), (Seq{"IsSelected", "ReportError"})) << Host.Dump();
    EXPECT_EQ(Host.ErrorsWithNames(), (std::vector<std::pair<int32_t, std::string>>{{ERR_UNKNOWN_METHOD, "m.txt"}}));
    EXPECT_TRUE(OutDirEmpty());
  }
}

TEST_F(GzipExtract, TwoByteArchive) {
  Extract(Temp.Write("two.gz", "\x1F\x8B"));
  // The magic is there but the method byte is not. The header error comes before any item is asked
  // about and so carries no name; the unknown method is reported afterwards, for the item.
  EXPECT_EQ(Host.Sequence(), (Seq{"ReportError", "IsSelected", "ReportError"})) << Host.Dump();
  EXPECT_EQ(Host.ErrorCodes(), (std::vector<int32_t>{ERR_BAD_HEADER, ERR_UNKNOWN_METHOD}));
  EXPECT_TRUE(Host.Errors()[0].NameNull);
  EXPECT_TRUE(Host.Errors()[0].Name2Null);
  EXPECT_TRUE(OutDirEmpty());
}

TEST_F(GzipExtract, CharacterDeviceAsOutputIsRefusedBeforeDecoding) {
  Host.PrepareDest = [](char* name, uint32_t) {
    // The host rewrites the name in place, in the buffer it is given; the device name is short
    // enough to fit easily.
    std::strcpy(name, kNullDevice);
    return true;
  };
  Extract(Temp.Write("a.gz", GzipMember(TextBytes(5000), {.Name = "a.txt"})));
  EXPECT_EQ(Host.ErrorsWithNames(), (std::vector<std::pair<int32_t, std::string>>{{ERR_CREATE, kNullDevice}}));
  EXPECT_EQ(Host.Count("UserBreak"), 0);
  EXPECT_EQ(Host.Count("UpdateCrc"), 0);
  EXPECT_EQ(Host.Count("ProcessData"), 0);
}

TEST_F(GzipExtract, DirectoryItemIsCreatedWithoutReadingData) {
  // The trailing slash alone makes this a directory; the 5000 bytes stored with it are left
  // undecoded.
  Extract(Temp.Write("d.gz", GzipMember(TextBytes(5000), {.Name = "photos/"})));
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_TRUE(IsDirectory(OutDir + "/photos"));
  EXPECT_EQ(Host.CallsOf("PrepareDestName")[0].Ints[0], kAttrDirectory);
  EXPECT_EQ(Host.Count("CreatePath"), 1);
  EXPECT_EQ(Host.Count("UserBreak"), 0);
  EXPECT_EQ(Host.Count("UpdateCrc"), 0);
}

TEST_F(GzipExtract, OutputTimeOfAMemberWithoutATimeIsTheArchivesOwn) {
  std::string arc = Temp.Write("z.gz", GzipMember("abc", {.MTime = 0, .Name = "z.txt"}));
  // The extra 5000000 units of 100 ns are half a second. A gzip time holds whole seconds, so a
  // match shows that the archive's own time was carried over without rounding.
  const uint64_t stamp = FileTimeFromUnix(1100000000) + 5000000;
  ASSERT_TRUE(SetFileWriteTime(arc, stamp));
  Extract(arc);
  EXPECT_EQ(FileWriteTime(OutDir + "/z.txt"), stamp);
}

TEST_F(GzipExtract, AbsoluteStoredNamesLoseTheirPrefix) {
  // Stripping repeats until no prefix is left: "/\C:/x6" loses the slash, the backslash, the drive
  // and another slash. Of "//server/x5" just the slashes go, and "server" stays as a folder.
  struct Row {
    const char* stored;
    const char* asGiven;  // what PrepareDestName receives
  } rows[] = {
      {"/etc/x1", "etc/x1"},
      {"\\x2", "x2"},
      {"C:\\x3", "x3"},
      {"c:x4", "x4"},
      {"//server/x5", "server/x5"},
      {"/\\C:/x6", "x6"},
      {"..x7", "..x7"},      // not a ".." component
      {"a..b/x8", "a..b/x8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    Extract(Temp.Write("p.gz", GzipMember("payload", {.Name = row.stored})));
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    ASSERT_EQ(Host.Count("PrepareDestName"), 1);
    EXPECT_EQ(Host.CallsOf("PrepareDestName")[0].Name, row.asGiven);
    std::string rel = row.asGiven;
    EXPECT_EQ(Out(rel), "payload");
  }
}

TEST_F(GzipExtract, NamesWithADotDotComponentAreRefused) {
  // Both separators count, and a ".." is refused wherever it stands, even in "x/..", which would
  // not leave the folder. "/../x" shows that dropping the prefix does not hide the component
  // behind it.
  for (const char* stored : {"../x", "a/../../x", "a\\..\\x", "..", "x/..", "/../x"}) {
    SCOPED_TRACE(stored);
    Extract(Temp.Write("p.gz", GzipMember("payload", {.Name = stored})));
    EXPECT_EQ(Host.Sequence(), (Seq{"IsSelected", "ReportError"})) << Host.Dump();
    EXPECT_EQ(Host.ErrorCodes(), std::vector<int32_t>{ERR_CREATE});
    EXPECT_TRUE(OutDirEmpty());
    // Where "../x" would have landed, one level above the output folder.
    EXPECT_FALSE(Temp.Exists("x"));
  }
}

TEST_F(GzipExtract, WindowStartsEmptyForEveryArchive) {
  // The control: zlib reads the bit string as 'A' repeated 259 times.
  std::string control;
  ASSERT_TRUE(ZlibInflateRaw(Repeat258(true), &control));
  ASSERT_EQ(control, std::string(259, 'A'));

  // Within one archive a match may reach into an earlier member's output.
  const std::string s(32768, 'S');
  // The first member fills the window exactly, so the second one's match at distance 1 has to find
  // the last 'S' across the wrap. The 258 plain bytes must be what the ready-made deflate string
  // decodes to, or the CRC comparison would fail.
  const std::string within = GzipMember(s, {.Name = "within.bin"}) +
                             GzipMember(std::string(258, 'S'), {.Deflate = Repeat258(false)});
  Extract(Temp.Write("within.gz", within), true);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_EQ(Host.Data, s + std::string(258, 'S'));

  // The next archive starts from an empty window: the same match yields
  // zero bytes, nothing of the archive before.
  Extract(Temp.Write("q.gz", GzipMember(std::string(40000, 'Q'), {.Name = "q.bin"})), true);
  const std::string zeros(258, '\0');
  Extract(Temp.Write("next.gz", GzipMember(zeros, {.Name = "next.bin", .Deflate = Repeat258(false)})), true);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  // Checked apart from the full comparison, so that bytes left from the earlier archive show up as
  // such in the failure.
  EXPECT_EQ(Host.Data.find('Q'), std::string::npos);
  EXPECT_TRUE(Host.Data == zeros);
}

TEST_F(GzipExtract, FileMadeByGzipExtractsUnderItsStoredNameAndTime) {
  Extract(CorpusPath("gz/hello-gzip.gz"));
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_EQ(Out("hello.txt"), "hello, world\n");
  EXPECT_EQ(FileWriteTime(OutDir + "/hello.txt"), FileTimeFromUnix(1700000000));
}

// A whole gzip member made by zlib itself (deflateSetHeader) with a name, a
// comment and a header CRC: zlib writes the two CRC bytes after the comment,
// as RFC 1952 places them and GNU gzip and Python read them.
std::string ZlibMemberWithHeaderCrc(const std::string& data, const char* name, const char* comment) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper; deflateSetHeader refuses a
  // stream of any other kind.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  header.time = 1700000000;
  header.os = 3;
  // zlib keeps these pointers and reads the strings while deflate writes the header, so they must
  // live until then.
  header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
  header.comment = reinterpret_cast<Bytef*>(const_cast<char*>(comment));
  header.hcrc = 1;
  EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
  // The 1024 spare bytes leave room for the name and comment. The single Z_FINISH call below has
  // to fit everything, or it would not return Z_STREAM_END.
  std::string out(deflateBound(&z, data.size()) + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST_F(GzipExtract, ZlibMemberWithNameCommentAndHeaderCrc) {
  const std::string data = TextBytes(20000, 4);
  const std::string tar = TarFile("inner/a.txt", data, {.MTime = 1700000000}) + TarEnd();
  struct Row {
    const char* archive;
    std::string content;  // what the member holds
    const char* stored;   // the member's FNAME
    const char* listed;   // the first item's name
    const char* written;  // the file extraction makes, under OutDir
  } rows[] = {
      {"med.gz", data, "med.txt", "med.txt", "med.txt"},
      {"med.tar.gz", tar, "med.tar", "inner\\a.txt", "inner/a.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.archive);
    const std::string gz = ZlibMemberWithHeaderCrc(row.content, row.stored, "a comment");
    ASSERT_GE(gz.size(), 4u);
    // Confirms that the member really has the three optional fields, 0x1A in all; otherwise the
    // rest could pass without stepping over a header CRC.
    ASSERT_EQ(static_cast<uint8_t>(gz[3]), 0x02 | 0x08 | 0x10);  // FHCRC, FNAME, FCOMMENT
    std::string control;
    ASSERT_TRUE(ZlibGunzip(gz, &control));  // zlib reads its own member
    ASSERT_TRUE(control == row.content);
    const std::string arc = Temp.Write(row.archive, gz);

    Listing l = ListAll(arc);
    ASSERT_FALSE(l.Items.empty());
    EXPECT_EQ(l.Items[0].Name(), row.listed);
    EXPECT_EQ(l.EndResult, 0);

    Extract(arc, /*testMode=*/true);
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    // For the tar row this is the entry's content, without tar headers or padding. The size is
    // compared first because it prints usefully, while the comparison below avoids dumping 20000
    // bytes.
    EXPECT_EQ(Host.Data.size(), data.size());
    EXPECT_TRUE(Host.Data == data);

    Extract(arc);
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    EXPECT_TRUE(Out(row.written) == data);
  }
}

TEST_F(GzipExtract, AStoredNameCutByTheListingIsRefusedAtExtraction) {
  // 1500 bytes of name: the listing keeps the first 1023.  Extraction does
  // not write a file under the cut name; testing reads the data as usual.
  std::string name(1500, 'n');
  // A repeating alphabet instead of one letter, so that the comparison with the first 1023 bytes
  // also shows which part of the name was kept.
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  const std::string data = TextBytes(3000);
  const std::string arc = Temp.Write("long.gz", GzipMember(data, {.Name = name}));
  Extract(arc);
  EXPECT_EQ(Host.Sequence(), (Seq{"IsSelected", "ReportError"})) << Host.Dump();
  const auto errors = Host.ErrorsWithNames();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, ERR_CREATE);
  EXPECT_EQ(errors[0].second, name.substr(0, 1023));
  EXPECT_TRUE(OutDirEmpty());

  Extract(arc, /*testMode=*/true);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  EXPECT_TRUE(Host.Data == data);
}

TEST_F(GzipExtract, ManyZlibStreamsDecodeExactly) {
  // A few shapes of deflate data; the decoder's own suite covers the rest.
  struct Row {
    const char* what;
    std::string data;
    int level;
    // Passed on as zlib's strategy: 0 default, 2 Huffman codes without matches, 3 run lengths, 4
    // fixed codes. Level 0 in the first row gives stored blocks, and its 70000 bytes need more
    // than one, as a stored block holds at most 65535.
    int strategy;
  } rows[] = {
      {"stored", RandomBytes(70000, 5), 0, 0},
      {"huffman only", TextBytes(50000, 6), 6, 2},
      {"rle", std::string(70000, 'r') + TextBytes(1000), 6, 3},
      {"fixed", TextBytes(40000, 7), 9, 4},
      {"random", RandomBytes(40000, 8), 9, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Extract(Temp.Write("z.gz", GzipMember(row.data, {.Name = "z.bin", .Level = row.level, .Strategy = row.strategy})));
    EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
    EXPECT_TRUE(Out("z.bin") == row.data);
  }
}

}  // namespace

// A user break inside a tar.gz member's last deflate block, as a host sees
// it.  The decoder asks the host after each 32 KiB window; a "stop" there
// leaves the member's deflate data unread from that point on.  Whatever
// bytes stand there, the host sees the same calls after its "stop": nothing
// more decoded, no check and no report of what the stop cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "fixtures.h"
#include "module_fixture.h"

namespace {

constexpr uint32_t kWindow = 32768;  // the decoder's window: one break question per window

// Each call of the record from the first "stop" answer on, with its numbers
// (positions, lengths, codes), one line each.
std::vector<std::string> CallsFromTheStop(const RecordingHost& host) {
  std::vector<std::string> out;
  bool stopped = false;
  for (const HostCall& c : host.Calls) {
    if (c.Fn == "UserBreak" && c.Ints[0] == 1) stopped = true;
    if (!stopped) continue;
    std::string line = c.Fn;
    for (int64_t v : c.Ints) line += " " + std::to_string(v);
    if (!c.NameNull) line += " " + c.Name;
    out.push_back(line);
  }
  return out;
}

int64_t BytesThroughCrc(const RecordingHost& host) {
  int64_t n = 0;
  for (const HostCall& c : host.CallsOf("UpdateCrc")) n += c.Ints[1];
  return n;
}

class TarStopTest : public ModuleTest {
 protected:
  // One file "big" in a tar stream that is one final stored block, so that
  // the archive's bytes at the decoder's stop are the tar's own.  With
  // planted, the eight bytes after the first window's end are followed by
  // a whole gzip member (header and deflate data), where a trailer and a
  // next member's header would stand if the member ended there.
  std::string Archive(bool planted) {
    std::string content = TextBytes(60000, 5);
    if (planted) {
      const std::string member = GzipMember(TextBytes(100000, 6));
      // The window ends kWindow bytes into the tar: 512 of them are the header.
      content.replace(kWindow - 512 + 8, member.size(), member);
    }
    const std::string tar = TarFile("big", content) + TarFile("after", "a") + TarEnd();
    BitWriter w;
    w.Stored(tar, true);
    GzipOptions options;
    options.Deflate = w.Data();
    return Temp.Write(planted ? "planted.tgz" : "plain.tgz", GzipMember(tar, options));
  }
};

TEST_F(TarStopTest, AStopInTheLastBlockEndsEverythingWhateverBytesFollowIt) {
  struct Case {
    const char* What;
    int Mode;       // 0 listing, 1 testing, 2 extraction
    int BreakAt;    // the decoder's question after the first window
  };
  const Case cases[] = {{"listing", 0, 1}, {"testing", 1, 2}, {"extraction", 2, 2}};
  for (const Case& c : cases) {
    std::vector<std::string> reference;
    for (bool planted : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (planted ? ", planted member" : ", plain data"));
      const std::string arc = Archive(planted);
      Host.ClearRecord();
      Host.BreakAfter = c.BreakAt;
      if (c.Mode == 0) {
        const Listing listing = ListAll(arc);
        ASSERT_EQ(listing.OpenResult, 1);
      } else {
        ASSERT_EQ(Extract(arc, c.Mode == 1), 1);
        EXPECT_FALSE(OutExists("big"));
        EXPECT_FALSE(OutExists("after"));
      }
      // The stop came from the decoder, right after the first window.
      const std::vector<HostCall> questions = Host.CallsOf("UserBreak");
      ASSERT_GE(questions.size(), static_cast<size_t>(c.BreakAt)) << Host.Dump();
      EXPECT_EQ(BytesThroughCrc(Host), kWindow) << Host.Dump();
      EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
      const std::vector<std::string> after = CallsFromTheStop(Host);
      if (!planted) {
        reference = after;
      } else {
        EXPECT_EQ(after, reference) << Host.Dump();
      }
    }
  }
}

}  // namespace

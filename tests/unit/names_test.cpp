// The rules of item names that the module and fmthost share: components,
// absolute prefixes, "..", the part below a folder, lexical folding, the
// key under which spellings of one file meet, and UTF-8 sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract/names.h"

namespace {

std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  size_t at = 0;
  NameComponent part;
  while (NextComponent(name.data(), name.size(), &at, &part)) parts.push_back(name.substr(part.Start, part.Length));
  return parts;
}

TEST(Names, ComponentsSplitOnEitherSeparatorAndRunsCountOnce) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Components("a/b\\c"), (V{"a", "b", "c"}));
  EXPECT_EQ(Components("//a\\/\\b//"), (V{"a", "b"}));
  EXPECT_EQ(Components("./x/.."), (V{".", "x", ".."}));
  EXPECT_EQ(Components(""), V{});
  EXPECT_EQ(Components("/\\/"), V{});
  // A zero inside the given length is a byte like any other.
  EXPECT_EQ(Components(std::string("a\0b/c", 5)), (V{std::string("a\0b", 3), "c"}));
}

TEST(Names, AbsolutePrefixesAndDotDot) {
  struct Case {
    const char* name;
    size_t prefix;   // AbsolutePrefixLength
    bool absolute;   // IsAbsoluteName
    bool dotDot;     // HasDotDotComponent
  };
  const Case cases[] = {
      {"a/b", 0, false, false},
      {"/etc/passwd", 1, true, false},
      {"\\\\server\\share", 2, true, false},
      {"C:", 2, true, false},
      {"c:\\x", 3, true, false},
      {"/C:/D:\\x", 7, true, false},
      {"1:x", 0, false, false},  // no drive: a digit is no letter
      {":x", 0, false, false},
      {"", 0, false, false},
      {"..", 0, false, true},
      {"a/../b", 0, false, true},
      {"a\\..", 0, false, true},
      {"/..\\x", 1, true, true},
      {"a/..b/...", 0, false, false},
      {"..a", 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AbsolutePrefixLength(c.name), c.prefix) << c.name;
    EXPECT_EQ(IsAbsoluteName(c.name), c.absolute) << c.name;
    EXPECT_EQ(HasDotDotComponent(c.name, std::strlen(c.name)), c.dotDot) << c.name;
  }
}

TEST(Names, FolderPartAndThePartBelowAFolder) {
  EXPECT_EQ(FolderLength("a/b\\c.txt", 9), 4u);
  EXPECT_EQ(FolderLength("c.txt", 5), 0u);
  EXPECT_EQ(FolderLength("dir/", 4), 4u);
  EXPECT_EQ(FolderLength("C:c.txt", 7), 0u);
  EXPECT_EQ(FolderLength("C:c.txt", 7, true), 2u);

  struct Case {
    const char* path;
    const char* folder;
    size_t below;
  };
  const Case cases[] = {
      {"/out/a/b", "/out", 5},
      {"C:\\out/a", "C:/out", 7},  // separators of either kind alike
      {"/out/a", "/out/", 5},
      {"/out/", "/out/", 5},       // the folder itself: an empty part
      {"/out", "/out", kNotBelow},
      {"/outer/a", "/out", kNotBelow},
      {"/ou", "/out", kNotBelow},
      {"/OUT/a", "/out", kNotBelow},  // bytes compare as they are
      {"/out/a", "", kNotBelow},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PartBelowFolder(c.path, std::strlen(c.path), c.folder, std::strlen(c.folder)), c.below)
        << c.path << " below " << c.folder;
}

TEST(Names, FoldPathResolvesDotsWithoutClimbingAboveItsStart) {
  struct Case {
    const char* path;
    bool ok;
    const char* folded;
  };
  const Case cases[] = {
      {"a/./b/../c", true, "a/c"},
      {"a\\\\b\\", true, "a/b"},
      {"/x/../y", true, "/y"},
      {"a/..", true, ""},
      {"/..", false, ""},
      {"../a", false, ""},
      {"a/../../b", false, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    ASSERT_EQ(FoldPath(c.path, out, sizeof out), c.ok) << c.path;
    if (c.ok) {
      EXPECT_STREQ(out, c.folded) << c.path;
    }
  }
  char small[4];
  EXPECT_FALSE(FoldPath("abcd", small, sizeof small));  // no room for the zero
  EXPECT_TRUE(FoldPath("abc", small, sizeof small));
}

uint64_t Key(const std::string& name) { return NameKey(name.data(), name.size()); }

TEST(Names, KeysMeetForSpellingsWindowsTakesForOneFile) {
  const char* same[] = {"Dir/File.txt", "dir\\file.TXT", "dir//file.txt", "/dir/file.txt/", "DIR/FILE.TXT. ",
                        "dir. /file.txt"};
  for (const char* name : same) EXPECT_EQ(Key(name), Key(same[0])) << name;
  // Other names: a separator, a letter other than by case, a byte past ASCII.
  const char* other[] = {"dirfile.txt", "dir/file.txu", "dir/file", "dir/file.txt/x", "dir/fil\xc3\xa9.txt",
                         "d\xc4\xb0r/file.txt"};
  for (const char* name : other) EXPECT_NE(Key(name), Key(same[0])) << name;
}

// The extraction skips a second wait for writers when the host's rewrite
// changed only separators: that holds only where the keys agree too.
TEST(Names, SameButSeparatorsMeansOneName) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"a\\b\\c.txt", "a/b/c.txt", true}, {"a/b", "a/b", true},   {"", "", true},
      {"a\\b", "a/b/", false},            {"a/b", "a/bc", false}, {"a/b", "a//b", false},
      {"a/b", "A/b", false},              {"ab", "a/", false},    {"a", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameButSeparators(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(SameButSeparators(c.b, c.a), c.same) << c.b << " | " << c.a;
    if (c.same) {
      EXPECT_EQ(Key(c.a), Key(c.b)) << c.a;
    }
  }
}

TEST(Names, Utf8SequencesAreWellFormedOnly) {
  struct Case {
    const char* bytes;
    size_t length;      // what is there to read
    size_t sequence;    // Utf8SequenceAt
    uint32_t codePoint;
  };
  const Case cases[] = {
      {"A", 1, 1, 0x41},
      {"\xc3\xa9", 2, 2, 0xE9},
      {"\xe2\x82\xac", 3, 3, 0x20AC},
      {"\xf0\x9f\x98\x80", 4, 4, 0x1F600},
      {"\xf4\x8f\xbf\xbf", 4, 4, 0x10FFFF},
      {"\xc0\xaf", 2, 0, 0},          // overlong "/"
      {"\xc1\xbf", 2, 0, 0},
      {"\xe0\x80\xaf", 3, 0, 0},      // overlong in three bytes
      {"\xf0\x80\x80\xaf", 4, 0, 0},  // and in four
      {"\xed\xa0\x80", 3, 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 4, 0, 0},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 4, 0, 0},
      {"\x80", 1, 0, 0},              // a continuation byte first
      {"\xc3(", 2, 0, 0},
      {"\xe2\x82\xac", 2, 0, 0},      // cut short by the length given
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(Utf8SequenceAt(c.bytes, c.length, &cp), c.sequence) << testing::PrintToString(std::string(c.bytes));
    if (c.sequence > 0) {
      EXPECT_EQ(cp, c.codePoint);
    }
  }
}

}  // namespace

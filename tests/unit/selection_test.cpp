// fmthost's pattern rule: NamePattern reads a name once; the rule it keeps is
// the one of the plain matcher below (a wildcard over the whole name, tried
// again on each folder above it), which is slow on deep names but easy to
// check by eye.  The two must agree on every pattern and name.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "selection.h"

namespace {

char Fold(char c, bool ignoreCase) { return (ignoreCase && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Wildcard over a whole name, with one backtrack point: the last "*".
bool PlainWildcard(const char* p, const char* s, bool ignoreCase) {
  const char* starP = nullptr;
  const char* starS = nullptr;
  while (*s) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      starP = p;
      starS = s;
      continue;
    }
    bool ok = false;
    const char* next = p + 1;
    if (*p == '?') {
      ok = true;
    } else if (*p == '[') {
      const char* q = p + 1;
      const bool negate = *q == '!' || *q == '^';
      if (negate) ++q;
      const char* setStart = q;
      bool in = false;
      while (*q && (*q != ']' || q == setStart)) {
        char lo = *q, hi = *q;
        if (q[1] == '-' && q[2] && q[2] != ']') {
          hi = q[2];
          q += 2;
        }
        const char c = Fold(*s, ignoreCase);
        if (Fold(lo, ignoreCase) <= c && c <= Fold(hi, ignoreCase)) in = true;
        ++q;
      }
      if (*q == ']') {
        ok = in != negate;
        next = q + 1;
      } else {
        ok = *s == '[';
      }
    } else if (*p) {
      ok = Fold(*p, ignoreCase) == Fold(*s, ignoreCase);
    }
    if (ok) {
      p = next;
      ++s;
    } else if (starP) {
      p = starP;
      s = ++starS;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return !*p;
}

bool PlainSelects(const std::string& pattern, const std::string& name, bool ignoreCase) {
  auto normalise = [](std::string s) {
    for (char& c : s)
      if (c == '\\') c = '/';
    while (s.compare(0, 2, "./") == 0) s.erase(0, 2);
    while (!s.empty() && s[0] == '/') s.erase(0, 1);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  const std::string p = normalise(pattern);
  const std::string n = normalise(name);
  if (PlainWildcard(p.c_str(), n.c_str(), ignoreCase)) return true;
  for (size_t i = 0; i < n.size(); ++i)
    if (n[i] == '/' && PlainWildcard(p.c_str(), n.substr(0, i).c_str(), ignoreCase)) return true;
  return false;
}

std::string Draw(std::mt19937& rng, const std::string& alphabet, size_t most) {
  std::string s(std::uniform_int_distribution<size_t>(0, most)(rng), ' ');
  for (char& c : s) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
  return s;
}

TEST(NamePattern, CasesOfTheRule) {
  struct Case {
    const char* pattern;
    const char* name;
    bool selected;
  } cases[] = {
      {"*.txt", "a/b/c.txt", true},          // "*" runs over folders
      {"*.txt", "a/b.txt/c", true},          // the folder b.txt selects what is in it
      {"*.txt", "a/b/c.txtx", false},
      {"a", "a\\b\\c", true},                // "\" separates as "/" does
      {"./a/", "a/b", true},                 // a leading "./" and a trailing "/" are ignored
      {"/a", "./a", true},
      {"a/?", "a/b/c", true},
      {"a/?", "a/bc", false},
      {"[!a]*", "b", true},
      {"[!a]*", "a/b", false},
      {"[]x]", "]", true},                   // "]" first in a set is itself
      {"[a-", "[a-", true},                  // an unclosed "[" is itself
      {"[a-", "a", false},
      {"", "", true},
      {"", "a", false},
      {"**a**", "xay", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamePattern(c.pattern, false).Selects(c.name), c.selected) << c.pattern << " on " << c.name;
    EXPECT_EQ(PlainSelects(c.pattern, c.name, false), c.selected) << "the plain matcher: " << c.pattern << " on " << c.name;
  }
  EXPECT_TRUE(NamePattern("*.TXT", true).Selects("a.txt"));
  EXPECT_FALSE(NamePattern("*.TXT", false).Selects("a.txt"));
  EXPECT_TRUE(NamePattern("[A-C]", true).Selects("b"));
}

// Random short patterns and names over the bytes that mean something to the
// rule, both cases, and bytes above 0x7F, which compare as negative chars
// in a range.
TEST(NamePattern, AgreesWithThePlainMatcher) {
  std::mt19937 rng(27);
  const std::string patternBytes = "ab/\\*?[]!^-.A\xE9";
  const std::string nameBytes = "ab/\\.[]-A\xE9";
  for (int i = 0; i < 200000; ++i) {
    const std::string p = Draw(rng, patternBytes, 8);
    const std::string n = Draw(rng, nameBytes, 12);
    const bool ignoreCase = (i & 1) != 0;
    ASSERT_EQ(NamePattern(p, ignoreCase).Selects(n), PlainSelects(p, n, ignoreCase))
        << "pattern \"" << p << "\" name \"" << n << "\" ignoring case " << ignoreCase;
  }
}

// Patterns of more than 63 elements hold their states in several words.
TEST(NamePattern, LongPatternsAgreeToo) {
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const std::string p = Draw(rng, "aab/??*[", 200);
    const std::string n = Draw(rng, "aab/", 260);
    ASSERT_EQ(NamePattern(p, false).Selects(n), PlainSelects(p, n, false)) << "pattern \"" << p << "\" name \"" << n << "\"";
  }
  const std::string q70(70, '?'), a70(70, 'a');
  EXPECT_TRUE(NamePattern(q70, false).Selects(a70));
  EXPECT_TRUE(NamePattern(q70, false).Selects(a70 + "/x"));
  EXPECT_FALSE(NamePattern(q70, false).Selects(a70 + "x"));
  EXPECT_TRUE(NamePattern(q70 + "*b", false).Selects(a70 + std::string(100, '/') + "b"));
}

}  // namespace

// Selection by the user's patterns: what the IsSelected callback answers,
// and the same rule for the listing, which the module does not ask about.
//
// A pattern is a shell-style wildcard over the whole name; "/" and "\"
// separate folders alike, a leading "./" is ignored, and a pattern that
// matches a folder selects everything below it.  Without a pattern every
// item is selected.
//
// A pattern is matched as a set of states read across the name once: state
// k means "the first k elements of the pattern match what has been read",
// a "*" element keeps its state on any byte and passes it on to the next
// one at once (it may match nothing).  The pattern selects the name when
// the last state is reached at the name's end or just before a separator
// (a folder above the name).  The cost is the name's length times the
// pattern's elements / 64, however deep the name and whatever the stars.
#include "selection.h"

#include <cstring>

#include "extract/names.h"

namespace {

char FoldCase(char c, bool ignoreCase) {
  return (ignoreCase && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The part of name that the rule looks at: a leading "./" (any number) and
// "/" (any number) left out, and trailing separators, keeping one byte.
void Trim(const char* name, size_t length, size_t* from, size_t* to) {
  size_t a = 0, b = length;
  while (b - a >= 2 && name[a] == '.' && IsNameSeparator(name[a + 1])) a += 2;
  while (a < b && IsNameSeparator(name[a])) ++a;
  while (b - a > 1 && IsNameSeparator(name[b - 1])) --b;
  *from = a;
  *to = b;
}

// A set "[...]" at p (p[0] == '['): its ranges end where *end points (the
// closing "]"), or *end is null when the set is not closed.
struct Set {
  bool negate;
  const char* first;  // the first range's first byte
  const char* close;  // the "]", null when unclosed
};

Set ParseSet(const char* p) {
  const char* q = p + 1;
  Set s{*q == '!' || *q == '^', nullptr, nullptr};
  if (s.negate) ++q;
  s.first = q;
  while (*q && (*q != ']' || q == s.first)) {
    if (q[1] == '-' && q[2] && q[2] != ']') q += 2;
    ++q;
  }
  if (*q == ']') s.close = q;
  return s;
}

// Whether byte c (a name's byte, "/" for either separator) is in the set.
// Bytes compare as char, and a range's ends fold as the byte does.
bool InSet(const Set& s, char c, bool ignoreCase) {
  const char folded = FoldCase(c, ignoreCase);
  bool in = false;
  for (const char* q = s.first; q < s.close; ++q) {
    char lo = *q, hi = *q;
    if (q[1] == '-' && q[2] && q[2] != ']') {
      hi = q[2];
      q += 2;
    }
    if (FoldCase(lo, ignoreCase) <= folded && folded <= FoldCase(hi, ignoreCase)) in = true;
  }
  return in != s.negate;
}

}  // namespace

NamePattern::NamePattern(const std::string& pattern, bool ignoreCase) : ignoreCase_(ignoreCase) {
  std::string p = pattern;
  for (char& c : p)
    if (c == '\\') c = '/';
  size_t from = 0, to = 0;
  Trim(p.data(), p.size(), &from, &to);
  p = p.substr(from, to - from);

  // Elements: each "*" run, "?", a closed set or any other byte.  Per
  // element, which of the 256 bytes it takes.
  std::vector<std::vector<bool>> takes;
  std::vector<bool> isStar;
  const char* s = p.c_str();
  while (*s) {
    std::vector<bool> t(256, false);
    if (*s == '*') {
      while (*s == '*') ++s;
      takes.push_back(t);
      isStar.push_back(true);
      continue;
    }
    const char* next = s + 1;
    if (*s == '?') {
      t.assign(256, true);
    } else if (*s == '[' && ParseSet(s).close) {
      const Set set = ParseSet(s);
      for (int b = 0; b < 256; ++b) t[b] = InSet(set, static_cast<char>(b), ignoreCase);
      next = set.close + 1;
    } else {
      for (int b = 0; b < 256; ++b) t[b] = FoldCase(static_cast<char>(b), ignoreCase) == FoldCase(*s, ignoreCase);
    }
    takes.push_back(t);
    isStar.push_back(false);
    s = next;
  }
  // A name's "\" is read as "/": it takes what "/" takes.
  for (std::vector<bool>& t : takes) t['\\'] = t['/'];

  states_ = static_cast<uint32_t>(takes.size()) + 1;
  words_ = (states_ + 63) / 64;
  accepts_.assign(static_cast<size_t>(256) * words_, 0);
  stars_.assign(words_, 0);
  for (size_t j = 0; j < takes.size(); ++j) {
    const Word bit = Word{1} << (j % 64);
    if (isStar[j]) {
      stars_[j / 64] |= bit;
      continue;
    }
    for (int b = 0; b < 256; ++b)
      if (takes[j][b]) accepts_[static_cast<size_t>(b) * words_ + j / 64] |= bit;
  }
}

bool NamePattern::Selects(const std::string& name) const {
  size_t from = 0, to = 0;
  Trim(name.data(), name.size(), &from, &to);
  const uint32_t last = states_ - 1;
  const Word lastBit = Word{1} << (last % 64);
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());

  if (words_ == 1) {
    const Word stars = stars_[0];
    Word d = 1;
    d |= (d & stars) << 1;
    for (size_t i = from; i < to; ++i) {
      if (IsNameSeparator(static_cast<char>(bytes[i])) && (d & lastBit)) return true;  // a folder above the name
      d = ((d & accepts_[bytes[i]]) << 1) | (d & stars);
      d |= (d & stars) << 1;
      if (d == 0) return false;
    }
    return (d & lastBit) != 0;
  }

  // The same over several words, a shift carrying from each word into the next.
  std::vector<Word> d(words_, 0), next(words_, 0);
  auto close = [&](std::vector<Word>& v) {
    Word carry = 0;
    for (uint32_t w = 0; w < words_; ++w) {
      const Word moved = v[w] & stars_[w];
      const Word out = moved >> 63;
      v[w] |= (moved << 1) | carry;
      carry = out;
    }
  };
  d[0] = 1;
  close(d);
  for (size_t i = from; i < to; ++i) {
    if (IsNameSeparator(static_cast<char>(bytes[i])) && (d[last / 64] & lastBit)) return true;
    const Word* take = &accepts_[static_cast<size_t>(bytes[i]) * words_];
    Word carry = 0, any = 0;
    for (uint32_t w = 0; w < words_; ++w) {
      const Word stepped = d[w] & take[w];
      next[w] = (stepped << 1) | carry | (d[w] & stars_[w]);
      carry = stepped >> 63;
    }
    close(next);
    for (uint32_t w = 0; w < words_; ++w) any |= next[w];
    d.swap(next);
    if (any == 0) return false;
  }
  return (d[last / 64] & lastBit) != 0;
}

Selection::Selection(const std::vector<std::string>& patterns, const std::vector<std::string>& excludes,
                     bool ignoreCase)
    : matched_(patterns.size(), false) {
  for (const std::string& p : patterns) patterns_.emplace_back(p, ignoreCase);
  for (const std::string& p : excludes) excludes_.emplace_back(p, ignoreCase);
}

// --exclude: a pattern leaves out what it selects by the selection's rule,
// and also what it selects in the name's end after any separator (GNU tar's
// default for exclusions: "*.o" and "CVS" leave them out at any depth).
bool Selection::Excluded(const std::string& name) const {
  for (const NamePattern& pattern : excludes_) {
    if (pattern.Selects(name)) return true;
    for (size_t i = 0; i + 1 < name.size(); ++i)
      if (IsNameSeparator(name[i]) && pattern.Selects(name.substr(i + 1))) return true;
  }
  return false;
}

bool Selection::Selects(const std::string& name) {
  if (!excludes_.empty() && Excluded(name)) return false;
  if (patterns_.empty()) return true;
  bool selected = false;
  for (size_t i = 0; i < patterns_.size(); ++i) {
    if (patterns_[i].Selects(name)) {
      matched_[i] = true;
      selected = true;
    }
  }
  return selected;
}

bool PatternSelects(const std::string& pattern, const std::string& name, bool ignoreCase) {
  return NamePattern(pattern, ignoreCase).Selects(name);
}

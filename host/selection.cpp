// Selection by the user's patterns: the IsSelected callback, and the same
// rule for the listing, which the module does not ask about.
//
// A pattern is a shell-style wildcard over the whole name; "/" and "\"
// separate folders alike, a leading "./" is ignored, and a pattern that
// matches a folder selects everything below it.  Without a pattern every
// item is selected.
#include "selection.h"

#include <cstring>

#include "host_system.h"
#include "session.h"

namespace {

char FoldCase(char c, bool ignoreCase) {
  return (ignoreCase && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

uint8_t OnIsSelected(ExtractRequest*, ItemInfo* item, void*) {
  if (!item) return 0;
  char name[sizeof item->Name + 1];
  std::memcpy(name, item->Name, sizeof item->Name);
  name[sizeof item->Name] = 0;
  const bool selected = ItemSelected(name);
  gSession.SelectedSize = item->UnpSize;
  hostsys::ClearSystemError();  // the module may refuse the name next, with no system call
  return selected ? 1 : 0;
}

namespace {

// --exclude: a pattern leaves out what it selects by the selection's rule,
// and also what it selects in the name's end after any separator (GNU tar's
// default for exclusions: "*.o" and "CVS" leave them out at any depth).
bool Excluded(const std::string& name) {
  const bool ignoreCase = hostsys::WindowsNames();
  for (const std::string& pattern : gSession.Options.Excludes) {
    if (PatternSelects(pattern, name, ignoreCase)) return true;
    for (size_t i = 0; i + 1 < name.size(); ++i)
      if ((name[i] == '/' || name[i] == '\\') && PatternSelects(pattern, name.substr(i + 1), ignoreCase)) return true;
  }
  return false;
}

}  // namespace

bool ItemSelected(const char* name) {
  if (!gSession.Options.Excludes.empty() && Excluded(name)) return false;
  const std::vector<std::string>& patterns = gSession.Options.Patterns;
  if (patterns.empty()) return true;
  if (gSession.PatternMatched.size() != patterns.size()) gSession.PatternMatched.assign(patterns.size(), false);
  bool selected = false;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (PatternSelects(patterns[i], name, hostsys::WindowsNames())) {
      gSession.PatternMatched[i] = true;
      selected = true;
    }
  }
  return selected;
}

bool WildcardMatch(const char* p, const char* s, bool ignoreCase) {
  // Iterative matching with one backtrack point: the last "*" seen.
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
      // A set; an unclosed "[" is an ordinary character.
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
        const char c = FoldCase(*s, ignoreCase);
        if (FoldCase(lo, ignoreCase) <= c && c <= FoldCase(hi, ignoreCase)) in = true;
        ++q;
      }
      if (*q == ']') {
        ok = in != negate;
        next = q + 1;
      } else {
        ok = *s == '[';
      }
    } else if (*p) {
      ok = FoldCase(*p, ignoreCase) == FoldCase(*s, ignoreCase);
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

bool PatternSelects(const std::string& pattern, const std::string& name, bool ignoreCase) {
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
  if (WildcardMatch(p.c_str(), n.c_str(), ignoreCase)) return true;
  // A folder named by the pattern selects everything below it.
  for (size_t i = 0; i < n.size(); ++i) {
    if (n[i] != '/') continue;
    if (WildcardMatch(p.c_str(), n.substr(0, i).c_str(), ignoreCase)) return true;
  }
  return false;
}

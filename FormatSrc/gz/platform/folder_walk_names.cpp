// The folder walk's names, the same on every system (folder_walk_names.h).
#include "folder_walk_names.h"

#include <cstring>

namespace plat {

// Cleans relative paths and keeps a stack of folder names in one joined string, where Ends marks
// each name's end. CleanComponents turns "a//./b" into "a/b" with length 3 and leaf start 2.
// HeldMatches tests one held name against a path, and HoldName pushes another.
bool CleanComponents(const char* rel, bool backslash, char sep, char* out, size_t size, size_t* length,
                     size_t* leafStart) {
  const auto isSep = [backslash](char c) { return c == '/' || (backslash && c == '\\'); };
  size_t len = 0, leaf = 0;
  for (const char* p = rel; *p;) {
    while (isSep(*p)) ++p;
    const char* end = p;
    while (*end && !isSep(*end)) ++end;
    const size_t n = static_cast<size_t>(end - p);
    // Refuses the whole path; out may then be partly filled and unterminated.
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    if (n > 0 && !(n == 1 && p[0] == '.')) {
      if (len + (len > 0 ? 1 : 0) + n + 1 > size) return false;  // the separator and the zero too
      if (len > 0) out[len++] = sep;
      leaf = len;
      std::memcpy(out + len, p, n);
      len += n;
    }
    p = end;
  }
  out[len] = 0;
  *length = len;
  *leafStart = leaf;
  return true;
}

bool HeldMatches(const HeldNames& h, uint32_t i, const char* folders, size_t pos, size_t end, size_t* next) {
  const uint32_t start = HeldStart(h, i);
  const size_t n = h.Ends[i] - start;
  // The length test keeps memcmp within end; the separator test stops held "ab" matching "abc".
  if (pos + n > end || std::memcmp(folders + pos, h.Path + start, n) != 0 || (pos + n < end && folders[pos + n] != h.Sep))
    return false;
  *next = pos + n + (pos + n < end ? 1 : 0);
  return true;
}

// Nothing here checks room in Path or Ends; the caller must ensure it.
void HoldName(HeldNames& h, const char* component, size_t n) {
  const uint32_t start = HeldStart(h, h.Depth);
  if (h.Depth > 0) h.Path[start - 1] = h.Sep;
  std::memcpy(h.Path + start, component, n);
  h.Ends[h.Depth] = static_cast<uint32_t>(start + n);
  ++h.Depth;
}

}  // namespace plat

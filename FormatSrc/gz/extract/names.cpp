// The rules of item names: see names.h.
#include "names.h"

#include <cstring>

// The terminating zero is neither separator nor drive, so the scan ends there at the latest. For
// "/C:/a" i goes 1, 3, 4 and stops.
size_t AbsolutePrefixLength(const char* name) {
  size_t i = 0;
  for (;;) {
    if (IsNameSeparator(name[i])) {
      ++i;
    } else if (IsDriveAt(name + i)) {
      i += 2;
    } else {
      return i;
    }
  }
}

bool NextComponent(const char* name, size_t length, size_t* at, NameComponent* part) {
  size_t i = *at;
  while (i < length && IsNameSeparator(name[i])) ++i;
  // Parking *at at the end makes further calls return false too; *part is left as it was.
  if (i >= length) {
    *at = length;
    return false;
  }
  size_t end = i;
  while (end < length && !IsNameSeparator(name[end])) ++end;
  *part = NameComponent{i, end - i};
  *at = end;
  return true;
}

bool IsDotDot(const char* name, const NameComponent& part) {
  return part.Length == 2 && name[part.Start] == '.' && name[part.Start + 1] == '.';
}

bool IsDot(const char* name, const NameComponent& part) { return part.Length == 1 && name[part.Start] == '.'; }

bool HasDotDotComponent(const char* name, size_t length) {
  size_t at = 0;
  NameComponent part;
  while (NextComponent(name, length, &at, &part))
    if (IsDotDot(name, part)) return true;
  return false;
}

// The result is one past the separator found: 2 for "a/b.txt", and for "C:name" 2 with colonEnds,
// else 0.
size_t FolderLength(const char* name, size_t length, bool colonEnds) {
  // From the end: only the leaf is read.
  for (size_t i = length; i > 0; --i)
    if (IsNameSeparator(name[i - 1]) || (colonEnds && name[i - 1] == ':')) return i;
  return 0;
}

size_t PartBelowFolder(const char* path, size_t pathLength, const char* folder, size_t folderLength) {
  if (folderLength == 0 || pathLength < folderLength) return kNotBelow;
  for (size_t i = 0; i < folderLength; ++i) {
    const char a = path[i], b = folder[i];
    if (a != b && !(IsNameSeparator(a) && IsNameSeparator(b))) return kNotBelow;
  }
  if (IsNameSeparator(folder[folderLength - 1])) return folderLength;
  // Requiring a separator here keeps "outer/x" from counting as below "out"; "out/x" gives 4. A
  // path equal to "out" is not below it either.
  return pathLength > folderLength && IsNameSeparator(path[folderLength]) ? folderLength + 1 : kNotBelow;
}

namespace {

// Appends n bytes to out (capacity cap) at *len, keeping it terminated;
// false when they do not fit.
bool Append(char* out, size_t cap, size_t* len, const char* text, size_t n) {
  // The extra 1 is the terminating zero: a cap of 4 holds three characters.
  if (*len + n + 1 > cap) return false;
  std::memcpy(out + *len, text, n);
  *len += n;
  out[*len] = 0;
  return true;
}

}  // namespace

bool FoldPath(const char* path, char* out, size_t cap) {
  if (cap == 0) return false;
  size_t len = 0;
  out[0] = 0;
  if (IsNameSeparator(path[0]) && !Append(out, cap, &len, "/", 1)) return false;
  // The leading separator lies under the floor, so ".." can't remove it: "/a/../b" shrinks from
  // "/a" to "/" and ends as "/b".
  const size_t floor = len;
  const size_t length = std::strlen(path);
  size_t at = 0;
  NameComponent part;
  while (NextComponent(path, length, &at, &part)) {
    if (IsDotDot(path, part)) {
      // Nothing is left to remove, so the path is refused, "/.." included; out then holds only a
      // partial result.
      if (len == floor) return false;
      while (len > floor && out[len - 1] != '/') --len;
      if (len > floor) --len;  // the separator before the removed component
      out[len] = 0;
    } else if (!IsDot(path, part)) {
      if (len > floor && !Append(out, cap, &len, "/", 1)) return false;
      if (!Append(out, cap, &len, path + part.Start, part.Length)) return false;
    }
  }
  return true;
}

bool SameButSeparators(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b && !(IsNameSeparator(*a) && IsNameSeparator(*b))) return false;
    // Both are zero here, because a zero never matches a separator; a shorter name has already
    // failed at its end.
    if (*a == 0) return true;
  }
}

uint64_t NameKey(const char* name, size_t length) {
  constexpr uint64_t kStart = 14695981039346656037ull;  // FNV-1a, 64 bits
  constexpr uint64_t kPrime = 1099511628211ull;
  uint64_t key = kStart;
  size_t at = 0;
  NameComponent part;
  while (NextComponent(name, length, &at, &part)) {
    size_t end = part.Start + part.Length;
    while (end > part.Start && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
    for (size_t i = part.Start; i < end; ++i) {
      const char c = name[i];
      const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      // The cast keeps bytes from 0x80 up from being sign-extended into the key's high bits.
      key = (key ^ static_cast<uint8_t>(folded)) * kPrime;
    }
    // Added after each component, the last one too, so "a/b" and "ab" feed different bytes while
    // "a/" and "a" feed the same.
    key = (key ^ '/') * kPrime;
  }
  return key;
}

size_t Utf8SequenceAt(const char* text, size_t length, uint32_t* codePoint) {
  if (length == 0) return 0;
  const unsigned char b = static_cast<unsigned char>(text[0]);
  size_t len = 0;
  uint32_t cp = 0;
  if (b < 0x80) len = 1, cp = b;
  else if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
  // Refuses a stray continuation byte, an impossible lead byte such as 0xC0, and a sequence cut
  // short by length, before any later byte is read.
  if (len == 0 || len > length) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts at 3 and becomes 0xE9.
    cp = (cp << 6) | (c & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  // The lead byte alone can't settle this: F4 90 80 80 decodes to 0x110000 and is refused here.
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  *codePoint = cp;
  return len;
}

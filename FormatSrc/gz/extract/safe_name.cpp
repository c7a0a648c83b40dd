// Names from an archive are outside input: before a name is used to create
// anything, an absolute prefix is cut off and a ".." component refuses it.
#include "safe_name.h"

#include <cstring>

#include "../platform/platform.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDriveAt(const char* p) {
  const char c = p[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && p[1] == ':';
}

// Length of the absolute prefix: any run of separators and drive letters.
size_t AbsolutePrefixLength(const char* name) {
  size_t i = 0;
  for (;;) {
    if (IsSeparator(name[i])) {
      ++i;
    } else if (IsDriveAt(name + i)) {
      i += 2;
    } else {
      return i;
    }
  }
}

bool HasDotDotComponent(const char* name) {
  const char* p = name;
  while (*p) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

}  // namespace

bool SanitizeItemName(char* name) {
  const size_t cut = AbsolutePrefixLength(name);
  if (cut > 0) {
    std::memmove(name, name + cut, std::strlen(name + cut) + 1);
    // The root itself becomes the destination folder itself.
    if (name[0] == 0) std::memcpy(name, ".", 2);
  }
  return !HasDotDotComponent(name);
}

bool NamesOutputFolder(const char* name) {
  const char* p = name;
  while (*p) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    if (end - p > 1 || (end - p == 1 && p[0] != '.')) return false;
    p = *end ? end + 1 : end;
  }
  return true;
}

bool IsUnsafeLinkTarget(const char* target) {
  return AbsolutePrefixLength(target) > 0 || HasDotDotComponent(target);
}

void MapLinkTarget(char* target, size_t size) {
  // A name too long for the mapping stays as it is: the system then finds
  // no such member, and the link is reported.
  if (SanitizeItemName(target)) (void)plat::MapToSystemName(target, size);
}

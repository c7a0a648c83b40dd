// Names from an archive are outside input: before a name is used to create
// anything, an absolute prefix is cut off and a ".." component refuses it.
#include "safe_name.h"

#include <cstring>

#include "../platform/platform.h"
#include "names.h"

bool SanitizeItemName(char* name) {
  const size_t cut = AbsolutePrefixLength(name);
  if (cut > 0) {
    std::memmove(name, name + cut, std::strlen(name + cut) + 1);
    // The root itself becomes the destination folder itself.
    if (name[0] == 0) std::memcpy(name, ".", 2);
  }
  return !HasDotDotComponent(name, std::strlen(name));
}

bool NamesOutputFolder(const char* name) {
  const size_t length = std::strlen(name);
  size_t at = 0;
  NameComponent part;
  while (NextComponent(name, length, &at, &part))
    if (!IsDot(name, part)) return false;
  return true;
}

bool IsUnsafeLinkTarget(const char* target) {
  return AbsolutePrefixLength(target) > 0 || HasDotDotComponent(target, std::strlen(target));
}

void MapLinkTarget(char* target, size_t size) {
  // A name too long for the mapping stays as it is: the system then finds
  // no such member, and the link is reported.
  if (SanitizeItemName(target)) (void)plat::MapToSystemName(target, size);
}

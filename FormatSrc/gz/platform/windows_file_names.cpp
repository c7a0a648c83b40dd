// Names Windows cannot hold (see windows_file_names.h).
#include "windows_file_names.h"

#include <cstring>

namespace winnames {

namespace {

bool IsForbiddenChar(unsigned char c) { return c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(const char* text, size_t length, const char* upper) {
  if (std::strlen(upper) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (Upper(text[i]) != upper[i]) return false;
  return true;
}

// The part before the first dot, without the spaces that end it: Windows
// takes "con .txt" and "CON.tar.gz" for the device CON too.
bool IsDeviceName(const char* text, size_t length) {
  size_t base = 0;
  while (base < length && text[base] != '.') ++base;
  while (base > 0 && text[base - 1] == ' ') --base;
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (EqualsIgnoringCase(text, base, device)) return true;
  // COM1 to COM9 and LPT1 to LPT9 (COM0 and LPT0 are ordinary names).
  if (base == 4 && text[3] >= '1' && text[3] <= '9')
    return EqualsIgnoringCase(text, 3, "COM") || EqualsIgnoringCase(text, 3, "LPT");
  return false;
}

bool EndsInDotOrSpace(const char* text, size_t length) {
  return length > 0 && (text[length - 1] == '.' || text[length - 1] == ' ');
}

bool IsDotOrDotDot(const char* text, size_t length) {
  return (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.');
}

}  // namespace

bool ComponentIsValid(const char* text, size_t length) {
  if (length == 0 || EndsInDotOrSpace(text, length) || IsDeviceName(text, length)) return false;
  for (size_t i = 0; i < length; ++i)
    if (IsForbiddenChar(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

size_t MapComponent(const char* text, size_t length, char* out) {
  if (IsDotOrDotDot(text, length)) {
    std::memmove(out, text, length);
    return length;
  }
  if (length == 0) {
    out[0] = '_';
    return 1;
  }
  // A device is known by the name as Windows reads it ("prn." is PRN).
  const size_t front = IsDeviceName(text, length) ? 1 : 0;
  std::memmove(out + front, text, length);  // out may be text itself
  if (front) out[0] = '_';
  const size_t n = length + front;
  for (size_t i = front; i < n; ++i)
    if (IsForbiddenChar(static_cast<unsigned char>(out[i]))) out[i] = '_';
  // Only the last character needs to change: a name ending in "_" loses
  // nothing to the system, so ". ." becomes ". _" and never "..".
  if (EndsInDotOrSpace(out, n)) out[n - 1] = '_';
  return n;
}

bool MapNameComponents(char* name, size_t size) {
  // A component grows only by the "_" in front of a device name: those are
  // counted first, so that a name that would not fit is left as it was.
  size_t length = std::strlen(name), growth = 0;
  for (size_t start = 0; start <= length;) {
    size_t end = start;
    while (end < length && !IsSeparator(name[end])) ++end;
    if (end > start && !IsDotOrDotDot(name + start, end - start) && IsDeviceName(name + start, end - start)) ++growth;
    start = end + 1;
  }
  if (length + growth + 1 > size) return false;
  for (size_t start = 0; start <= length;) {
    size_t end = start;
    while (end < length && !IsSeparator(name[end])) ++end;
    const size_t n = end - start;
    if (n > 0 && !IsDotOrDotDot(name + start, n) && !ComponentIsValid(name + start, n)) {
      // Room for a "_" in front: what follows the component moves first.
      if (IsDeviceName(name + start, n)) std::memmove(name + end + 1, name + end, length - end + 1);
      const size_t mapped = MapComponent(name + start, n, name + start);
      length += mapped - n;
      end = start + mapped;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace winnames

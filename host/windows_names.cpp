// Names Windows cannot hold (see windows_names.h).
#include "windows_names.h"

#include <cstring>

namespace winnames {

namespace {

bool IsForbiddenChar(unsigned char c) {
  return c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(a[i]) != b[i]) return false;
  return true;
}

// The part before the first dot, without the spaces that end it: Windows
// takes "con .txt" and "CON.tar.gz" for the device CON too.
bool IsDeviceName(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (EqualsIgnoringCase(base, device)) return true;
  // COM1 to COM9 and LPT1 to LPT9 (COM0 and LPT0 are ordinary names).
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
    return EqualsIgnoringCase(base.substr(0, 3), "COM") || EqualsIgnoringCase(base.substr(0, 3), "LPT");
  return false;
}

bool EndsInDotOrSpace(const std::string& component) {
  return !component.empty() && (component.back() == '.' || component.back() == ' ');
}

}  // namespace

bool IsValidComponent(const std::string& component) {
  if (component.empty() || EndsInDotOrSpace(component) || IsDeviceName(component)) return false;
  for (unsigned char c : component)
    if (IsForbiddenChar(c)) return false;
  return true;
}

std::string MapComponent(const std::string& component) {
  if (component == "." || component == "..") return component;
  if (component.empty()) return "_";
  // A device is known by the name as Windows reads it ("prn." is PRN).
  std::string mapped = IsDeviceName(component) ? "_" + component : component;
  for (char& c : mapped)
    if (IsForbiddenChar(static_cast<unsigned char>(c))) c = '_';
  // Only the last character needs to change: a name ending in "_" loses
  // nothing to the system, so ". ." becomes ". _" and never "..".
  if (EndsInDotOrSpace(mapped)) mapped.back() = '_';
  return mapped;
}

}  // namespace winnames

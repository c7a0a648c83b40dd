// Names Windows cannot hold (see windows_names.h).
#include "windows_names.h"

#include "platform/windows_file_names.h"

namespace winnames {

bool IsValidComponent(const std::string& component) { return ComponentIsValid(component.data(), component.size()); }

std::string MapComponent(const std::string& component) {
  // The three-argument overload writes into this buffer, so it gets kMappedGrowth bytes beyond the
  // input's length; the length returned then cuts off the unused zeros.
  std::string mapped(component.size() + kMappedGrowth, '\0');
  mapped.resize(MapComponent(component.data(), component.size(), &mapped[0]));
  return mapped;
}

}  // namespace winnames

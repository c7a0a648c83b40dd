// File names that Windows cannot hold, and the names fmthost gives them
// instead: the rule of the module's platform layer (windows_file_names.h),
// which fmthost is built with too, over std::string.  fmthost applies it on
// Windows.
#pragma once

#include <string>

namespace winnames {

// True when the component (no separators in it) can stand as a Windows file
// name as it is.
bool IsValidComponent(const std::string& component);

// The component as a name Windows can hold: unchanged when it is valid
// already.  The result is never empty, never "." or "..", contains no
// separator and no ":", and does not end in a dot or a space.  "." and ".."
// themselves are the caller's to handle and come back unchanged.
std::string MapComponent(const std::string& component);

}  // namespace winnames

// File names that Windows cannot hold, and the names fmthost gives them
// instead.  Pure functions on one path component, the same on every system,
// so that they can be tested anywhere; fmthost applies them on Windows.
//
// A Windows file name may not contain < > : " / \ | ? * or a control
// character (0x01 to 0x1F); ":" would also name an alternate data stream.
// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ and CONOUT$, in any
// case and with any extension ("con.txt", "Nul.tar.gz"), name devices in
// every folder.  Windows drops trailing dots and spaces from a name, so
// "a." and "a " are "a", and a name of dots and spaces alone could become
// "." or "..".  The replacements are those the common Windows archivers
// make: each such character becomes "_", a device name gets a "_" in front,
// and a trailing dot or space becomes "_".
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

// File names that Windows cannot hold, and the names given to them instead.
// Pure procedures on bytes, the same on every system so that they can be
// tested anywhere.  Built into the module, whose Win32 backend maps hard-link
// targets with them, and into fmthost, which maps every destination with
// them on Windows: a link then finds its target under the name the target
// was written as.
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

#include <cstddef>

namespace winnames {

// The most a component grows when it is mapped: the "_" in front of a
// device name.
constexpr size_t kMappedGrowth = 1;

// True when the component (length bytes, no separator in it) can stand as a
// Windows file name as it is.
bool ComponentIsValid(const char* text, size_t length);

// The component as a name Windows can hold, written to out, which has room
// for length + kMappedGrowth bytes (no zero is written); returns its length.
// A valid component is copied as it is.  The result is never empty, never
// "." or "..", contains no separator and no ":", and does not end in a dot
// or a space.  "." and ".." themselves are the caller's to handle and come
// back unchanged.
size_t MapComponent(const char* text, size_t length, char* out);

// Every component of name ("/" and "\" separate them) that Windows cannot
// hold, mapped in place; empty, "." and ".." components stay.  False, with
// name unchanged, when the result would not fit in size bytes with its zero.
bool MapNameComponents(char* name, size_t size);

}  // namespace winnames

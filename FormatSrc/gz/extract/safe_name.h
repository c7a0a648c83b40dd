// The module's own rule for names it is about to create, applied before the
// host's PrepareDestName sees them: an absolute prefix ("/", "\", a drive
// such as "C:", or any run of them) is removed, and a name with a ".."
// component is refused.
#pragma once

#include <cstddef>

// Rewrites name in place; false when it must be refused.
bool SanitizeItemName(char* name);
// True when every component of name is empty or ".": the name stands for
// the output folder itself (also the empty name).
bool NamesOutputFolder(const char* name);
// A hard link's target names another member, which was written under its
// name as SanitizeItemName and the system's name mapping left it
// (plat::MapToSystemName: on Windows, the characters and device names
// Windows cannot hold): the target is mapped the same way, in place, so that
// the link finds that member.  A target with a ".." component keeps it, and
// the link is refused when it is made.
void MapLinkTarget(char* target, size_t size);
// True when a link target is absolute or has a ".." component.
bool IsUnsafeLinkTarget(const char* target);

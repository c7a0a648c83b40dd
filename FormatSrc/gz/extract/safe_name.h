// The module's own rule for names it is about to create, applied before the
// host's PrepareDestName sees them: an absolute prefix ("/", "\", a drive
// such as "C:", or any run of them) is removed, and a name with a ".."
// component is refused.
#pragma once

// Rewrites name in place; false when it must be refused.
bool SanitizeItemName(char* name);
// True when every component of name is empty or ".": the name stands for
// the output folder itself (also the empty name).
bool NamesOutputFolder(const char* name);
// True when a link target is absolute or has a ".." component.
bool IsUnsafeLinkTarget(const char* target);

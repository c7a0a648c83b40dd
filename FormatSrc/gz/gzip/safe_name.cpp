// STUB
#include "safe_name.h"
// Never reads its argument, so the name stays as passed.
bool SanitizeItemName(char*) { return true; }
bool IsUnsafeLinkTarget(const char*) { return false; }

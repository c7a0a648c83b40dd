// Selection of items by the session's patterns.
#pragma once

#include <cstdint>
#include <string>

#include "abi.h"

// The IsSelected callback.
uint8_t OnIsSelected(ExtractRequest*, ItemInfo* item, void*);

// Selection by the session's patterns (also used by the listing, which the
// module does not ask about).  Records which patterns matched.
bool ItemSelected(const char* name);

// Shell-style wildcard match of a whole name: "*" any run of characters,
// "?" one character, "[abc]", "[a-z]", "[!abc]" or "[^abc]" one of a set.
bool WildcardMatch(const char* pattern, const char* name, bool ignoreCase);
// Pattern rule of fmthost: "/" and "\" alike, a leading "./" ignored, and a
// pattern that matches a folder selects everything below it.
bool PatternSelects(const std::string& pattern, const std::string& name, bool ignoreCase);

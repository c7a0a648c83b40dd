// Selection of items by the session's patterns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gz_fmt/abi.h>

// The IsSelected callback.
uint8_t OnIsSelected(ExtractRequest*, ItemInfo* item, void*);

// Selection by the session's patterns (also used by the listing, which the
// module does not ask about).  Records which patterns matched.
bool ItemSelected(const char* name);

// One pattern of fmthost's rule, made once and matched against many names:
// a shell-style wildcard over the whole name ("*" any run of characters,
// "/" included; "?" one character; "[abc]", "[a-z]", "[!abc]" or "[^abc]"
// one of a set; an unclosed "[" is itself), "/" and "\" alike, a leading
// "./" or "/" ignored, and a pattern that matches a folder selects
// everything below it.  Matching reads the name once, whatever its depth.
class NamePattern {
 public:
  NamePattern(const std::string& pattern, bool ignoreCase);
  // True when the pattern selects name (the name itself or a folder it is in).
  bool Selects(const std::string& name) const;

 private:
  using Word = uint64_t;
  uint32_t states_ = 0;        // pattern elements + 1: state k = the first k elements matched
  uint32_t words_ = 0;         // Words for a set of states
  std::vector<Word> accepts_;  // [byte][word]: the elements that take the byte (never a "*")
  std::vector<Word> stars_;    // the "*" elements: a state that stays on any byte
  bool ignoreCase_ = false;
};

// Shell-style wildcard match of a whole name: "*" any run of characters,
// "?" one character, "[abc]", "[a-z]", "[!abc]" or "[^abc]" one of a set.
bool WildcardMatch(const char* pattern, const char* name, bool ignoreCase);
// Pattern rule of fmthost: "/" and "\" alike, a leading "./" ignored, and a
// pattern that matches a folder selects everything below it.  The same as
// NamePattern(pattern, ignoreCase).Selects(name).
bool PatternSelects(const std::string& pattern, const std::string& name, bool ignoreCase);

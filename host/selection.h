// Selection of items by the user's patterns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Pattern rule of fmthost: "/" and "\" alike, a leading "./" ignored, and a
// pattern that matches a folder selects everything below it.  The same as
// NamePattern(pattern, ignoreCase).Selects(name).
bool PatternSelects(const std::string& pattern, const std::string& name, bool ignoreCase);

// The run's selection: the patterns and --exclude patterns of the command
// line, made once, and which patterns have matched an item so far.  The
// IsSelected callback and the listing (which the module does not ask)
// both go through it.
class Selection {
 public:
  Selection(const std::vector<std::string>& patterns, const std::vector<std::string>& excludes, bool ignoreCase);
  // True when name is selected: no --exclude pattern leaves it out, and a
  // pattern selects it (or there is none).  Records which patterns did.
  bool Selects(const std::string& name);
  // True when every name is selected (no pattern and no --exclude): Selects
  // then needs no name.
  bool SelectsAll() const { return patterns_.empty() && excludes_.empty(); }
  // True when pattern i (in the command line's order) selected an item.
  bool Matched(size_t i) const { return matched_[i]; }

 private:
  bool Excluded(const std::string& name) const;

  std::vector<NamePattern> patterns_;
  std::vector<NamePattern> excludes_;
  std::vector<bool> matched_;
};

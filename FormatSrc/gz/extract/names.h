// The rules of item names, written once for the module and for fmthost
// (which builds this file too): what separates a name's components, what
// makes a name absolute, which components climb or stand for nothing, how
// two spellings of one file meet under one key, and which bytes are UTF-8.
//
// Item names come from archives and are outside input: every rule here
// reads at most the length it is given (or up to a terminating zero) and
// keeps nothing.  Depends on the C++ standard library alone.
#pragma once

#include <cstddef>
#include <cstdint>

// "/" and "\" both separate the components of an item name, on every
// system: an archive made on either may hold either.
constexpr bool IsNameSeparator(char c) { return c == '/' || c == '\\'; }

// A drive such as "C:" at p: an ASCII letter and a colon.  Reads p[1] only
// when p[0] is a letter.
constexpr bool IsDriveAt(const char* p) {
  return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

// A name that starts at a root: a separator or a drive.  Such a name names
// a place whatever folder it is read in.
constexpr bool IsAbsoluteName(const char* name) { return IsNameSeparator(name[0]) || IsDriveAt(name); }

// Length of a zero-terminated name's absolute prefix: any run of separators
// and drives ("/", "C:", "\\C:/" all of it).
size_t AbsolutePrefixLength(const char* name);

// One component of a name: name[Start] to name[Start + Length - 1], never
// empty.
struct NameComponent {
  size_t Start;
  size_t Length;
};
// The component at or after *at in name[0..length): a run of separators
// counts as one, and separators at either end as none.  *at moves past it.
// False when no component is left.
//
//   size_t at = 0; NameComponent part;
//   while (NextComponent(name, length, &at, &part)) ...
bool NextComponent(const char* name, size_t length, size_t* at, NameComponent* part);
// A component that climbs to the folder above ("..") or stands for the
// folder it is in (".").
bool IsDotDot(const char* name, const NameComponent& part);
bool IsDot(const char* name, const NameComponent& part);
// True when a component of name[0..length) is "..".
bool HasDotDotComponent(const char* name, size_t length);

// True when the zero-terminated names a and b are the same but for which of
// the two separators stands at some places: one name to every rule here.
bool SameButSeparators(const char* a, const char* b);

// Length of the folder part of name[0..length): up to and including its
// last separator (also ":" when colonEnds, as Windows reads a drive's
// "C:name"); 0 when it has none.  The leaf begins there.
size_t FolderLength(const char* name, size_t length, bool colonEnds = false);

// Where the part of path[0..pathLength) below folder[0..folderLength)
// begins (the two compared byte for byte, separators of either kind
// alike): after folder and the separator that follows it; kNotBelow when
// path does not lie below folder.  The part may be empty.
constexpr size_t kNotBelow = SIZE_MAX;
size_t PartBelowFolder(const char* path, size_t pathLength, const char* folder, size_t folderLength);

// Folds a zero-terminated path lexically into out (cap bytes): separators
// become "/", empty and "." components go, and ".." takes the component
// before it away.  A leading separator stays.  False when a ".." would
// climb above the path's start, or the result does not fit.
bool FoldPath(const char* path, char* out, size_t cap);

// The key of a name, under which the spellings a case-blind Windows file
// system takes for one file meet: components compared with ASCII case
// folded, separators of either kind alike (a run as one), and each
// component's trailing dots and spaces dropped.  Two names with other keys
// are surely other names there; two names with one key may still differ
// (64-bit FNV-1a), which only costs their user a look at the disk.
uint64_t NameKey(const char* name, size_t length);

// The length of the well-formed UTF-8 sequence at text[0] (length bytes
// there; an ASCII byte is one of 1), with its code point in *codePoint; 0
// when none starts there: no overlong forms, no surrogates, nothing above
// U+10FFFF.
size_t Utf8SequenceAt(const char* text, size_t length, uint32_t* codePoint);

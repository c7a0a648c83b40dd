// The one-line progress bar on stderr, and the printing of every other line
// so that no line is written over a half-drawn bar.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace progress {

// Turns the bar on (stderr is a terminal and the user did not refuse it).
void Enable(bool on);
// The item whose data is being read now.
void SetItem(const std::string& name);
// Position and size of the archive; redraws at most ten times a second.
void Update(int64_t position, int64_t size);
// Erases the bar if it is drawn; the next Update draws it again.
void Clear();

}  // namespace progress

// Writes one line (a line end is added) to stream, erasing the bar first.
void PrintLine(std::FILE* stream, const std::string& line);

// A name as it may be shown on a terminal: control characters become "?".
std::string Printable(const std::string& name);

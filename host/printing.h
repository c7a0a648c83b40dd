// Printing of every line but the progress bar's, so that no line is written
// over a half-drawn bar, and names as they may be shown.
#pragma once

#include <cstdio>
#include <string>

// Writes one line (a line end is added) to stream, erasing the bar first.
void PrintLine(std::FILE* stream, const std::string& line);

// A name as it may be shown on a terminal: control characters (C0, DEL, C1)
// and the bidirectional formatting characters become "?".
std::string Printable(const std::string& name);

// Printing of every line, the progress bar's too (which every other line
// erases first, so that none is written over a half-drawn bar), and names
// as they may be shown.
//
// Output is buffered: to a file or a pipe in large blocks, to a terminal in
// whole lines, gathered for a moment and written with one call (on Windows
// one WriteConsoleW), so that a long listing costs a few writes, not one per
// line or per character.  Lines to stderr go out at once, after what stdout
// holds.
#pragma once

#include <cstdio>
#include <string>

// Sets up the buffers; called once before anything is printed.
void StartOutput();
// Writes one line (a line end is added) to stream, erasing the bar first.
void PrintLine(std::FILE* stream, const std::string& line);
// Writes text as it stands to stream at once (a question, the help, the
// bar), after what stdout holds.
void PrintText(std::FILE* stream, const std::string& text);
// The progress bar's line (progress.h makes it): written over the bar now
// on stderr, after what stdout holds.  Every other line printed erases the
// bar first; EraseBar erases it now.
void ShowBar(const std::string& line);
void EraseBar();
// Writes raw bytes to stdout (extracted data), block-buffered.
void PrintData(const void* data, size_t length);
// Sends everything stdout holds.
void FlushOutput();
// Sends the lines held for a terminal once they have waited long enough
// (called while the module works, so that no row waits for the next one).
void FlushIfDue();
// True when every write to stdout so far was accepted; *error is the
// system's reason of the first that was not.
bool OutputOk(int* error);

// A name as it may be shown on a terminal: control characters (C0, DEL, C1)
// and the bidirectional formatting characters become "?".
std::string Printable(const std::string& name);

// The one-line progress bar on stderr.  Other lines are printed through
// printing.h, which erases the bar first.
#pragma once

#include <cstdint>
#include <string>

namespace progress {

// Turns the bar on (stderr is a terminal and the user did not refuse it).
void Enable(bool on);
// True when the bar is on: the item's name is shown in it.
bool Enabled();
// The item whose data is being read now.
void SetItem(const std::string& name);
// Position and size of the archive; redraws at most ten times a second.
void Update(int64_t position, int64_t size);
// Erases the bar if it is drawn; the next Update draws it again.
void Clear();

}  // namespace progress

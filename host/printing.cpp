// Lines on stdout and stderr that keep clear of the progress bar, and names
// made safe to show on a terminal.
#include "printing.h"

#include "progress.h"

void PrintLine(std::FILE* stream, const std::string& line) {
  progress::Clear();
  // Messages keep their place among the rows before them when both streams
  // go to one place; rows themselves stay buffered.
  if (stream == stderr) std::fflush(stdout);
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  if (stream == stderr) std::fflush(stderr);
}

std::string Printable(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

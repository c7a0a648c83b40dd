// Lines on stdout and stderr that keep clear of the progress bar, and names
// made safe to show on a terminal.
#include "printing.h"

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "extract/names.h"
#include "host_system.h"

namespace {

using Clock = std::chrono::steady_clock;

// Limits of the buffers.
constexpr size_t kFileBuffer = 1 << 16;     // stdout to a file or a pipe
constexpr size_t kTerminalBuffer = 1 << 14;  // lines held for a terminal
// Lines for a terminal wait at most this long, so that a slow listing still
// shows its rows as they come.
constexpr auto kTerminalDelay = std::chrono::milliseconds(50);

struct Output {
  bool Started = false;
  bool Terminal = false;   // stdout is a terminal
  std::string Held;        // lines for the terminal, not yet written
  Clock::time_point HeldSince;
  int Error = 0;           // the reason of the first failed write to stdout
  bool Failed = false;
  size_t BarWidth = 0;     // columns of the progress bar now on stderr; 0: none
};

Output gOut;

// stdout or stderr, written with one call: to the console's own service
// where the system has one, else through the stream.
void Emit(std::FILE* stream, const char* text, size_t length) {
  if (length == 0) return;
  if (hostsys::WriteToConsole(stream == stderr ? 2 : 1, text, length)) return;
  errno = 0;
  const size_t written = std::fwrite(text, 1, length, stream);
  if (stream == stdout && written < length && !gOut.Failed) {
    gOut.Failed = true;
    gOut.Error = errno;
  }
  if (stream != stdout || gOut.Terminal) std::fflush(stream);
}

void FlushHeld() {
  if (gOut.Held.empty()) return;
  Emit(stdout, gOut.Held.data(), gOut.Held.size());
  gOut.Held.clear();
}

}  // namespace

void StartOutput() {
  if (gOut.Started) return;
  gOut.Started = true;
  gOut.Terminal = hostsys::StdoutIsTerminal();
  if (!gOut.Terminal) std::setvbuf(stdout, nullptr, _IOFBF, kFileBuffer);
}

void FlushOutput() {
  FlushHeld();
  errno = 0;
  if (std::fflush(stdout) != 0 && !gOut.Failed) {
    gOut.Failed = true;
    gOut.Error = errno;
  }
}

void FlushIfDue() {
  if (!gOut.Held.empty() && Clock::now() - gOut.HeldSince >= kTerminalDelay) FlushHeld();
}

bool OutputOk(int* error) {
  if (gOut.Failed || std::ferror(stdout)) {
    if (error) *error = gOut.Error;
    return false;
  }
  return true;
}

void PrintLine(std::FILE* stream, const std::string& line) {
  StartOutput();
  EraseBar();
  if (stream == stdout && gOut.Terminal) {
    // Held for a moment, so that a run of rows goes out in one write.
    const Clock::time_point now = Clock::now();
    if (gOut.Held.empty()) gOut.HeldSince = now;
    gOut.Held += line;
    gOut.Held += '\n';
    if (gOut.Held.size() >= kTerminalBuffer || now - gOut.HeldSince >= kTerminalDelay) FlushHeld();
    return;
  }
  if (stream == stderr) FlushOutput();
  // Messages keep their place among the rows before them when both streams
  // go to one place; rows themselves stay buffered.
  std::string text = line;
  text += '\n';
  Emit(stream, text.data(), text.size());
}

void PrintText(std::FILE* stream, const std::string& text) {
  StartOutput();
  if (stream == stderr) FlushOutput();
  else FlushHeld();
  Emit(stream, text.data(), text.size());
  if (stream == stdout) std::fflush(stdout);
}

void ShowBar(const std::string& line) {
  // What stdout holds first, then the bar over the one drawn before, in one
  // write.
  std::string out = "\r" + line;
  if (line.size() < gOut.BarWidth) out.append(gOut.BarWidth - line.size(), ' ');
  PrintText(stderr, out);
  gOut.BarWidth = line.size();
}

void EraseBar() {
  if (gOut.BarWidth == 0) return;
  std::string out = "\r";
  out.append(gOut.BarWidth, ' ');
  out += "\r";
  gOut.BarWidth = 0;
  PrintText(stderr, out);
}

void PrintData(const void* data, size_t length) {
  StartOutput();
  FlushHeld();
  errno = 0;
  if (std::fwrite(data, 1, length, stdout) < length && !gOut.Failed) {
    gOut.Failed = true;
    gOut.Error = errno;
  }
}

namespace {

// Characters a terminal acts on instead of showing: C1 controls, and the
// bidirectional formatting characters, which reorder what follows them
// ("bidi\u202Etxt.exe" shows as "bidiexe.txt").
bool IsHiddenControl(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string Printable(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const unsigned char u = static_cast<unsigned char>(name[i]);
    uint32_t cp = 0;
    const size_t len = u >= 0x80 ? Utf8SequenceAt(name.data() + i, name.size() - i, &cp) : 0;
    if (len > 0) {
      if (IsHiddenControl(cp)) out += '?';
      else out.append(name, i, len);
      i += len;
      continue;
    }
    // C0 controls and DEL, and bytes 0x80 to 0x9F that no UTF-8 sequence
    // holds (C1 controls to a terminal in an 8-bit character set).
    out += (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) ? '?' : static_cast<char>(u);
    ++i;
  }
  return out;
}

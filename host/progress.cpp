// Progress bar: "[#######.............]  35%   48.2 MB/s  0:07 left  NAME".
// The rate is the rate at which the archive file is read, measured from the
// first report; the time left assumes that rate holds.
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "host_system.h"

namespace progress {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);  // ten times a second
constexpr int kBarCells = 20;

struct BarState {
  bool Enabled = false;
  bool Started = false;
  Clock::time_point Start;
  Clock::time_point LastDraw;
  size_t DrawnWidth = 0;  // columns of the bar now on screen; 0: none
  std::string Item;
};

BarState gBar;

// The largest cut at or below at that does not split a UTF-8 sequence:
// continuation bytes (10xxxxxx) are never the first byte left out.
size_t CharacterBoundary(const std::string& text, size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string FormatRate(double bytesPerSecond) {
  char buf[32];
  if (bytesPerSecond >= 1e9) std::snprintf(buf, sizeof buf, "%6.1f GB/s", bytesPerSecond / 1e9);
  else if (bytesPerSecond >= 1e6) std::snprintf(buf, sizeof buf, "%6.1f MB/s", bytesPerSecond / 1e6);
  else std::snprintf(buf, sizeof buf, "%6.1f kB/s", bytesPerSecond / 1e3);
  return buf;
}

std::string FormatDuration(double seconds) {
  if (seconds < 0 || seconds > 359999) return "--:--";
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

void Draw(int64_t position, int64_t size, Clock::time_point now) {
  const int columns = hostsys::TerminalColumns();
  const double fraction = size > 0 ? std::clamp(static_cast<double>(position) / static_cast<double>(size), 0.0, 1.0) : 0.0;
  const double elapsed = std::chrono::duration<double>(now - gBar.Start).count();
  const double rate = elapsed > 0 ? static_cast<double>(position) / elapsed : 0.0;
  const double left = rate > 0 ? static_cast<double>(size - position) / rate : -1.0;

  std::string line = "[";
  const int filled = static_cast<int>(fraction * kBarCells);
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kBarCells - filled), '.');
  char pct[16];
  std::snprintf(pct, sizeof pct, "] %3d%%  ", static_cast<int>(fraction * 100));
  line += pct;
  line += FormatRate(rate);
  line += "  " + FormatDuration(left) + " left";
  if (!gBar.Item.empty()) line += "  " + gBar.Item;

  // One column short of the width, so that the terminal never wraps.
  const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 79;
  if (line.size() > width) line.resize(CharacterBoundary(line, width));
  std::fflush(stdout);  // rows first, then the bar below them
  std::string out = "\r" + line;
  if (line.size() < gBar.DrawnWidth) out.append(gBar.DrawnWidth - line.size(), ' ');
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  gBar.DrawnWidth = line.size();
  gBar.LastDraw = now;
}

}  // namespace

void Enable(bool on) { gBar.Enabled = on; }

void SetItem(const std::string& name) { gBar.Item = Printable(name); }

void Update(int64_t position, int64_t size) {
  if (!gBar.Enabled) return;
  const Clock::time_point now = Clock::now();
  if (!gBar.Started) {
    // The first drawing waits one interval, so a quick job shows no bar.
    gBar.Started = true;
    gBar.Start = now;
    gBar.LastDraw = now;
    return;
  }
  if (now - gBar.LastDraw < kRedrawInterval) return;
  Draw(position, size, now);
}

void Clear() {
  if (gBar.DrawnWidth == 0) return;
  std::string out = "\r";
  out.append(gBar.DrawnWidth, ' ');
  out += "\r";
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  gBar.DrawnWidth = 0;
}

}  // namespace progress

void PrintLine(std::FILE* stream, const std::string& line) {
  progress::Clear();
  // Messages keep their place among the rows before them when both streams
  // go to one place; rows themselves stay buffered.
  if (stream == stderr) std::fflush(stdout);
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  if (stream == stderr) std::fflush(stderr);
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i] and its code
// point; 0 when none starts there (no overlong forms, no surrogates).
size_t Utf8At(const std::string& text, size_t i, uint32_t* cp) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  size_t len = 0;
  if (b >= 0xC2 && b <= 0xDF) len = 2, *cp = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) len = 3, *cp = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) len = 4, *cp = b & 0x07;
  if (len == 0 || i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (c & 0x3F);
  }
  if (len == 3 && (*cp < 0x800 || (*cp >= 0xD800 && *cp <= 0xDFFF))) return 0;
  if (len == 4 && (*cp < 0x10000 || *cp > 0x10FFFF)) return 0;
  return len;
}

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
    const size_t len = u >= 0x80 ? Utf8At(name, i, &cp) : 0;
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

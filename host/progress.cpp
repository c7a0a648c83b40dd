// Progress bar: "[#######.............]  35%   48.2 MB/s  0:07 left  NAME".
// The rate is the rate at which the archive file is read, measured from the
// first report; the time left assumes that rate holds.
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "host_system.h"
#include "printing.h"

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
  ShowBar(line);
  gBar.LastDraw = now;
}

}  // namespace

void Enable(bool on) { gBar.Enabled = on; }

bool Enabled() { return gBar.Enabled; }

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

void Clear() { EraseBar(); }

}  // namespace progress

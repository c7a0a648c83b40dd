// The counted errors and warnings behind the summary and the exit code.
#include "reports.h"

#include <cstdio>

#include "printing.h"

void ReportCounter::Error(const std::string& line) {
  ++errors_;
  PrintLine(stderr, line);
}

void ReportCounter::Warning(const std::string& line) {
  ++warnings_;
  if (!quiet_) PrintLine(stderr, line);
}

void ReportCounter::Notice(const std::string& line) {
  if (!quiet_) PrintLine(stderr, line);
}

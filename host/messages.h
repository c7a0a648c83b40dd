// What fmthost tells the user about the module's reports: a line for each
// error code, counted toward the exit code.
#pragma once

#include <cstdint>
#include <string>

#include "run.h"

// The ReportError report: code with the names the module gave (either may
// be null), and the system's reason the module left for it (0: none).
void ReportModuleError(Run& run, int32_t code, const char* name, const char* name2, int systemError);

// For a "Damaged header" at the start of an archive named as a tar archive
// whose data holds no tar header: a hint that it is a plain gzip file
// (": ... looks like a plain gzip file ..."); empty otherwise, and once an
// item has been shown.
std::string PlainGzipHint(const RunSettings& settings, int64_t itemsShown);

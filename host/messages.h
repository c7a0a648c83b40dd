// What fmthost tells the user about problems: the module's reports and its
// own, each counted toward the exit code.
#pragma once

#include <cstdint>
#include <string>

// The ReportError callback.
void OnReportError(int32_t code, const char* name, const char* name2);

// For a "Damaged header" at the start of an archive named as a tar archive
// whose data holds no tar header: a hint that it is a plain gzip file
// (": ... looks like a plain gzip file ..."); empty otherwise.
std::string PlainGzipHint();

// Messages that count toward the exit code.
void ReportHostError(const std::string& line);
void ReportHostWarning(const std::string& line);

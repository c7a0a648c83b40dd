// The run's reports that set the exit code: every error and warning fmthost
// prints is counted here, whatever reported it (the module through the
// ReportError callback, or fmthost's own policies).
#pragma once

#include <string>

class ReportCounter {
 public:
  explicit ReportCounter(bool quiet) : quiet_(quiet) {}

  // An error line, always printed (stderr).
  void Error(const std::string& line);
  // A warning line, printed unless the run is quiet.
  void Warning(const std::string& line);
  // A notice, printed unless the run is quiet and not counted: something
  // fmthost did as it always does, by which nothing was lost.
  void Notice(const std::string& line);
  // The run ran out of memory (besides the error line that says so).
  void NoteOutOfMemory() { outOfMemory_ = true; }

  int Errors() const { return errors_; }
  int Warnings() const { return warnings_; }
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  bool quiet_;
  int errors_ = 0;
  int warnings_ = 0;
  bool outOfMemory_ = false;
};

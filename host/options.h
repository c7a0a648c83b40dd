// fmthost's command line: fmthost l|t|x [options] ARCHIVE [PATTERN...].
#pragma once

#include <string>
#include <vector>

enum class Command { kNone, kList, kTest, kExtract };

enum class OverwritePolicy {
  kAsk,     // ask on a terminal; without one, skip with a warning
  kAlways,  // -y
  kNever,   // -n
};

struct HostOptions {
  Command Cmd = Command::kNone;
  std::string Archive;
  std::vector<std::string> Patterns;
  std::string OutputDir;   // -o; empty: the current folder
  std::string ModulePath;  // --module; empty: gz.fmt beside fmthost
  OverwritePolicy Overwrite = OverwritePolicy::kAsk;
  bool Json = false;
  bool Verbose = false;
  bool Quiet = false;
  bool NoProgress = false;
  bool KeepBroken = false;
  bool Help = false;
  bool Version = false;
};

// Fills options from argv.  False, with a one-line reason, for a command line
// that cannot be used (exit code 7).
bool ParseCommandLine(int argc, char** argv, HostOptions* options, std::string* error);
void PrintHelp();
void PrintVersion();

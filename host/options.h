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
  std::vector<std::string> Excludes;  // --exclude, each a pattern as for selection
  std::string OutputDir;   // -o; empty: the current folder
  std::string ModulePath;  // --module; empty: gz.fmt beside fmthost
  OverwritePolicy Overwrite = OverwritePolicy::kAsk;
  bool Json = false;
  bool Verbose = false;
  bool Quiet = false;
  bool NoProgress = false;
  bool KeepBroken = false;
  bool ToStdout = false;       // x -c: the items' data to stdout, nothing written to disk
  int StripComponents = 0;     // x --strip-components N
};

enum class ParseOutcome {
  kRun,         // options are filled in: run the command
  kDone,        // the help or the version was asked for and has been printed
  kUsageError,  // a command line that cannot be used; the reason has been printed
};

// Fills options from argv.  Prints the help, the version or the reason a
// command line cannot be used (to stderr, with a pointer to --help), and
// says which of these happened.
ParseOutcome ParseCommandLine(int argc, char** argv, HostOptions* options);

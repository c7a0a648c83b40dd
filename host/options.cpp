// Command-line parsing.  Options may stand anywhere after the command, before
// or after the archive; "--" ends them, so that a pattern may begin with "-".
#include "options.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kVersionText = "fmthost 0.1.0, a command-line host for the gz.fmt format module";

bool CommandFromWord(const std::string& word, Command* cmd) {
  if (word == "l" || word == "list") *cmd = Command::kList;
  else if (word == "t" || word == "test") *cmd = Command::kTest;
  else if (word == "x" || word == "extract") *cmd = Command::kExtract;
  else return false;
  return true;
}

// One short option letter without an argument; false when unknown.
bool ApplyFlag(char c, HostOptions* o) {
  switch (c) {
    case 'y': o->Overwrite = OverwritePolicy::kAlways; return true;
    case 'n': o->Overwrite = OverwritePolicy::kNever; return true;
    case 'v': o->Verbose = true; return true;
    case 'q': o->Quiet = true; return true;
    case 'k': o->KeepBroken = true; return true;
    case 'h': o->Help = true; return true;
    case 'V': o->Version = true; return true;
    default: return false;
  }
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, HostOptions* o, std::string* error) {
  *o = HostOptions{};
  std::vector<std::string> words;  // command, archive and patterns, in order
  bool sawYes = false, sawNo = false;
  bool optionsEnded = false;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      // Long options; those with a value take it as "--name=VALUE" or as the next word.
      std::string name = arg.substr(2), value;
      const size_t eq = name.find('=');
      const bool hasValue = eq != std::string::npos;
      if (hasValue) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      auto takeValue = [&](std::string* into) -> bool {
        if (hasValue) {
          *into = value;
        } else if (i + 1 < argc) {
          *into = argv[++i];
        } else {
          *error = "option --" + name + " needs a value";
          return false;
        }
        if (into->empty()) {
          *error = "option --" + name + " needs a value";
          return false;
        }
        return true;
      };
      if (name == "output") {
        if (!takeValue(&o->OutputDir)) return false;
        continue;
      }
      if (name == "module") {
        if (!takeValue(&o->ModulePath)) return false;
        continue;
      }
      if (hasValue) {
        *error = "option --" + name + " takes no value";
        return false;
      }
      if (name == "help") o->Help = true;
      else if (name == "version") o->Version = true;
      else if (name == "json") o->Json = true;
      else if (name == "no-progress") o->NoProgress = true;
      else if (name == "verbose") o->Verbose = true;
      else if (name == "quiet") o->Quiet = true;
      else if (name == "yes" || name == "overwrite") { o->Overwrite = OverwritePolicy::kAlways; sawYes = true; }
      else if (name == "no-overwrite" || name == "skip-existing") { o->Overwrite = OverwritePolicy::kNever; sawNo = true; }
      else if (name == "keep-broken") o->KeepBroken = true;
      else {
        *error = "unknown option --" + name;
        return false;
      }
      continue;
    }
    // Short options: "-o DIR", "-oDIR", and letters that may be combined ("-yv").
    for (size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      if (c == 'o') {
        if (k + 1 < arg.size()) {
          o->OutputDir = arg.substr(k + 1);
        } else if (i + 1 < argc) {
          o->OutputDir = argv[++i];
        } else {
          *error = "option -o needs a folder";
          return false;
        }
        if (o->OutputDir.empty()) {
          *error = "option -o needs a folder";
          return false;
        }
        break;
      }
      if (!ApplyFlag(c, o)) {
        *error = std::string("unknown option -") + c;
        return false;
      }
      if (c == 'y') sawYes = true;
      if (c == 'n') sawNo = true;
    }
  }

  if (o->Help || o->Version) return true;
  if (sawYes && sawNo) {
    *error = "-y and -n exclude each other";
    return false;
  }
  if (o->Verbose && o->Quiet) {
    *error = "-v and -q exclude each other";
    return false;
  }
  if (words.empty()) {
    *error = "no command given";
    return false;
  }
  if (!CommandFromWord(words[0], &o->Cmd)) {
    *error = "unknown command '" + words[0] + "'";
    return false;
  }
  if (words.size() < 2) {
    *error = "no archive given";
    return false;
  }
  o->Archive = words[1];
  o->Patterns.assign(words.begin() + 2, words.end());
  if (o->Json && o->Cmd != Command::kList) {
    *error = "--json belongs to the list command";
    return false;
  }
  return true;
}

void PrintHelp() {
  std::fputs(
      "Usage: fmthost COMMAND [options] ARCHIVE [PATTERN...]\n"
      "\n"
      "Lists, tests and extracts gzip files (.gz) and tar archives inside gzip\n"
      "(.tar.gz, .tgz) through the gz.fmt format module.\n"
      "\n"
      "Commands:\n"
      "  l, list      list the items of ARCHIVE\n"
      "  t, test      decode ARCHIVE and check every CRC; nothing is written\n"
      "  x, extract   extract ARCHIVE\n"
      "\n"
      "Options:\n"
      "  -o, --output DIR   extract into DIR, created when missing (default: the\n"
      "                     current folder)\n"
      "  -y, --yes          overwrite existing files without asking\n"
      "  -n, --no-overwrite never overwrite: skip existing files\n"
      "  -k, --keep-broken  keep a plain gzip output whose CRC check failed\n"
      "  -v, --verbose      name every item as it is processed\n"
      "  -q, --quiet        print errors only\n"
      "      --json         list as one JSON object per line and item\n"
      "      --no-progress  no progress bar\n"
      "      --module PATH  load the format module from PATH (default: gz.fmt\n"
      "                     beside fmthost)\n"
      "  -h, --help         show this help\n"
      "  -V, --version      show the version\n"
      "\n"
      "PATTERN selects items by shell-style wildcards (* ? [abc] [!abc]); \"/\" and\n"
      "\"\\\" both separate folders, and a pattern naming a folder selects everything\n"
      "below it.  Without a pattern every item is selected.  On Windows patterns\n"
      "match without regard to case.\n"
      "\n"
      "Existing files: on a terminal fmthost asks before overwriting one; without\n"
      "a terminal, and without -y or -n, it skips them with a warning.  Names that\n"
      "would leave the output folder, or be written through a symbolic link that\n"
      "already exists in it, are refused.  A plain .gz file is written under the\n"
      "last part of its stored name, as gzip -N does.\n"
      "\n"
      "Listing: Attr shows D for a folder, L for a link, C for a gzip comment and\n"
      "E for a member marked as encrypted.  With --json each line holds the keys\n"
      "name, name_hex, dir, size, packed, mtime (Unix seconds, UTC), crc (8 hex\n"
      "digits or null), host_os, comment and encrypted, and for tar entries type,\n"
      "link and link_hex.  In name and link, bytes that are not UTF-8 appear as\n"
      "\\u00XX with the byte's value; name_hex and link_hex hold the exact bytes.\n"
      "\n"
      "Ctrl-C stops at the next safe point and removes a partly written file; a\n"
      "second Ctrl-C ends fmthost at once.\n"
      "\n"
      "Exit codes: 0 no problem, 1 warnings (items skipped), 2 errors, 7 command\n"
      "line error, 8 not enough memory, 255 stopped by the user.\n",
      stdout);
}

void PrintVersion() { std::printf("%s\n", kVersionText); }

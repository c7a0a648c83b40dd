// Command-line parsing through CLI11.  The options belong to fmthost itself
// and every command passes the ones it does not know up to it, so they may
// stand anywhere, before or after the archive; "--" ends them, so that a
// pattern may begin with "-".  Each command has its own help
// (fmthost x --help), which lists the options that command takes.
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "printing.h"

namespace {

constexpr const char* kVersionText = "fmthost 0.1.0, a command-line host for the gz.fmt format module";
constexpr size_t kHelpColumn = 21;  // where the descriptions of commands and options begin

// ---- Help texts -------------------------------------------------------------

constexpr const char* kDescription =
    "Lists, tests and extracts gzip files (.gz) and tar archives inside gzip\n"
    "(.tar.gz, .tgz) through the gz.fmt format module.";

constexpr const char* kPatternText =
    "PATTERN selects items by shell-style wildcards (* ? [abc] [!abc]); \"/\" and\n"
    "\"\\\" both separate folders, and a pattern naming a folder selects everything\n"
    "below it.  Without a pattern every item is selected.  --exclude PATTERN\n"
    "(repeatable) leaves out the items it matches, by the same rules, and also\n"
    "where it matches the end of a name after a \"/\" (--exclude '*.o', --exclude\n"
    "CVS), as GNU tar does.  On Windows patterns match without regard to case.\n";

constexpr const char* kExtractText =
    "Existing files: on a terminal fmthost asks before overwriting one; without\n"
    "a terminal, and without -y or -n, it skips them with a warning.  Names that\n"
    "would leave the output folder, or be written through a symbolic link that\n"
    "already exists in it, are refused.  A plain .gz file is written under the\n"
    "last part of its stored name, as gzip -N does; without a stored name under\n"
    "the archive's name less its suffix, or, when that name has no suffix to\n"
    "remove, under the name with \"~\" added (download gives download~, and\n"
    "nothing is written when download~ exists).  The archive itself is never\n"
    "overwritten, whatever -y says.  With -c the data of the selected files goes\n"
    "to standard output in archive order, and nothing is written to disk.\n";

constexpr const char* kListingText =
    "Listing: Attr shows D for a folder, l for a symbolic link, h for a hard\n"
    "link, C for a gzip comment and E for a member marked as encrypted.  Times\n"
    "are local (JSON mtime: UTC) in the 2-second steps the module hands over:\n"
    "an odd second shows as the even one before it.  With --json each line\n"
    "holds the keys name, name_hex, dir, size, packed, mtime (Unix seconds), crc\n"
    "(8 hex digits or null), host_os, comment and encrypted, and for tar entries\n"
    "type, link and link_hex.  In name and link, bytes that are not UTF-8 appear\n"
    "as \\u00XX with the byte's value (on Windows such a name shows as the\n"
    "legacy code page reads it); name_hex and link_hex hold the bytes as the\n"
    "archive stores them.\n";

constexpr const char* kStdinText =
    "ARCHIVE \"-\" reads the archive from standard input; standard input, a\n"
    "pipe or a device is first copied to a temporary file, removed at the end.\n";

constexpr const char* kBreakText =
    "Ctrl-C stops at the next safe point and removes a partly written file; a\n"
    "second Ctrl-C ends fmthost at once.  SIGTERM and SIGHUP (on Windows\n"
    "Ctrl-Break and closing the console) stop it the same way, and so does\n"
    "[q]uit at the overwrite question: \"stopped by the user\", exit code 255.\n";

constexpr const char* kExitText =
    "Exit codes: 0 no problem, 1 warnings (items skipped), 2 errors, 7 command\n"
    "line error, 8 not enough memory, 255 stopped by the user.";

std::string Paragraphs(std::initializer_list<const char*> parts) {
  std::string text;
  for (const char* part : parts) {
    if (!text.empty()) text += "\n";
    text += part;
  }
  return text;
}

// The help's layout: the usage line first, then what the program or the
// command does, the commands, the options, and the notes.  A command's help
// lists those of fmthost's options that matter to it.
class HelpFormatter : public CLI::Formatter {
 public:
  // Options that matter to some commands only (every command accepts every
  // option but --json).
  std::map<const CLI::Option*, std::vector<const CLI::App*>> ShownFor;

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    const CLI::App* top = app->get_parent() ? app->get_parent() : app;
    std::string out = make_usage(app, name) + "\n" + make_description(app);
    if (app == top) out += make_subcommands(app, mode);
    const std::vector<const CLI::Option*> options = top->get_options([this, app, top](const CLI::Option* opt) {
      if (opt->get_group().empty() || !opt->nonpositional()) return false;
      const auto shown = ShownFor.find(opt);
      return app == top || shown == ShownFor.end() ||
             std::find(shown->second.begin(), shown->second.end(), app) != shown->second.end();
    });
    out += make_group(get_label("Options"), false, options);
    out += "\n" + make_footer(app);
    return out;
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    return "Usage: " + (app->get_parent() ? name : name + " COMMAND") + " [options] ARCHIVE [PATTERN...]\n";
  }

  // An option under its first short and first long name; the others are
  // kept out of the help.
  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    if (positional) return opt->get_name(true, false);
    std::string name;
    if (!opt->get_snames().empty()) name = "-" + opt->get_snames()[0];
    if (!opt->get_lnames().empty()) name += (name.empty() ? "--" : ",--") + opt->get_lnames()[0];
    return name;
  }

  // An option's value is named; CLI11's notes on which options exclude
  // which are left out.
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return std::string();
    return " " + opt->get_type_name();
  }
};

void PrintUsageError(const std::string& reason) {
  PrintText(stderr, "fmthost: " + reason + "\nTry 'fmthost --help' for more information.\n");
}

// An option under its first short and its first long name ("-o/--output").
std::string OptionName(const CLI::Option* opt) {
  std::string name;
  if (!opt->get_snames().empty()) name = "-" + opt->get_snames()[0];
  if (!opt->get_lnames().empty()) name += (name.empty() ? "--" : "/--") + opt->get_lnames()[0];
  return name.empty() ? opt->get_name() : name;
}

// Every name of every option of the program, as written ("-o", "--output").
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : app.get_options()) {
    for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
  }
  return names;
}

// The first word of argv that looks like an option (before "--") and is
// none of the program's; empty when there is none.
std::string FirstUnknownOption(const CLI::App& app, int argc, char** argv) {
  const std::vector<std::string> known = OptionNames(app);
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-') continue;
    if (word[1] == '-') {
      const std::string name = word.substr(0, word.find('='));
      if (std::find(known.begin(), known.end(), name) == known.end()) return name;
    } else {
      // Short flags may stand together ("-yv"); each letter must be one.
      for (size_t k = 1; k < word.size(); ++k) {
        const std::string name = std::string("-") + word[k];
        if (std::find(known.begin(), known.end(), name) == known.end()) return name;
        // A short option with a value takes the rest of the word.
        const CLI::Option* opt = app.get_option_no_throw(name);
        if (opt && opt->get_type_size() != 0) break;
      }
    }
  }
  return std::string();
}

// Edits that turn a into b (insertions, deletions, substitutions).
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The long option nearest to a mistyped one, within a third of its length
// (at least 2 edits); empty when none is that near.
std::string NearestOption(const CLI::App& app, const std::string& unknown) {
  if (unknown.size() < 3 || unknown.compare(0, 2, "--") != 0) return std::string();
  std::string best;
  size_t bestDistance = std::max<size_t>(2, (unknown.size() - 2) / 3) + 1;
  for (const std::string& name : OptionNames(app)) {
    if (name.size() < 3 || name.compare(0, 2, "--") != 0) continue;
    const size_t d = EditDistance(unknown, name);
    // A prefix of one option only is taken as meant for it.
    const bool prefix = name.compare(0, unknown.size(), unknown) == 0;
    if (d < bestDistance || (prefix && best.empty())) {
      best = name;
      bestDistance = prefix ? 0 : d;
    }
  }
  return best;
}

}  // namespace

ParseOutcome ParseCommandLine(int argc, char** argv, HostOptions* o) {
  *o = HostOptions{};
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(kHelpColumn);

  CLI::App app(kDescription, "fmthost");
  app.formatter(formatter);
  app.fallthrough();
  // "/" begins a path, never an option, on Windows too.
  app.allow_windows_style_options(false);
  // One command at most: once it is given, its name may stand as a pattern.
  app.require_subcommand(0, 1);
  app.footer(Paragraphs({kPatternText, kExtractText, kListingText, kBreakText, kExitText}) +
             "\n\nRun 'fmthost COMMAND --help' for the options of one command.");
  app.set_help_flag("-h,--help", "show this help");
  app.set_version_flag("-V,--version", kVersionText, "show the version");

  bool yes = false, no = false;
  // A folder or a path must not be empty ("-o ''", "--module=").
  const CLI::Validator notEmpty([](std::string& value) { return value.empty() ? "needs a value" : ""; }, "");
  CLI::Option* output =
      app.add_option("-o,--output", o->OutputDir, "extract into DIR, created when missing (default: the\ncurrent folder)")
          ->type_name("DIR")
          ->check(notEmpty);
  CLI::Option* toStdout =
      app.add_flag("-c,--to-stdout", o->ToStdout, "write the files' data to standard output; nothing is\nwritten to disk");
  // --overwrite and --skip-existing are other names of -y and -n, left out
  // of the help.
  CLI::Option* yesFlag = app.add_flag("-y,--yes,--overwrite", yes, "overwrite existing files without asking");
  CLI::Option* noFlag = app.add_flag("-n,--no-overwrite,--skip-existing", no, "never overwrite: skip existing files");
  yesFlag->excludes(noFlag);
  CLI::Option* keep = app.add_flag("-k,--keep-broken", o->KeepBroken, "keep a plain gzip output whose CRC check failed (a file\ncut short by the archive's end is kept anyway, without its\ntime; one that could not be written is removed)");
  CLI::Option* strip = app.add_option("--strip-components", o->StripComponents,
                                      "leave out the first N folders of each name (and the\nitems with no more than N parts)")
                           ->type_name("N")
                           ->check(CLI::Validator(
                               [](std::string& value) {
                                 return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos
                                            ? ""
                                            : "needs a number of 0 or more";
                               },
                               ""));
  CLI::Option* exclude =
      app.add_option("--exclude", o->Excludes, "leave out the items PATTERN matches (repeatable)")
          ->type_name("PATTERN")
          ->allow_extra_args(false);
  CLI::Option* verbose = app.add_flag("-v,--verbose", o->Verbose, "name every item as it is processed");
  CLI::Option* quiet = app.add_flag("-q,--quiet", o->Quiet, "print errors only");
  verbose->excludes(quiet);
  CLI::Option* json = app.add_flag("--json", o->Json, "list as one JSON object per line and item");
  CLI::Option* noProgress = app.add_flag("--no-progress", o->NoProgress, "no progress bar");
  app.add_option("--module", o->ModulePath,
                 "load the format module from PATH (default: gz.fmt\nbeside fmthost, else in the installation's\nlib/fmthost folder)")
      ->type_name("PATH")
      ->check(notEmpty);
  // A word where a command should stand, kept to be named in the message.
  std::vector<std::string> notACommand;
  app.add_option("COMMAND", notACommand)->group("");

  struct CommandWords {
    Command Cmd;
    const char* Name;
    const char* Alias;
    const char* Description;
    std::string Notes;
  };
  const CommandWords commands[] = {
      {Command::kList, "l", "list", "list the items of ARCHIVE",
       Paragraphs({kPatternText, kListingText, kStdinText, kExitText})},
      {Command::kTest, "t", "test", "decode ARCHIVE and check every CRC; nothing is written",
       Paragraphs({kPatternText, kStdinText, kBreakText, kExitText})},
      {Command::kExtract, "x", "extract", "extract ARCHIVE",
       Paragraphs({kPatternText, kExtractText, kStdinText, kBreakText, kExitText})},
  };
  // The options that only some commands use; every other option is the
  // same for all of them.  A command refuses the options it does not use.
  const std::vector<std::pair<CLI::Option*, std::vector<Command>>> usedBy = {
      {json, {Command::kList}},
      {output, {Command::kExtract}},
      {toStdout, {Command::kExtract}},
      {yesFlag, {Command::kExtract}},
      {noFlag, {Command::kExtract}},
      {keep, {Command::kExtract}},
      {strip, {Command::kExtract}},
      {verbose, {Command::kTest, Command::kExtract}},
      {noProgress, {Command::kTest, Command::kExtract}},
  };
  std::map<const CLI::App*, Command> commandOf;
  std::map<Command, const char*> commandName;
  for (const CommandWords& c : commands) {
    CLI::App* sub = app.add_subcommand(c.Name, c.Description);
    sub->alias(c.Alias);
    sub->group("Commands");
    sub->footer(c.Notes);
    sub->add_option("ARCHIVE", o->Archive)->required();
    sub->add_option("PATTERN", o->Patterns);
    commandOf[sub] = c.Cmd;
    commandName[c.Cmd] = c.Alias;
    for (const auto& [opt, cmds] : usedBy)
      if (std::find(cmds.begin(), cmds.end(), c.Cmd) != cmds.end()) formatter->ShownFor[opt].push_back(sub);
  }
  (void)exclude;

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The help and the version end the run as a success.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      std::ostringstream out, err;
      app.exit(e, out, err);
      PrintText(stdout, out.str());
      PrintText(stderr, err.str());
      return ParseOutcome::kDone;
    }
    // An option nobody knows: name it, with the nearest known one.
    const std::string unknown = FirstUnknownOption(app, argc, argv);
    if (!unknown.empty()) {
      const std::string near = NearestOption(app, unknown);
      PrintUsageError("unknown option '" + unknown + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?"));
      return ParseOutcome::kUsageError;
    }
    PrintUsageError(e.what());
    return ParseOutcome::kUsageError;
  }

  // The first word must be the command ("fmthost frobnicate x a.gz" is no
  // extraction).
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  if (!notACommand.empty() || chosen.empty()) {
    PrintUsageError(notACommand.empty() ? "no command given" : "unknown command '" + notACommand[0] + "'");
    return ParseOutcome::kUsageError;
  }
  o->Cmd = commandOf[chosen[0]];
  for (const auto& [opt, cmds] : usedBy) {
    if (opt->count() == 0 || std::find(cmds.begin(), cmds.end(), o->Cmd) != cmds.end()) continue;
    std::string owners;
    for (size_t i = 0; i < cmds.size(); ++i)
      owners += std::string(i == 0 ? "" : i + 1 == cmds.size() ? " and " : ", ") + commandName[cmds[i]];
    PrintUsageError(OptionName(opt) + " belongs to the " + owners + (cmds.size() == 1 ? " command" : " commands") +
                    ", not to " + commandName[o->Cmd]);
    return ParseOutcome::kUsageError;
  }
  if (yes) o->Overwrite = OverwritePolicy::kAlways;
  if (no) o->Overwrite = OverwritePolicy::kNever;
  if (o->ToStdout && (yes || no || !o->OutputDir.empty() || o->KeepBroken || o->StripComponents > 0)) {
    PrintUsageError("-c writes nothing to disk: -o, -y, -n, -k and --strip-components do not go with it");
    return ParseOutcome::kUsageError;
  }
  return ParseOutcome::kRun;
}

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
    "below it.  Without a pattern every item is selected.  On Windows patterns\n"
    "match without regard to case.\n";

constexpr const char* kExtractText =
    "Existing files: on a terminal fmthost asks before overwriting one; without\n"
    "a terminal, and without -y or -n, it skips them with a warning.  Names that\n"
    "would leave the output folder, or be written through a symbolic link that\n"
    "already exists in it, are refused.  A plain .gz file is written under the\n"
    "last part of its stored name, as gzip -N does; without a stored name under\n"
    "the archive's name less its suffix, or, when that name has no suffix to\n"
    "remove, under the name with \"~\" added (download gives download~, and\n"
    "nothing is written when download~ exists).  The archive itself is never\n"
    "overwritten, whatever -y says.\n";

constexpr const char* kListingText =
    "Listing: Attr shows D for a folder, L for a link, C for a gzip comment and\n"
    "E for a member marked as encrypted.  With --json each line holds the keys\n"
    "name, name_hex, dir, size, packed, mtime (Unix seconds, UTC), crc (8 hex\n"
    "digits or null), host_os, comment and encrypted, and for tar entries type,\n"
    "link and link_hex.  In name and link, bytes that are not UTF-8 appear as\n"
    "\\u00XX with the byte's value (on Windows such a name shows as the legacy\n"
    "code page reads it); name_hex and link_hex hold the exact bytes.\n";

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
  // --overwrite and --skip-existing are other names of -y and -n, left out
  // of the help.
  CLI::Option* yesFlag = app.add_flag("-y,--yes,--overwrite", yes, "overwrite existing files without asking");
  CLI::Option* noFlag = app.add_flag("-n,--no-overwrite,--skip-existing", no, "never overwrite: skip existing files");
  yesFlag->excludes(noFlag);
  CLI::Option* keep = app.add_flag("-k,--keep-broken", o->KeepBroken, "keep a plain gzip output whose CRC check failed");
  CLI::Option* verbose = app.add_flag("-v,--verbose", o->Verbose, "name every item as it is processed");
  CLI::Option* quiet = app.add_flag("-q,--quiet", o->Quiet, "print errors only");
  verbose->excludes(quiet);
  CLI::Option* json = app.add_flag("--json", o->Json, "list as one JSON object per line and item");
  app.add_flag("--no-progress", o->NoProgress, "no progress bar");
  app.add_option("--module", o->ModulePath, "load the format module from PATH (default: gz.fmt\nbeside fmthost)")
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
      {Command::kList, "l", "list", "list the items of ARCHIVE", Paragraphs({kPatternText, kListingText, kExitText})},
      {Command::kTest, "t", "test", "decode ARCHIVE and check every CRC; nothing is written",
       Paragraphs({kPatternText, kBreakText, kExitText})},
      {Command::kExtract, "x", "extract", "extract ARCHIVE",
       Paragraphs({kPatternText, kExtractText, kBreakText, kExitText})},
  };
  std::map<const CLI::App*, Command> commandOf;
  for (const CommandWords& c : commands) {
    CLI::App* sub = app.add_subcommand(c.Name, c.Description);
    sub->alias(c.Alias);
    sub->group("Commands");
    sub->footer(c.Notes);
    sub->add_option("ARCHIVE", o->Archive)->required();
    sub->add_option("PATTERN", o->Patterns);
    commandOf[sub] = c.Cmd;
    if (c.Cmd == Command::kList) formatter->ShownFor[json].push_back(sub);
    if (c.Cmd == Command::kExtract)
      for (CLI::Option* opt : {output, yesFlag, noFlag, keep}) formatter->ShownFor[opt].push_back(sub);
  }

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
  if (yes) o->Overwrite = OverwritePolicy::kAlways;
  if (no) o->Overwrite = OverwritePolicy::kNever;
  if (o->Json && o->Cmd != Command::kList) {
    PrintUsageError("--json belongs to the list command");
    return ParseOutcome::kUsageError;
  }
  return ParseOutcome::kRun;
}

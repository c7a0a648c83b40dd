// fmthost's answers to the module: the callback table and the policies behind
// it (selection by pattern, destinations confined to the output folder,
// overwrite questions, messages for each error code, Ctrl-C as a break).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "abi.h"
#include "options.h"

// Everything the callbacks need to know about the running command.  One
// session per process; the module calls back on our thread only.
struct Session {
  HostOptions Options;
  std::string ArchiveShown;   // the archive as the user named it
  std::string ArchiveFull;    // its full path, as handed to the module
  bool Testing = false;       // t: nothing is written, names stay as listed
  bool TarArchive = false;    // a tar inside gzip; false: a plain gzip file
  // x: absolute, without a trailing separator.  It is the current directory
  // while Extract runs, and destinations are names relative to it.
  std::string OutputDir;
  OverwritePolicy Overwrite = OverwritePolicy::kAsk;
  bool Interactive = false;   // stdin and stderr are terminals: questions can be asked
  std::vector<bool> PatternMatched;
  bool ArchiveOpened = false;  // the module's Open accepted the archive
  // Folders under the output folder (relative to it) seen to be real folders
  // (or made) during this run.  The module makes links only after every
  // file, and an overwrite removes files and links but never a folder, so a
  // folder once seen stays one: its path need not be looked at again for
  // each item.
  std::unordered_set<std::string> KnownFolders;
  // What PrepareDestName found for the destination it gave last: how many of
  // its leading folders exist (the rest were missing), so that CreatePath
  // for the same name makes the rest without looking again.
  std::string CheckedName;
  size_t CheckedFoldersThere = 0;
  // A folder that CreatePath could not make, with the system's reason: the
  // module's report that it cannot create the item then names it.
  std::string FailedFolderFor;  // the destination CreatePath was making folders for
  std::string FailedFolder;
  int FailedFolderError = 0;

  // Counts for the summary and the exit code.
  int Errors = 0;
  int Warnings = 0;
  bool OutOfMemory = false;
  bool StopNoticed = false;
  int64_t ItemsShown = 0;
  std::string CurrentItem;    // the item ShowItem named last, as shown
};

Session& CurrentSession();

// Fills the 528-byte table with fmthost's callbacks.
void FillCallbackTable(HostCallbacks* table);

// Selection by the session's patterns (also used by the listing, which the
// module does not ask about).  Records which patterns matched.
bool ItemSelected(const char* name);

// A name as the user should read it: a destination under the output folder
// is shown relative to it, the archive's full path as the user named it.
std::string ShownName(const char* name);
// An item name with this system's separator ("/" on Linux, "\" on Windows).
std::string DisplayName(const std::string& name);

// Messages that count toward the exit code.
void ReportHostError(const std::string& line);
void ReportHostWarning(const std::string& line);

// Shell-style wildcard match of a whole name: "*" any run of characters,
// "?" one character, "[abc]", "[a-z]", "[!abc]" or "[^abc]" one of a set.
bool WildcardMatch(const char* pattern, const char* name, bool ignoreCase);
// Pattern rule of fmthost: "/" and "\" alike, a leading "./" ignored, and a
// pattern that matches a folder selects everything below it.
bool PatternSelects(const std::string& pattern, const std::string& name, bool ignoreCase);

// What fmthost tells of its walk over the tar headers beside the module.
//
// Extraction removes an absolute prefix ("/", "\", a drive such as "C:", or
// a run of them) from every member name and every hard-link target before
// anything is made, so that each item lands inside the output folder (a
// symbolic link's target is written as it stands).  fmthost says so once
// for an archive each, in GNU tar's words: "Removing leading `/' from member
// names", "Removing leading `/' from hard link targets".  They are notices,
// not warnings: nothing is skipped or lost, so they leave the exit code
// alone (GNU tar exits 0 too), and -q leaves them out as it leaves out
// warnings.
#pragma once

#include <string>

#include "reports.h"
#include "tar_facts.h"

class PrefixNotices {
 public:
  // An entry the user sees listed or extracted: the notice of what
  // extraction removes from its name or hard-link target, unless one was
  // given for this archive already.
  void Note(const TarEntryFacts& facts, ReportCounter& reports);

 private:
  bool NamesNoted_ = false;
  bool LinksNoted_ = false;
};

// The warning for the first item (its name as the module gives it) the walk
// could not vouch for: the facts of it and of every entry after it are
// unknown (the listing shows their types as "?"; x -c writes a sparse file
// among them without its holes).
std::string WalkLostWarning(const std::string& name);

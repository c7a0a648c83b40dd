#include "walk_notices.h"

#include <string>

#include "destinations.h"
#include "extract/names.h"
#include "printing.h"

namespace {

// Names what extraction removes from name, when it removes anything and
// nothing of the kind was named before (*noted).
void NoteOnce(bool* noted, const std::string& name, const char* what, ReportCounter& reports) {
  if (*noted) return;
  const size_t cut = AbsolutePrefixLength(name.c_str());
  if (cut == 0) return;
  *noted = true;
  reports.Notice("Removing leading `" + Printable(DisplayName(name.substr(0, cut))) + "' from " + what);
}

}  // namespace

void PrefixNotices::Note(const TarEntryFacts& facts, ReportCounter& reports) {
  NoteOnce(&NamesNoted_, facts.Name, "member names", reports);
  if (facts.Type == '1' && facts.HasLink) NoteOnce(&LinksNoted_, facts.Link, "hard link targets", reports);
}

std::string WalkLostWarning(const std::string& name) {
  return "Warning: fmthost could not follow the tar headers from " + Printable(DisplayName(name)) +
         " on: the type flags, link targets and sparse maps of these entries are unknown";
}

// The overwrite dialogue: what fmthost answers when the module finds an
// existing entry where it is to write an item.
#pragma once

#include <cstdint>

#include "destinations.h"
#include "host_system.h"
#include "options.h"
#include "reports.h"
#include "run_settings.h"

class OverwriteDialogue {
 public:
  OverwriteDialogue(const RunSettings& settings, ReportCounter& reports, Destinations& destinations)
      : settings_(settings), reports_(reports), destinations_(destinations), policy_(settings.Options.Overwrite) {}

  // The AskOverwrite answer for the destination in name (nameSize bytes,
  // 0: the item name's size): kOverwriteYes to write the item (name may
  // have been rewritten to a free name beside it), kOverwriteNo to skip it,
  // kOverwriteCancel to stop the whole extraction.  size and dosDateTime
  // describe the item in the archive.
  int32_t Ask(char* name, uint32_t nameSize, int64_t size, int64_t dosDateTime);

 private:
  bool ClearForOverwrite(const std::string& path, hostsys::PathKind kind);

  const RunSettings& settings_;
  ReportCounter& reports_;
  Destinations& destinations_;
  // -y, -n or the question; the answers "always" and "skip all" (and the
  // end of the answers) change it for the rest of the run.
  OverwritePolicy policy_;
};

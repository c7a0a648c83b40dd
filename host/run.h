// One run of fmthost: its settings, read-only once made, and the objects
// that hold what changes while the module works: the report counter, the
// destinations with their record of the disk, the overwrite dialogue, the
// selection, and what the module has handed over of the item it shows.
// The callbacks (policies.cpp) are thin adapters over these; nothing else
// reaches the run but through a reference it is given.
#pragma once

#include <cstdint>
#include <string>

#include "destinations.h"
#include "host_system.h"
#include "overwrite.h"
#include "printing.h"
#include "reports.h"
#include "run_settings.h"
#include "selection.h"

// The item the module shows now (ShowItem named it last), for the reports
// that name it: its name as shown and as the module gave it, its data bytes
// so far (ProcessData) and the size its listing promised.
struct ShownItem {
  std::string Raw;  // the name as the module gave it
  int64_t Bytes = 0;
  int64_t Size = -1;
  int64_t SelectedSize = -1;  // the size of the item IsSelected was asked about last
  int64_t Count = 0;          // items shown so far
};

struct Run {
  explicit Run(const RunSettings& settings)
      : Settings(settings),
        Reports(settings.Options.Quiet),
        Destinations(settings, Reports),
        Overwrite(settings, Reports, Destinations),
        Selection(settings.Options.Patterns, settings.Options.Excludes, hostsys::WindowsNames()) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const RunSettings& Settings;
  ReportCounter Reports;
  ::Destinations Destinations;
  OverwriteDialogue Overwrite;
  ::Selection Selection;
  ShownItem Item;
  bool StopNoticed = false;  // "Stopping..." has been said
  bool StoppedForTest = false;
};

// The name of the item shown last as the user reads it; empty before the
// first.
inline std::string ShownItemName(const Run& run) { return Printable(ShownName(run.Settings, run.Item.Raw.c_str())); }

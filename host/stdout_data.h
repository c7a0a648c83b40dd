// x: the walk over a tar archive's headers beside the extraction, and x -c:
// the data of the selected items to standard output, in archive order.
// With -c the module runs in test mode and hands each item's bytes to the
// data callback; a sparse file's stored pieces are laid out at their
// offsets with zeros between them, as the file would be on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "options.h"
#include "reports.h"

// Whether the walk runs beside Extract: for every extraction (x, with or
// without -c), not for a test.  It costs the reading of the headers alone.
inline bool WalksBesideExtract(const HostOptions& options) { return options.Cmd == Command::kExtract; }

// Before Extract: for a tar archive, starts the walk over its headers that
// knows each sparse file's map (with -c), each hard link's target (with
// --strip-components, whose hard links fmthost makes itself) and what
// extraction removes from names and hard-link targets (told as notices when
// namesLand: the items land under their names).  factsNeeded: the maps or
// targets are used, and a walk that cannot vouch for a selected item is
// warned about.  toStdout: the run is x -c, whose data StdoutData lays out
// (a sparse file's holes).
void StartStdoutData(bool isTar, ReportCounter& reports, bool namesLand, bool factsNeeded, bool toStdout);
// The current item's hard-link target as the archive names it ("\"
// between components); empty when it is no hard link or the walk cannot tell.
const std::string& CurrentHardLinkTarget();
// The module's next item (every item, selected or not, in order).
void StdoutNextItem(std::string_view name, int64_t size, bool selected);
// Bytes of the current item's data.
void StdoutData(const void* data, int64_t length);
// After Extract: the last item is finished and the walk stopped.
void FinishStdoutData();

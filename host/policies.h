// fmthost's answers to the module: the callback table, thin adapters over
// the run's objects (run.h), which hold the policies: selection by pattern,
// destinations confined to the output folder, overwrite questions, messages
// for each error code, Ctrl-C as a break.
#pragma once

#include <gz_fmt/abi.h>
#include "run.h"

// Fills the 528-byte table with fmthost's callbacks, which answer for run
// from now on (the module calls back on fmthost's thread only).
void FillCallbackTable(HostCallbacks* table, Run& run);

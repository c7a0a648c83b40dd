// fmthost's answers to the module: the callback table, and the policies
// behind it (selection by pattern, destinations confined to the output
// folder, overwrite questions, messages for each error code, Ctrl-C as a
// break), each declared in a header of its own and gathered here for the
// code that drives the module.
#pragma once

#include <gz_fmt/abi.h>
#include "destinations.h"
#include "messages.h"
#include "printing.h"
#include "selection.h"
#include "session.h"

// Fills the 528-byte table with fmthost's callbacks.
void FillCallbackTable(HostCallbacks* table);

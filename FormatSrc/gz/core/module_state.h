// ModuleState: what the module keeps for the host as a whole, in one
// module-wide record that is all zero when the module is loaded: the host's
// table, the archive's naming from Open, the symbolic-link cache.  The
// module serves the host on the host's thread, so a plain global is the
// whole story: no locks.  The state of reading an archive (the reader, the
// member and tar streams, the entry) is not here: each lives in its room's
// own record, which a listing and an extraction each own and pass down by
// reference.
#pragma once

#include <cstdint>

#include <gz_fmt/abi.h>
#include "../platform/platform.h"
#include "limits.h"

// Host table as the module uses it: the 528 bytes copied by Prepare, and the
// entries read out of them into naturally aligned fields.
struct HostTable {
  uint8_t Raw[sizeof(HostCallbacks)];
  IsSelectedFn IsSelected;
  CreatePathFn CreatePath;
  AskOverwriteFn AskOverwrite;
  UserBreakFn UserBreak;
  CancelAllFn CancelAll;
  ReportErrorFn ReportError;
  ShowItemFn ShowItem;
  ShowProgressFn ShowProgress;
  ProcessDataFn ProcessData;
  UpdateCrcFn UpdateCrc;
  PointToNameFn PointToName;
  PrepareDestNameFn PrepareDestName;
  UnixToDosTimeFn UnixToDosTime;
  uint32_t WinVersion;
  // The host's UserBreak has answered "stop" since the running Extract
  // began: what the stop cut short is neither checked nor reported.
  uint8_t BreakSeen;
};

// ---- interface: the call being served (written by Open, Extract, Close) ----
struct SessionState {
  uint8_t HoldsTar;         // the gzip holds a tar archive (from the name)
  uint8_t ListingOpen;      // an Open succeeded and its Close has not come yet
  char BaseName[kNameSize];
};

// ---- tar: deferred links (a cache: never reset, kept across Extract) ----
struct TarLinkState {
  plat::SymlinkService SymlinkFn;  // cached once found
};

struct ModuleState {
  HostTable Host;           // core (reset: InstallHostTable, from Prepare)
  SessionState Session;     // interface
  TarLinkState Links;       // tar: deferred links
};

extern ModuleState gState;

// Zeroes a record the module makes for itself.
void ZeroItem(ItemInfo* item, ItemExtra* extra);

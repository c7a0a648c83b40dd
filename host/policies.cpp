// The callback table fmthost hands to the module.  Each policy lives in a
// file of its own (selection, destinations, overwrite, messages, dos_time);
// the small answers that belong to none of them are here.
#include "policies.h"

#include <cstring>

#include "destinations.h"
#include "extract/names.h"
#include "dos_time.h"
#include "host_system.h"
#include "messages.h"
#include "overwrite.h"
#include "printing.h"
#include "progress.h"
#include "selection.h"
#include "session.h"
#include "stdout_data.h"

namespace {

constexpr uint32_t kWindowsTen = 0x0A00;  // major 10, minor 0

uint8_t OnUserBreak() {
  if (!hostsys::BreakRequested()) return 0;
  if (!gSession.StopNoticed) {
    gSession.StopNoticed = true;
    if (!gSession.Options.Quiet) PrintLine(stderr, "Stopping...");
  }
  return 1;
}

void OnCancelAll() { hostsys::RequestBreak(); }

void OnShowItem(int32_t, const char* name, void*) {
  if (!name) return;
  const std::string shown = Printable(ShownName(name));
  ++gSession.ItemsShown;
  gSession.CurrentItem = shown;
  gSession.CurrentItemRaw.assign(name, strnlen(name, kMaxItemName));
  gSession.CurrentItemBytes = 0;
  gSession.CurrentItemSize = gSession.SelectedSize;
  progress::SetItem(shown);
  // With -c standard output carries the data alone.
  if (gSession.Options.Verbose) PrintLine(gSession.Options.ToStdout ? stderr : stdout, shown);
  hostsys::ClearSystemError();  // the module may make a link next
}

void OnShowProgress(int32_t, int64_t position, int64_t size) {
  if (gSession.StopForTestAt >= 0 && position >= gSession.StopForTestAt) {
    gSession.StopForTestAt = -1;
    hostsys::StopForTest();
  }
  FlushIfDue();
  progress::Update(position, size);
}

// x -c: the items' data, as the module decodes it, to standard output.
void OnProcessData(const void* data, int64_t length) {
  if (length > 0) gSession.CurrentItemBytes += length;  // for the report of an item cut short
  if (gSession.Options.ToStdout && data && length > 0) StdoutData(data, length);
}

// x -c: every item the module reads, so that its data is laid out as the
// file would be (a sparse file's holes).
uint8_t OnIsSelectedToStdout(ExtractRequest* request, ItemInfo* item, void* reserved) {
  const uint8_t selected = OnIsSelected(request, item, reserved);
  if (item) StdoutNextItem(std::string(item->Name, strnlen(item->Name, sizeof item->Name)), item->UnpSize, selected != 0);
  return selected;
}

uint32_t OnUpdateCrc(uint32_t reg, const void* data, uint32_t length) {
  // The module's register carries no inversion; the CRC-32 services invert
  // on entry and on exit.
  if (!data || length == 0) return reg;
  return ~hostsys::Crc32(~reg, data, length);
}

const char* OnPointToName(const char* path) {
  if (!path) return path;
  return path + FolderLength(path, std::strlen(path), hostsys::WindowsNames());
}

}  // namespace

void FillCallbackTable(HostCallbacks* table) {
  std::memset(table, 0, sizeof *table);
  const bool walked = gSession.Options.ToStdout || gSession.Options.StripComponents > 0;
  table->IsSelected = walked ? OnIsSelectedToStdout : OnIsSelected;
  table->CreatePath = OnCreatePath;
  table->AskOverwrite = OnAskOverwrite;
  table->UserBreak = OnUserBreak;
  table->CancelAll = OnCancelAll;
  table->ReportError = OnReportError;
  table->ShowItem = OnShowItem;
  table->ShowProgress = OnShowProgress;
  table->ProcessData = OnProcessData;
  table->UpdateCrc = OnUpdateCrc;
  table->PointToName = OnPointToName;
  table->PrepareDestName = OnPrepareDestName;
  table->UnixToDosTime = OnUnixToDosTime;
  table->WinVersion = kWindowsTen;
}

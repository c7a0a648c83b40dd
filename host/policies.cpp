// The callback table fmthost hands to the module.  Each callback is a thin
// adapter: it turns the module's arguments into a call of the run's object
// that holds the policy (destinations, overwrite, selection, messages) or
// answers one of the small questions that belong to none of them.
//
// The module leaves the system's reason of a failed create as the thread's
// last error.  The callbacks that come right before a create (IsSelected,
// PrepareDestName, CreatePath, ShowItem, after which the module may make a
// link) clear it on their way back, so that a report after a refusal with
// no system call picks up no older reason; ReportError reads it first.
#include "policies.h"

#include <cstring>
#include <string_view>

#include "dos_time.h"
#include "extract/names.h"
#include "host_system.h"
#include "messages.h"
#include "printing.h"
#include "progress.h"
#include "stdout_data.h"
#include "tar_facts.h"

namespace {

constexpr uint32_t kWindowsTen = 0x0A00;  // major 10, minor 0

// The run the callbacks answer for (FillCallbackTable).
Run* gRun = nullptr;

uint8_t OnUserBreak() {
  if (!hostsys::BreakRequested()) return 0;
  if (!gRun->StopNoticed) {
    gRun->StopNoticed = true;
    if (!gRun->Settings.Options.Quiet) PrintLine(stderr, "Stopping...");
  }
  return 1;
}

void OnCancelAll() { hostsys::RequestBreak(); }

void OnShowItem(int32_t, const char* name, void*) {
  if (!name) return;
  ShownItem& item = gRun->Item;
  ++item.Count;
  item.Raw.assign(name, strnlen(name, kMaxItemName));
  item.Bytes = 0;
  item.Size = item.SelectedSize;
  // The name as shown only where it is shown now; a report about the item
  // makes it from Raw (ShownItemName).
  const HostOptions& options = gRun->Settings.Options;
  if (options.Verbose || progress::Enabled()) {
    const std::string shown = Printable(ShownName(gRun->Settings, item.Raw.c_str()));
    progress::SetItem(shown);
    // With -c standard output carries the data alone.
    if (options.Verbose) PrintLine(options.ToStdout ? stderr : stdout, shown);
  }
  hostsys::ClearSystemError();  // the module may make a link next
}

void OnShowProgress(int32_t, int64_t position, int64_t size) {
  const int64_t stopAt = gRun->Settings.StopForTestAt;
  if (stopAt >= 0 && position >= stopAt && !gRun->StoppedForTest) {
    gRun->StoppedForTest = true;
    hostsys::StopForTest();
  }
  FlushIfDue();
  progress::Update(position, size);
}

// x -c: the items' data, as the module decodes it, to standard output.
void OnProcessData(const void* data, int64_t length) {
  if (length > 0) gRun->Item.Bytes += length;  // for the report of an item cut short
  if (gRun->Settings.Options.ToStdout && data && length > 0) StdoutData(data, length);
}

std::string ItemName(const ItemInfo& item) { return std::string(item.Name, strnlen(item.Name, sizeof item.Name)); }

// Whether the run selects item, whose name is name.
uint8_t Select(const ItemInfo& item, const std::string& name) {
  const bool selected = gRun->Selection.Selects(name);
  gRun->Item.SelectedSize = item.UnpSize;
  hostsys::ClearSystemError();  // the module may refuse the name next, with no system call
  return selected ? 1 : 0;
}

uint8_t OnIsSelected(ExtractRequest*, ItemInfo* item, void*) {
  if (!item) return 0;
  // With no pattern every item is selected: its name is not needed.
  static const std::string kUnread;
  return Select(*item, gRun->Selection.SelectsAll() ? kUnread : ItemName(*item));
}

// x: every item the module reads, for the walk over the tar headers beside
// the extraction (hard-link targets, the roots removed from names) and, with
// -c, so that its data is laid out as the file would be (a sparse file's
// holes).
uint8_t OnIsSelectedToStdout(ExtractRequest*, ItemInfo* item, void*) {
  if (!item) return 0;
  const std::string_view name(item->Name, strnlen(item->Name, sizeof item->Name));
  static const std::string kUnread;
  const uint8_t selected = Select(*item, gRun->Selection.SelectsAll() ? kUnread : std::string(name));
  StdoutNextItem(name, item->UnpSize, selected != 0);
  return selected;
}

uint32_t OnUpdateCrc(uint32_t reg, const void* data, uint32_t length) {
  // The module's register carries no inversion; the CRC-32 services invert
  // on entry and on exit.
  if (!data || length == 0) return reg;
  // The bytes are the tar stream's, when it is one: the walk over its
  // headers reads them (tar_facts.h).
  FeedTarWalk(data, length);
  return ~hostsys::Crc32(~reg, data, length);
}

const char* OnPointToName(const char* path) {
  if (!path) return path;
  return path + FolderLength(path, std::strlen(path), hostsys::WindowsNames());
}

uint8_t OnPrepareDestName(char* name, void*, uint32_t fileAttr, uint32_t nameSize) {
  const bool prepared = gRun->Destinations.Prepare(name, fileAttr, nameSize, CurrentHardLinkTarget());
  hostsys::ClearSystemError();  // the module creates the item next
  return prepared ? 1 : 0;
}

void OnCreatePath(const char* name) {
  if (!name) return;
  gRun->Destinations.MakeFolders(std::string_view(name, strnlen(name, kMaxItemName)));
  hostsys::ClearSystemError();  // the module creates the item next
}

int32_t OnAskOverwrite(char* name, void*, uint32_t nameSize, int64_t size, int64_t dosDateTime, int32_t) {
  return gRun->Overwrite.Ask(name, nameSize, size, dosDateTime);
}

void OnReportError(int32_t code, const char* name, const char* name2) {
  // Before anything else can change it: the reason of a failed create.
  const int systemError = hostsys::LastSystemError();
  ReportModuleError(*gRun, code, name, name2, systemError);
}

}  // namespace

void FillCallbackTable(HostCallbacks* table, Run& run) {
  gRun = &run;
  std::memset(table, 0, sizeof *table);
  const bool walked = WalksBesideExtract(run.Settings.Options);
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

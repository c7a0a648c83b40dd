// Making and closing an item's output file.
#include "item_file.h"

#include <gz_fmt/abi.h>

#include "../core/host_calls.h"

plat::OutputFile* CreateItemFile(const char* name, bool* noSpace, uint32_t mode) {
  plat::OutputFile* file = plat::CreateOutput(name, mode);
  if (file && !plat::IsCharacterDevice(file)) return file;
  // Asked before the report and the close, since either could replace the system's last error. A
  // device that did open never counts as a full disk.
  const bool full = !file && plat::NoSpaceLeft();
  if (noSpace) *noSpace = full;
  HostReportError(ERR_CREATE, name, nullptr);
  if (file) plat::CloseOutput(file);
  return nullptr;
}

bool CloseItemFile(plat::OutputFile* file, const char* name, bool* noSpace) {
  plat::WriteFailure why = plat::WriteFailure::kNone;
  // On success *noSpace is left untouched.
  if (plat::CloseOutput(file, &why)) return true;
  HostReportError(ERR_WRITE, name, nullptr);  // the close left the reason
  // Removed only after the report, since the delete could replace the error the host is to read.
  plat::DeleteFileByName(name);
  if (noSpace) *noSpace = why == plat::WriteFailure::kNoSpace;
  return false;
}

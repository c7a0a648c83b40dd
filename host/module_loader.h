// Loads a format module the way any host does: by path, resolving the five
// exports by name.
#pragma once

#include <string>
#include <vector>

#include <gz_fmt/abi.h>

struct LoadedModule {
  void* Handle = nullptr;
  PrepareFn Prepare = nullptr;
  OpenFn Open = nullptr;
  GetListItemFn GetListItem = nullptr;
  ExtractFn Extract = nullptr;
  CloseFn Close = nullptr;
};

// Loads the module at path; on failure returns false and describes why.
bool LoadModule(const std::string& path, LoadedModule* out, std::string* error);
void UnloadModule(LoadedModule* module);
// The folder of the running program, with a trailing separator.
std::string ProgramFolder();
// Where fmthost looks for gz.fmt, in order: beside the program, then the
// library folder of the installation it belongs to (GZ_INSTALL_MODULE_DIR,
// relative to the program's folder).
std::vector<std::string> ModulePlaces();

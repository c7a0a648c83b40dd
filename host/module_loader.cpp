// Module loading for our hosts: the library by its path, and the five
// exports resolved by name, through the system's loader (host_system.h).
#include "module_loader.h"

#include "host_system.h"

namespace {
// The address is cast to whatever function type the field has, with no check of the signature, so
// the field types must match the module's exports.
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(hostsys::LibraryExport(handle, name));
  return *out != nullptr;
}
}  // namespace

bool LoadModule(const std::string& path, LoadedModule* out, std::string* error) {
  *out = LoadedModule{};
  std::string reason;
  out->Handle = hostsys::OpenLibrary(path, &reason);
  if (!out->Handle) {
    if (error) *error = "cannot load " + path + ": " + reason;
    return false;
  }
  // Stops at the first export not found, leaving the later fields null.
  bool ok = Resolve(out->Handle, "Prepare", &out->Prepare) && Resolve(out->Handle, "Open", &out->Open) &&
            Resolve(out->Handle, "GetListItem", &out->GetListItem) &&
            Resolve(out->Handle, "Extract", &out->Extract) && Resolve(out->Handle, "Close", &out->Close);
  if (!ok) {
    if (error) *error = path + " lacks one of the exports Prepare, Open, GetListItem, Extract, Close";
    // Also resets the fields already resolved, so no pointer into the closed library stays behind.
    UnloadModule(out);
    return false;
  }
  return true;
}

void UnloadModule(LoadedModule* module) {
  // Makes a second unload, or one after a failed load, do nothing.
  if (!module->Handle) return;
  hostsys::CloseLibrary(module->Handle);
  *module = LoadedModule{};
}

std::string ProgramFolder() {
  const std::string path = hostsys::ProgramPath();
  return path.substr(0, hostsys::PathLeafStart(path));
}

std::vector<std::string> ModulePlaces() {
  const std::string folder = ProgramFolder();
  std::vector<std::string> places = {folder + "gz.fmt"};
#ifdef GZ_INSTALL_MODULE_DIR
  // The installed layout: PREFIX/bin/fmthost and the module in the library
  // folder under the same PREFIX.
  const std::string prefix = hostsys::FullPath(folder + "..");
  if (!prefix.empty()) {
    std::string installed = prefix + "/" + GZ_INSTALL_MODULE_DIR + "/gz.fmt";
    if (hostsys::WindowsNames())
      for (char& c : installed)
        if (c == '/') c = '\\';
    places.push_back(installed);
  }
#endif
  return places;
}

// Module loading for our hosts: LoadLibraryA/GetProcAddress on Windows,
// dlopen/dlsym elsewhere.
#include "module_loader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#include <climits>
#endif

namespace {
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* out) {
#ifdef _WIN32
  FARPROC p = GetProcAddress(static_cast<HMODULE>(handle), name);
  *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
#else
  *out = reinterpret_cast<Fn>(dlsym(handle, name));
#endif
  return *out != nullptr;
}
}  // namespace

bool LoadModule(const std::string& path, LoadedModule* out, std::string* error) {
  *out = LoadedModule{};
#ifdef _WIN32
  HMODULE h = LoadLibraryA(path.c_str());
  if (!h) {
    if (error) *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  out->Handle = h;
#else
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    if (error) *error = std::string("cannot load ") + path + ": " + dlerror();
    return false;
  }
  out->Handle = h;
#endif
  bool ok = Resolve(out->Handle, "Prepare", &out->Prepare) && Resolve(out->Handle, "Open", &out->Open) &&
            Resolve(out->Handle, "GetListItem", &out->GetListItem) &&
            Resolve(out->Handle, "Extract", &out->Extract) && Resolve(out->Handle, "Close", &out->Close);
  if (!ok) {
    if (error) *error = path + " lacks one of the exports Prepare, Open, GetListItem, Extract, Close";
    UnloadModule(out);
    return false;
  }
  return true;
}

void UnloadModule(LoadedModule* module) {
  if (!module->Handle) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(module->Handle));
#else
  dlclose(module->Handle);
#endif
  *module = LoadedModule{};
}

std::string ProgramFolder() {
#ifdef _WIN32
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string path(buf, n);
  size_t cut = path.find_last_of("\\/");
#else
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
  size_t cut = path.find_last_of('/');
#endif
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

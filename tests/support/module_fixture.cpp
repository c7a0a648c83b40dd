// ModuleTest and the loaded module.
#include "module_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

// ---- the loaded module ----

const LoadedModule& TheModule() {
  // Static, so every caller shares one instance and the reference stays valid from test to test.
  static LoadedModule module;
  static bool loaded = false;
  if (!loaded) {
    std::string error;
    if (!LoadModule(ProgramFolder() + "gz.fmt", &module, &error)) {
      std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
      std::abort();
    }
    loaded = true;
  }
  return module;
}

bool LoadFreshModule(const TempFolder& folder, LoadedModule* out, std::string* error) {
  std::error_code ec;
  // Loading the same file again normally returns the library already in the process, globals
  // included; a copy counts as a different file. A second call with the same folder targets the
  // same copy, so use a new folder for another instance.
  std::string copy = folder / "gz-fresh.fmt";
  fs::copy_file(ProgramFolder() + "gz.fmt", copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    if (error) *error = "cannot copy gz.fmt: " + ec.message();
    return false;
  }
  return LoadModule(copy, out, error);
}

int OpenHandleCount() {
#ifdef _WIN32
  DWORD n = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
#else
  std::error_code ec;
  int n = 0;
  // The iterator's own descriptor is counted too, which cancels out when two counts are compared.
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
#endif
}

std::string FirstBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string buf(512, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  // A file shorter than 512 bytes makes read fail, but gcount still tells how many bytes arrived.
  buf.resize(static_cast<size_t>(in.gcount()));
  return buf;
}

ModuleTest::ModuleTest() : M(TheModule()) {}

void ModuleTest::SetUp() {
  OutDir = Temp.MakeDir("out");
  Host.DestFolder = OutDir;
  // Made current before Prepare, so that a callback from it reaches this test's host.
  Host.Activate();
  std::memset(&Info, 0, sizeof Info);
  Info.StructSize = sizeof(FormatInfo);
  PrepareResult = M.Prepare(Host.Table(), &Info);
  // A fatal failure in SetUp keeps the test body from running.
  ASSERT_EQ(PrepareResult, 1);
}

int32_t ModuleTest::Open(const std::string& path) { return Open(path, FirstBytes(path)); }

int32_t ModuleTest::Open(const std::string& path, const std::string& firstBytes) {
  return M.Open(path.c_str(), nullptr, reinterpret_cast<const uint8_t*>(firstBytes.data()),
                static_cast<int32_t>(firstBytes.size()));
}

int32_t ModuleTest::Close(std::string* formatName) {
  ArcTypeInfo type;
  std::memset(&type, 0, sizeof type);
  int32_t r = M.Close(&type);
  // strnlen stops at the field's end, so a name without a closing zero is read within bounds.
  if (formatName) formatName->assign(type.FormatName, strnlen(type.FormatName, sizeof type.FormatName));
  return r;
}

Listing ModuleTest::ListAll(const std::string& path) { return ListAll(path, FirstBytes(path)); }

Listing ModuleTest::ListAll(const std::string& path, const std::string& firstBytes) {
  Listing l;
  l.OpenResult = Open(path, firstBytes);
  // A failed Open is not followed by Close, so CloseResult stays 0 and FormatName empty.
  if (l.OpenResult == 0) return l;
  // The limit stops a listing that never ends; reaching it leaves EndResult at 0.
  for (int i = 0; i < 100000; ++i) {
    ListedItem item;
    std::memset(&item.Info, 0, sizeof item.Info);
    std::memset(&item.Extra, 0, sizeof item.Extra);
    item.Result = M.GetListItem(&item.Info, &item.Extra);
    if (item.Result != 1) {
      l.EndResult = item.Result;
      break;
    }
    l.Items.push_back(item);
  }
  l.CloseResult = Close(&l.FormatName);
  return l;
}

std::string ModuleTest::Dest(const std::string& relative) const {
  std::string rel = relative;
#ifdef _WIN32
  for (char& c : rel)
    if (c == '/') c = '\\';
#endif
  return OutDir + "/" + rel;
}

void ModuleTest::FillRequest(const std::string& path, bool testMode, bool keepBroken) {
  std::memset(&Request, 0, sizeof Request);
  // A path too long for ArcName is cut and still terminated.
  std::snprintf(Request.ArcName, sizeof Request.ArcName, "%s", path.c_str());
  Request.TestMode = testMode ? 1 : 0;
  Request.KeepBroken = keepBroken ? 1 : 0;
}

int32_t ModuleTest::Extract(const std::string& path, bool testMode, bool keepBroken) {
  // The result only decides whether to Close; extraction is tried even after a failed Open, so a
  // test can see how Extract itself answers.
  if (Open(path) == 1) Close();
  Host.ClearRecord();
  return ExtractOnly(path, testMode, keepBroken);
}

int32_t ModuleTest::ExtractOnly(const std::string& path, bool testMode, bool keepBroken) {
  FillRequest(path, testMode, keepBroken);
  return Host.RunExtract(M, &Request);
}

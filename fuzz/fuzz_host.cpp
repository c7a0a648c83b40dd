// The fuzz host: drives the module through its exports as a host would and
// checks what it left on disk.
#include "fuzz_host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "tar_facts.h"

extern "C" {
// Plays the host for one fuzz input: it writes the bytes to an archive file, lists, tests and
// extracts that file through the module's exports, and then inspects the file system. Workspace
// fills the shared globals once (paths, output prefix, starting directory, contents of the parent
// folder), so it has to run before the other steps. The callbacks place item names below out/ and
// pass decoded bytes to a second tar walk by way of the CRC callback. A listing that differs from
// that walk, a stray file or a changed directory ends in abort, which the fuzzer reports as a
// crash.
uint8_t Prepare(const HostCallbacks* table, FormatInfo* info);
int32_t Open(const char* arcName, void* reserved, const uint8_t* data, int32_t dataSize);
int32_t GetListItem(ItemInfo* item, ItemExtra* extra);
int32_t Extract(ExtractRequest* request);
int32_t Close(ArcTypeInfo* info);
}

namespace {

FuzzWorkspace gWork;
std::string gOutPrefix;
std::set<std::string> gParentBefore;
char gCwdBefore[4096];
constexpr int kMaxListItems = 100000;

uint8_t IsSelected(ExtractRequest*, ItemInfo*, void*) { return 1; }
void CreatePath(const char* name) {
  // Create the missing folders of name below out/ only.
  std::string path(name);
  if (path.compare(0, gOutPrefix.size(), gOutPrefix) != 0) return;
  // For out/a/b/c.txt this makes a and then a/b; the part after the last slash is left for the
  // file itself. The result of mkdir is ignored because a folder often exists already.
  for (size_t i = gOutPrefix.size(); i < path.size(); ++i) {
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
  }
}
int32_t AskOverwrite(char*, void*, uint32_t, int64_t, int64_t, int32_t) { return 'Y'; }
uint8_t UserBreak() { return 0; }
void CancelAll() {}
void ReportError(int32_t, const char*, const char*) {}
void ShowItem(int32_t, const char*, void*) {}
void ShowProgress(int32_t, int64_t, int64_t) {}
void ProcessData(const void*, int64_t) {}
// fmthost's walk over the tar headers reads the decoded bytes as they pass
// here, as in fmthost.
uint32_t UpdateCrc(uint32_t reg, const void* data, uint32_t len) {
  FeedTarWalk(data, len);
  return ~static_cast<uint32_t>(crc32(~reg & 0xFFFFFFFFu, static_cast<const Bytef*>(data), len));
}
// Accepts both separators, so "a\b/c.txt" gives "c.txt"; a name without one comes back whole, and
// one that ends in a separator gives an empty string.
const char* PointToName(const char* path) {
  const char* p = path;
  for (const char* q = path; *q; ++q)
    if (*q == '/' || *q == '\\') p = q + 1;
  return p;
}
uint8_t PrepareDestName(char* name, void*, uint32_t, uint32_t size) {
  std::string joined = gOutPrefix + name;
  for (char& c : joined)
    if (c == '\\') c = '/';
  // size counts the terminating zero. A joined path that does not fit is refused before anything
  // is written, so name keeps its old content.
  if (joined.size() + 1 > size) return 0;
  std::memcpy(name, joined.c_str(), joined.size() + 1);
  return 1;
}
// A constant DOS date, 1 January 2020 at midnight: 40 years after 1980 from bit 25, month 1 from
// bit 21, day 1 from bit 16. File times therefore do not depend on the input.
uint32_t UnixToDosTime(int64_t, uint8_t) { return (40u << 25) | (1u << 21) | (1u << 16); }

HostCallbacks MakeTable() {
  HostCallbacks t;
  std::memset(&t, 0, sizeof t);
  t.IsSelected = IsSelected;
  t.CreatePath = CreatePath;
  t.AskOverwrite = AskOverwrite;
  t.UserBreak = UserBreak;
  t.CancelAll = CancelAll;
  t.ReportError = ReportError;
  t.ShowItem = ShowItem;
  t.ShowProgress = ShowProgress;
  t.ProcessData = ProcessData;
  t.UpdateCrc = UpdateCrc;
  t.PointToName = PointToName;
  t.PrepareDestName = PrepareDestName;
  t.UnixToDosTime = UnixToDosTime;
  t.WinVersion = 0x0A00;
  return t;
}

std::set<std::string> List(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// lstat makes a symbolic link count as itself, so the link is unlinked and its target is left
// alone. A folder first gets mode 0700, since an extracted mode could forbid listing it, and is
// emptied before rmdir, which needs it empty.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    for (const std::string& n : List(path)) RemoveTree(path + "/" + n);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

const FuzzWorkspace& Workspace(const char* archiveName) {
  // Root is empty only before the first call, so the archive name passed then holds for the whole
  // process.
  if (gWork.Root.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/gzfuzz-XXXXXX";
    std::string parent = base.substr(0, base.rfind('/'));
    // mkdtemp replaces the X characters inside base itself, so Root is the real folder name.
    if (!mkdtemp(base.data())) std::abort();
    gWork.Root = base;
    gWork.Archive = base + "/arc/" + archiveName;
    gWork.Out = base + "/out";
    mkdir((base + "/arc").c_str(), 0777);
    mkdir(gWork.Out.c_str(), 0777);
    gOutPrefix = gWork.Out + "/";
    // Taken after Root was made; CheckAndClean compares the parent folder with this snapshot after
    // each input.
    gParentBefore = List(parent);
    if (!getcwd(gCwdBefore, sizeof gCwdBefore)) std::abort();
  }
  return gWork;
}

void WriteArchive(const FuzzWorkspace& w, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(w.Archive.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void RunAllExports(const FuzzWorkspace& w, const uint8_t* data, size_t size) {
  // Static, so the pointer given to Prepare stays valid for the life of the process.
  static const HostCallbacks table = MakeTable();
  FormatInfo info;
  std::memset(&info, 0, sizeof info);
  info.StructSize = sizeof info;
  if (!Prepare(&table, &info)) std::abort();

  const int32_t n = static_cast<int32_t>(size < 4096 ? size : 4096);
  // The walk runs beside the listing, as in fmthost, and must find every
  // item the module lists, under the same name: both read the same headers
  // in the same bytes by the same rules.  (Deflate expands at most 1032
  // times: an input under 30,000 bytes decodes to less than the 32 MiB the
  // walk holds at most, past which it stops vouching.)
  const bool mustAgree = std::strstr(w.Archive.c_str(), ".tgz") != nullptr && size < 30000;
  TarFactsReader walk;
  // The walk has to be started before Open and GetListItem, because it receives decoded bytes
  // through UpdateCrc while they run.
  walk.Start(true);
  if (Open(w.Archive.c_str(), nullptr, data, n)) {
    static ItemInfo item;
    static ItemExtra extra;
    // The bound keeps a listing that never reports its end from hanging the fuzzer.
    for (int i = 0; i < kMaxListItems; ++i) {
      std::memset(&item, 0, sizeof item);
      std::memset(&extra, 0, sizeof extra);
      if (GetListItem(&item, &extra) != LIST_ITEM) break;
      TarEntryFacts facts;
      // strnlen stops at the end of the array, so a name that fills it without a terminator is
      // still read within bounds.
      const std::string name(item.Name, strnlen(item.Name, sizeof item.Name));
      // FactsOf stands first so that it runs for every item, also where a disagreement is allowed.
      if (!walk.FactsOf(name, &facts) && mustAgree) {
        std::fprintf(stderr, "fmthost's walk disagrees with the listing at item %d\n", i + 1);
        std::abort();
      }
    }
    ArcTypeInfo type;
    Close(&type);
  }
  walk.Stop();
  // And a first block read from the archive's start.
  (void)FirstBlockOf(data, size);
  static ExtractRequest request;
  // Test mode comes first, then real extraction, each with a freshly zeroed request.
  for (int testMode = 1; testMode >= 0; --testMode) {
    std::memset(&request, 0, sizeof request);
    std::snprintf(request.ArcName, sizeof request.ArcName, "%s", w.Archive.c_str());
    request.TestMode = static_cast<uint8_t>(testMode);
    // Hard-link targets are archive names: the host extracts inside out/.
    if (chdir(w.Out.c_str()) != 0) std::abort();
    Extract(&request);
    if (chdir(gCwdBefore) != 0) std::abort();
  }
}

void CheckAndClean(const FuzzWorkspace& w) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || std::strcmp(cwd, gCwdBefore) != 0) {
    std::fprintf(stderr, "current directory changed to %s\n", cwd);
    std::abort();
  }
  const std::set<std::string> inRoot = List(w.Root);
  if (inRoot != std::set<std::string>{"arc", "out"} || List(w.Root + "/arc").size() != 1) {
    std::fprintf(stderr, "something was created outside the destination folder\n");
    std::abort();
  }
  const std::string parent = w.Root.substr(0, w.Root.rfind('/'));
  for (const std::string& n : List(parent)) {
    // Names starting with gzfuzz- are passed over, as other fuzz processes put their own root
    // folders in the same parent.
    if (!gParentBefore.count(n) && parent + "/" + n != w.Root && n.rfind("gzfuzz-", 0) != 0) {
      std::fprintf(stderr, "%s/%s appeared outside the destination folder\n", parent.c_str(), n.c_str());
      std::abort();
    }
  }
  // Only the contents go; out/ itself must remain, since Workspace creates it just once.
  for (const std::string& n : List(w.Out)) RemoveTree(w.Out + "/" + n);
}

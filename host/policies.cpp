// The callbacks fmthost hands to the module and the policies they carry out.
//
// Destinations: during extraction the output folder is the current
// directory, and every item name becomes a name relative to it, made of the
// name's components; so a name the file system can hold extracts whatever
// the length of the output folder's own path, and the system resolves short
// names.  A plain gzip file is written under the last component of its
// stored name, as gzip -N does.  A name that would leave the output folder
// (absolute, a drive, a ".." component) or pass through a symbolic link that
// already exists inside it is refused; the folders leading to an accepted
// name are created under the output folder only.  An existing entry that is
// to be overwritten is removed first, so that a link standing where a file
// is written is replaced, never written through.
//
// A create the module reports as failed is named with the system's reason:
// the callbacks that come before a create clear the thread's last error, and
// the module leaves the reason of a failed create in it.
#include "policies.h"

#include <cstring>

#include "host_system.h"
#include "progress.h"
#include "windows_names.h"

namespace {

Session gSession;

constexpr uint32_t kWindowsTen = 0x0A00;  // major 10, minor 0
constexpr size_t kMaxItemName = sizeof(ItemInfo::Name);  // names the module hands over: 1023 bytes and a zero

// ---- Small helpers ------------------------------------------------------

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char FoldCase(char c, bool ignoreCase) {
  return (ignoreCase && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}


// Splits an item name into its components; "\" and "/" both separate.
// Returns false, with the reason, for a name that would leave the output
// folder.  Empty and "." components are dropped.  On Windows a component that
// Windows cannot hold is mapped to one it can (windows_names.h), and
// *renamed says so.
bool SplitSafeName(const std::string& name, std::vector<std::string>* parts, std::string* why,
                   bool* renamed = nullptr) {
  parts->clear();
  if (renamed) *renamed = false;
  if (!name.empty() && IsSeparator(name[0])) {
    *why = "absolute path";
    return false;
  }
  const bool windows = hostsys::WindowsNames();
  size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string part = name.substr(start, end - start);
    if (first && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'))) {
      *why = "drive name";
      return false;
    }
    first = false;
    if (part == "..") {
      *why = "\"..\" in the path";
      return false;
    }
    if (!part.empty() && part != ".") {
      // Windows drops trailing dots and spaces ("... " could mean ".."), and
      // ":" names a drive or a stream: the mapped name has neither.
      if (windows && !winnames::IsValidComponent(part)) {
        parts->push_back(winnames::MapComponent(part));
        if (renamed) *renamed = true;
      } else {
        parts->push_back(part);
      }
    }
    if (end >= name.size()) break;
    start = end + 1;
  }
  return true;
}

// The relative part of a destination under the output folder; false when
// path is not below it.
bool RelativeToOutput(const std::string& path, std::string* rel) {
  const std::string& dir = gSession.OutputDir;
  if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  size_t i = dir.size();
  if (!IsSeparator(dir.back())) {
    if (!IsSeparator(path[i])) return false;
    ++i;
  }
  *rel = path.substr(i);
  return !rel->empty();
}

// A destination as a name relative to the output folder: as it is when it is
// relative already, cut when it is a full path below the output folder;
// false for anything else.
bool DestinationRel(const std::string& name, std::string* rel) {
  if (name.empty()) return false;
  if (RelativeToOutput(name, rel)) return true;
  if (IsSeparator(name[0]) || (hostsys::WindowsNames() && name.size() >= 2 && name[1] == ':')) return false;
  *rel = name;
  return true;
}

// The folders that lead to rel's last component, relative to the output
// folder, from the top down.  A separator at the end of rel leads to no
// folder: it belongs to the name itself.
std::vector<std::string> LeadingFolders(const std::string& rel) {
  std::vector<std::string> folders;
  for (size_t i = 1; i + 1 < rel.size(); ++i)
    if (IsSeparator(rel[i])) folders.push_back(rel.substr(0, i));
  return folders;
}

std::string FormatSize(int64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

std::string FormatDosDateTime(int64_t dos) {
  const uint32_t v = static_cast<uint32_t>(dos);
  const unsigned date = v >> 16, time = v & 0xFFFF;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return buf;
}

// Civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// ---- The callbacks ------------------------------------------------------

uint8_t OnIsSelected(ExtractRequest*, ItemInfo* item, void*) {
  if (!item) return 0;
  char name[sizeof item->Name + 1];
  std::memcpy(name, item->Name, sizeof item->Name);
  name[sizeof item->Name] = 0;
  const bool selected = ItemSelected(name);
  hostsys::ClearSystemError();  // the module may refuse the name next, with no system call
  return selected ? 1 : 0;
}

// Makes the folders that lead to name.  A folder that cannot be made is
// remembered with the system's reason for the module's report that follows;
// a link or a file in the way is left alone (the module's create then fails
// and the system says why).
void MakeLeadingFolders(const std::string& name) {
  std::string rel;
  if (!DestinationRel(name, &rel)) return;
  const std::vector<std::string> folders = LeadingFolders(rel);
  // PrepareDestName has just looked at this name's folders: those it found
  // are known, and those it found missing need no second look.
  size_t missingFrom = folders.size();
  if (name == gSession.CheckedName) missingFrom = gSession.CheckedFoldersThere;
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string& folder = folders[i];
    if (gSession.KnownFolders.count(folder)) continue;
    if (i < missingFrom) {
      const hostsys::PathKind kind = hostsys::InspectPath(folder);
      if (kind == hostsys::PathKind::kDirectory) {
        gSession.KnownFolders.insert(folder);
        continue;
      }
      if (kind != hostsys::PathKind::kMissing) return;  // a link or a file: never through it
      missingFrom = i;  // and every folder below it is missing too
    }
    if (!hostsys::MakeOneDirectory(folder)) {
      gSession.FailedFolderFor = name;
      gSession.FailedFolder = folder;
      gSession.FailedFolderError = hostsys::LastSystemError();
      return;
    }
    gSession.KnownFolders.insert(folder);
  }
}

void OnCreatePath(const char* name) {
  if (!name || gSession.Testing) return;
  gSession.FailedFolderFor.clear();
  MakeLeadingFolders(std::string(name, strnlen(name, kMaxItemName)));
  gSession.CheckedName.clear();
  hostsys::ClearSystemError();  // the module creates the item next
}

// Why the module could not create name: a folder on the way that could not
// be made, a device in its place, or the reason the system gave for the
// failed call (the thread's last error, as the module left it).
std::string CreateFailureReason(const char* name, int systemError) {
  const std::string path(name, strnlen(name, kMaxItemName));
  if (!gSession.FailedFolderFor.empty() && path == gSession.FailedFolderFor)
    return "cannot make the folder " + Printable(DisplayName(gSession.FailedFolder)) + ": " +
           hostsys::SystemErrorText(gSession.FailedFolderError);
  if (!gSession.Testing && hostsys::InspectPath(path) == hostsys::PathKind::kDevice)
    return "a device stands there, not a file";
  if (systemError != 0) return hostsys::SystemErrorText(systemError);
  std::vector<std::string> parts;
  std::string why;
  if (!SplitSafeName(path, &parts, &why)) return why + " would leave the output folder";
  return "the module refused the name";
}

// Why the module could not make the link name -> target, read off the
// disk after the module's last try: the module reports lost links only
// once every try is over, so the system's last error says nothing of them.
std::string LinkFailureReason(const char* name, const char* target) {
  const std::string link(name, strnlen(name, kMaxItemName));
  const std::string to(target, strnlen(target, kMaxItemName));
  std::string rel;
  if (!DestinationRel(link, &rel)) rel = link;
  for (const std::string& folder : LeadingFolders(rel)) {
    const hostsys::PathKind kind = hostsys::InspectPath(folder);
    if (kind == hostsys::PathKind::kLink)
      return "its folder " + Printable(DisplayName(folder)) + " is a symbolic link";
    if (kind != hostsys::PathKind::kDirectory) return "its folder " + Printable(DisplayName(folder)) + " is not a folder";
  }
  switch (hostsys::InspectPath(link)) {
    case hostsys::PathKind::kMissing:
      break;
    case hostsys::PathKind::kDirectory:
      return "a folder of that name exists";
    default:
      return "something of that name exists";
  }
  if (to.empty() || IsSeparator(to[0]) || (to.size() >= 2 && to[1] == ':')) return "its target is an absolute path";
  std::vector<std::string> parts;
  std::string why;
  if (!SplitSafeName(to, &parts, &why)) return "its target has " + why;
  // A target is named from the output folder (a hard link) or from the
  // link's own folder (a symbolic link's stand-in): either must exist.
  const size_t cut = rel.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : rel.substr(0, cut + 1);
  const hostsys::PathKind here = hostsys::InspectPath(to), there = hostsys::InspectPath(folder + to);
  if (here == hostsys::PathKind::kMissing && there == hostsys::PathKind::kMissing) return "its target does not exist";
  if (here == hostsys::PathKind::kDirectory || there == hostsys::PathKind::kDirectory)
    return "its target is a folder";
  return "the system refused it";
}

// Removes what stands at path before it is overwritten; a directory stays
// (writing a file there fails, and the module says so).  False, with a
// warning, when the entry could not be removed: a link that cannot be
// removed without reaching what it points to is never written through.
bool ClearForOverwrite(const std::string& path, hostsys::PathKind kind) {
  if (kind != hostsys::PathKind::kFile && kind != hostsys::PathKind::kLink) return true;
  if (hostsys::RemoveEntry(path)) return true;
  ReportHostWarning("Warning: skipped " + Printable(ShownName(path.c_str())) + ": the existing " +
                    (kind == hostsys::PathKind::kLink ? "link" : "file") + " cannot be removed");
  return false;
}

int32_t OnAskOverwrite(char* name, void*, uint32_t nameSize, int64_t size, int64_t dosDateTime, int32_t) {
  constexpr int32_t kGoOn = 'Y', kSkip = 'N', kQuit = 'C';
  if (!name || gSession.Testing) return kGoOn;
  const std::string path(name, strnlen(name, nameSize ? nameSize : kMaxItemName));
  const hostsys::PathKind kind = hostsys::InspectPath(path);
  // Nothing to overwrite; a directory or a device in the way is the module's
  // to report when it cannot create the file.
  if (kind == hostsys::PathKind::kMissing || kind == hostsys::PathKind::kDirectory ||
      kind == hostsys::PathKind::kDevice)
    return kGoOn;

  const std::string shown = Printable(ShownName(path.c_str()));
  for (;;) {
    switch (gSession.Overwrite) {
      case OverwritePolicy::kAlways:
        return ClearForOverwrite(path, kind) ? kGoOn : kSkip;
      case OverwritePolicy::kNever:
        if (gSession.Options.Verbose) PrintLine(stdout, "skipped existing " + shown);
        return kSkip;
      case OverwritePolicy::kAsk:
        break;
    }
    if (!gSession.Interactive) {
      ReportHostWarning("Warning: skipped existing file " + shown + " (use -y to overwrite, -n to skip)");
      return kSkip;
    }
    progress::Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "Overwrite %s (%s, %s)? [y]es, [n]o, [a]lways, [s]kip all, [q]uit ", shown.c_str(),
                 FormatSize(size).c_str(), FormatDosDateTime(dosDateTime).c_str());
    std::fflush(stderr);
    std::string answer;
    if (!hostsys::ReadAnswerLine(&answer)) {
      std::fputc('\n', stderr);
      if (hostsys::BreakRequested()) return kQuit;
      // No more answers can come: skip this and every later existing file.
      gSession.Overwrite = OverwritePolicy::kNever;
      ReportHostWarning("Warning: skipped existing file " + shown + " (no answer)");
      return kSkip;
    }
    const char c = answer.empty() ? 0 : FoldCase(answer[0], true);
    switch (c) {
      case 'y':
        return ClearForOverwrite(path, kind) ? kGoOn : kSkip;
      case 'n':
        return kSkip;
      case 'a':
        gSession.Overwrite = OverwritePolicy::kAlways;
        continue;
      case 's':
        gSession.Overwrite = OverwritePolicy::kNever;
        return kSkip;
      case 'q':
        hostsys::RequestBreak();
        return kQuit;
      default:
        break;  // ask again
    }
  }
}

uint8_t OnUserBreak() {
  if (!hostsys::BreakRequested()) return 0;
  if (!gSession.StopNoticed) {
    gSession.StopNoticed = true;
    if (!gSession.Options.Quiet) PrintLine(stderr, "Stopping...");
  }
  return 1;
}

void OnCancelAll() { hostsys::RequestBreak(); }

void OnReportError(int32_t code, const char* name, const char* name2) {
  // Before anything else can change it: the reason of a failed create.
  const int systemError = hostsys::LastSystemError();
  const std::string first = name ? Printable(ShownName(name)) : std::string();
  std::string line;
  switch (code) {
    case ERR_CRC:
      line = "CRC failed: " + (name ? first : Printable(gSession.ArchiveShown));
      break;
    case ERR_BAD_HEADER:
      line = "Damaged header";
      break;
    case ERR_NO_MEMORY:
      line = "Not enough memory";
      gSession.OutOfMemory = true;
      break;
    case ERR_BAD_DATA:
      line = "Damaged data in " + (name ? first : Printable(gSession.ArchiveShown));
      break;
    case ERR_WRITE:
      // A short write of tar data names nothing: the item being written is meant.
      line = "Write error: " + (name ? first : gSession.CurrentItem);
      break;
    case ERR_UNKNOWN_METHOD:
      line = "Unsupported compression method: " + first;
      break;
    case ERR_CREATE:
      // A second name is a link's target: a link that could not be made.
      if (name && name2)
        line = "Cannot create link " + first + " -> " + Printable(DisplayName(name2)) + ": " + LinkFailureReason(name, name2);
      else
        line = "Cannot create " + first + ": " + (name ? CreateFailureReason(name, systemError) : std::string("no name given"));
      break;
    case ERR_UNEXPECTED_END:
      line = "Unexpected end of archive";
      break;
    default:
      line = "Error " + std::to_string(code) + (name ? ": " + first : std::string());
      break;
  }
  ReportHostError(line);
}

void OnShowItem(int32_t, const char* name, void*) {
  if (!name) return;
  const std::string shown = Printable(ShownName(name));
  ++gSession.ItemsShown;
  gSession.CurrentItem = shown;
  progress::SetItem(shown);
  if (gSession.Options.Verbose) PrintLine(stdout, shown);
  hostsys::ClearSystemError();  // the module may make a link next
}

void OnShowProgress(int32_t, int64_t position, int64_t size) { progress::Update(position, size); }

void OnProcessData(const void*, int64_t) {}

uint32_t OnUpdateCrc(uint32_t reg, const void* data, uint32_t length) {
  // The module's register carries no inversion; the CRC-32 services invert
  // on entry and on exit.
  if (!data || length == 0) return reg;
  return ~hostsys::Crc32(~reg, data, length);
}

const char* OnPointToName(const char* path) {
  if (!path) return path;
  const bool windows = hostsys::WindowsNames();
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (IsSeparator(*p) || (windows && *p == ':')) last = p + 1;
  return last;
}

uint8_t OnPrepareDestName(char* name, void*, uint32_t fileAttr, uint32_t nameSize) {
  if (!name || nameSize == 0) return 0;
  const std::string original(name, strnlen(name, nameSize));
  // Testing writes nothing: the name stays as listed.
  if (gSession.Testing) return 1;

  const std::string shown = Printable(original);
  std::vector<std::string> parts;
  std::string why;
  bool renamed = false;
  if (!SplitSafeName(original, &parts, &why, &renamed)) {
    ReportHostWarning("Warning: refused " + shown + ": " + why + " would leave the output folder");
    return 0;
  }
  const bool directory = (fileAttr & kAttrDirectory) != 0;
  // A plain gzip file is written under its stored name's last component, as
  // gzip -N does: a stored "sub/dir/c.txt" gives c.txt, and no folders.
  if (!gSession.TarArchive && parts.size() > 1) parts.erase(parts.begin(), parts.end() - 1);
  std::string rel;
  for (const std::string& part : parts) {
    if (!rel.empty()) rel += hostsys::PathSeparator();
    rel += part;
  }
  if (rel.empty()) {
    if (!directory) {
      ReportHostWarning("Warning: refused " + shown + ": no file name");
      return 0;
    }
    rel.assign(1, '.');  // the output folder itself
  } else if (!directory && IsSeparator(original.back())) {
    // A file whose name ends in a separator keeps it: it is never made as a
    // regular file under the name without it, and the system says why it
    // cannot be made.
    rel += original.back();
  }
  if (rel.size() + 1 > nameSize) {
    ReportHostWarning("Warning: skipped " + shown + ": the destination name is too long");
    return 0;
  }
  // Every folder on the way that already exists must be a real folder, not a
  // link that would carry the write elsewhere.  The first one missing ends
  // the look: those below it are missing too.
  const std::vector<std::string> folders = LeadingFolders(rel);
  size_t there = 0;
  for (; there < folders.size(); ++there) {
    const std::string& folder = folders[there];
    if (gSession.KnownFolders.count(folder)) continue;
    const hostsys::PathKind kind = hostsys::InspectPath(folder);
    if (kind == hostsys::PathKind::kDirectory) {
      gSession.KnownFolders.insert(folder);
      continue;
    }
    if (kind == hostsys::PathKind::kLink) {
      ReportHostWarning("Warning: refused " + shown + ": it would be written through the symbolic link " +
                        Printable(DisplayName(folder)));
      return 0;
    }
    break;  // missing, or a file in the way (the create fails and says why)
  }
  if (renamed && gSession.Options.Verbose)
    PrintLine(stdout, "renamed " + shown + " to " + Printable(rel) + ": not a valid file name on Windows");
  std::memcpy(name, rel.c_str(), rel.size() + 1);
  gSession.CheckedName = rel;
  gSession.CheckedFoldersThere = there;
  hostsys::ClearSystemError();
  return 1;
}

uint32_t OnUnixToDosTime(int64_t unixSeconds, uint8_t local) {
  // DOS dates run from 1980-01-01 00:00:00 to 2107-12-31 23:59:58, in two-second steps.
  constexpr uint32_t kDosMin = (0u << 25) | (1u << 21) | (1u << 16);
  constexpr uint32_t kDosMax = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  hostsys::CivilTime t{};
  if (local) {
    if (!hostsys::LocalTimeOf(unixSeconds, &t)) return unixSeconds < 0 ? kDosMin : kDosMax;
  } else {
    constexpr int64_t kSecondsPerDay = 86400;
    int64_t days = unixSeconds / kSecondsPerDay, rest = unixSeconds % kSecondsPerDay;
    if (rest < 0) {
      rest += kSecondsPerDay;
      --days;
    }
    CivilFromDays(days, &t.Year, &t.Month, &t.Day);
    t.Hour = static_cast<int>(rest / 3600);
    t.Minute = static_cast<int>(rest / 60 % 60);
    t.Second = static_cast<int>(rest % 60);
  }
  if (t.Year < 1980) return kDosMin;
  if (t.Year > 2107) return kDosMax;
  const int second = t.Second > 59 ? 59 : t.Second;  // a leap second
  const uint32_t date = (static_cast<uint32_t>(t.Year - 1980) << 9) | (static_cast<uint32_t>(t.Month) << 5) |
                        static_cast<uint32_t>(t.Day);
  const uint32_t time = (static_cast<uint32_t>(t.Hour) << 11) | (static_cast<uint32_t>(t.Minute) << 5) |
                        static_cast<uint32_t>(second / 2);
  return (date << 16) | time;
}

}  // namespace

Session& CurrentSession() { return gSession; }

void FillCallbackTable(HostCallbacks* table) {
  std::memset(table, 0, sizeof *table);
  table->IsSelected = OnIsSelected;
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

bool ItemSelected(const char* name) {
  const std::vector<std::string>& patterns = gSession.Options.Patterns;
  if (patterns.empty()) return true;
  if (gSession.PatternMatched.size() != patterns.size()) gSession.PatternMatched.assign(patterns.size(), false);
  bool selected = false;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (PatternSelects(patterns[i], name, hostsys::WindowsNames())) {
      gSession.PatternMatched[i] = true;
      selected = true;
    }
  }
  return selected;
}

std::string ShownName(const char* name) {
  if (!name) return std::string();
  const std::string s(name, strnlen(name, kMaxItemName));
  if (!gSession.ArchiveFull.empty() && s == gSession.ArchiveFull) return gSession.ArchiveShown;
  std::string rel;
  if (!gSession.Testing && RelativeToOutput(s, &rel)) return DisplayName(rel);
  return DisplayName(s);
}

std::string DisplayName(const std::string& name) {
  std::string out = name;
  const char sep = hostsys::PathSeparator();
  for (char& c : out)
    if (IsSeparator(c)) c = sep;
  return out;
}

void ReportHostError(const std::string& line) {
  ++gSession.Errors;
  PrintLine(stderr, line);
}

void ReportHostWarning(const std::string& line) {
  ++gSession.Warnings;
  if (!gSession.Options.Quiet) PrintLine(stderr, line);
}

bool WildcardMatch(const char* p, const char* s, bool ignoreCase) {
  // Iterative matching with one backtrack point: the last "*" seen.
  const char* starP = nullptr;
  const char* starS = nullptr;
  while (*s) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      starP = p;
      starS = s;
      continue;
    }
    bool ok = false;
    const char* next = p + 1;
    if (*p == '?') {
      ok = true;
    } else if (*p == '[') {
      // A set; an unclosed "[" is an ordinary character.
      const char* q = p + 1;
      const bool negate = *q == '!' || *q == '^';
      if (negate) ++q;
      const char* setStart = q;
      bool in = false;
      while (*q && (*q != ']' || q == setStart)) {
        char lo = *q, hi = *q;
        if (q[1] == '-' && q[2] && q[2] != ']') {
          hi = q[2];
          q += 2;
        }
        const char c = FoldCase(*s, ignoreCase);
        if (FoldCase(lo, ignoreCase) <= c && c <= FoldCase(hi, ignoreCase)) in = true;
        ++q;
      }
      if (*q == ']') {
        ok = in != negate;
        next = q + 1;
      } else {
        ok = *s == '[';
      }
    } else if (*p) {
      ok = FoldCase(*p, ignoreCase) == FoldCase(*s, ignoreCase);
    }
    if (ok) {
      p = next;
      ++s;
    } else if (starP) {
      p = starP;
      s = ++starS;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return !*p;
}

bool PatternSelects(const std::string& pattern, const std::string& name, bool ignoreCase) {
  auto normalise = [](std::string s) {
    for (char& c : s)
      if (c == '\\') c = '/';
    while (s.compare(0, 2, "./") == 0) s.erase(0, 2);
    while (!s.empty() && s[0] == '/') s.erase(0, 1);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  const std::string p = normalise(pattern);
  const std::string n = normalise(name);
  if (WildcardMatch(p.c_str(), n.c_str(), ignoreCase)) return true;
  // A folder named by the pattern selects everything below it.
  for (size_t i = 0; i < n.size(); ++i) {
    if (n[i] != '/') continue;
    if (WildcardMatch(p.c_str(), n.substr(0, i).c_str(), ignoreCase)) return true;
  }
  return false;
}

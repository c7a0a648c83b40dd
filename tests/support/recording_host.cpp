// RecordingHost: trampolines, recording and scripted answers.
#include "recording_host.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "module_loader.h"

// Plays the host side of the callback table. Static functions with plain signatures find the
// instance through current_, append a HostCall to its Calls and answer from its script members.
// Table() hands out their addresses, RunExtract drives the module that calls them back, and the
// query methods filter or copy Calls afterwards without changing it. Since current_ is read anew
// at each callback, activating another host redirects a module that is already prepared.
RecordingHost* RecordingHost::current_ = nullptr;

namespace {

// The reference points into Calls, so it holds only until the vector next grows or is cleared.
// Callers fill it at once.
HostCall& Record(RecordingHost* host, const char* fn) {
  host->Calls.push_back(HostCall{});
  HostCall& c = host->Calls.back();
  c.Fn = fn;
  return c;
}

// The text is copied because the caller may reuse or free its buffer after the callback; the
// pointer is kept for comparing addresses, not for reading later. NameNull tells a null pointer
// from an empty string, which both give "".
void SetName(HostCall& c, const char* name) {
  c.NamePtr = name;
  c.NameNull = name == nullptr;
  c.Name = name ? name : "";
}

void SetName2(HostCall& c, const char* name) {
  c.Name2Ptr = name;
  c.Name2Null = name == nullptr;
  c.Name2 = name ? name : "";
}

// Between the destination folder and the item's name; Windows takes "/" too.
constexpr char kSeparator = '/';

}  // namespace

// The static entries of the table.  A call that arrives while no host is
// current answers neutrally and records nothing.
struct RecordingHostTrampolines {
  static uint8_t IsSelected(ExtractRequest* request, ItemInfo* item, void* reserved) {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return 1;
    bool answer = h->Selector ? h->Selector(*item) : true;
    HostCall& c = Record(h, "IsSelected");
    SetName(c, item->Name);
    // Replaces the pointer SetName has just stored, so it has to come after that call.
    c.NamePtr = request;
    c.Name2Ptr = reserved;
    c.Ints = {item->FileAttr, item->UnpSize, item->PackSize, static_cast<int64_t>(item->MTime),
              item->CrcPresent, item->FileCrc, answer ? 1 : 0};
    return answer ? 1 : 0;
  }

  static void CreatePath(const char* name) {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return;
    SetName(Record(h, "CreatePath"), name);
    if (h->CreatePathMakesDirs && name) {
      // Reduces the name to its parent folder: "out/docs/a/" loses its trailing separator, the
      // last one left is at index 8, and "out/docs" is created. A name with no separator, or one
      // only at index 0, has no parent to make.
      std::string path = name;
      while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
      size_t cut = path.find_last_of("/\\");
      if (cut != std::string::npos && cut > 0) {
        // The error_code overload reports failure without throwing, so no exception from it passes
        // through the module's frames. The result is dropped, and the module finds out for itself
        // whether the folder is there.
        std::error_code ec;
        std::filesystem::create_directories(path.substr(0, cut), ec);
      }
    }
    // Runs after the folders are made, so a test can replace or remove them before the module goes
    // on.
    if (h->Pause) h->Pause(h->Calls.back());
  }

  static int32_t AskOverwrite(char* name, void* reserved, uint32_t nameSize, int64_t size,
                              int64_t dosDateTime, int32_t zero) {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return 'Y';
    // Counts calls answered by default too, so the keys of OverwriteAnswers are positions among
    // all AskOverwrite calls since the last ClearRecord.
    int index = h->overwriteCalls_++;
    auto it = h->OverwriteAnswers.find(index);
    int32_t answer = it != h->OverwriteAnswers.end() ? it->second : h->DefaultOverwrite;
    HostCall& c = Record(h, "AskOverwrite");
    SetName(c, name);
    c.Name2Ptr = reserved;
    c.Ints = {nameSize, size, dosDateTime, zero, answer};
    if (h->Pause) h->Pause(h->Calls.back());
    return answer;
  }

  static uint8_t UserBreak() {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return 0;
    // Incremented before the comparison, which makes it 1-based: with BreakAfter = 3, calls 1 and
    // 2 answer 0, and call 3 and later ones answer 1.
    int k = ++h->breakCalls_;
    bool answer = h->BreakAfter > 0 && k >= h->BreakAfter;
    Record(h, "UserBreak").Ints = {answer ? 1 : 0};
    return answer ? 1 : 0;
  }

  static void CancelAll() {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return;
    Record(h, "CancelAll");
  }

  static void ReportError(int32_t code, const char* name, const char* name2) {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return;
    HostCall& c = Record(h, "ReportError");
    c.Ints = {code};
    SetName(c, name);
    SetName2(c, name2);
  }

  static void ShowItem(int32_t testing, const char* name, void* reserved) {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return;
    HostCall& c = Record(h, "ShowItem");
    c.Ints = {testing};
    SetName(c, name);
    c.Name2Ptr = reserved;
    if (h->Pause) h->Pause(h->Calls.back());
  }

  static void ShowProgress(int32_t which, int64_t position, int64_t size) {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return;
    Record(h, "ShowProgress").Ints = {which, position, size};
  }

  static void ProcessData(const void* data, int64_t length) {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return;
    Record(h, "ProcessData").Ints = {length};
    // A null pointer or a length of zero or less adds no bytes, yet the call has been recorded
    // with its length.
    if (data && length > 0) h->Data.append(static_cast<const char*>(data), static_cast<size_t>(length));
  }

  static uint32_t UpdateCrc(uint32_t reg, const void* data, uint32_t length) {
    // Computed before the host is looked up, because the module needs a true CRC even when no host
    // is current.
    uint32_t result = RecordingHost::CrcUpdate(reg, data, length);
    RecordingHost* h = RecordingHost::current_;
    if (h) Record(h, "UpdateCrc").Ints = {reg, length, result};
    if (h && h->CrcData) h->CrcData(data, length);
    return result;
  }

  static const char* PointToName(const char* path) {
    // The result points into the caller's own string: "docs/a.txt" gives offset 5, a name without
    // separators gives offset 0, and a trailing separator gives the empty string at the end. The
    // path must not be null.
    const char* last = path;
    for (const char* p = path; *p; ++p)
      if (*p == '/' || *p == '\\') last = p + 1;
    RecordingHost* h = RecordingHost::current_;
    if (h) {
      HostCall& c = Record(h, "PointToName");
      SetName(c, path);
      c.Ints = {last - path};
    }
    return last;
  }

  static uint8_t PrepareDestName(char* name, void* reserved, uint32_t fileAttr, uint32_t nameSize) {
    RecordingHost* h = RecordingHost::current_;
    if (!h) return 1;
    // Copied first, since the buffer is rewritten in place and the record needs the name from both
    // before and after.
    std::string before = name;
    bool answer;
    if (h->PrepareDest) {
      answer = h->PrepareDest(name, fileAttr);
    } else if (!h->PrepareDestAnswer) {
      answer = false;
    } else {
      if (!h->DestFolder.empty()) {
        std::string item = before;
#ifndef _WIN32
        for (char& ch : item)
          if (ch == '\\') ch = '/';
#endif
        std::string joined = h->DestFolder;
        if (joined.back() != '/' && joined.back() != '\\') joined += kSeparator;
        joined += item;
        // One byte is kept for the terminating zero, and a nameSize of 0 counts as kNameCap. With
        // nameSize = 8, "out/docs/a" is cut to the 7 bytes "out/doc", and the answer is still
        // true.
        size_t n = std::min<size_t>(joined.size(), (nameSize ? nameSize : kNameCap) - 1);
        std::memcpy(name, joined.data(), n);
        name[n] = 0;
      }
      answer = true;
    }
    // Filled by hand rather than through SetName, as both names come from one buffer and Name must
    // hold the earlier text. NamePtr is that buffer's address.
    HostCall& c = Record(h, "PrepareDestName");
    c.Name = before;
    c.NameNull = false;
    c.NamePtr = name;
    c.Name2 = name;
    c.Name2Null = false;
    c.Name2Ptr = reserved;
    c.Ints = {fileAttr, nameSize, answer ? 1 : 0};
    return answer ? 1 : 0;
  }

  static uint32_t UnixToDosTime(int64_t unixSeconds, uint8_t local) {
    uint32_t result = RecordingHost::DosTimeOf(unixSeconds);
    RecordingHost* h = RecordingHost::current_;
    if (h) Record(h, "UnixToDosTime").Ints = {unixSeconds, local, result};
    return result;
  }

  static constexpr size_t kNameCap = 1024;
};

RecordingHost::RecordingHost() { Activate(); }

RecordingHost::~RecordingHost() {
  // A host destroyed after a newer one took over leaves the newer one current. The host that was
  // current earlier is not brought back.
  if (current_ == this) current_ = nullptr;
}

void RecordingHost::Activate() { current_ = this; }

const HostCallbacks* RecordingHost::Table() {
  // Must precede the assignments below, which overwrite the filler in the fields they set. The
  // nonzero filler makes a module that relies on reserved bytes being zero show it.
  std::memset(&table_, 0xCC, sizeof table_);
  table_.Head = 0x0210;
  table_.IsSelected = &RecordingHostTrampolines::IsSelected;
  table_.CreatePath = &RecordingHostTrampolines::CreatePath;
  table_.AskOverwrite = &RecordingHostTrampolines::AskOverwrite;
  table_.UserBreak = &RecordingHostTrampolines::UserBreak;
  table_.CancelAll = &RecordingHostTrampolines::CancelAll;
  table_.ReportError = &RecordingHostTrampolines::ReportError;
  table_.ShowItem = &RecordingHostTrampolines::ShowItem;
  table_.ShowProgress = &RecordingHostTrampolines::ShowProgress;
  table_.ProcessData = &RecordingHostTrampolines::ProcessData;
  table_.UpdateCrc = &RecordingHostTrampolines::UpdateCrc;
  table_.PointToName = &RecordingHostTrampolines::PointToName;
  table_.PrepareDestName = &RecordingHostTrampolines::PrepareDestName;
  table_.UnixToDosTime = &RecordingHostTrampolines::UnixToDosTime;
  table_.WinVersion = WinVersion;
  // Points at a member, so it is valid while this host lives, and the next Table() call rewrites
  // it in place.
  return &table_;
}

std::vector<HostCall> RecordingHost::CallsOf(const std::string& fn) const {
  std::vector<HostCall> out;
  for (const HostCall& c : Calls)
    if (c.Fn == fn) out.push_back(c);
  return out;
}

int RecordingHost::Count(const std::string& fn) const {
  int n = 0;
  for (const HostCall& c : Calls)
    if (c.Fn == fn) ++n;
  return n;
}

std::vector<std::string> RecordingHost::Sequence(const std::vector<std::string>& skip) const {
  std::vector<std::string> out;
  for (const HostCall& c : Calls) {
    bool skipped = false;
    for (const std::string& s : skip) skipped = skipped || s == c.Fn;
    if (!skipped) out.push_back(c.Fn);
  }
  return out;
}

std::vector<ReportedError> RecordingHost::Errors() const {
  std::vector<ReportedError> out;
  for (const HostCall& c : Calls)
    if (c.Fn == "ReportError")
      out.push_back(ReportedError{static_cast<int32_t>(c.Ints[0]), c.Name, c.Name2, c.NameNull, c.Name2Null,
                                  c.NamePtr, c.Name2Ptr});
  return out;
}

std::vector<int32_t> RecordingHost::ErrorCodes() const {
  std::vector<int32_t> out;
  for (const ReportedError& e : Errors()) out.push_back(e.Code);
  return out;
}

std::vector<std::pair<int32_t, std::string>> RecordingHost::ErrorsWithNames() const {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const ReportedError& e : Errors()) out.emplace_back(e.Code, e.Name);
  return out;
}

std::string RecordingHost::Dump() const {
  std::ostringstream s;
  for (const HostCall& c : Calls) {
    s << c.Fn << "(";
    // Null names are left out while empty ones show as "", so code 3 with "a.gz" and a null second
    // name prints as ReportError(3 "a.gz").
    for (size_t i = 0; i < c.Ints.size(); ++i) s << (i ? ", " : "") << c.Ints[i];
    if (!c.NameNull) s << " \"" << c.Name << "\"";
    if (!c.Name2Null) s << " \"" << c.Name2 << "\"";
    s << ")\n";
  }
  return s.str();
}

int32_t RecordingHost::RunExtract(const LoadedModule& module, ExtractRequest* request) {
  Activate();
  std::error_code ec;
  std::filesystem::path saved = std::filesystem::current_path(ec);
  bool moved = false;
  if (!DestFolder.empty()) {
    std::filesystem::current_path(DestFolder, ec);
    // A successful change clears ec, so this reflects that step alone. If the folder cannot be
    // entered, Extract still runs, in the directory the process was already in.
    moved = !ec;
  }
  int32_t result = module.Extract(request);
  if (moved) std::filesystem::current_path(saved, ec);
  return result;
}

uint32_t RecordingHost::DosTimeOf(int64_t unixSeconds) {
  constexpr uint32_t kMin = (0u << 25) | (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  // The seconds field counts in twos, so 29 stands for 58, the last value a DOS time can hold in a
  // minute.
  constexpr uint32_t kMax = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
#ifdef _WIN32
  bool ok = localtime_s(&tm, &t) == 0;
#else
  bool ok = localtime_r(&t, &tm) != nullptr;
#endif
  // A time the C library cannot convert is clamped by its sign: negative ones to the earliest DOS
  // time, the rest to the latest.
  if (!ok) return unixSeconds < 0 ? kMin : kMax;
  int year = tm.tm_year + 1900;
  if (year < 1980) return kMin;
  if (year > 2107) return kMax;
  // With a UTC time zone, 1700000000 is 2023-11-14 22:13:20: the date is 43, 11 and 14 packed to
  // 0x576E, the time 22, 13 and 10 packed to 0xB1AA, and the result 0x576EB1AA.
  uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(tm.tm_mon + 1) << 5) |
                  static_cast<uint32_t>(tm.tm_mday);
  // A leap second can make tm_sec 60, which would halve to 30, so it is held at 59 first and gives
  // 29.
  uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) | (static_cast<uint32_t>(tm.tm_min) << 5) |
                  static_cast<uint32_t>((tm.tm_sec > 59 ? 59 : tm.tm_sec) / 2);
  return (date << 16) | time;
}

uint32_t RecordingHost::CrcUpdate(uint32_t reg, const void* data, uint32_t length) {
  // zlib inverts the value on entry and on return, while the register here is the uninverted
  // state, so both inversions are undone. A register of 0xFFFFFFFF enters zlib as 0, its starting
  // value, and each result can be passed back in for the next piece of data.
  return ~static_cast<uint32_t>(crc32(~reg & 0xFFFFFFFFu, static_cast<const Bytef*>(data), length));
}

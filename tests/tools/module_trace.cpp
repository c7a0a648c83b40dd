// module_trace: drives a gz.fmt given by path as a host does and prints
// everything the host can observe, one fact a line, so that the traces of
// two builds of the module over the same archive can be compared with diff.
//
//   module_trace MODULE ARCHIVE WORK
//
// WORK is an empty folder; the extractions land in WORK/<scenario>.  What
// is printed: Prepare's result and the bytes of the FormatInfo it filled;
// for each scenario every host callback with its arguments and its answer,
// in call order (ProcessData with the length and a hash of its bytes), the
// result of each export, the listed items (their fields and a hash of the
// whole ItemInfo and ItemExtra, which start filled with 0xCC so that bytes
// written outside the fields show too), and the records Close and Extract
// leave.  Paths below WORK print as "<W>".  The files the extractions make
// are left in WORK for the caller to compare (scripts/diff-module.sh).
//
// Scenarios, in this order on the one loaded module, as one host session:
//   list      Open, GetListItem to the end, Close
//   test      Open, Close, Extract in test mode
//   all       extract everything into WORK/all, every question answered 'Y'
//   again-n   again into WORK/all: the first overwrite question 'N', the rest 'Y'
//   again-c   again into WORK/all: the first 'Y', the second 'C'
//   break-K   into WORK/break-K, UserBreak true from its K-th call on
//             (K = 1, 2, 3, half and all of the calls "all" made)
//   keep      into WORK/keep with KeepBroken set
//   select    into WORK/select, every second item selected
//   refuse    into WORK/refuse, PrepareDestName refusing its second call and
//             joining the other names to the folder with their "\" kept: on
//             Linux a file below a folder then cannot be made until some
//             item's CreatePath has made its folder (create failures)
//   relist    the listing once more, after the extractions
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gz_fmt/abi.h>
#include "module_loader.h"
#include "recording_host.h"

namespace {

std::string gWork;  // replaced by <W> in every printed name

uint64_t Fnv(const void* data, size_t n, uint64_t h = 1469598103934665603ULL) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ULL;
  }
  return h;
}

std::string Hex(uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// A name as a quoted string: WORK as <W>, "\" and bytes outside printable
// ASCII escaped.
std::string Quote(std::string s) {
  for (size_t at = 0; !gWork.empty() && (at = s.find(gWork, at)) != std::string::npos;) {
    s.replace(at, gWork.size(), "<W>");
    at += 3;
  }
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Which of the records the host owns a pointer argument points at.
struct Known {
  const ExtractRequest* Request = nullptr;
};

std::string PointerClass(const void* p, const Known& k) {
  if (p == nullptr) return "null";
  if (k.Request) {
    const char* r = reinterpret_cast<const char*>(k.Request);
    if (p == r) return "request";
    if (p == k.Request->ArcName2) return "request.ArcName2";
    const char* c = static_cast<const char*>(p);
    if (c > r && c < r + sizeof(ExtractRequest)) return "request+" + std::to_string(c - r);
  }
  return "ptr";
}

class Tracer {
 public:
  Tracer(RecordingHost& host) : host_(host) {}

  // Prints the calls recorded since the last flush and forgets them; the
  // host's counters (overwrite questions, breaks) keep counting.
  void Flush(const Known& k = Known{}) {
    size_t dataAt = 0;
    for (const HostCall& c : host_.Calls) {
      std::string line = "  " + c.Fn + "(";
      for (size_t i = 0; i < c.Ints.size(); ++i) line += (i ? "," : "") + std::to_string(c.Ints[i]);
      line += ")";
      if (c.Fn == "ProcessData") {
        size_t n = static_cast<size_t>(c.Ints[0] > 0 ? c.Ints[0] : 0);
        line += " h=" + Hex(Fnv(host_.Data.data() + dataAt, n));
        dataAt += n;
      } else if (c.Fn == "IsSelected") {
        line += " " + Quote(c.Name) + " req=" + PointerClass(c.NamePtr, k) + " rsv=" + PointerClass(c.Name2Ptr, k);
      } else if (c.Fn == "ReportError") {
        line += " name=" + (c.NameNull ? std::string("null") : Quote(c.Name) + "@" + PointerClass(c.NamePtr, k));
        line += " name2=" + (c.Name2Null ? std::string("null") : Quote(c.Name2) + "@" + PointerClass(c.Name2Ptr, k));
      } else if (c.Fn == "AskOverwrite" || c.Fn == "ShowItem") {
        line += " " + Quote(c.Name) + " rsv=" + PointerClass(c.Name2Ptr, k);
      } else if (c.Fn == "PrepareDestName") {
        line += " " + Quote(c.Name) + " -> " + Quote(c.Name2) + " rsv=" + PointerClass(c.Name2Ptr, k);
      } else if (c.Fn == "CreatePath" || c.Fn == "PointToName") {
        line += " " + (c.NameNull ? std::string("null") : Quote(c.Name));
      }
      std::printf("%s\n", line.c_str());
    }
    host_.Calls.clear();
    host_.Data.clear();
  }

 private:
  RecordingHost& host_;
};

std::string FirstBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string buf(512, '\0');
  if (!in) return std::string();
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.resize(static_cast<size_t>(in.gcount()));
  return buf;
}

struct Session {
  const LoadedModule& M;
  RecordingHost& Host;
  Tracer& T;
  std::string Archive;
};

int32_t OpenArchive(Session& s) {
  std::string first = FirstBytes(s.Archive);
  int32_t r = s.M.Open(s.Archive.c_str(), nullptr, reinterpret_cast<const uint8_t*>(first.data()),
                       static_cast<int32_t>(first.size()));
  s.T.Flush();
  std::printf("open %d\n", r);
  return r;
}

void CloseArchive(Session& s) {
  ArcTypeInfo type;
  std::memset(&type, 0xCC, sizeof type);
  int32_t r = s.M.Close(&type);
  s.T.Flush();
  std::printf("close %d format=%s record=%s\n", r,
              Quote(std::string(type.FormatName, strnlen(type.FormatName, sizeof type.FormatName))).c_str(),
              Hex(Fnv(&type, sizeof type)).c_str());
}

constexpr int kMaxItems = 200000;

void List(Session& s, const char* title) {
  std::printf("== %s\n", title);
  if (OpenArchive(s) == 0) return;
  for (int i = 0; i < kMaxItems; ++i) {
    ItemInfo item;
    ItemExtra extra;
    std::memset(&item, 0xCC, sizeof item);
    std::memset(&extra, 0xCC, sizeof extra);
    int32_t r = s.M.GetListItem(&item, &extra);
    s.T.Flush();
    if (r != LIST_ITEM) {
      std::printf("end %d record=%s extra=%s\n", r, Hex(Fnv(&item, sizeof item)).c_str(),
                  Hex(Fnv(&extra, sizeof extra)).c_str());
      break;
    }
    // HostOS as far as its zero, "-" when there is none (a tar item
    // leaves the record as it was given).
    std::string host;
    size_t j = 0;
    for (; j < 194 && extra.HostOS[j]; ++j) {
      char16_t ch = extra.HostOS[j];
      if (ch < 0x80) host += static_cast<char>(ch);
      else host += "\\u" + std::to_string(static_cast<unsigned>(ch));
    }
    if (j == 194) host = "-";
    std::printf("item %s attr=%u unp=%lld pack=%lld mtime=%llu crc=%u/%08x host=%s comment=%u enc=%u record=%s extra=%s\n",
                Quote(std::string(item.Name, strnlen(item.Name, sizeof item.Name))).c_str(), item.FileAttr,
                static_cast<long long>(item.UnpSize), static_cast<long long>(item.PackSize),
                static_cast<unsigned long long>(item.MTime), item.CrcPresent, item.FileCrc, Quote(host).c_str(),
                extra.HasComment, extra.Encrypted, Hex(Fnv(&item, sizeof item)).c_str(),
                Hex(Fnv(&extra, sizeof extra)).c_str());
  }
  CloseArchive(s);
}

// Open and Close as a host's listing does before it extracts, then Extract.
int32_t RunExtract(Session& s, const std::string& title, const std::string& dest, bool test, bool keep) {
  std::printf("== %s\n", title.c_str());
  if (OpenArchive(s) == 1) CloseArchive(s);
  std::error_code ec;
  if (!dest.empty()) std::filesystem::create_directories(dest, ec);
  s.Host.DestFolder = dest;
  ExtractRequest request;
  std::memset(&request, 0, sizeof request);
  std::snprintf(request.ArcName, sizeof request.ArcName, "%s", s.Archive.c_str());
  request.TestMode = test ? 1 : 0;
  request.KeepBroken = keep ? 1 : 0;
  // An ExtractRequest is the host's record: the module may read it only,
  // so its bytes after the call are printed as a hash.
  ExtractRequest* r = &request;
  int32_t result = s.Host.RunExtract(s.M, r);
  Known k;
  k.Request = r;
  s.T.Flush(k);
  std::printf("extract %d request=%s\n", result, Hex(Fnv(&request, sizeof request)).c_str());
  return result;
}

// The script of a scenario, set fresh each time.
void ResetScript(RecordingHost& h) {
  h.Selector = nullptr;
  h.PrepareDest = nullptr;
  h.PrepareDestAnswer = true;
  h.OverwriteAnswers.clear();
  h.DefaultOverwrite = 'Y';
  h.BreakAfter = 0;
  h.ClearRecord();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: module_trace MODULE ARCHIVE WORK\n");
    return 2;
  }
  std::string error;
  LoadedModule m;
  if (!LoadModule(argv[1], &m, &error)) {
    std::fprintf(stderr, "module_trace: %s\n", error.c_str());
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[3], ec);
  gWork = std::filesystem::canonical(argv[3], ec).string();
  if (ec) {
    std::fprintf(stderr, "module_trace: cannot use %s: %s\n", argv[3], ec.message().c_str());
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

  RecordingHost host;
  Tracer tracer(host);
  Session s{m, host, tracer, argv[2]};

  FormatInfo info;
  std::memset(&info, 0, sizeof info);
  info.StructSize = sizeof info;
  uint8_t prepared = m.Prepare(host.Table(), &info);
  tracer.Flush();
  std::printf("prepare %u flags=%u code=%llu ext=%s record=%s\n", prepared, info.ModuleFlags,
              static_cast<unsigned long long>(info.ModuleCode),
              Quote(std::string(info.Extensions, strnlen(info.Extensions, sizeof info.Extensions))).c_str(),
              Hex(Fnv(&info, sizeof info)).c_str());
  if (prepared != 1) return 0;

  List(s, "list");

  ResetScript(host);
  RunExtract(s, "test", "", true, false);

  const std::string all = gWork + "/all";
  ResetScript(host);
  RunExtract(s, "all", all, false, false);

  ResetScript(host);
  host.AnswerOverwrite(0, 'N');
  RunExtract(s, "again-n", all, false, false);

  ResetScript(host);
  host.AnswerOverwrite(1, 'C');
  RunExtract(s, "again-c", all, false, false);

  // How many times "all" asks UserBreak: one more extraction into a
  // scratch folder, counted, its trace not printed.
  ResetScript(host);
  int breaks = 0;
  {
    const std::string scratch = gWork + "/count";
    std::filesystem::create_directories(scratch, ec);
    if (OpenArchive(s) == 1) CloseArchive(s);
    host.ClearRecord();
    host.DestFolder = scratch;
    ExtractRequest request;
    std::memset(&request, 0, sizeof request);
    std::snprintf(request.ArcName, sizeof request.ArcName, "%s", s.Archive.c_str());
    int32_t r = host.RunExtract(m, &request);
    breaks = host.Count("UserBreak");
    std::printf("== count\n  userbreaks=%d extract=%d\n", breaks, r);
    host.ClearRecord();
    std::filesystem::remove_all(scratch, ec);
  }
  std::set<int> ks = {1, 2, 3};
  if (breaks > 0) {
    ks.insert(breaks / 2 > 0 ? breaks / 2 : 1);
    ks.insert(breaks);
  }
  for (int k : ks) {
    ResetScript(host);
    host.BreakAfter = k;
    RunExtract(s, "break-" + std::to_string(k), gWork + "/break-" + std::to_string(k), false, false);
  }

  ResetScript(host);
  RunExtract(s, "keep", gWork + "/keep", false, true);

  ResetScript(host);
  {
    int n = 0;
    host.Selector = [&n](const ItemInfo&) { return (n++ % 2) == 0; };
    RunExtract(s, "select", gWork + "/select", false, false);
  }

  ResetScript(host);
  {
    int n = 0;
    const std::string dest = gWork + "/refuse";
    host.PrepareDest = [&n, dest](char* name, uint32_t) {
      if (++n == 2) return false;
      std::string joined = dest + "/" + name;
      std::snprintf(name, 1024, "%s", joined.c_str());
      return true;
    };
    RunExtract(s, "refuse", dest, false, false);
  }

  ResetScript(host);
  List(s, "relist");
  std::fflush(stdout);
  return 0;
}

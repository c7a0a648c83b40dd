// fmthost: the command-line archiver that drives gz.fmt.
//
//   fmthost l|t|x [options] ARCHIVE [PATTERN...]
//
// It loads the module (beside the program, or --module PATH), hands it the
// callback table, and drives the five exports: Open, GetListItem... and Close
// to list; Open and Close (so that the module knows the archive's kind and
// base name) and then Extract to test or extract.  Every policy lives behind
// policies.h; this file is the order of calls and the exit code.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <vector>

#include <gz_fmt/abi.h>
#include "gzip/member_fields.h"
#include "host_system.h"
#include "listing.h"
#include "module_loader.h"
#include "options.h"
#include "policies.h"
#include "printing.h"
#include "progress.h"
#include "stdout_data.h"
#include "tar_facts.h"

namespace {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitWarnings = 1;
constexpr int kExitErrors = 2;
constexpr int kExitUsage = 7;
constexpr int kExitNoMemory = 8;
constexpr int kExitStopped = 255;

// The first bytes of the archive, as Open wants them; enough for any gzip
// header field the module might look at first.
constexpr size_t kFirstBytes = 4096;
constexpr size_t kMaxArchiveName = sizeof(ExtractRequest::ArcName) - 1;

// ---- An archive that is no regular file ---------------------------------------

constexpr size_t kSpoolChunk = 1 << 20;  // bytes copied at a time

// True when name ends in an extension the module announces (gz, tgz, qpr,
// qpk), without regard to case: the module then decides by it as for any
// file.
bool HasArchiveExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return ext == "gz" || ext == "tgz" || ext == "qpr" || ext == "qpk";
}

// Copies an archive that is not a regular file (standard input for "-", a
// pipe, a device such as /dev/stdin), open as in, into a temporary file,
// which the module can open by name and read more than once; the file is
// named so that the module tells a tar inside gzip from a plain gzip as it
// would for the original.  Its first bytes are kept in first (kFirstBytes),
// and the copy's identity in s.  True when the copy is made; false with a
// message.
bool SpoolArchive(RunSettings& s, ReportCounter& reports, std::FILE* in, bool fromStdin, uint8_t* first,
                  size_t* firstCount) {
  const std::string name = s.Options.Archive;
  // Answers to questions cannot come from where the archive comes from.
  if (fromStdin || hostsys::FullPath(name) == hostsys::FullPath("/dev/stdin")) s.Interactive = false;

  // The folder first, so that a Ctrl-C while the first bytes are awaited
  // finds it to remove.
  int reason = 0;
  const std::string folder = hostsys::MakeTemporaryFolder(&reason);
  if (folder.empty()) {
    reports.Error("Cannot make a temporary folder for a copy of " + Printable(s.ArchiveShown) + ": " +
                  hostsys::SystemErrorText(reason));
    return false;
  }
  hostsys::RemoveAtExit(std::string(), folder);
  std::vector<uint8_t> chunk(kSpoolChunk);
  size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
  *firstCount = got < kFirstBytes ? got : kFirstBytes;
  std::memcpy(first, chunk.data(), *firstCount);
  std::string base = fromStdin ? std::string("stdin") : name.substr(hostsys::PathLeafStart(name));
  if (base.empty() || base == "." || base == "..") base = "stdin";
  if (!HasArchiveExtension(base)) base += FirstBlockOf(chunk.data(), got) == FirstBlock::kTarHeader ? ".tar.gz" : ".gz";

  const std::string spool = folder + hostsys::PathSeparator() + base;
  hostsys::RemoveAtExit(spool, folder);
  std::FILE* out = std::fopen(spool.c_str(), "wb");
  if (!out) {
    reports.Error("Cannot make a temporary copy of " + Printable(s.ArchiveShown) + ": " + std::strerror(errno));
    return false;
  }
  bool ok = true;
  while (got > 0 && ok) {
    if (hostsys::BreakRequested()) {
      ok = false;
      break;
    }
    errno = 0;
    if (std::fwrite(chunk.data(), 1, got, out) < got) {
      reports.Error("Cannot make a temporary copy of " + Printable(s.ArchiveShown) + ": " +
                    hostsys::SystemErrorText(errno));
      ok = false;
      break;
    }
    got = std::fread(chunk.data(), 1, chunk.size(), in);
  }
  if (ok && std::ferror(in)) {
    reports.Error("Cannot read " + Printable(s.ArchiveShown) + ": " + std::strerror(errno));
    ok = false;
  }
  s.ArchiveIdentityKnown = hostsys::IdentityOf(out, &s.ArchiveIdentity);
  if (std::fclose(out) != 0 && ok) {
    reports.Error("Cannot make a temporary copy of " + Printable(s.ArchiveShown) + ": " + std::strerror(errno));
    ok = false;
  }
  if (ok) s.Options.Archive = spool;
  return ok;
}

// Reads what fmthost needs of the archive before the module opens it,
// through one open of its own: the first bytes (*got of them into first,
// kFirstBytes at most) and the file's identity; an archive that is no
// regular file is copied first (SpoolArchive).  False with a message when
// the archive cannot be read or is not gzip.
bool ReadArchiveStart(RunSettings& s, ReportCounter& reports, uint8_t* first, size_t* got) {
  const std::string name = s.Options.Archive;
  const bool fromStdin = name == "-";
  std::FILE* in = stdin;
  if (fromStdin) {
    hostsys::BinaryStdin();
    s.ArchiveShown = "standard input";
  } else {
    in = std::fopen(name.c_str(), "rb");
    if (!in) {
      reports.Error("Cannot open " + Printable(s.ArchiveShown) + ": " + std::strerror(errno));
      return false;
    }
  }
  bool ok = true;
  if (fromStdin || hostsys::IsStreamLike(in)) {
    ok = SpoolArchive(s, reports, in, fromStdin, first, got);
  } else {
    *got = std::fread(first, 1, kFirstBytes, in);
    s.ArchiveIdentityKnown = hostsys::IdentityOf(in, &s.ArchiveIdentity);
  }
  if (in != stdin) std::fclose(in);
  if (!ok) return false;
  if (*got < 2 || first[0] != 0x1F || first[1] != 0x8B) {
    reports.Error("Not a gzip archive: " + Printable(s.ArchiveShown));
    return false;
  }
  return true;
}

// Tests or extracts through Extract.  For extraction the output folder is the
// current directory while Extract runs: destinations are names relative to
// it, and hard-link targets are archive names, which the module resolves
// against it.
void RunExtract(const LoadedModule& module, RunSettings& s, Run& run) {
  std::string savedDir;
  if (s.Options.ToStdout) hostsys::BinaryStdout();
  if (!s.Testing) {
    const std::string dir = s.Options.OutputDir.empty() ? std::string(".") : s.Options.OutputDir;
    const hostsys::PathKind there = hostsys::InspectPath(dir);
    if (there == hostsys::PathKind::kFile || there == hostsys::PathKind::kDevice) {
      run.Reports.Error("Cannot extract into " + Printable(dir) + ": it is a file, not a folder");
      return;
    }
    int error = 0;
    if (!hostsys::MakeDirectories(dir, &error)) {
      run.Reports.Error("Cannot create the output folder " + Printable(dir) +
                      (error ? ": " + hostsys::SystemErrorText(error) : std::string()));
      return;
    }
    s.OutputDir = hostsys::FullPath(dir);
    savedDir = hostsys::CurrentDirectory();
    if (s.OutputDir.empty() || savedDir.empty() || !hostsys::ChangeDirectory(s.OutputDir)) {
      run.Reports.Error("Cannot enter the output folder " + Printable(dir));
      return;
    }
  }

  static ExtractRequest request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(request.ArcName, s.ArchiveFull.c_str(), s.ArchiveFull.size() + 1);
  request.TestMode = s.Testing ? 1 : 0;
  request.KeepBroken = s.Options.KeepBroken ? 1 : 0;

  progress::Enable(!s.Options.NoProgress && !s.Options.Quiet && hostsys::StderrIsTerminal());
  run.Destinations.Start(!s.Testing && hostsys::FolderIsEmpty("."));
  const bool walked = WalksBesideExtract(s.Options);
  if (walked)
    StartStdoutData(s.TarArchive, run.Reports, !s.Testing, s.Options.ToStdout || s.Options.StripComponents > 0,
                    s.Options.ToStdout);
  const int32_t result = module.Extract(&request);
  if (walked) FinishStdoutData();
  progress::Clear();
  progress::Enable(false);
  if (result == 0) run.Reports.Error("Cannot open " + Printable(s.ArchiveShown));

  if (!savedDir.empty()) hostsys::ChangeDirectory(savedDir);
}

int ExitCode(const ReportCounter& reports) {
  if (hostsys::BreakRequested()) return kExitStopped;
  if (reports.OutOfMemory()) return kExitNoMemory;
  if (reports.Errors() > 0) return kExitErrors;
  if (reports.Warnings() > 0) return kExitWarnings;
  return kExitOk;
}

void PrintSummary(const RunSettings& s, const ReportCounter& reports) {
  const bool stopped = hostsys::BreakRequested();
  if (reports.Errors() == 0 && reports.Warnings() == 0 && !stopped) {
    // With -c standard output carries the data alone.
    if (s.Options.Quiet || s.Options.ToStdout) return;
    if (s.Options.Cmd == Command::kTest)
      PrintLine(stdout, "No errors found in " + Printable(s.ArchiveShown));
    else if (s.Options.Cmd == Command::kExtract)
      PrintLine(stdout, "Extracted " + Printable(s.ArchiveShown) + " into " + Printable(s.OutputDir));
    return;
  }
  std::string line = "fmthost: ";
  if (stopped) line += "stopped by the user";
  auto add = [&line](int n, const char* one, const char* many) {
    if (n == 0) return;
    if (line.back() != ' ') line += ", ";
    line += std::to_string(n) + " " + (n == 1 ? one : many);
  };
  add(reports.Errors(), "error", "errors");
  add(reports.Warnings(), "warning", "warnings");
  PrintLine(stderr, line);
}

// Loads the module and runs the command; every problem is counted in the
// run's reports.  Returns true when the module's Open accepted the archive.
bool Drive(RunSettings& s, Run& run) {
  const HostOptions& options = s.Options;
  ReportCounter& reports = run.Reports;
  std::string error;
  if (!hostsys::StartUp(&error)) {
    reports.Error("fmthost: " + error);
    return false;
  }
  hostsys::InstallBreakHandler();

  static uint8_t first[kFirstBytes];
  size_t firstCount = 0;
  if (!ReadArchiveStart(s, reports, first, &firstCount)) return false;
  s.ArchiveFull = hostsys::FullPath(options.Archive);
  if (s.ArchiveFull.empty() || s.ArchiveFull.size() > kMaxArchiveName) {
    reports.Error("The archive's full path is too long: " + Printable(s.ArchiveShown));
    return false;
  }
  s.StoresName = StoredNameIn(first, firstCount) != StoredName::kNone;
  s.NoTarHeaderFirst = FirstBlockOf(first, firstCount) == FirstBlock::kNoTarHeader;

  // A module named by the user is loaded by its full path: the system's
  // library search must not find another one of that name.  Otherwise
  // gz.fmt is looked for beside fmthost, then in the library folder of the
  // installation fmthost belongs to.
  std::string modulePath;
  LoadedModule module;
  if (!options.ModulePath.empty()) {
    modulePath = hostsys::FullPath(options.ModulePath);
    if (modulePath.empty()) modulePath = options.ModulePath;
    if (!LoadModule(modulePath, &module, &error)) {
      reports.Error("fmthost: " + error);
      return false;
    }
  } else {
    const std::vector<std::string> places = ModulePlaces();
    for (const std::string& place : places) {
      modulePath = place;
      if (hostsys::InspectPath(place) == hostsys::PathKind::kMissing) continue;
      if (!LoadModule(place, &module, &error)) {
        reports.Error("fmthost: " + error + " (or name a module with --module PATH)");
        return false;
      }
      break;
    }
    if (!module.Handle) {
      std::string where;
      for (size_t i = 0; i < places.size(); ++i) where += (i ? " nor " : "") + places[i];
      reports.Error("fmthost: cannot find the format module gz.fmt: it is neither " + where +
                      "; name it with --module PATH");
      return false;
    }
  }
  static HostCallbacks table;
  FillCallbackTable(&table, run);
  FormatInfo info;
  std::memset(&info, 0, sizeof info);
  info.StructSize = sizeof info;
  if (!module.Prepare(&table, &info)) {
    reports.Error("fmthost: the module " + modulePath + " refused to start");
    UnloadModule(&module);
    return false;
  }

  const int32_t firstLength = static_cast<int32_t>(firstCount);
  // A first Open and Close tell the archive's kind: a tar inside gzip or a
  // plain gzip, decided from the archive's name.
  ArcTypeInfo type;
  std::memset(&type, 0, sizeof type);
  bool opened = false;
  if (!module.Open(s.ArchiveFull.c_str(), nullptr, first, firstLength)) {
    reports.Error("Cannot open " + Printable(s.ArchiveShown));
  } else {
    opened = true;
    module.Close(&type);
    type.FormatName[sizeof type.FormatName - 1] = 0;
    const bool isTar = std::strcmp(type.FormatName, kFormatNameTarGzip) == 0;
    s.TarArchive = isTar;

    if (options.Cmd == Command::kList) {
      ListArchive(module, run, first, firstLength, isTar, options.Json);
    } else {
      RunExtract(module, s, run);
    }
  }
  UnloadModule(&module);
  return opened;
}

int RunCommand(int argc, char** argv) {
  StartOutput();
  HostOptions options;
  switch (ParseCommandLine(argc, argv, &options)) {
    case ParseOutcome::kRun:
      break;
    case ParseOutcome::kDone:
      return kExitOk;
    case ParseOutcome::kUsageError:
      return kExitUsage;
  }

  RunSettings s;
  s.Options = options;
  s.ArchiveShown = options.Archive;
  // -c extracts in test mode: the module writes nothing, and the data
  // reaches standard output through the data callback.
  s.Testing = options.Cmd == Command::kTest || options.ToStdout;
  s.Interactive = hostsys::StdinIsTerminal() && hostsys::StderrIsTerminal();
  if (const char* at = std::getenv("FMTHOST_TEST_STOP_AT")) s.StopForTestAt = std::strtoll(at, nullptr, 10);
  Run run(s);

  const bool opened = Drive(s, run);

  // Patterns that matched nothing, once the archive could be read at all.
  if (opened && !hostsys::BreakRequested()) {
    for (size_t i = 0; i < options.Patterns.size(); ++i)
      if (!run.Selection.Matched(i)) run.Reports.Warning("Warning: no item matches " + Printable(options.Patterns[i]));
  }
  // A listing or data that did not reach its place is no success.
  FlushOutput();
  int outputError = 0;
  if (!OutputOk(&outputError))
    run.Reports.Error("Cannot write to standard output" +
                    (outputError ? ": " + hostsys::SystemErrorText(outputError) : std::string()));
  PrintSummary(s, run.Reports);
  return ExitCode(run.Reports);
}

}  // namespace

int main(int argc, char** argv) {
  int code = kExitErrors;
  try {
    code = RunCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    progress::Clear();
    PrintText(stderr, "Not enough memory\n");
    code = kExitNoMemory;
  } catch (...) {
    progress::Clear();
    PrintText(stderr, "fmthost: internal error\n");
    code = kExitErrors;
  }
  FlushOutput();
  hostsys::RemoveTemporaries();
  hostsys::ShutDown();
  return code;
}

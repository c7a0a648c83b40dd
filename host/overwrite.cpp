// The overwrite dialogue behind the AskOverwrite callback.  With -y an existing
// file is replaced, with -n kept; otherwise the user is asked on a terminal,
// and without one the file is kept with a warning.  An existing entry that is
// to be overwritten is removed first, so that a link standing where a file
// is written is replaced, never written through.
#include "overwrite.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include <gz_fmt/abi.h>
#include "dos_time.h"
#include "extract/names.h"
#include "host_system.h"
#include "printing.h"
#include "progress.h"

namespace {

std::string FormatSize(int64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The file on disk as the question shows it: size and local time of its
// last write.
std::string DiskFacts(const std::string& path) {
  int64_t size = 0, mtime = 0;
  if (!hostsys::FileFacts(path, &size, &mtime)) return "(cannot be read)";
  std::string when;
  if (!FormatLocalTime(mtime, &when)) when = "(unknown time)";
  return FormatSize(size) + ", " + when;
}

enum class Answer { kYes, kNo, kAlways, kSkipAll, kRename, kQuit, kUnclear };

// An answer as a whole word or its first letter, in any case, spaces
// around it ignored: "y", "Yes", " always ", "skip all" (or "skip").
Answer ReadAnswer(const std::string& line) {
  std::string a;
  for (char c : line) a += LowerAscii(c);
  const size_t first = a.find_first_not_of(" \t");
  if (first == std::string::npos) return Answer::kUnclear;
  a = a.substr(first, a.find_last_not_of(" \t") - first + 1);
  struct Word {
    const char* Text;
    Answer Meaning;
  };
  static const Word kWords[] = {{"y", Answer::kYes},      {"yes", Answer::kYes},         {"n", Answer::kNo},
                                {"no", Answer::kNo},       {"a", Answer::kAlways},        {"always", Answer::kAlways},
                                {"s", Answer::kSkipAll},   {"skip", Answer::kSkipAll},    {"skip all", Answer::kSkipAll},
                                {"r", Answer::kRename},    {"rename", Answer::kRename},   {"q", Answer::kQuit},
                                {"quit", Answer::kQuit}};
  for (const Word& w : kWords)
    if (a == w.Text) return w.Meaning;
  return Answer::kUnclear;
}

// The first free name "stem (k).ext" beside path, as Windows Explorer and
// 7-Zip name a kept copy; empty when none fits in nameSize.
std::string FreeNameBeside(const std::string& path, uint32_t nameSize, const Destinations& destinations) {
  const size_t start = FolderLength(path.data(), path.size());
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= start) dot = path.size();  // no extension (".profile" is a stem)
  const std::string stem = path.substr(0, dot), ext = path.substr(dot);
  for (int k = 1; k < 10000; ++k) {
    const std::string candidate = stem + " (" + std::to_string(k) + ")" + ext;
    if (candidate.size() + 1 > nameSize) return std::string();
    if (hostsys::InspectPath(candidate) == hostsys::PathKind::kMissing && !destinations.NameGivenOut(candidate))
      return candidate;
  }
  return std::string();
}

constexpr const char* kChoices = "[y]es, [n]o, [a]lways, [s]kip all, [r]ename, [q]uit ";

}  // namespace

// Removes what stands at path before it is overwritten; a directory stays
// (writing a file there fails, and the module says so).  False, with a
// warning, when the entry could not be removed: a link that cannot be
// removed without reaching what it points to is never written through.
bool OverwriteDialogue::ClearForOverwrite(const std::string& path, hostsys::PathKind kind) {
  if (kind != hostsys::PathKind::kFile && kind != hostsys::PathKind::kLink) return true;
  if (hostsys::RemoveEntry(path)) return true;
  reports_.Warning("Warning: skipped " + Printable(ShownName(settings_, path.c_str())) + ": the existing " +
                   (kind == hostsys::PathKind::kLink ? "link" : "file") + " cannot be removed");
  return false;
}

int32_t OverwriteDialogue::Ask(char* name, uint32_t nameSize, int64_t size, int64_t dosDateTime) {
  if (!name || settings_.Testing) return kOverwriteYes;
  const uint32_t room = nameSize ? nameSize : kMaxItemName;
  // What PrepareDestName already knows to be missing needs no look.
  if (destinations_.KnownAbsent(std::string_view(name, strnlen(name, room)))) return kOverwriteYes;
  const std::string path(name, strnlen(name, room));
  const hostsys::PathKind kind = hostsys::InspectPath(path);
  // Nothing to overwrite; a directory or a device in the way is the module's
  // to report when it cannot create the file.
  if (kind == hostsys::PathKind::kMissing || kind == hostsys::PathKind::kDirectory ||
      kind == hostsys::PathKind::kDevice)
    return kOverwriteYes;

  const std::string shown = Printable(ShownName(settings_, path.c_str()));
  // The archive being read is never replaced, whatever the answer or -y:
  // it may stand here under its own name or another (a hard link).
  if (destinations_.IsTheArchive(path)) {
    reports_.Error("Cannot extract " + shown + ": the file there is the archive being read");
    return kOverwriteNo;
  }
  bool asked = false;
  for (;;) {
    switch (policy_) {
      case OverwritePolicy::kAlways:
        return ClearForOverwrite(path, kind) ? kOverwriteYes : kOverwriteNo;
      case OverwritePolicy::kNever:
        if (settings_.Options.Verbose) PrintLine(stdout, "skipped existing " + shown);
        return kOverwriteNo;
      case OverwritePolicy::kAsk:
        break;
    }
    if (!settings_.Interactive) {
      reports_.Warning("Warning: skipped existing file " + shown + " (use -y to overwrite, -n to skip)");
      return kOverwriteNo;
    }
    progress::Clear();
    // Both sides, so that the user can tell which is newer.
    std::string question;
    if (!asked) {
      question = "Overwrite " + shown + "?\n" +
                 "  on disk:    " + (kind == hostsys::PathKind::kLink ? std::string("a link") : DiskFacts(path)) + "\n" +
                 "  in archive: " + FormatSize(size) + ", " + FormatDosDateTime(dosDateTime) + "\n";
    } else {
      question = "Please answer yes, no, always, skip all, rename or quit (or the first letter).\n";
    }
    asked = true;
    PrintText(stderr, question + kChoices);
    std::string line;
    if (!hostsys::ReadAnswerLine(&line)) {
      PrintText(stderr, "\n");
      if (hostsys::BreakRequested()) return kOverwriteCancel;
      // No more answers can come: skip this and every later existing file.
      policy_ = OverwritePolicy::kNever;
      reports_.Warning("Warning: skipped existing file " + shown + " (no answer)");
      return kOverwriteNo;
    }
    switch (ReadAnswer(line)) {
      case Answer::kYes:
        return ClearForOverwrite(path, kind) ? kOverwriteYes : kOverwriteNo;
      case Answer::kNo:
        return kOverwriteNo;
      case Answer::kAlways:
        policy_ = OverwritePolicy::kAlways;
        continue;
      case Answer::kSkipAll:
        policy_ = OverwritePolicy::kNever;
        return kOverwriteNo;
      case Answer::kRename: {
        // The item is written under a free name beside the file, which stays.
        const std::string renamed = FreeNameBeside(path, room, destinations_);
        if (renamed.empty()) {
          PrintLine(stderr, "No free name beside " + shown + ": choose another answer.");
          continue;
        }
        destinations_.NoteGivenName(renamed);
        std::memcpy(name, renamed.c_str(), renamed.size() + 1);
        PrintLine(stderr, "writing it as " + Printable(ShownName(settings_, renamed.c_str())));
        return kOverwriteYes;
      }
      case Answer::kQuit:
        hostsys::RequestBreak();
        return kOverwriteCancel;
      case Answer::kUnclear:
        break;  // ask again, with the choices
    }
  }
}

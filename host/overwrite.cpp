// The overwrite dialogue: the AskOverwrite callback.  With -y an existing
// file is replaced, with -n kept; otherwise the user is asked on a terminal,
// and without one the file is kept with a warning.  An existing entry that is
// to be overwritten is removed first, so that a link standing where a file
// is written is replaced, never written through.
#include "overwrite.h"

#include <cstdio>
#include <cstring>

#include "abi.h"
#include "destinations.h"
#include "dos_time.h"
#include "host_system.h"
#include "messages.h"
#include "printing.h"
#include "progress.h"
#include "session.h"

namespace {

std::string FormatSize(int64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

}  // namespace

int32_t OnAskOverwrite(char* name, void*, uint32_t nameSize, int64_t size, int64_t dosDateTime, int32_t) {
  if (!name || gSession.Testing) return kOverwriteYes;
  const std::string path(name, strnlen(name, nameSize ? nameSize : kMaxItemName));
  // What PrepareDestName already knows to be missing needs no look, unless
  // existing entries are to be kept: then even a name this run has not
  // given out yet is looked at, as something may have been put there since
  // (the module replaces whatever stands at a name it was let write).
  const bool lookAnyway = gSession.Overwrite == OverwritePolicy::kNever;
  const hostsys::PathKind kind =
      KnownAbsent(path) && !lookAnyway ? hostsys::PathKind::kMissing : hostsys::InspectPath(path);
  // Nothing to overwrite; a directory or a device in the way is the module's
  // to report when it cannot create the file.
  if (kind == hostsys::PathKind::kMissing || kind == hostsys::PathKind::kDirectory ||
      kind == hostsys::PathKind::kDevice)
    return kOverwriteYes;

  const std::string shown = Printable(ShownName(path.c_str()));
  // The archive being read is never replaced, whatever the answer or -y:
  // it may stand here under its own name or another (a hard link).
  if (IsTheArchive(path)) {
    ReportHostError("Cannot extract " + shown + ": the file there is the archive being read");
    return kOverwriteNo;
  }
  for (;;) {
    switch (gSession.Overwrite) {
      case OverwritePolicy::kAlways:
        return ClearForOverwrite(path, kind) ? kOverwriteYes : kOverwriteNo;
      case OverwritePolicy::kNever:
        if (gSession.Options.Verbose) PrintLine(stdout, "skipped existing " + shown);
        return kOverwriteNo;
      case OverwritePolicy::kAsk:
        break;
    }
    if (!gSession.Interactive) {
      ReportHostWarning("Warning: skipped existing file " + shown + " (use -y to overwrite, -n to skip)");
      return kOverwriteNo;
    }
    progress::Clear();
    PrintText(stderr, "Overwrite " + shown + " (" + FormatSize(size) + ", " + FormatDosDateTime(dosDateTime) +
                          ")? [y]es, [n]o, [a]lways, [s]kip all, [q]uit ");
    std::string answer;
    if (!hostsys::ReadAnswerLine(&answer)) {
      PrintText(stderr, "\n");
      if (hostsys::BreakRequested()) return kOverwriteCancel;
      // No more answers can come: skip this and every later existing file.
      gSession.Overwrite = OverwritePolicy::kNever;
      ReportHostWarning("Warning: skipped existing file " + shown + " (no answer)");
      return kOverwriteNo;
    }
    const char c = answer.empty() ? 0 : LowerAscii(answer[0]);
    switch (c) {
      case 'y':
        return ClearForOverwrite(path, kind) ? kOverwriteYes : kOverwriteNo;
      case 'n':
        return kOverwriteNo;
      case 'a':
        gSession.Overwrite = OverwritePolicy::kAlways;
        continue;
      case 's':
        gSession.Overwrite = OverwritePolicy::kNever;
        return kOverwriteNo;
      case 'q':
        hostsys::RequestBreak();
        return kOverwriteCancel;
      default:
        break;  // ask again
    }
  }
}

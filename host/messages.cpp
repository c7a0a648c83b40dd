// Messages: what the ReportError callback prints, a line for each of the
// module's error codes.
//
// A create the module reports as failed is named with the system's reason:
// the callbacks that come before a create clear the thread's last error, and
// the module leaves the reason of a failed create in it, which the callback
// reads before anything else.
#include "messages.h"

#include <cstring>

#include "extract/names.h"
#include "host_system.h"
#include "printing.h"

namespace {

// Why the module could not create name: a folder on the way that could not
// be made, a device in its place, or the reason the system gave for the
// failed call (the thread's last error, as the module left it).
std::string CreateFailureReason(const Run& run, const char* name, int systemError) {
  const std::string path(name, strnlen(name, kMaxItemName));
  const std::string folder = run.Destinations.FolderFailure(path);
  if (!folder.empty()) return folder;
  if (!run.Settings.Testing && hostsys::InspectPath(path) == hostsys::PathKind::kDevice)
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
std::string LinkFailureReason(const RunSettings& settings, const char* name, const char* target, int systemError) {
  const std::string link(name, strnlen(name, kMaxItemName));
  const std::string to(target, strnlen(target, kMaxItemName));
  std::string rel;
  if (!DestinationRel(settings.OutputDir, link, &rel)) rel = link;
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
  if (to.empty() || IsAbsoluteName(to.c_str())) return "its target is an absolute path";
  std::vector<std::string> parts;
  std::string why;
  if (!SplitSafeName(to, &parts, &why)) return "its target has " + why;
  // A target is named from the output folder (a hard link) or from the
  // link's own folder (a symbolic link's stand-in): either must exist.
  const std::string folder = rel.substr(0, FolderLength(rel.data(), rel.size()));
  const hostsys::PathKind here = hostsys::InspectPath(to), there = hostsys::InspectPath(folder + to);
  if (here == hostsys::PathKind::kMissing && there == hostsys::PathKind::kMissing) return "its target does not exist";
  if (here == hostsys::PathKind::kDirectory || there == hostsys::PathKind::kDirectory) {
    // The module tried a directory symbolic link, then a junction: the
    // system's reason is the junction's.
    if (systemError != 0 && hostsys::WindowsNames())
      return "its target is a folder, and the system made neither a directory symbolic link nor a junction: " +
             hostsys::SystemErrorText(systemError);
    return "its target is a folder";
  }
  return "the system refused it";
}

// How much of an item the archive's end cut short: the bytes the module
// handed over for it of the size its entry promised (a plain gzip promises
// none it can keep: its stored size is read from the end of the file, which
// is gone).  Nothing when the item is not the one being shown (a listing, an
// entry that was not selected).
std::string CutShortBytes(const Run& run, const char* name) {
  const ShownItem& item = run.Item;
  if (run.Settings.Options.Cmd == Command::kList || item.Raw != std::string(name, strnlen(name, kMaxItemName)))
    return std::string();
  const std::string have = std::to_string(item.Bytes);
  if (run.Settings.TarArchive && item.Size >= 0) return ", " + have + " of " + std::to_string(item.Size) + " bytes";
  return ", " + have + (item.Bytes == 1 ? " byte" : " bytes");
}

}  // namespace

std::string PlainGzipHint(const RunSettings& settings, int64_t itemsShown) {
  if (!settings.TarArchive || !settings.NoTarHeaderFirst || itemsShown > 0) return std::string();
  return ": " + Printable(settings.ArchiveShown) +
         " is named as a tar archive, but its data does not begin with a tar header: it looks like a plain gzip "
         "file (name it .gz, or use gzip -dc)";
}

void ReportModuleError(Run& run, int32_t code, const char* name, const char* name2, int systemError) {
  const RunSettings& settings = run.Settings;
  const std::string first = name ? Printable(ShownName(settings, name)) : std::string();
  std::string line;
  switch (code) {
    case ERR_CRC:
      line = "CRC failed: " + (name ? first : Printable(settings.ArchiveShown));
      break;
    case ERR_BAD_HEADER:
      // With a name: the entry was read, but records of the extended header
      // in front of it were malformed and not taken.
      line = name ? "Damaged extended header of " + first + ": its malformed records were ignored"
                  : "Damaged header" + PlainGzipHint(settings, run.Item.Count);
      break;
    case ERR_NO_MEMORY:
      // With a name: a folder whose bits and time could not be kept for the
      // end of the extraction (too many wait there); they were set at once
      // and may have moved since.
      if (name) {
        line = "Cannot keep the permissions and time of " + first + " for the end: too many folders wait for theirs";
        break;
      }
      line = "Not enough memory";
      run.Reports.NoteOutOfMemory();
      break;
    case ERR_BAD_DATA:
      line = "Damaged data in " + (name ? first : Printable(settings.ArchiveShown));
      break;
    case ERR_WRITE:
      // The module leaves the system's reason as the thread's last error.
      line = "Write error: " + (name ? first : ShownItemName(run)) +
             (systemError != 0 ? ": " + hostsys::SystemErrorText(systemError) : std::string());
      break;
    case ERR_UNKNOWN_METHOD:
      line = "Unsupported compression method: " + first;
      break;
    case ERR_CREATE:
      // A second name is a link's target: a link that could not be made.
      if (name && name2 && run.Destinations.IsStrippedHardLink(std::string(name, strnlen(name, kMaxItemName)))) {
        // Its target lost its first parts with --strip-components.
        std::string why;
        if (run.Destinations.MakeStrippedHardLink(std::string(name, strnlen(name, kMaxItemName)), &why)) return;
        line = "Cannot create link " + first + " -> " + Printable(DisplayName(name2)) + ": " + why;
      } else if (name && name2)
        line = "Cannot create link " + first + " -> " + Printable(DisplayName(name2)) + ": " +
               LinkFailureReason(settings, name, name2, systemError);
      else
        line = "Cannot create " + first + ": " + (name ? CreateFailureReason(run, name, systemError) : std::string("no name given"));
      break;
    case ERR_UNEXPECTED_END:
      line = name ? first + ": unexpected end of archive" + CutShortBytes(run, name) : std::string("Unexpected end of archive");
      break;
    default:
      line = "Error " + std::to_string(code) + (name ? ": " + first : std::string());
      break;
  }
  run.Reports.Error(line);
}

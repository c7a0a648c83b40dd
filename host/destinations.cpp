// Destinations: what the PrepareDestName and CreatePath callbacks do, and the
// names shown for the module's destinations.
//
// During extraction the output folder is the current directory, and every
// item name becomes a name relative to it, made of the name's components;
// so a name the file system can hold extracts whatever the length of the
// output folder's own path, and the system resolves short names.  A plain
// gzip file is written under the last component of its stored name, as
// gzip -N does.  A name that would leave the output folder (absolute, a
// drive, a ".." component) or pass through a symbolic link that already
// exists inside it is refused; the folders leading to an accepted name are
// created under the output folder only.
//
// Each name is looked at on the disk only when this run cannot know what
// stands there: a folder the run made (or found empty at its start) holds
// only what the run gave out, so a name in it that the run has not given
// out yet is missing, and so is every name below a missing folder.
#include "destinations.h"

#include <cstring>
#include <utility>

#include "extract/names.h"
#include "host_system.h"
#include "printing.h"
#include "windows_names.h"

// Splits an item name into its components; "\" and "/" both separate.
// Returns false, with the reason, for a name that would leave the output
// folder.  Empty and "." components are dropped.  On Windows a component that
// Windows cannot hold is mapped to one it can (windows_names.h), and
// *renamed says so.
bool SplitSafeName(const std::string& name, std::vector<std::string>* parts, std::string* why, bool* renamed) {
  parts->clear();
  if (renamed) *renamed = false;
  if (!name.empty() && IsNameSeparator(name[0])) {
    *why = "absolute path";
    return false;
  }
  if (IsDriveAt(name.c_str())) {
    *why = "drive name";
    return false;
  }
  const bool windows = hostsys::WindowsNames();
  size_t at = 0;
  NameComponent c;
  while (NextComponent(name.data(), name.size(), &at, &c)) {
    if (IsDotDot(name.data(), c)) {
      *why = "\"..\" in the path";
      return false;
    }
    if (IsDot(name.data(), c)) continue;
    const std::string part = name.substr(c.Start, c.Length);
    // Windows drops trailing dots and spaces ("... " could mean ".."), and
    // ":" names a drive or a stream: the mapped name has neither.
    if (windows && !winnames::IsValidComponent(part)) {
      parts->push_back(winnames::MapComponent(part));
      if (renamed) *renamed = true;
    } else {
      parts->push_back(part);
    }
  }
  return true;
}

bool QuickDestination(const std::string& name, bool directory, std::string* rel) {
  if (hostsys::WindowsNames() || name.empty() || IsNameSeparator(name[0]) || IsDriveAt(name.c_str())) return false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsNameSeparator(name[i])) continue;
    const size_t n = i - start;
    if (n == 0) {
      if (i != name.size()) return false;  // "a//b"
      break;                               // a separator at the end
    }
    if (name[start] == '.' && (n == 1 || (n == 2 && name[start + 1] == '.'))) return false;
    start = i + 1;
  }
  // The components joined by "/"; a file keeps a separator at its end as it
  // stands, a folder's is left off.
  const bool endsInSeparator = IsNameSeparator(name.back());
  rel->assign(name, 0, endsInSeparator && directory ? name.size() - 1 : name.size());
  const size_t joined = endsInSeparator ? name.size() - 1 : name.size();
  for (size_t i = 0; i < joined; ++i)
    if ((*rel)[i] == '\\') (*rel)[i] = '/';
  return true;
}

namespace {

// The relative part of a destination under the output folder; false when
// path is not below it.
bool RelativeToOutput(const std::string& dir, const std::string& path, std::string* rel) {
  const size_t below = PartBelowFolder(path.data(), path.size(), dir.data(), dir.size());
  if (below == kNotBelow || below >= path.size()) return false;
  *rel = path.substr(below);
  return true;
}

}  // namespace

// A destination as a name relative to the output folder: as it is when it is
// relative already, cut when it is a full path below the output folder;
// false for anything else.
bool DestinationRel(const std::string& outputDir, const std::string& name, std::string* rel) {
  if (name.empty()) return false;
  if (RelativeToOutput(outputDir, name, rel)) return true;
  if (IsNameSeparator(name[0]) || (hostsys::WindowsNames() && IsDriveAt(name.c_str()))) return false;
  *rel = name;
  return true;
}

// The folders that lead to rel's last component, relative to the output
// folder, from the top down.  A separator at the end of rel leads to no
// folder: it belongs to the name itself.
std::vector<std::string> LeadingFolders(const std::string& rel) {
  std::vector<std::string> folders;
  folders.resize(LeadingFoldersInto(rel, &folders));
  return folders;
}

size_t LeadingFoldersInto(const std::string& rel, std::vector<std::string>* folders) {
  size_t count = 0;
  for (size_t i = 1; i + 1 < rel.size(); ++i) {
    if (!IsNameSeparator(rel[i])) continue;
    if (count < folders->size()) {
      (*folders)[count].assign(rel, 0, i);
    } else {
      folders->push_back(rel.substr(0, i));
    }
    ++count;
  }
  return count;
}


namespace {

// ---- What this run made -----------------------------------------------------

uint64_t KeyOf(const std::string& rel) { return NameKey(rel.data(), rel.size()); }

constexpr uint64_t kKeyPrime = 1099511628211ull;  // NameKey's FNV-1a prime

// The mark of a folder that received a name outside PlainName's rule: a
// byte no plain name holds, after the folder's name.
uint64_t MixedMarkOfKey(uint64_t folderKey) { return (folderKey ^ 0xFFu) * kKeyPrime; }
uint64_t MixedMark(const std::string& folder) { return MixedMarkOfKey(KeyOf(folder)); }

std::string FolderOf(const std::string& rel) {
  const size_t cut = FolderLength(rel.data(), rel.size());
  return cut == 0 ? std::string() : rel.substr(0, cut - 1);
}

// A name that no file system takes for another one except by case:
// printable ASCII (a file system may fold or normalise other characters),
// no "~" (short 8.3 names) and no trailing dot or space (which Windows and
// FAT drop).
bool PlainName(const std::string& rel) {
  const size_t start = FolderLength(rel.data(), rel.size());
  if (start >= rel.size()) return false;
  for (size_t i = start; i < rel.size(); ++i)
    if (rel[i] < 0x20 || rel[i] > 0x7E || rel[i] == '~') return false;
  return rel.back() != '.' && rel.back() != ' ';
}

}  // namespace

// Nothing stands at rel: its folder was made by this run, holds no name of
// an unusual kind, and got no name with rel's key.
bool Destinations::FreshAndUnused(const std::string& rel) const { return FreshAndUnused(rel, KeyOf(rel)); }

bool Destinations::FreshAndUnused(const std::string& rel, uint64_t relKey) const {
  if (!PlainName(rel)) return false;
  const size_t cut = FolderLength(rel.data(), rel.size());
  const size_t folderLength = cut == 0 ? 0 : cut - 1;
  // The folder of the name looked at last, mostly: its key and whether it
  // is fresh (which it stays) are known.
  if (folderLength != lastFolder_.size() || rel.compare(0, folderLength, lastFolder_) != 0) {
    lastFolder_.assign(rel, 0, folderLength);
    lastFolderKey_ = KeyOf(lastFolder_);
    lastFolderFresh_ = false;
  }
  if (!lastFolderFresh_) lastFolderFresh_ = freshFolders_.Contains(lastFolder_);
  return lastFolderFresh_ && !givenNames_.MayContain(MixedMarkOfKey(lastFolderKey_)) &&
         !givenNames_.MayContain(relKey);
}

// rel is given out (or made): a name in its folder from now on.
void Destinations::NoteGiven(const std::string& rel) { NoteGiven(rel, KeyOf(rel)); }

void Destinations::NoteGiven(const std::string& rel, uint64_t relKey) {
  givenNames_.Add(relKey);
  if (!PlainName(rel)) givenNames_.Add(MixedMark(FolderOf(rel)));
}

// A folder made just now by this run: real, and empty.
void Destinations::NoteMadeFolder(const std::string& folder) {
  knownFolders_.Add(folder);
  freshFolders_.Add(folder);
  NoteGiven(folder);
}

// A folder seen on the disk to be a real one; fresh when the module made it
// where nothing stood.
void Destinations::NoteSeenFolder(const std::string& folder) {
  knownFolders_.Add(folder);
  if (foldersForModule_.Remove(folder)) freshFolders_.Add(folder);
}

// The archive's own file name, without its folder.
std::string Destinations::ArchiveLeaf() const {
  const std::string& full = settings_.ArchiveFull;
  return full.substr(FolderLength(full.data(), full.size(), hostsys::WindowsNames()));
}

// A plain gzip without a stored name is named by the module after the
// archive less its last suffix ("notes.gz" gives "notes").  An archive name
// with no suffix to remove ("download", as browsers leave a file) would name
// the archive itself, and one that is all suffix (".notes") nothing: the
// data is then written as the archive's name with "~" added.
bool Destinations::NamedAfterSuffixlessArchive(const std::string& name, bool directory) const {
  if (settings_.TarArchive || settings_.StoresName || directory) return false;
  const std::string leaf = ArchiveLeaf();
  return !leaf.empty() && (name.empty() || name == leaf);
}

void Destinations::Start(bool outputFolderEmpty) {
  knownFolders_.Clear();
  freshFolders_.Clear();
  givenNames_.Clear();
  foldersForModule_.Clear();
  looked_ = Looked{};
  failures_.clear();
  failureOrder_.clear();
  failureNext_ = 0;
  strippedHardLinks_.clear();
  knownChain_.clear();
  lastFolder_.assign(1, '\0');  // no folder's name
  lastFolderFresh_ = false;
  if (outputFolderEmpty) freshFolders_.Add(std::string());
}

bool Destinations::KnownAbsent(std::string_view rel) const {
  return looked_.Valid && looked_.Absent && rel == looked_.Name;
}

bool Destinations::IsTheArchive(const std::string& rel) const {
  if (!settings_.ArchiveIdentityKnown) return !settings_.ArchiveFull.empty() && hostsys::FullPath(rel) == settings_.ArchiveFull;
  hostsys::FileIdentity id;
  return hostsys::EntryIdentityOf(rel, &id) && id == settings_.ArchiveIdentity;
}

void Destinations::NoteGivenName(const std::string& rel) { NoteGiven(rel); }

bool Destinations::NameGivenOut(const std::string& rel) const { return givenNames_.MayContain(KeyOf(rel)); }

std::string Destinations::FolderFailure(const std::string& name) const {
  const auto found = failures_.find(name);
  if (found == failures_.end()) return std::string();
  return "cannot make the folder " + Printable(DisplayName(found->second.Folder)) + ": " +
         hostsys::SystemErrorText(found->second.Error);
}

// Makes the folders that lead to name.  A folder that cannot be made is
// remembered with the system's reason for the module's report that follows;
// a link or a file in the way is left alone (the module's create then fails
// and the system says why).
void Destinations::MakeFolders(std::string_view name) {
  if (settings_.Testing) return;
  if (!failures_.empty()) failures_.erase(std::string(name));  // a new attempt for this destination
  // What Prepare looked at serves this call only.
  Looked& looked = looked_;
  const bool prepared = looked.Valid && name == looked.Name;
  looked.Valid = false;
  // A folder item the module makes next where nothing stood: fresh once the
  // next look sees a real folder there.
  if (prepared && looked.Directory && looked.Absent) foldersForModule_.Add(looked.Name);
  // PrepareDestName has just looked at this name's folders (the name it
  // gave is relative to the output folder already): those it found are
  // known, and those it found missing need no second look.
  std::vector<std::string> other;
  std::vector<std::string>* folders = &looked.Folders;
  size_t first = 0, missingFrom, count;
  if (prepared) {
    count = looked.FolderCount;
    first = missingFrom = looked.FoldersThere;
  } else {
    std::string rel;
    if (!DestinationRel(settings_.OutputDir, std::string(name), &rel)) return;
    other = LeadingFolders(rel);
    folders = &other;
    count = missingFrom = other.size();
  }
  for (size_t i = first; i < count; ++i) {
    const std::string& folder = (*folders)[i];
    if (knownFolders_.Contains(folder)) continue;
    if (i < missingFrom) {
      const hostsys::PathKind kind = hostsys::InspectPath(folder);
      if (kind == hostsys::PathKind::kDirectory) {
        NoteSeenFolder(folder);
        continue;
      }
      if (kind != hostsys::PathKind::kMissing) return;  // a link or a file: never through it
      missingFrom = i;  // and every folder below it is missing too
    }
    // A folder known from before may have been swapped for a link since:
    // the new folder is made without following one.
    int error = 0;
    if (!hostsys::MakeFolderBelow(folder, &error)) {
      const std::string key(name);
      if (failureOrder_.size() < kFailuresKept) {
        failureOrder_.push_back(key);
      } else {
        failures_.erase(failureOrder_[failureNext_]);
        failureOrder_[failureNext_] = key;
        failureNext_ = (failureNext_ + 1) % kFailuresKept;
      }
      failures_[key] = Failure{folder, error};
      return;
    }
    NoteMadeFolder(folder);
  }
  // Every folder on the way is a real one now.
  if (prepared && count > 0) NoteKnownChain(looked.Name);
}

// Every folder that leads to rel is known to be a real folder: so are those
// of the next names in the same folder, without a look at each.  A name
// ending in a separator leads to no folder of that last part: not noted.
void Destinations::NoteKnownChain(const std::string& rel) {
  if (rel.empty() || IsNameSeparator(rel.back())) return;
  knownChain_.assign(rel, 0, FolderLength(rel.data(), rel.size()));
}

bool Destinations::InKnownChain(const std::string& rel) const {
  return !knownChain_.empty() && !IsNameSeparator(rel.back()) &&
         FolderLength(rel.data(), rel.size()) == knownChain_.size() && rel.compare(0, knownChain_.size(), knownChain_) == 0;
}

bool Destinations::MakeStrippedHardLink(const std::string& linkRel, std::string* why) const {
  const auto found = strippedHardLinks_.find(linkRel);
  if (found == strippedHardLinks_.end()) return false;
  std::string target = found->second;
  std::vector<std::string> parts;
  if (!StripComponents(&target, static_cast<size_t>(settings_.Options.StripComponents))) {
    *why = "its target has no part left after --strip-components";
    return false;
  }
  if (!SplitSafeName(target, &parts, why)) {
    *why = "its target has " + *why;
    return false;
  }
  std::string targetRel;
  for (const std::string& part : parts) targetRel += (targetRel.empty() ? "" : std::string(1, hostsys::PathSeparator())) + part;
  // As the module's links: every folder on the way a real one, the target a
  // file (never a link), and nothing at the link's name.
  for (const std::string* rel : {static_cast<const std::string*>(&targetRel), &linkRel})
    for (const std::string& folder : LeadingFolders(*rel))
      if (hostsys::InspectPath(folder) != hostsys::PathKind::kDirectory) {
        *why = "its folder " + Printable(DisplayName(folder)) + " is not a real folder";
        return false;
      }
  if (targetRel.empty() || hostsys::InspectPath(targetRel) != hostsys::PathKind::kFile) {
    *why = "its target " + Printable(DisplayName(targetRel)) + " is no file that was extracted";
    return false;
  }
  if (hostsys::InspectPath(linkRel) != hostsys::PathKind::kMissing) {
    *why = "something of that name exists";
    return false;
  }
  int error = 0;
  if (!hostsys::MakeHardLink(linkRel, targetRel, &error)) {
    *why = hostsys::SystemErrorText(error);
    return false;
  }
  return true;
}

bool StripComponents(std::string* name, size_t count) {
  // Parts are counted as GNU tar counts them: a run of separators is one, and
  // "." is a part like any other.
  size_t at = 0;
  NameComponent part;
  for (size_t k = 0; k < count; ++k)
    if (!NextComponent(name->data(), name->size(), &at, &part)) return false;
  if (!NextComponent(name->data(), name->size(), &at, &part)) return false;
  name->erase(0, part.Start);
  return true;
}

bool Destinations::Prepare(char* name, uint32_t fileAttr, uint32_t nameSize, const std::string& hardLinkTarget) {
  if (!name || nameSize == 0) return false;
  // Testing writes nothing: the name stays as listed.
  if (settings_.Testing) return true;
  // The strings of the name given and of the destination keep their room
  // from one item to the next.
  looked_.Valid = false;
  std::string& original = given_;
  original.assign(name, strnlen(name, nameSize));
  const HostOptions& options = settings_.Options;

  // The name as shown, for the warnings only.
  const auto shown = [&original] { return Printable(original); };
  // --strip-components N: the first N parts go; an item with no more parts
  // is left out, as GNU tar leaves it.
  std::string strippedName;
  const bool strip = options.StripComponents > 0 && settings_.TarArchive;
  if (strip) {
    strippedName = original;
    if (!StripComponents(&strippedName, static_cast<size_t>(options.StripComponents))) return false;
  }
  const std::string& stripped = strip ? strippedName : original;
  const bool directory = (fileAttr & kAttrDirectory) != 0;
  const bool tilde = NamedAfterSuffixlessArchive(original, directory);
  std::string& rel = looked_.Name;
  rel.clear();
  bool renamed = false;
  if (!settings_.TarArchive || !QuickDestination(stripped, directory, &rel)) {
    std::vector<std::string> parts;
    std::string why;
    if (!SplitSafeName(stripped, &parts, &why, &renamed)) {
      reports_.Warning("Warning: refused " + shown() + ": " + why + " would leave the output folder");
      return false;
    }
    // A plain gzip file is written under its stored name's last component, as
    // gzip -N does: a stored "sub/dir/c.txt" gives c.txt, and no folders.
    if (!settings_.TarArchive && parts.size() > 1) parts.erase(parts.begin(), parts.end() - 1);
    if (tilde) parts.assign(1, ArchiveLeaf() + "~");
    for (const std::string& part : parts) {
      if (!rel.empty()) rel += hostsys::PathSeparator();
      rel += part;
    }
    if (!rel.empty() && !directory && IsNameSeparator(stripped.back())) {
      // A file whose name ends in a separator keeps it: it is never made as
      // a regular file under the name without it, and the system says why
      // it cannot be made.
      rel += stripped.back();
    }
  }
  if (rel.empty()) {
    if (!directory) {
      reports_.Warning("Warning: refused " + shown() + ": no file name");
      return false;
    }
    rel.assign(1, '.');  // the output folder itself
  }
  if (rel.size() + 1 > nameSize) {
    reports_.Warning("Warning: skipped " + shown() + ": the destination name is too long");
    return false;
  }
  if (tilde) {
    // The name is one fmthost made up: whatever stands there is not taken
    // for an older copy of this item, and is never replaced.
    const std::string why = Printable(ArchiveLeaf()) + " has no stored name and no suffix to remove";
    if (hostsys::InspectPath(rel) != hostsys::PathKind::kMissing) {
      reports_.Error("Cannot extract " + Printable(rel) + ": it exists already (" + why + ", so its data is named " +
                     Printable(rel) + ")");
      return false;
    }
    if (!options.Quiet) PrintLine(stdout, "Writing " + Printable(rel) + ": " + why);
  }
  // Every folder on the way that already exists must be a real folder, not a
  // link that would carry the write elsewhere.  The first one missing ends
  // the look: those below it are missing too.  A name in a folder this run
  // made, where the run gave out no such name, is missing without a look.
  // Names in the folders of the name before are the common case: those
  // folders are known.
  std::vector<std::string>& folders = looked_.Folders;
  const size_t count = InKnownChain(rel) ? 0 : LeadingFoldersInto(rel, &folders);
  size_t there = 0;
  bool absent = false;  // a folder on the way is missing
  for (; there < count; ++there) {
    const std::string& folder = folders[there];
    if (knownFolders_.Contains(folder)) continue;
    if (FreshAndUnused(folder)) {
      absent = true;
      break;
    }
    const hostsys::PathKind kind = hostsys::InspectPath(folder);
    if (kind == hostsys::PathKind::kDirectory) {
      NoteSeenFolder(folder);
      continue;
    }
    if (kind == hostsys::PathKind::kLink) {
      reports_.Warning("Warning: refused " + shown() + ": it would be written through the symbolic link " +
                       Printable(DisplayName(folder)));
      return false;
    }
    absent = kind == hostsys::PathKind::kMissing;
    break;  // missing, or a file in the way (the create fails and says why)
  }
  const bool root = rel == ".";
  if (there == count && count > 0) NoteKnownChain(rel);
  if (!root) {
    const uint64_t key = KeyOf(rel);
    if (!absent && there == count) absent = FreshAndUnused(rel, key);
    NoteGiven(rel, key);
  }
  if (renamed && options.Verbose)
    PrintLine(stdout, "renamed " + shown() + " to " + Printable(rel) + ": not a valid file name on Windows");
  std::memcpy(name, rel.c_str(), rel.size() + 1);
  if (options.StripComponents > 0 && !hardLinkTarget.empty()) strippedHardLinks_[rel] = hardLinkTarget;
  looked_.FolderCount = count;
  looked_.FoldersThere = there;
  looked_.Absent = absent;
  looked_.Directory = directory;
  looked_.Valid = true;
  return true;
}

std::string ShownName(const RunSettings& settings, const char* name) {
  if (!name) return std::string();
  const std::string s(name, strnlen(name, kMaxItemName));
  if (!settings.ArchiveFull.empty() && s == settings.ArchiveFull) return settings.ArchiveShown;
  std::string rel;
  if (!settings.Testing && RelativeToOutput(settings.OutputDir, s, &rel)) return DisplayName(rel);
  return DisplayName(s);
}

std::string DisplayName(const std::string& name) {
  std::string out = name;
  const char sep = hostsys::PathSeparator();
  for (char& c : out)
    if (IsNameSeparator(c)) c = sep;
  return out;
}

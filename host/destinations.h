// Destinations under the output folder: the object that prepares them and
// makes their folders (PrepareDestName and CreatePath), with its record of
// what this run saw and made, and the name rules that messages about
// destinations share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gz_fmt/abi.h>
#include "name_sets.h"
#include "reports.h"
#include "run_settings.h"

// Names the module hands over: 1023 bytes and a zero.
constexpr size_t kMaxItemName = sizeof(ItemInfo::Name);

class Destinations {
 public:
  Destinations(const RunSettings& settings, ReportCounter& reports) : settings_(settings), reports_(reports) {}

  // Starts a run's record of what it made: no folder is known yet, and the
  // output folder (the current directory) counts as made by the run when it
  // holds nothing.
  void Start(bool outputFolderEmpty);
  // PrepareDestName: rewrites the item name in name (nameSize bytes) as its
  // destination relative to the output folder; false, with the warning or
  // error that says why, when the item is not to be written.
  // hardLinkTarget: the item's target as the archive names it when it is a
  // hard link (with --strip-components fmthost makes those the module
  // cannot); empty otherwise.
  bool Prepare(char* name, uint32_t fileAttr, uint32_t nameSize, const std::string& hardLinkTarget);
  // CreatePath: makes the folders that lead to the destination name.  A
  // folder that cannot be made is kept with the system's reason for the
  // module's report that follows (FolderFailure).
  void MakeFolders(std::string_view name);

  // True when nothing is known to stand at the destination Prepare gave
  // last, without a look at the disk: a folder on its way is missing, or
  // its folder was made by this run and got no such name yet.
  bool KnownAbsent(std::string_view rel) const;
  // A destination handed out under another name than the one prepared (the
  // overwrite question's rename): from now on a name of this run.
  void NoteGivenName(const std::string& rel);
  // True when this run has handed out rel (or a name a case-blind file
  // system takes for it) already.
  bool NameGivenOut(const std::string& rel) const;
  // True when the entry at the destination rel is the archive being read
  // (the same file identity, whatever its name): it is never replaced.
  bool IsTheArchive(const std::string& rel) const;

  // Why the folders for name could not be made: "cannot make the folder
  // F: reason", when MakeFolders failed for that name; empty otherwise.
  std::string FolderFailure(const std::string& name) const;
  // --strip-components: true when name is a hard link whose target the
  // module looked up under its stored name.
  bool IsStrippedHardLink(const std::string& name) const { return strippedHardLinks_.count(name) != 0; }
  // Makes the hard link at linkRel (a destination the module could not
  // link) to its stripped target, under the rules the module's links
  // follow; false, with the reason.
  bool MakeStrippedHardLink(const std::string& linkRel, std::string* why) const;

 private:
  bool FreshAndUnused(const std::string& rel) const;
  bool FreshAndUnused(const std::string& rel, uint64_t relKey) const;  // relKey: NameKey of rel
  void NoteGiven(const std::string& rel);
  void NoteGiven(const std::string& rel, uint64_t relKey);
  void NoteKnownChain(const std::string& rel);
  bool InKnownChain(const std::string& rel) const;
  void NoteMadeFolder(const std::string& folder);
  void NoteSeenFolder(const std::string& folder);
  std::string ArchiveLeaf() const;
  bool NamedAfterSuffixlessArchive(const std::string& name, bool directory) const;

  const RunSettings& settings_;
  ReportCounter& reports_;
  // Folders under the output folder (relative to it) seen to be real
  // folders (or made) during this run.  The module makes links only after
  // every file, and an overwrite removes files and links but never a
  // folder, so a folder once seen stays one: its path need not be looked at
  // again for each item.
  FolderNames knownFolders_;
  // Folders (relative to the output folder; "" is the output folder itself)
  // that held nothing when this run made them or began, so that all they
  // hold came from this run.  The module makes links only after every file,
  // so none of them holds a link while items are written.
  FolderNames freshFolders_;
  // Keys (NameKey) of every destination this run gave out and every folder
  // it made, and a mark for each folder that received a name a file system
  // might take for another.  A key shared by two names only costs a look at
  // the disk.
  NameKeys givenNames_;
  // Folders the module was to make where nothing stood (directory items):
  // fresh once they are seen to be real folders.
  FolderNames foldersForModule_;
  // The folder part (with its last separator) of a destination whose
  // folders were all real folders: a folder once seen stays one.
  std::string knownChain_;
  // FreshAndUnused's folder of the name it looked at last, that folder's
  // NameKey, and whether it is fresh (which, once true, it stays).
  mutable std::string lastFolder_;
  mutable uint64_t lastFolderKey_ = 0;
  mutable bool lastFolderFresh_ = false;
  // What Prepare found for the destination it gave last: how many of its
  // leading folders exist (the rest were missing), so that MakeFolders for
  // the same name makes the rest without looking again.  Kept from one item
  // to the next for its strings' room: Valid only from Prepare to the
  // MakeFolders that uses it.
  struct Looked {
    bool Valid = false;
    std::string Name;
    std::vector<std::string> Folders;  // LeadingFolders(Name); Folders[0, FolderCount) hold them
    size_t FolderCount = 0;
    size_t FoldersThere = 0;
    bool Absent = false;     // nothing stands at Name
    bool Directory = false;  // Name is a folder the module makes
  } looked_;
  // Prepare's copy of the name it was given, kept for its room.
  std::string given_;
  // The folders MakeFolders could not make, with the system's reason, by
  // the destination it was making them for.  The module's report of such a
  // destination may come some items later (its writer threads make the
  // files), so the last kFailuresKept are kept, the oldest let go first.
  struct Failure {
    std::string Folder;
    int Error = 0;
  };
  static constexpr size_t kFailuresKept = 4096;
  std::unordered_map<std::string, Failure> failures_;
  std::vector<std::string> failureOrder_;  // a ring of the names in failures_, oldest at failureNext_
  size_t failureNext_ = 0;
  // --strip-components: the hard links among the destinations (relative to
  // the output folder), with their targets as the archive names them.  The
  // module looks a target up by its stored name, which the stripped tree
  // does not hold; fmthost makes these links itself when the module cannot.
  std::unordered_map<std::string, std::string> strippedHardLinks_;
};

// Splits an item name into its components; false, with the reason, for a
// name that would leave the output folder.  *renamed tells whether a
// component was mapped to a name Windows can hold.
bool SplitSafeName(const std::string& name, std::vector<std::string>* parts, std::string* why,
                   bool* renamed = nullptr);
// A tar item's destination as SplitSafeName and the joining of its parts
// give it, without taking it apart, for the common name whose components
// are kept as they stand: on a system whose names follow POSIX rules, a
// relative name of non-empty components each after a single separator ("/"
// or "\"), none of them "." or "..", and no drive.  rel: the components
// joined by "/" (a file keeps a separator at its end as it stands, a folder
// leaves it off).  False for any other name, which SplitSafeName takes.
bool QuickDestination(const std::string& name, bool directory, std::string* rel);
// Removes the first count parts of an item name (a run of separators
// counts as one; "." is a part); false when no part would be left.
bool StripComponents(std::string* name, size_t count);
// A destination as a name relative to the output folder outputDir; false
// when it is not one.
bool DestinationRel(const std::string& outputDir, const std::string& name, std::string* rel);
// The folders that lead to rel's last component, from the top down.
std::vector<std::string> LeadingFolders(const std::string& rel);
// The same into (*folders)[0, count), reusing the strings there; returns
// count.  Strings past it are left as they are.
size_t LeadingFoldersInto(const std::string& rel, std::vector<std::string>* folders);

// A name as the user should read it: a destination under the output folder
// is shown relative to it, the archive's full path as the user named it.
std::string ShownName(const RunSettings& settings, const char* name);
// An item name with this system's separator ("/" on Linux, "\" on Windows).
std::string DisplayName(const std::string& name);

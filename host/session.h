// The running command's state, shared by fmthost's callbacks and the code
// that drives the module.  One session per process; the module calls back on
// our thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host_system.h"
#include "name_sets.h"
#include "options.h"

struct Session {
  HostOptions Options;
  std::string ArchiveShown;   // the archive as the user named it
  std::string ArchiveFull;    // its full path, as handed to the module
  bool Testing = false;       // t: nothing is written, names stay as listed
  bool TarArchive = false;    // a tar inside gzip; false: a plain gzip file
  // The archive's file identity, when it could be learnt: no destination
  // with this identity is ever replaced.
  hostsys::FileIdentity ArchiveIdentity;
  bool ArchiveIdentityKnown = false;
  // The first gzip member's header stores a name (FNAME, not empty): a
  // plain gzip's item is otherwise named after the archive.
  bool StoresName = false;
  // The first 512 decoded bytes are no tar header: a tar archive by its name
  // that is a plain gzip file.
  bool NoTarHeaderFirst = false;
  // x: absolute, without a trailing separator.  It is the current directory
  // while Extract runs, and destinations are names relative to it.
  std::string OutputDir;
  OverwritePolicy Overwrite = OverwritePolicy::kAsk;
  bool Interactive = false;   // stdin and stderr are terminals: questions can be asked
  std::vector<bool> PatternMatched;
  bool ArchiveOpened = false;  // the module's Open accepted the archive
  // Folders under the output folder (relative to it) seen to be real folders
  // (or made) during this run.  The module makes links only after every
  // file, and an overwrite removes files and links but never a folder, so a
  // folder once seen stays one: its path need not be looked at again for
  // each item.
  FolderNames KnownFolders;
  // What PrepareDestName found for the destination it gave last: how many of
  // its leading folders exist (the rest were missing), so that CreatePath
  // for the same name makes the rest without looking again.
  std::string CheckedName;
  size_t CheckedFoldersThere = 0;
  bool CheckedAbsent = false;     // nothing stands at CheckedName
  bool CheckedDirectory = false;  // CheckedName is a folder the module makes
  // Folders (relative to the output folder; "" is the output folder itself)
  // that held nothing when this run made them or began, so that all they
  // hold came from this run.  The module makes links only after every file,
  // so none of them holds a link while items are written.
  FolderNames FreshFolders;
  // Keys (destinations.cpp) of every destination this run gave out and
  // every folder it made, and a mark for each folder that received a name
  // a file system might take for another.  A key shared by two names only
  // costs a look at the disk.
  NameKeys GivenNames;
  // Folders the module was to make where nothing stood (directory items):
  // fresh once they are seen to be real folders.
  FolderNames FoldersForModule;
  // A folder that CreatePath could not make, with the system's reason: the
  // module's report that it cannot create the item then names it.
  std::string FailedFolderFor;  // the destination CreatePath was making folders for
  std::string FailedFolder;
  int FailedFolderError = 0;

  // Counts for the summary and the exit code.
  int Errors = 0;
  int Warnings = 0;
  bool OutOfMemory = false;
  bool StopNoticed = false;
  int64_t ItemsShown = 0;
  // --strip-components: the hard links among the destinations (relative to
  // the output folder), with their targets as the archive names them.  The
  // module looks a target up by its stored name, which the stripped tree
  // does not hold; fmthost makes these links itself when the module cannot.
  std::unordered_map<std::string, std::string> StrippedHardLinks;
  // The tests' hook (FMTHOST_TEST_STOP_AT): once the archive has been read
  // this far, the process stops itself for the test's signal.  -1: never.
  int64_t StopForTestAt = -1;
  std::string CurrentItem;    // the item ShowItem named last, as shown
  // What the module has handed over of that item, for the report of an item
  // the archive's end cuts short: its name as the module gave it, its data
  // bytes so far (ProcessData) and the size its listing promised.
  std::string CurrentItemRaw;
  int64_t CurrentItemBytes = 0;
  int64_t CurrentItemSize = -1;
  int64_t SelectedSize = -1;  // the size of the item IsSelected was asked about last
};

// The one session; the callbacks use it directly.
extern Session gSession;

Session& CurrentSession();

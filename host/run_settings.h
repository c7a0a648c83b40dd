// What a run of fmthost is asked to do and what it learns of the archive
// before the module goes to work: made by fmthost.cpp as the run starts
// (the command line, then the archive's name, kind and first bytes, then
// the output folder), and read, never changed, by every policy and
// callback after that.
#pragma once

#include <cstdint>
#include <string>

#include "host_system.h"
#include "options.h"

struct RunSettings {
  HostOptions Options;
  std::string ArchiveShown;   // the archive as the user named it
  std::string ArchiveFull;    // its full path, as handed to the module
  bool Testing = false;       // t (and x -c): nothing is written, names stay as listed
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
  bool Interactive = false;   // stdin and stderr are terminals: questions can be asked
  // The tests' hook (FMTHOST_TEST_STOP_AT): once the archive has been read
  // this far, the process stops itself for the test's signal.  -1: never.
  int64_t StopForTestAt = -1;
};

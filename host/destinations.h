// Destinations under the output folder: the callbacks that prepare them, and
// the name rules that messages about them share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gz_fmt/abi.h>

// Names the module hands over: 1023 bytes and a zero.
constexpr size_t kMaxItemName = sizeof(ItemInfo::Name);

// The PrepareDestName and CreatePath callbacks.
uint8_t OnPrepareDestName(char* name, void*, uint32_t fileAttr, uint32_t nameSize);
void OnCreatePath(const char* name);

// Starts a run's record of what it made: no folder is known yet, and the
// output folder (the current directory) counts as made by the run when it
// holds nothing.
void StartDestinations(bool outputFolderEmpty);
// True when the destination PrepareDestName gave last is known to have
// nothing standing at it, without a look at the disk: a folder on its way is
// missing, or its folder was made by this run and got no such name yet.
bool KnownAbsent(const std::string& rel);
// A destination handed out under another name than the one prepared (the
// overwrite question's rename): from now on a name of this run.
void NoteGivenName(const std::string& rel);
// True when this run has handed out rel (or a name a case-blind file system
// takes for it) already.
bool NameGivenOut(const std::string& rel);

// True when the entry at the destination rel is the archive being read
// (the same file identity, whatever its name): it is never replaced.
bool IsTheArchive(const std::string& rel);

// Splits an item name into its components; false, with the reason, for a
// name that would leave the output folder.  *renamed tells whether a
// component was mapped to a name Windows can hold.
bool SplitSafeName(const std::string& name, std::vector<std::string>* parts, std::string* why,
                   bool* renamed = nullptr);
// --strip-components: makes the hard link at linkRel (a destination the
// module could not link) to its stripped target, under the rules the
// module's links follow; false, with the reason when it was one of them.
bool MakeStrippedHardLink(const std::string& linkRel, std::string* why);
// Removes the first count parts of an item name (a run of separators
// counts as one; "." is a part); false when no part would be left.
bool StripComponents(std::string* name, size_t count);
// A destination as a name relative to the output folder; false when it is
// not one.
bool DestinationRel(const std::string& name, std::string* rel);
// The folders that lead to rel's last component, from the top down.
std::vector<std::string> LeadingFolders(const std::string& rel);

// A name as the user should read it: a destination under the output folder
// is shown relative to it, the archive's full path as the user named it.
std::string ShownName(const char* name);
// An item name with this system's separator ("/" on Linux, "\" on Windows).
std::string DisplayName(const std::string& name);

// What the module's listing records do not carry for a tar entry: its type
// flag and its link target.  fmthost reads them from the tar headers with
// the module's own tar header core, one entry for each item the module
// lists, in the bytes the module decodes itself: every decoded byte of the
// tar stream passes through the host's UpdateCrc callback, in order, before
// the module's header reader sees it, so when the module hands over an item
// its headers have been fed to the walk.  The walk decodes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TarEntryFacts {
  std::string Name;      // the item name the module makes of the entry's headers
  char Type = '0';       // the type flag as it stands (a zero byte included)
  bool HasLink = false;  // a hard link ('1') or symbolic link ('2') with a target
  std::string Link;      // the target, "\" between components
  std::string StoredName;  // the name as the archive stores it (TarStoredNames), when kept
  std::string StoredLink;  // the link target as the archive stores it, when kept
  bool Sparse = false;   // a GNU sparse file (listed with its real name and size)
  bool NameCut = false;  // its name or link target did not fit in 1023 bytes
  // A sparse file's pieces (offset, length), when the reader was started to
  // keep them: its stored data is these pieces laid end to end.
  std::vector<std::pair<int64_t, int64_t>> Pieces;
};

// What the first 512 decoded bytes of a gzip stream (its first bytes in
// gz) are: a tar header with a valid checksum, something else, or not
// known (fewer than 512 bytes could be decoded from what is there).
enum class FirstBlock { kTarHeader, kNoTarHeader, kUnknown };
FirstBlock FirstBlockOf(const uint8_t* gz, size_t length);

// Walks the headers alongside the module: every item the module hands over
// (GetListItem, or IsSelected during Extract) is handed to FactsOf in
// order.  One walk runs at a time; it holds the decoded bytes from the next
// header it will read to the last one fed (a bounded amount) and keeps
// nothing of an entry once it has been answered.
class TarFactsReader {
 public:
  TarFactsReader();
  ~TarFactsReader();
  TarFactsReader(const TarFactsReader&) = delete;
  TarFactsReader& operator=(const TarFactsReader&) = delete;

  // Takes the decoded bytes fed from now on (FeedTarWalk) as the tar stream
  // from its first byte: started before the module's Open or Extract that
  // decodes the archive.  keepPieces: sparse files' maps are kept
  // (TarEntryFacts::Pieces).  keepStored: the names as stored are kept
  // (TarEntryFacts::StoredName and StoredLink; empty otherwise).
  // moduleChecksHeaders: the walk runs beside an extraction, whose module
  // compares every header's checksum and hands over no item past the first
  // that fails, so the walk does not compare them again.
  void Start(bool keepPieces = false, bool keepStored = true, bool moduleChecksHeaders = false);
  // The facts of the module's next item, whose name is name.  False when the
  // headers cannot tell: the walk failed, or the entry it found has another
  // name.  After the first false the walk has stopped and every later call
  // answers false: without agreement on the order nothing can be matched.
  bool FactsOf(std::string_view name, TarEntryFacts* facts);
  // Ends the walk; bytes fed later go nowhere.
  void Stop();

 private:
  friend void FeedTarWalk(const void* data, uint32_t length);
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

// Decoded bytes of the tar stream, as the module hands them to UpdateCrc:
// to the running walk, if any.
void FeedTarWalk(const void* data, uint32_t length);

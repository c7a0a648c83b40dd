// What the module's listing records do not carry for a tar entry: its type
// flag and its link target.  fmthost reads them from the archive itself,
// walking the tar headers of the decoded gzip stream with the module's own
// tar header core, one entry for each item the module lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TarEntryFacts {
  std::string Name;      // the item name the module makes of the entry's headers
  char Type = '0';       // the type flag as it stands (a zero byte included)
  bool HasLink = false;  // a hard link ('1') or symbolic link ('2') with a target
  std::string Link;      // the target, "\" between components
  std::string StoredName;  // the name as the archive stores it (TarStoredNames)
  std::string StoredLink;  // the link target as the archive stores it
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

// Walks the headers alongside a listing: every item the module lists is
// handed to FactsOf in order.  The walk decodes on a thread of its own, beside
// the module, with fixed buffers and a bounded number of entries ahead of the
// listing; it stops when the listing stops and keeps nothing of an entry once
// it has been answered.
class TarFactsReader {
 public:
  TarFactsReader();
  ~TarFactsReader();
  TarFactsReader(const TarFactsReader&) = delete;
  TarFactsReader& operator=(const TarFactsReader&) = delete;

  // Opens the archive; false when it cannot be read (FactsOf then answers
  // false).  keepPieces: sparse files' maps are kept (TarEntryFacts::Pieces).
  bool Start(const std::string& archivePath, bool keepPieces = false);
  // The facts of the module's next item, whose name is name.  False when the
  // headers cannot tell: the walk failed, or the entry it found has another
  // name.  After the first false the walk has stopped and every later call
  // answers false: without agreement on the order nothing can be matched.
  bool FactsOf(const std::string& name, TarEntryFacts* facts);
  // Ends the walk and closes the archive.
  void Stop();

 private:
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

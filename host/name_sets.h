// The sets that grow with the names of an extraction, each with a bound:
// what the run gave out and which folders it saw or made.  Every answer they
// give is one the caller may act on without a look at the disk, so an answer
// that cannot be given exactly (a key shared by two names, a set past its
// bound) is always the one that sends the caller to the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// Keys of names (64-bit hashes), kept as 32-bit fingerprints in one open
// table: 4 bytes a slot, at most three quarters full, so under 11 bytes a
// name.  Two names may share a fingerprint: MayContain then answers true
// for a name never added, which only costs its caller a look at the disk.
// Past kMaxSlots slots the set stops growing and answers true for every
// key from then on.
class NameKeys {
 public:
  void Clear();
  void Add(uint64_t key);
  // False only when key was surely never added.
  bool MayContain(uint64_t key) const;

  // 2^22 slots, 16 MiB: about 3 million names before the disk is asked.
  static constexpr size_t kMaxSlots = size_t{1} << 22;

 private:
  static uint32_t Fingerprint(uint64_t key);
  size_t SlotOf(uint32_t fingerprint) const;
  bool Grow();

  std::vector<uint32_t> slots_;  // 0: empty
  size_t used_ = 0;
  bool full_ = false;  // a key could not be kept: every key may be there
};

// Folder names, kept exactly (a folder taken for another would be a wrong
// answer) up to kMaxBytes of names and their bookkeeping; past that a folder
// is not added, and Contains answers false for it, which sends the caller to
// the disk.
class FolderNames {
 public:
  void Clear();
  void Add(const std::string& folder);
  bool Contains(const std::string& folder) const { return set_.count(folder) != 0; }
  // Removes folder; true when it was there.
  bool Remove(const std::string& folder);

  // 4 MiB: some 40,000 folders of 40 bytes, far more than the deepest trees
  // of real archives keep apart.
  static constexpr size_t kMaxBytes = size_t{4} << 20;

 private:
  // What one name costs in the set, about: the node, its bucket and the
  // string's own bytes.
  static size_t Cost(const std::string& folder) { return 64 + folder.size(); }

  std::unordered_set<std::string> set_;
  size_t bytes_ = 0;
};

// Bounded sets of names: see name_sets.h.
#include "name_sets.h"

void NameKeys::Clear() {
  std::vector<uint32_t>().swap(slots_);
  used_ = 0;
  full_ = false;
}

uint32_t NameKeys::Fingerprint(uint64_t key) {
  const uint32_t f = static_cast<uint32_t>(key ^ (key >> 32));
  return f == 0 ? 1 : f;  // 0 marks an empty slot
}

// Fibonacci hashing spreads the fingerprint's bits over the table's index.
size_t NameKeys::SlotOf(uint32_t fingerprint) const {
  const uint64_t mixed = static_cast<uint64_t>(fingerprint) * 0x9E3779B97F4A7C15ULL;
  return static_cast<size_t>(mixed >> 32) & (slots_.size() - 1);
}

// Twice the slots, the fingerprints placed again.  False past kMaxSlots.
bool NameKeys::Grow() {
  const size_t count = slots_.empty() ? 1024 : slots_.size() * 2;
  if (count > kMaxSlots) return false;
  std::vector<uint32_t> old;
  old.swap(slots_);
  slots_.assign(count, 0);
  for (uint32_t f : old) {
    if (f == 0) continue;
    size_t i = SlotOf(f);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = f;
  }
  return true;
}

void NameKeys::Add(uint64_t key) {
  if (full_) return;
  if ((used_ + 1) * 4 > slots_.size() * 3 && !Grow()) {
    full_ = true;
    return;
  }
  const uint32_t f = Fingerprint(key);
  size_t i = SlotOf(f);
  while (slots_[i] != 0) {
    if (slots_[i] == f) return;
    i = (i + 1) & (slots_.size() - 1);
  }
  slots_[i] = f;
  ++used_;
}

bool NameKeys::MayContain(uint64_t key) const {
  if (full_) return true;
  if (slots_.empty()) return false;
  const uint32_t f = Fingerprint(key);
  for (size_t i = SlotOf(f); slots_[i] != 0; i = (i + 1) & (slots_.size() - 1))
    if (slots_[i] == f) return true;
  return false;
}

void FolderNames::Clear() {
  std::unordered_set<std::string>().swap(set_);
  bytes_ = 0;
}

void FolderNames::Add(const std::string& folder) {
  if (set_.count(folder)) return;
  if (bytes_ + Cost(folder) > kMaxBytes) return;  // past the bound: the disk is asked about it
  set_.insert(folder);
  bytes_ += Cost(folder);
}

bool FolderNames::Remove(const std::string& folder) {
  if (!set_.erase(folder)) return false;
  bytes_ -= Cost(folder);
  return true;
}

// fmthost's bounded sets of names: what they answer may be acted on without
// a look at the disk, so a name added is never answered as absent, and past
// their bounds they send every new question to the disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "name_sets.h"

namespace {

TEST(NameKeys, AKeyAddedIsAlwaysFoundAndFewOthersAre) {
  NameKeys keys;
  std::mt19937_64 rng(8);
  std::vector<uint64_t> added(1000000);
  for (uint64_t& k : added) {
    k = rng();
    keys.Add(k);
  }
  for (uint64_t k : added) ASSERT_TRUE(keys.MayContain(k));
  // Keys never added: found only when they share a fingerprint with one.
  int found = 0;
  for (int i = 0; i < 100000; ++i) found += keys.MayContain(rng()) ? 1 : 0;
  EXPECT_LT(found, 100);
  keys.Clear();
  EXPECT_FALSE(keys.MayContain(added[0]));
}

TEST(NameKeys, PastItsBoundEveryKeyMayBeThere) {
  NameKeys keys;
  uint64_t k = 1;
  // Three quarters of the slots can hold fingerprints: as many keys as
  // there are slots fill them whatever fingerprints they share.
  bool sawRoom = false;
  for (size_t i = 0; i < NameKeys::kMaxSlots; ++i) {
    keys.Add((k += 0x9E3779B97F4A7C15ULL));
    if (i == NameKeys::kMaxSlots / 2) sawRoom = !keys.MayContain(12345);
  }
  EXPECT_TRUE(sawRoom) << "half full, a key never added is not there";
  EXPECT_TRUE(keys.MayContain(k));
  EXPECT_TRUE(keys.MayContain(12345)) << "a key that could not be kept leaves every answer to the disk";
}

TEST(FolderNames, ExactUpToTheBoundThenNothingNew) {
  FolderNames folders;
  folders.Add("a");
  folders.Add("a/b");
  EXPECT_TRUE(folders.Contains("a/b"));
  EXPECT_FALSE(folders.Contains("a/c"));
  EXPECT_FALSE(folders.Contains("A/B"));
  EXPECT_TRUE(folders.Remove("a/b"));
  EXPECT_FALSE(folders.Remove("a/b"));
  EXPECT_FALSE(folders.Contains("a/b"));
  const std::string pad(1000, 'f');
  int kept = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = std::to_string(i) + pad;
    folders.Add(name);
    if (folders.Contains(name)) ++kept;
  }
  EXPECT_GT(kept, 3000);
  EXPECT_LT(kept, 10000);
  EXPECT_TRUE(folders.Contains("a")) << "what was kept stays";
  EXPECT_TRUE(folders.Contains("0" + pad));
  EXPECT_FALSE(folders.Contains("9999" + pad));
}

}  // namespace

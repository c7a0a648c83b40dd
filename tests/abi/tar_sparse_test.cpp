// GNU sparse files and several pax headers in a row, in real archives
// (tests/corpus/tar, made by scripts/make-sparse-corpus.sh with GNU tar,
// bsdtar and Python; each .list is what GNU tar lists and extracts): the
// listing shows the real names and sizes, a test reads the stored pieces
// only, and the extraction writes each file as GNU tar does, with its holes
// left unwritten on Linux.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "module_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

struct SparseExpected {
  std::string Name;  // as listed: "\" separators
  int64_t Size = 0;  // real size
  int64_t Stored = 0;
  std::string Crc;   // of the file as GNU tar extracts it
};

std::vector<SparseExpected> ReadSparseListing(const std::string& path) {
  std::vector<SparseExpected> entries;
  for (const std::vector<std::string>& f : ReadTabRows(path))
    if (f.size() == 4) entries.push_back({f[0], std::stoll(f[1]), std::stoll(f[2]), f[3]});
  return entries;
}

class TarSparseCorpusTest : public ModuleTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    const std::string label = GetParam();
    Expected = ReadSparseListing(CorpusPath("tar/" + label + ".list"));
    ASSERT_FALSE(Expected.empty()) << "no listing for " << label;
    Arc = Temp.Write(label + ".tar.gz", ReadFileBytes(CorpusPath("tar/" + label + ".tar.gz")));
  }
  std::vector<SparseExpected> Expected;
  std::string Arc;
};

TEST_P(TarSparseCorpusTest, ListsRealNamesAndSizes) {
  Listing l = ListAll(Arc);
  EXPECT_EQ(l.EndResult, LIST_END);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  ASSERT_EQ(l.Items.size(), Expected.size());
  for (size_t i = 0; i < Expected.size(); ++i) {
    SCOPED_TRACE(Expected[i].Name);
    EXPECT_EQ(l.Items[i].Name(), Expected[i].Name);
    EXPECT_EQ(+l.Items[i].Info.UnpSize, Expected[i].Size);
  }
}

TEST_P(TarSparseCorpusTest, TestReadsTheStoredPiecesOnly) {
  ASSERT_EQ(Extract(Arc, /*testMode=*/true), 1);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  int64_t stored = 0;
  for (const SparseExpected& e : Expected) stored += e.Stored;
  EXPECT_EQ(static_cast<int64_t>(Host.Data.size()), stored);
}

TEST_P(TarSparseCorpusTest, ExtractsAsGnuTarDoes) {
  ASSERT_EQ(Extract(Arc), 1);
  EXPECT_TRUE(Host.ErrorCodes().empty()) << Host.Dump();
  for (const SparseExpected& e : Expected) {
    SCOPED_TRACE(e.Name);
    const std::string bytes = Out(Slashed(e.Name));
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), e.Size);
    EXPECT_EQ(Hex8(Crc32(bytes)), e.Crc);
#ifndef _WIN32
    // The holes take no disk space: at most the stored bytes, in whole
    // blocks of the file system, plus one block for each piece's rounding.
    struct stat st;
    ASSERT_EQ(stat((OutDir + "/" + Slashed(e.Name)).c_str(), &st), 0);
    if (e.Stored < e.Size) {
      EXPECT_LT(static_cast<int64_t>(st.st_blocks) * 512, e.Size) << "holes were written";
    }
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, TarSparseCorpusTest,
                         ::testing::Values("sparse-gnu", "sparse-pax00", "sparse-pax01", "sparse-pax10",
                                           "sparse-bsdtar-pax", "sparse-python-pax", "pax-several"),
                         CorpusTestName);

}  // namespace

// A planted early exit, for showing that a suite which stops before its end
// fails its run (scripts/run-suite.sh): with GZ_PLANT_EARLY_EXIT=N in the
// environment, the program ends with status 0 as its N-th test starts, as a
// program would whose runtime or a stray exit ended it quietly.  Without
// the variable nothing is installed.  Built into every suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class PlantedExit : public testing::EmptyTestEventListener {
 public:
  explicit PlantedExit(long at) : at_(at) {}
  void OnTestStart(const testing::TestInfo&) override {
    if (++started_ < at_) return;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }

 private:
  long at_;
  long started_ = 0;
};

const bool kPlanted = [] {
  const char* at = std::getenv("GZ_PLANT_EARLY_EXIT");
  if (at == nullptr || std::atol(at) <= 0) return false;
  testing::UnitTest::GetInstance()->listeners().Append(new PlantedExit(std::atol(at)));
  return true;
}();

}  // namespace

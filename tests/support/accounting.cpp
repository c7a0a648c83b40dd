// ResourceChecker: the module's counts from its platform layer, the
// process's handles and the current directory, against a baseline.
#include "accounting.h"

#include <filesystem>
#include <sstream>

#include "module_fixture.h"
#include "core/module_state.h"  // brings the platform layer's declarations

namespace {

// Spelled one way, whatever separators the path was set with.
std::string Normalized(const std::string& path) {
  // Folding "." and ".." is purely textual and never touches the disk: "a/./b/../c" becomes "a/c".
  // A trailing separator survives, so "out/" and "out" still compare as different.
  return std::filesystem::path(path).make_preferred().lexically_normal().string();
}

std::string CurrentDirectory() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  // A failed lookup becomes a fixed text instead of an exception, so a snapshot is always
  // completed and the text shows up in the failure message.
  return ec ? std::string("<unknown>") : Normalized(p.string());
}

// Counts of 0 or less say that the system cannot tell (Wine answers 0).
bool CanCountHandles(const ResourceSnapshot& s) { return s.ProcessHandles > 0; }

}  // namespace

// The module's five figures come from a single CurrentResources() call; the handle count and the
// directory are asked for separately afterwards. Both checks and Rebase() go through here, so the
// two sides of a comparison are gathered in the same way.
ResourceSnapshot TakeResourceSnapshot() {
  const plat::ResourceCounts c = plat::CurrentResources();
  ResourceSnapshot s;
  s.ArchiveHandles = c.ArchiveHandles;
  s.OutputFiles = c.OutputFiles;
  s.HeapBlocks = c.HeapBlocks;
  s.HeapBytes = c.HeapBytes;
  s.HeapPeakBytes = c.HeapPeakBytes;
  s.ProcessHandles = OpenHandleCount();
  s.CurrentDir = CurrentDirectory();
  return s;
}

std::string Describe(const ResourceSnapshot& s) {
  std::ostringstream out;
  out << "archive handles " << s.ArchiveHandles << ", output files " << s.OutputFiles << ", heap blocks "
      << s.HeapBlocks << " (" << s.HeapBytes << " bytes, peak " << s.HeapPeakBytes << "), process handles "
      << s.ProcessHandles << ", current directory " << s.CurrentDir;
  return out.str();
}

ResourceChecker::ResourceChecker() { Rebase(); }

// The peak is reset before the snapshot is taken, so the mark PeakHeapBytes() reads later belongs
// to the time after this baseline and not to an earlier export.
void ResourceChecker::Rebase() {
  plat::ResetHeapPeak();
  base_ = TakeResourceSnapshot();
}

::testing::AssertionResult ResourceChecker::Released(const std::string& after, const std::string& currentDir) const {
  const ResourceSnapshot now = TakeResourceSnapshot();
  // Only the caller's path needs normalizing, because the one in the baseline went through
  // Normalized() when it was taken.
  const std::string wantDir = currentDir.empty() ? base_.CurrentDir : Normalized(currentDir);
  std::ostringstream bad;
  if (now.ArchiveHandles != base_.ArchiveHandles)
    bad << "; archive handles open: " << now.ArchiveHandles - base_.ArchiveHandles << " more than before";
  if (now.OutputFiles != base_.OutputFiles)
    bad << "; output files open: " << now.OutputFiles - base_.OutputFiles << " more than before";
  // Blocks and bytes are both compared: a 100-byte block replaced by a 300-byte one leaves the
  // block count equal but shows as 200 bytes more.
  if (now.HeapBlocks != base_.HeapBlocks || now.HeapBytes != base_.HeapBytes)
    bad << "; heap held: " << now.HeapBlocks - base_.HeapBlocks << " blocks, " << now.HeapBytes - base_.HeapBytes
        << " bytes more than before";
  // Only the baseline decides whether handles are compared. If the system could count then and
  // cannot now, the difference is reported.
  if (CanCountHandles(base_) && now.ProcessHandles != base_.ProcessHandles)
    bad << "; process handles: " << now.ProcessHandles - base_.ProcessHandles << " more than before";
  if (now.CurrentDir != wantDir) bad << "; current directory is " << now.CurrentDir << ", not " << wantDir;
  if (bad.str().empty()) return ::testing::AssertionSuccess();
  // Every difference starts with "; ", so substr(1) drops the first semicolon and keeps the space:
  // "after Close: output files open: 1 more than before".
  return ::testing::AssertionFailure() << "after " << after << ":" << bad.str().substr(1) << "\n  before: " << Describe(base_)
                                       << "\n  now:    " << Describe(now);
}

::testing::AssertionResult ResourceChecker::ListingOpen(const std::string& after, int64_t maxHeapBlocks) const {
  const ResourceSnapshot now = TakeResourceSnapshot();
  std::ostringstream bad;
  if (now.ArchiveHandles != base_.ArchiveHandles + 1)
    bad << "; archive handles open: " << now.ArchiveHandles - base_.ArchiveHandles << " more than before, not 1";
  if (now.OutputFiles != base_.OutputFiles)
    bad << "; output files open: " << now.OutputFiles - base_.OutputFiles << " more than before";
  // The accepted range runs from the baseline to maxHeapBlocks above it: with 5 blocks before and
  // the default of 1, 5 or 6 pass. Fewer than before fails too, since an open must not free what
  // was held earlier. Bytes are not limited here.
  if (now.HeapBlocks - base_.HeapBlocks > maxHeapBlocks || now.HeapBlocks < base_.HeapBlocks)
    bad << "; heap blocks held: " << now.HeapBlocks - base_.HeapBlocks << " more than before, at most "
        << maxHeapBlocks << " expected";
  // The open archive must account for exactly one handle of the process, matching the one archive
  // handle the module counts.
  if (CanCountHandles(base_) && now.ProcessHandles != base_.ProcessHandles + 1)
    bad << "; process handles: " << now.ProcessHandles - base_.ProcessHandles << " more than before, not 1";
  if (now.CurrentDir != base_.CurrentDir) bad << "; current directory is " << now.CurrentDir << ", not " << base_.CurrentDir;
  if (bad.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "after " << after << ":" << bad.str().substr(1) << "\n  before: " << Describe(base_)
                                       << "\n  now:    " << Describe(now);
}

// The high-water mark is an absolute figure, so what was already held is taken off: 1000 bytes at
// the baseline and a peak of 5000 give 4000.
int64_t ResourceChecker::PeakHeapBytes() const {
  return plat::CurrentResources().HeapPeakBytes - base_.HeapBytes;
}

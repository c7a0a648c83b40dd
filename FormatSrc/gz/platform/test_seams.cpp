// The seams of the test builds (test_seams.h).
#include "test_seams.h"

#include <atomic>

namespace plat::seams {

namespace {

std::atomic<Seam> gBeforeHardLink{nullptr};
std::atomic<void*> gBeforeHardLinkContext{nullptr};

}  // namespace

void SetBeforeHardLink(Seam seam, void* context) {
  gBeforeHardLinkContext.store(context);
  gBeforeHardLink.store(seam);
}

void RunBeforeHardLink() {
  if (Seam seam = gBeforeHardLink.load()) seam(gBeforeHardLinkContext.load());
}

}  // namespace plat::seams

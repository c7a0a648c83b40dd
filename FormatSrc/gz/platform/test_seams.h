// Test builds only (GZ_TEST_SEAMS): places inside a service of the platform
// layer where a test runs code of its own, between the service's check of the
// names it was given and its use of them, to change the disk there as another
// program could at that moment.  The unit test program builds its own copy of
// the backend with them; the module has none, and its backends call nothing
// here unless GZ_TEST_SEAMS is set.
#pragma once

namespace plat::seams {

using Seam = void (*)(void* context);

// In MakeHardLink: after the folders on the way to both names (and, on
// Windows, the existing file itself) have been checked and are held, just
// before the system makes the link.  Null: nothing runs.  One at a time; the
// test that sets it clears it.
void SetBeforeHardLink(Seam seam, void* context);
void RunBeforeHardLink();

}  // namespace plat::seams

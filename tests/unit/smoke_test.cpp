/*
 * Checks that gState.Session.HoldsTar reads 0 when the test runs.
 */
#include <gtest/gtest.h>
#include "core/module_state.h"
TEST(Smoke, StateStartsZero) { EXPECT_EQ(gState.Session.HoldsTar, 0); }

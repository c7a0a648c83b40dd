/*
 * Checks that gz.fmt loads from the program folder, then unloads it.
 */
#include <gtest/gtest.h>
#include "module_loader.h"
TEST(Smoke, ModuleLoads) {
  LoadedModule m; std::string err;
  ASSERT_TRUE(LoadModule(ProgramFolder() + "gz.fmt", &m, &err)) << err;
  UnloadModule(&m);
}

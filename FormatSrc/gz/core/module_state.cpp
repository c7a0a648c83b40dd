// The one ModuleState of the module, zero at load.
#include "module_state.h"

#include <cstring>

ModuleState gState;

void ZeroItem(ItemInfo* item, ItemExtra* extra) {
  if (item) std::memset(item, 0, sizeof(ItemInfo));
  if (extra) std::memset(extra, 0, sizeof(ItemExtra));
}

// STUB: replaced by the real deferred links.
#include "pending_links.h"
void CreatePendingLinks(PendingLink*) {}

// Deferred links: hard and symbolic links created after every file.
#pragma once

#include "tar_extract.h"

// Takes ownership of the whole list and releases it.
void CreatePendingLinks(PendingLink* list);

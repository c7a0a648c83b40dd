// Extraction and testing of a plain gzip archive: one item made of every
// member decoded in turn.
#pragma once

#include "../core/module_state.h"

void ExtractSingle(ExtractRequest* request);

// Extraction and testing of a plain gzip archive: one item made of every
// member decoded in turn.
#pragma once

#include "../interface/module_state.h"

void ExtractSingle(ExtractRequest* request);

// The overwrite dialogue.
#pragma once

#include <cstdint>

// The AskOverwrite callback: 'Y' to write the item, 'N' to skip it, 'C' to
// stop the whole extraction.
int32_t OnAskOverwrite(char* name, void*, uint32_t nameSize, int64_t size, int64_t dosDateTime, int32_t);

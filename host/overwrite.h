// The overwrite dialogue.
#pragma once

#include <cstdint>

// The AskOverwrite callback: kOverwriteYes to write the item, kOverwriteNo
// to skip it, kOverwriteCancel to stop the whole extraction.
int32_t OnAskOverwrite(char* name, void*, uint32_t nameSize, int64_t size, int64_t dosDateTime, int32_t);

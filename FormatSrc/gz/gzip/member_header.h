// gzip member headers: the ten fixed bytes, the optional fields, and the one
// item a plain gzip archive lists.
#pragma once

#include <cstdint>

#include "../core/module_state.h"

// Reads the ten fixed bytes into gState.Header; true when all ten were read.
bool ReadFixedHeader();
// Reads the optional fields announced by gState.Header.Flags; writes Name and
// FileAttr of item, and sets gState.NameCut when the name was longer than
// the name buffer holds.  False only when the extra field's length is missing.
bool ReadHeaderRest(ItemInfo* item);
// Lists the single item of a plain gzip: 1 produced, 2 damaged header.
int32_t ListSingle(ItemInfo* item, ItemExtra* extra);

// Host system names by OS byte, 0..15.
extern const char16_t* const HostOsNames[16];

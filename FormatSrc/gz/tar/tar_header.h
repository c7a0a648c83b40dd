// The tar header reader: one 512-byte header (and any long-name and pax
// headers before it) into an ItemInfo.
#pragma once

#include <cstdint>

#include "../interface/abi.h"

int64_t ParseOctal(const uint8_t* text, uint32_t width);
bool TarChecksumOk(const uint8_t* block);
// Results as GetListItem's: 0 end, 1 entry, 2 bad header, 4 backwards.
int32_t ReadTarHeader(ItemInfo* item, ItemExtra* extra, bool nested);

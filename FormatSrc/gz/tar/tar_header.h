// The tar header reader: one 512-byte header (and any long-name and pax
// headers before it) into an ItemInfo.
#pragma once

#include <cstdint>

#include <gz_fmt/abi.h>
#include "tar_header_core.h"

// Results as GetListItem's: 0 end, 1 entry, 2 bad header, 4 backwards.
int32_t ReadTarHeader(ItemInfo* item, ItemExtra* extra, bool nested);
// Data bytes of the entry read last that follow in the tar stream: its size,
// or for a sparse file the pieces stored (which TarSparsePiece describes).
int64_t TarEntryDataLength(const ItemInfo* item);
// Piece k of the sparse map of the entry read last; false past the last.
bool TarSparsePiece(uint32_t k, int64_t* offset, int64_t* length);
// Releases the table of sparse pieces (the tar stream's end).
void TarReleaseSparsePieces();
// The header reader group's reset: releases the table of sparse pieces and
// clears every field, as at load (the stream's start).
void ResetTarEntries();

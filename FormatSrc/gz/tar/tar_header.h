// The tar header reader: one 512-byte header (and any long-name and pax
// headers before it) into an ItemInfo.
#pragma once

#include <cstdint>

#include <gz_fmt/abi.h>

#include "../core/limits.h"
#include "tar_header_core.h"
#include "tar_stream.h"

// The entry the header reader returned last, as extraction needs it
// (reset: ResetTarEntries).
struct TarEntryState {
  int64_t NextHeaderOffset;
  char LinkTarget[kNameSize];
  uint8_t EntryType;
  uint32_t EntryMode;       // mode field of that header (permission bits and kind)
  uint8_t NameCut;          // the entry's name or link target did not fit in 1023 bytes
  uint8_t EntrySparse;      // a TarSparseForm: the entry is a GNU sparse file
  int64_t EntryDataLength;  // data bytes stored for the entry (a sparse file's pieces)
  // The entry returned last, as listed, and the stream offset where its data
  // ends: a stream that ends before it cut that entry short.
  char LastName[kNameSize];
  int64_t LastDataEnd;
  int64_t* SparsePieces;    // offset and length of each piece of its map
  uint32_t SparseCount;
  uint32_t SparseCap;
};

// Results as GetListItem's: 0 end, 1 entry, 2 bad header, 4 backwards.
int32_t ReadTarHeader(TarStream& t, TarEntryState& e, ItemInfo* item);
// Data bytes of the entry read last that follow in the tar stream: its size,
// or for a sparse file the pieces stored (which TarSparsePiece describes).
int64_t TarEntryDataLength(const TarEntryState& e, const ItemInfo* item);
// Piece k of the sparse map of the entry read last; false past the last.
bool TarSparsePiece(const TarEntryState& e, uint32_t k, int64_t* offset, int64_t* length);
// Releases the table of sparse pieces (the tar stream's end).
void TarReleaseSparsePieces(TarEntryState& e);
// The header reader group's reset: releases the table of sparse pieces and
// clears every field, as at load (the stream's start).
void ResetTarEntries(TarEntryState& e);

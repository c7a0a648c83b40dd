// ModuleState: every field the module keeps between and during calls, in one
// module-wide record that is all zero when the module is loaded.  The module
// handles one archive at a time on the host's thread, so a plain global is the
// whole story: no locks, no per-call context.
//
// The record is made of one sub-record per owning room.  The owner keeps its
// fields and offers the procedures that reset them (declared in its own
// headers, so that nothing here reaches upward); rooms above may read them.
#pragma once

#include <cstdint>

#include <gz_fmt/abi.h>
#include "../platform/platform.h"
#include "limits.h"

// Fixed sizes of the tar stream, each defined once (the limits on outside
// input: limits.h; the reader's, decoder's and member stream's sizes: their
// own headers).
constexpr uint32_t kTarCompactAt = 131072;    // tar stream: compact once this much is consumed
constexpr uint32_t kTarPieceSize = 8192;      // tar stream: skip, drain and copy piece

// Host table as the module uses it: the 528 bytes copied by Prepare, and the
// entries read out of them into naturally aligned fields.
struct HostTable {
  uint8_t Raw[sizeof(HostCallbacks)];
  IsSelectedFn IsSelected;
  CreatePathFn CreatePath;
  AskOverwriteFn AskOverwrite;
  UserBreakFn UserBreak;
  CancelAllFn CancelAll;
  ReportErrorFn ReportError;
  ShowItemFn ShowItem;
  ShowProgressFn ShowProgress;
  ProcessDataFn ProcessData;
  UpdateCrcFn UpdateCrc;
  PointToNameFn PointToName;
  PrepareDestNameFn PrepareDestName;
  UnixToDosTimeFn UnixToDosTime;
  uint32_t WinVersion;
  // The host's UserBreak has answered "stop" since the running Extract
  // began: what the stop cut short is neither checked nor reported.
  uint8_t BreakSeen;
};

// ---- interface: the call being served (written by Open, Extract, Close) ----
struct SessionState {
  uint8_t TarMode;          // the gzip holds a tar archive (from the name)
  uint8_t ListingOpen;      // an Open succeeded and its Close has not come yet
  uint8_t HeaderPending;    // the gzip header at the start has not been read
  ExtractRequest* CurrentRequest;  // the Extract being served; null in a listing
  char BaseName[kNameSize];
};

// ---- tar: stream buffer, appended from the member stream (reset: ResetTarStream) ----
struct TarStreamState {
  uint8_t* TarBuf;          // null: no storage
  uint32_t TarFill;
  uint32_t TarCap;
  uint32_t TarPos;
  int64_t TarTotal;         // bytes handed out since TarStart
  uint8_t ChainEnded;       // no further data is decoded into the tar stream
  uint8_t TarBufFailed;     // growth failed or hit the ceiling: stream ends
  uint8_t DecodeStopped;    // a block stopped: a break, the input's end or the buffer's failure
  uint8_t DamageReported;   // a listing reported the decoder's failure (ERR_BAD_DATA)
  uint8_t ListingEndChecked;  // a listing reached the end and checked the last CRC
  uint8_t EndReported;      // ERR_UNEXPECTED_END said for this stream (once)
  uint8_t DecodeFailed;     // the decoder found damage (or no memory): the stream ends there
  uint8_t Abandoned;        // the extraction stopped early (no space): the rest is not decoded or checked
};

// ---- tar: header reader (reset: ResetTarEntries) ----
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

// ---- tar: deferred links (a cache: never reset, kept across Extract) ----
struct TarLinkState {
  plat::SymlinkService SymlinkFn;  // cached once found
};

struct ModuleState {
  HostTable Host;           // core (reset: InstallHostTable, from Prepare)
  SessionState Session;     // interface
  TarStreamState Tar;       // tar: stream
  TarEntryState Entry;      // tar: header reader
  TarLinkState Links;       // tar: deferred links
};

extern ModuleState gState;

// Zeroes a record the module makes for itself.
void ZeroItem(ItemInfo* item, ItemExtra* extra);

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

// Fixed sizes, each defined once (the limits on outside input: limits.h).
constexpr uint32_t kReadAheadSize = 65536;    // archive read-ahead buffer
constexpr uint32_t kDirectReadMin = 2048;     // reads this large bypass the read-ahead
constexpr uint32_t kWindowSize = 32768;       // deflate window, 2^15
constexpr uint32_t kWindowRun = 4;            // windows decoded between two slides of WindowBuf
// The fast loop's copies write whole 8-byte words and may run up to 40 bytes
// past a match that ends just before the window's end; the last window's
// spare room takes them.
constexpr uint32_t kWindowSpare = 64;
// The 32 KiB that a back reference reaches behind the current window, the
// windows of one run, the spare room.
constexpr uint32_t kWindowBufSize = kWindowSize + kWindowRun * kWindowSize + kWindowSpare;
constexpr uint32_t kOutBufSize = 2048;        // output piece handed to the host
constexpr uint32_t kTarCompactAt = 131072;    // tar stream: compact once this much is consumed
constexpr uint32_t kTarPieceSize = 8192;      // tar stream: skip, drain and copy piece
constexpr uint32_t kCrcInit = 0xFFFFFFFFu;

// Fixed header of the gzip member read last.
struct MemberHeader {
  uint8_t Magic1;
  uint8_t Magic2;
  uint8_t Method;
  uint8_t Flags;
  int32_t HeaderTime;  // MTIME, signed seconds since 1970
  uint8_t OsCode;
};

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
  ExtractRequest* CurrentRequest;  // the Extract being served; null in a listing
  char BaseName[kNameSize];
};

// ---- input: archive reader (reset: OpenArchiveFile) ----
// While the buffer is valid it holds data of ArcHandle, ArcFilePos is the
// file pointer (the end of the buffered data) and the logical position is
// ArcFilePos - (ReadAheadFill - ReadAheadPos).  Invalid: Pos = Fill = 0, so
// the decoder's inline fetch (NextInputByte) falls through to a refill.
struct ReaderState {
  uint8_t ArcOpen;          // ArcHandle is a handle the module holds
  plat::FileHandle ArcHandle;  // meaningful only while ArcOpen is set
  int64_t ArcSize;
  uint8_t HeaderPending;    // the gzip header at the start has not been read
  // The decoder asked for a byte past the archive's end.  Each such byte
  // reads as zero; FillerBytes counts those handed out and not stepped back,
  // which are the last bytes of the decoder's bit buffer.
  uint8_t InputEnded;
  uint32_t FillerBytes;
  uint8_t ReadAhead[kReadAheadSize];
  uint8_t ReadAheadValid;
  uint32_t ReadAheadPos;
  uint32_t ReadAheadFill;
  int64_t ArcFilePos;       // file pointer of ArcHandle, while the buffer is valid
  uint32_t ArchiveSerial;   // counts the archive openings
};

// ---- gzip: member header (written whole by ReadFixedHeader, ReadHeaderRest) ----
struct MemberState {
  MemberHeader Header;
  uint8_t FnameCut;         // the FNAME read last was longer than a name buffer holds
};

// ---- inflate: decoder and window (reset: StartMember; the window: InflateBlock) ----
struct InflateState {
  uint64_t BitBuf;          // pending input bits, next bit is bit 0
  uint32_t BitCount;        // valid bits in BitBuf
  uint32_t WindowPos;       // bytes written into the current window since its last flush
  uint8_t MemberFailed;     // a block of the current member failed or was stopped
  // The window lives in one flat run: the current window is WindowBuf +
  // (WindowSlot + 1) * kWindowSize, and the kWindowSize bytes before it hold,
  // at the same offsets, what a 32 KiB ring would hold there, so that a back
  // reference is always the bytes `distance` behind the write position.
  uint32_t WindowSlot;      // 0 .. kWindowRun - 1
  uint32_t WindowArchive;   // the ArchiveSerial whose output the window holds
  uint8_t WindowBuf[kWindowBufSize];
};

// ---- inflate: output path (reset: InstallSink; the CRC register: StartMember) ----
struct OutputState {
  uint8_t OutBuf[kOutBufSize];
  uint32_t OutFill;         // bytes in OutBuf
  uint32_t Crc;             // the CRC register of the member being decoded
  // The sink, installed by the caller before it decodes: each piece goes to
  // SinkWrite (null: nowhere) after the CRC.  SinkQuiet: the caller hands the
  // data to the host itself (tar entries), so no ProcessData call.
  void (*SinkWrite)(const uint8_t* data, uint32_t n);
  uint8_t SinkQuiet;
  uint8_t SinkRefused;      // the sink keeps no more bytes: decoding stops at the next flush
  plat::OutputFile* OutFile;  // the file sink's output file
};

// ---- tar: stream buffer, appended by the output sink (reset: ResetTarStream) ----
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
  ReaderState Reader;       // input
  MemberState Member;       // gzip
  InflateState Inflate;     // inflate: decoder, window
  OutputState Output;       // inflate: output path
  TarStreamState Tar;       // tar: stream
  TarEntryState Entry;      // tar: header reader
  TarLinkState Links;       // tar: deferred links
};

extern ModuleState gState;

// Zeroes a record the module makes for itself.
void ZeroItem(ItemInfo* item, ItemExtra* extra);

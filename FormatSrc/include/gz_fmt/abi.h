// The boundary between gz.fmt and the host archiver that loads it.
//
// Every record that crosses the boundary is a packed struct whose field
// offsets are fixed; a static_assert checks each one.  Bytes a record does not
// name belong to the host.  This header is shared by the module, our hosts and
// the tests, and depends on nothing but the C++ standard library.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Filled by Prepare.
struct FormatInfo {
  uint32_t StructSize;       // +0x000 size of the host's record
  uint32_t ModuleFlags;      // +0x004 1
  uint8_t Reserved08[8];     // +0x008
  uint64_t ModuleCode;       // +0x010 0x201
  uint16_t Signature[3];     // +0x018 0x001F, 0x008B, 0x0102
  uint8_t Reserved1E[0x62];  // +0x01E
  uint32_t InitError;        // +0x080 1 when the record is too small
  uint8_t Reserved84[0x94];  // +0x084
  char Extensions[16];       // +0x118 "gz|tgz|qpr|qpk"
};
static_assert(offsetof(FormatInfo, StructSize) == 0x000);
static_assert(offsetof(FormatInfo, ModuleFlags) == 0x004);
static_assert(offsetof(FormatInfo, ModuleCode) == 0x010);
static_assert(offsetof(FormatInfo, Signature) == 0x018);
static_assert(offsetof(FormatInfo, InitError) == 0x080);
static_assert(offsetof(FormatInfo, Extensions) == 0x118);
static_assert(sizeof(FormatInfo) == 0x128);

// Given to Close, which names the format in it.
struct ArcTypeInfo {
  uint8_t Reserved00[0x80];  // +0x000
  char FormatName[64];       // +0x080 "GZIP" or "TAR+GZIP"
};
static_assert(offsetof(ArcTypeInfo, FormatName) == 0x080);
static_assert(sizeof(ArcTypeInfo) == 0xC0);

// Given to Extract.
struct ExtractRequest {
  char ArcName[1024];         // +0x000 archive file name; the record's address names the archive
  char ArcName2[1024];        // +0x400 never read; its address is the second name of archive reports
  uint8_t Reserved800[0x70C]; // +0x800
  uint8_t TestMode;           // +0xF0C non-zero: test only
  uint8_t ReservedF0D[4];     // +0xF0D
  uint8_t KeepBroken;         // +0xF11 non-zero: keep a plain-gzip output that failed its CRC
  uint8_t ReservedF12[14];    // +0xF12
};
static_assert(offsetof(ExtractRequest, ArcName) == 0x000);
static_assert(offsetof(ExtractRequest, ArcName2) == 0x400);
static_assert(offsetof(ExtractRequest, TestMode) == 0xF0C);
static_assert(offsetof(ExtractRequest, KeepBroken) == 0xF11);
static_assert(sizeof(ExtractRequest) == 0xF20);

// One item of a listing.  3188 bytes.
struct ItemInfo {
  char Name[1024];             // +0x000 at most 1023 characters and the zero
  uint8_t Reserved400[0x800];  // +0x400 not touched
  uint32_t FileAttr;           // +0xC00 0x10 directory, 0 file
  int64_t UnpSize;             // +0xC04
  int64_t PackSize;            // +0xC0C
  uint64_t MTime;              // +0xC14 Windows file time, UTC
  uint32_t CrcPresent;         // +0xC1C
  uint32_t FileCrc;            // +0xC20
  uint8_t ReservedC24[0x50];   // +0xC24 not touched
};
static_assert(offsetof(ItemInfo, Name) == 0x000);
static_assert(offsetof(ItemInfo, FileAttr) == 0xC00);
static_assert(offsetof(ItemInfo, UnpSize) == 0xC04);
static_assert(offsetof(ItemInfo, PackSize) == 0xC0C);
static_assert(offsetof(ItemInfo, MTime) == 0xC14);
static_assert(offsetof(ItemInfo, CrcPresent) == 0xC1C);
static_assert(offsetof(ItemInfo, FileCrc) == 0xC20);
static_assert(sizeof(ItemInfo) == 3188);

// Extra facts of a plain-gzip item.  406 bytes.
struct ItemExtra {
  char16_t HostOS[194];       // +0x000 UTF-16, zero-terminated
  uint32_t HasComment;        // +0x184
  uint32_t Encrypted;         // +0x188
  uint8_t Reserved18C[10];    // +0x18C
};
static_assert(offsetof(ItemExtra, HostOS) == 0x000);
static_assert(offsetof(ItemExtra, HasComment) == 0x184);
static_assert(offsetof(ItemExtra, Encrypted) == 0x188);
static_assert(sizeof(ItemExtra) == 406);

// Host services.  All calls run on the host's thread, inside the running export.
using IsSelectedFn = uint8_t (*)(ExtractRequest* request, ItemInfo* item, void* reserved);
using CreatePathFn = void (*)(const char* name);
using AskOverwriteFn = int32_t (*)(char* name, void* reserved, uint32_t nameSize, int64_t size,
                                   int64_t dosDateTime, int32_t zero);
using UserBreakFn = uint8_t (*)();
using CancelAllFn = void (*)();
using ReportErrorFn = void (*)(int32_t code, const char* name, const char* name2);
using ShowItemFn = void (*)(int32_t testing, const char* name, void* reserved);
using ShowProgressFn = void (*)(int32_t which, int64_t position, int64_t size);
using ProcessDataFn = void (*)(const void* data, int64_t length);
using UpdateCrcFn = uint32_t (*)(uint32_t reg, const void* data, uint32_t length);
using PointToNameFn = const char* (*)(const char* path);
using PrepareDestNameFn = uint8_t (*)(char* name, void* reserved, uint32_t fileAttr, uint32_t nameSize);
using UnixToDosTimeFn = uint32_t (*)(int64_t unixSeconds, uint8_t local);

// The host's 528-byte table: a 4-byte head, 8-byte function addresses at
// 4 + 8k, and a number at +0x194.  The addresses sit at odd multiples of four,
// so the module reads them out with memcpy (see host_calls.cpp), never through
// a misaligned pointer.
struct HostCallbacks {
  uint32_t Head;                      // +0x000 not read
  IsSelectedFn IsSelected;            // +0x004
  CreatePathFn CreatePath;            // +0x00C
  uint8_t Reserved14[0x10];           // +0x014
  AskOverwriteFn AskOverwrite;        // +0x024
  uint8_t Reserved2C[0x10];           // +0x02C
  UserBreakFn UserBreak;              // +0x03C
  CancelAllFn CancelAll;              // +0x044
  ReportErrorFn ReportError;          // +0x04C
  ShowItemFn ShowItem;                // +0x054
  ShowProgressFn ShowProgress;        // +0x05C
  ProcessDataFn ProcessData;          // +0x064
  UpdateCrcFn UpdateCrc;              // +0x06C
  PointToNameFn PointToName;          // +0x074
  uint8_t Reserved7C[0x08];           // +0x07C
  PrepareDestNameFn PrepareDestName;  // +0x084
  UnixToDosTimeFn UnixToDosTime;      // +0x08C
  uint8_t Reserved94[0x100];          // +0x094
  uint32_t WinVersion;                // +0x194 major * 256 + minor
  uint8_t Reserved198[0x78];          // +0x198
};
static_assert(offsetof(HostCallbacks, IsSelected) == 0x004);
static_assert(offsetof(HostCallbacks, CreatePath) == 0x00C);
static_assert(offsetof(HostCallbacks, AskOverwrite) == 0x024);
static_assert(offsetof(HostCallbacks, UserBreak) == 0x03C);
static_assert(offsetof(HostCallbacks, CancelAll) == 0x044);
static_assert(offsetof(HostCallbacks, ReportError) == 0x04C);
static_assert(offsetof(HostCallbacks, ShowItem) == 0x054);
static_assert(offsetof(HostCallbacks, ShowProgress) == 0x05C);
static_assert(offsetof(HostCallbacks, ProcessData) == 0x064);
static_assert(offsetof(HostCallbacks, UpdateCrc) == 0x06C);
static_assert(offsetof(HostCallbacks, PointToName) == 0x074);
static_assert(offsetof(HostCallbacks, PrepareDestName) == 0x084);
static_assert(offsetof(HostCallbacks, UnixToDosTime) == 0x08C);
static_assert(offsetof(HostCallbacks, WinVersion) == 0x194);
static_assert(sizeof(HostCallbacks) == 528);

#pragma pack(pop)

// Codes passed to ReportError.  This is the whole table.
enum ErrorCode : int32_t {
  ERR_CRC = 0,             // stored CRC-32 missing or different
  ERR_BAD_HEADER = 4,      // a gzip or tar header cannot be read
  ERR_NO_MEMORY = 5,       // memory for decoding cannot be obtained; with a name: a folder's bits and time cannot be kept for the end
  ERR_BAD_DATA = 6,        // the tar stream would have to move backwards
  ERR_WRITE = 7,           // writing or closing an output file failed
  ERR_UNKNOWN_METHOD = 8,  // gzip compression method is not deflate
  ERR_CREATE = 10,         // a file or directory cannot be created
  ERR_UNEXPECTED_END = 13, // the archive ends inside deflate data
};

// Results of GetListItem.
enum ListResult : int32_t {
  LIST_END = 0,
  LIST_ITEM = 1,
  LIST_BAD_HEADER = 2,
  LIST_BACKWARDS = 4,
};

// ---- Boundary facts: values the module and every host agree on ----
constexpr uint32_t kAttrDirectory = 0x10;  // ItemInfo.FileAttr: the item is a directory
// ItemInfo.PackSize of every tar entry: its packed size is not known.
constexpr int64_t kTarPackSizeUnknown = 0x7FFFFFFF7FFFFFFFLL;
// AskOverwrite answers: 'N' and 'C' mean "do not write the item", 'C' also
// cancels the rest; anything else means go on.
constexpr int32_t kOverwriteYes = 'Y';
constexpr int32_t kOverwriteNo = 'N';
constexpr int32_t kOverwriteCancel = 'C';
// ArcTypeInfo.FormatName as Close writes it.
constexpr char kFormatNameGzip[] = "GZIP";
constexpr char kFormatNameTarGzip[] = "TAR+GZIP";
// Times: ItemInfo.MTime is a Windows file time, 100 ns ticks since
// 1601-01-01 00:00:00 UTC; gzip and tar carry Unix seconds since 1970, which
// begins 11644473600 seconds later (369 years with 89 leap days).
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;
constexpr uint64_t kFileTimeTicksPerSecond = 10000000;

// The five exports, undecorated.
extern "C" {
using PrepareFn = uint8_t (*)(const HostCallbacks* table, FormatInfo* info);
using OpenFn = int32_t (*)(const char* arcName, void* reserved, const uint8_t* data, int32_t dataSize);
using GetListItemFn = int32_t (*)(ItemInfo* item, ItemExtra* extra);
using ExtractFn = int32_t (*)(ExtractRequest* request);
using CloseFn = int32_t (*)(ArcTypeInfo* info);
}

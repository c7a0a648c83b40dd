// The five exports: Prepare, Open, GetListItem, Extract, Close.
//
// Besides the plain call order (Open, GetListItem..., Close; Extract on its
// own), two orders a host may use are made safe here:
// - Open after Open without Close: the earlier archive's handle and tar
//   stream buffer are released first.
// - Extract while a listing is open: a listing and an extraction each own
//   their archive (file, reader, member stream, tar stream, entry), so the
//   listing goes on where it was and each handle is closed exactly once.
#include <cstring>

#include <gz_fmt/abi.h>
#include "../core/host_calls.h"
#include "../core/module_state.h"
#include "gzip/member_header.h"
#include "gzip/single_extract.h"
#include "tar/tar_extract.h"
#include "tar/tar_header.h"
#include "tar/tar_stream.h"

namespace {

constexpr uint32_t kMinFormatInfoSize = 136;  // records of this size or less are refused
constexpr uint64_t kModuleCode = 0x201;
constexpr uint16_t kSignature[3] = {0x001F, 0x008B, 0x0102};
constexpr char kExtensions[] = "gz|tgz|qpr|qpk";
static_assert(sizeof kExtensions == 15);

// One archive as a listing or an extraction reads it.
struct ArchiveSession {
  ArchiveFile File;
  ArchiveReader Reader;
  MemberStream Members;
  TarStream Tar;
  TarEntryState Entry;
  uint8_t HeaderPending;  // the gzip header at the start has not been read
};

ArchiveSession gListing;
ArchiveSession gExtraction;

// Opens the archive for a session: the header is read next.
bool OpenSession(ArchiveSession& a, const char* name) {
  const bool opened = OpenArchiveFile(a.File, a.Reader, name) != 0;
  if (opened) a.HeaderPending = 1;
  return opened;
}

// Starts the session's tar stream at the archive's start.
void StartTar(ArchiveSession& a, const ExtractRequest* request) {
  ResetTarEntries(a.Entry);
  TarStart(a.Tar, a.Reader, a.Members, request, a.HeaderPending != 0);
  a.HeaderPending = 0;
}

// Ends a session's tar stream where it stands: nothing more is decoded.
void DropTar(ArchiveSession& a) {
  TarAbandon(a.Tar);
  TarFinish(a.Tar);
  TarReleaseSparsePieces(a.Entry);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  return *a == *b;
}

bool StartsWithNoCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (LowerAscii(*s) != LowerAscii(*prefix)) return false;
  return true;
}

// Ends the listing of the archive opened last: its tar stream buffer and its handle.
void ReleaseListing() {
  if (gState.Session.HoldsTar) DropTar(gListing);
  CloseArchive(gListing.File, gListing.Reader);
  gState.Session.ListingOpen = 0;
}

// BaseName from the archive's name, and HoldsTar from BaseName.
void NameArchive(const char* arcName) {
  const char* base = HostPointToName(arcName);
  size_t len = strnlen(base, kNameSize - 1);
  std::memcpy(gState.Session.BaseName, base, len);
  gState.Session.BaseName[len] = 0;

  char* dot = std::strrchr(gState.Session.BaseName, '.');
  if (dot) {
    if (EqualsNoCase(dot, ".tgz") || EqualsNoCase(dot, ".qpr") || EqualsNoCase(dot, ".qpk"))
      std::memcpy(dot, ".tar", 5);
    else
      *dot = 0;
  }
  dot = std::strrchr(gState.Session.BaseName, '.');
  bool tar = false;
  if (dot) {
    tar = EqualsNoCase(dot, ".tar") ||
          (StartsWithNoCase(dot, ".tar[") && dot[5] >= '0' && dot[5] <= '9' && dot[6] == ']');
  }
  gState.Session.HoldsTar = tar ? 1 : 0;
}

}  // namespace

extern "C" {

uint8_t Prepare(const HostCallbacks* table, FormatInfo* info) {
  if (!info) return 0;
  if (info->StructSize <= kMinFormatInfoSize) {
    info->InitError = 1;
    return 0;
  }
  std::memcpy(info->Signature, kSignature, sizeof kSignature);
  std::memcpy(info->Extensions, kExtensions, sizeof kExtensions);
  info->ModuleCode = kModuleCode;
  info->ModuleFlags = 1;
  InstallHostTable(table);
  return 1;
}

int32_t Open(const char* arcName, void* /*reserved*/, const uint8_t* data, int32_t dataSize) {
  if (!arcName || !data || dataSize < 2 || data[0] != 0x1F || data[1] != 0x8B) return 0;
  if (gState.Session.ListingOpen) ReleaseListing();
  plat::LoadTimeZone();  // one zone for the whole listing
  NameArchive(arcName);
  const bool opened = OpenSession(gListing, arcName);
  if (opened && gState.Session.HoldsTar) StartTar(gListing, nullptr);
  gState.Session.ListingOpen = opened ? 1 : 0;
  return opened ? 1 : 0;
}

int32_t GetListItem(ItemInfo* item, ItemExtra* extra) {
  ArchiveSession& a = gListing;
  if (!item || !extra || !a.File.Open) return LIST_END;
  if (a.HeaderPending) {
    a.HeaderPending = 0;
    MemberListing listed{};
    return ListGzipItem(a.File, a.Reader, gState.Session.BaseName, &listed, item, extra);
  }
  if (gState.Session.HoldsTar) {
    const int32_t r = ReadTarHeader(a.Tar, a.Entry, item);
    // The end of a listing is where a damaged archive would otherwise pass
    // for a sound one.
    if (r == LIST_END) TarCheckListingEnd(a.Tar);
    return r;
  }
  return LIST_END;
}

int32_t Extract(ExtractRequest* request) {
  if (!request) return 0;
  ArchiveSession& a = gExtraction;
  gState.Host.BreakSeen = 0;
  plat::LoadTimeZone();  // one zone for every item of this extraction

  int32_t result = 0;
  if (OpenSession(a, request->ArcName)) {
    if (gState.Session.HoldsTar) {
      StartTar(a, request);
      const TarStatus walk = ExtractTar(a.Tar, a.Entry, request);
      TarCheckExtractionEnd(a.Tar, walk, gState.Host.BreakSeen != 0);
    } else {
      a.HeaderPending = 0;
      ExtractSingle(request, a.File, a.Reader, a.Members, gState.Session.BaseName);
    }
    // The stream has ended or been released on every path; a decoding
    // thread never outlives Extract.
    MemberStreamRelease(a.Members);
    result = CloseArchive(a.File, a.Reader);
  }
  return result;
}

int32_t Close(ArcTypeInfo* info) {
  if (info) {
    const char* name = gState.Session.HoldsTar ? kFormatNameTarGzip : kFormatNameGzip;
    std::memcpy(info->FormatName, name, std::strlen(name) + 1);
  }
  if (gState.Session.HoldsTar) DropTar(gListing);
  gState.Session.ListingOpen = 0;
  return CloseArchive(gListing.File, gListing.Reader);
}

}  // extern "C"

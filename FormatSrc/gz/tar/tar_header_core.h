// The tar header core: the rules of tar headers as plain procedures over a
// 512-byte block and a byte source.  The module's header reader and
// fmthost's listing walk both build these files, so that a tar rule is
// written (and tested) once.  Nothing here knows where the bytes come from:
// the caller supplies a TarSource that reads forward and steps to an offset.
// Below it: the block's fields and the byte source (tar_fields.h), the
// sparse maps (sparse_map.h) and the pax records (pax_records.h).
//
// Depends on the C++ standard library alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tar_fields.h"

// One entry as the header reader makes it of its headers.
struct TarEntryRecord {
  char Name[kTarNameSize];  // as listed: "\" between components
  char Link[kTarNameSize];  // link target, "\" between components; may be set for any type by 'K'
  uint8_t Type;             // type flag of the header that became the entry
  uint32_t Mode;            // its mode field: permission bits and kind
  uint32_t Attr;            // 0x10 for a directory
  int64_t Size;             // the size field, a pax size, or a sparse file's real size
  int64_t MTime;            // seconds since 1970, from the header or a pax record
  int64_t DataLength;       // data bytes that follow in the stream for the entry's content
  uint8_t NameCut;          // the name did not fit in 1023 bytes and was cut
  uint8_t LinkCut;          // the same for the link target
  uint8_t Sparse;           // a TarSparseForm
  // An extended header in front of it held a malformed record; also set
  // when the archive ended after such a header (result kTarEnd).
  uint8_t BadRecords;
};

// The entry's name and link target as the archive stores them: the ustar
// prefix, "/" and the name field as written (a trailing "/" kept), or a long
// name or pax value byte for byte; cut like the listed ones.
struct TarStoredNames {
  char Name[kTarNameSize];
  char Link[kTarNameSize];  // empty for an entry that is no link
};

// What the reader keeps from one entry to the next.
struct TarReader {
  int64_t NextHeaderOffset;  // stream offset of the next header block
  TarPieceSink Pieces;       // Add null: the map is only checked
  // Told each time (seconds) as it is read, the entry's last: the time of
  // every header that is not a pax header, and a pax mtime when it is
  // applied.  May be null.
  void (*HeaderTime)(void* context, int64_t seconds);
  void* TimeContext;
  // Receives the stored names of each entry when not null (a listing that
  // shows the archive's own bytes).
  TarStoredNames* Stored;
  // Header checksums are not compared: a reader that follows another one
  // over the same bytes, which compared them and stops at the first that
  // fails, so that no entry this one is asked about has a failed one.
  bool ChecksumsTrusted;
};

// Results, as GetListItem's.
constexpr int32_t kTarEnd = 0, kTarItem = 1, kTarBadHeader = 2, kTarBackwards = 4;

// Reads the next entry and the meta headers in front of it (GNU long names,
// pax extended and global headers) into entry.  nested: the entry is read
// on behalf of a meta header already consumed (a trailing "/" then does not
// make a directory).  The stream is left at the entry's content: for a
// sparse file after its map.
int32_t TarReadEntry(TarReader* reader, const TarSource* source, bool nested, TarEntryRecord* entry);

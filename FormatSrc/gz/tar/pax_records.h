// The records of a pax extended header, read as a stream: the few values the
// tar header reader applies to the entry that follows the header.  Part of
// the tar header core (built into the module and fmthost).
#pragma once

#include <cstdint>

#include "sparse_map.h"
#include "tar_fields.h"

// What the records of one extended header said, the last record of each key
// winning.  A key with an empty value takes back what an earlier record of
// that key said.
struct PaxValues {
  char Path[kTarNameSize];      // "path": the value's bytes, cut to 1023, zero-terminated
  char LinkPath[kTarNameSize];  // "linkpath": the same
  char SparseName[kTarNameSize];  // "GNU.sparse.name": the same
  int64_t Size;              // "size": a plain decimal from 0 to 2^63 - 1
  int64_t MTime;             // "mtime": whole seconds, the fraction dropped
  int64_t SparseSize;        // "GNU.sparse.size" or "GNU.sparse.realsize"
  uint8_t HasPath;
  uint8_t HasLinkPath;
  uint8_t HasSize;
  uint8_t HasMTime;
  uint8_t PathCut;           // a value was longer than 1023 bytes and cut
  uint8_t LinkPathCut;
  uint8_t SparseNameCut;
  uint8_t HasSparseName;
  uint8_t HasSparseSize;
  uint8_t SparseMajor;       // "GNU.sparse.major" and "minor" as read (0 when absent)
  uint8_t SparseMinor;
  uint8_t HasSparseVersion;
  uint8_t SparseForm;        // kSparsePax00 or kSparsePax01 once map records were seen
  uint8_t SparseOffsetPending;  // a GNU.sparse.offset waits for its numbytes
  int64_t SparseOffset;
  SparseCheck Map;           // the map of the 0.0 and 0.1 forms, checked as it comes
  // A record was malformed (its LENGTH not a number, 0, past the data or too
  // short, no "=", no newline at its end) or a size or mtime value was not a
  // number in range.  The values read before stand; the reader reports the
  // entry as damaged.
  uint8_t Malformed;
};

// Where the parser stands in a record.
enum PaxPhase : uint8_t {
  kPaxLength,  // reading LENGTH, up to its space
  kPaxKey,     // reading KEY, up to its "="
  kPaxValue,   // reading VALUE, up to the record's last byte
  kPaxEnded,   // no further record: the data is seen or a record was malformed
};

// The record being read: the parser takes the data in pieces of any size,
// so a record may straddle pieces (and the gzip members behind them).
struct PaxParser {
  PaxValues* Values;
  int64_t DataLeft;       // bytes of the header's data not yet seen
  int64_t RecordLength;   // the record's LENGTH, as far as its digits go
  int64_t RecordSeen;     // bytes of the record seen, its length digits included
  uint8_t Phase;          // a PaxPhase
  uint32_t KeyLength;     // bytes of the key seen (only kPaxKeyMax are kept)
  uint32_t ValueLength;   // bytes of the value kept (at most kTarNameSize - 1)
  uint8_t ValueOver;      // more value bytes came than were kept
  uint8_t MapValue;       // the value is a GNU.sparse.map, read number by number
  SparseNumbers MapNumbers;
  char Key[kPaxKeyMax + 1];
  char Value[kTarNameSize];
};

// Zero values: nothing said yet.  sink receives the pieces of a sparse map
// in the records (null: none is kept).
void PaxClear(PaxValues* values, const TarPieceSink* sink = nullptr);
// Starts reading the records of dataSize bytes of data into values (which
// keep what they hold: later records win).
void PaxStart(PaxParser* parser, PaxValues* values, int64_t dataSize);
// Feeds the next bytes of the data.  Returns false once no further record
// can come: the data is all seen, zero bytes stand where a record would
// begin (padding), or a record was malformed (a LENGTH that is not a number
// or does not fit in the data, no "=", no newline as the record's last byte),
// which also sets Malformed.  Records completed before that stay applied.
bool PaxFeed(PaxParser* parser, const uint8_t* bytes, uint32_t count);
// Reads the records of an extended header whose dataSize bytes of data
// come next from source, piece by piece: records are taken as they stream,
// so a header of any size needs no buffer of its own (and its data would be
// decoded to be stepped over anyway).  The stream is left wherever the
// records ended; the header reader steps over the rest of the data.
void ReadPaxRecords(const TarSource* source, int64_t dataSize, PaxValues* values);

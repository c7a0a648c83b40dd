// The records of a pax extended header ('x'), parsed as a stream straight
// from the tar stream: memory stays at one record's kept bytes however long
// the data is, and the data may straddle any number of reads (and gzip
// members).  Only path, linkpath, size and mtime are kept; every other key
// is read and dropped.
//
// Format notes.  The data of an extended header is a sequence of records
//   LENGTH SP KEY "=" VALUE LF
// where LENGTH is the decimal length of the whole record, its own digits, the
// space and the newline included ("30 path=pax/caf\xC3\xA9-truc.txt\n").  The
// value runs up to the record's last byte, which is the newline; a value may
// itself hold newlines, "=" or zero bytes.  Keys are case-sensitive.  Values
// are UTF-8 unless a hdrcharset record says BINARY; either way the bytes are
// taken as they stand.  An empty value deletes the key: the header field of
// that name stands.  size is a decimal byte count; mtime is decimal seconds
// since 1970 with an optional fraction ("1600000600.5") and may be negative.
// GNU tar, bsdtar, Python's tarfile and git archive all write this form;
// they add atime, ctime, uid, gid, uname, gname, comment, hdrcharset,
// SCHILY.* and LIBARCHIVE.* records, none of which names, sizes, dates or
// links an entry.  GNU.sparse.* records describe a sparse file (see
// sparse_map.cpp): its real name and size and, in the 0.0 and 0.1 forms, its
// map, which is checked and handed on piece by piece as the records stream.
#include "pax_records.h"

#include <cstring>

namespace {

constexpr uint32_t kValueKeep = kTarNameSize - 1;  // value bytes kept: the longest name
// Records are read from the stream in pieces of this size.
constexpr uint32_t kPaxPieceSize = 512;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool KeyIs(const PaxParser* p, const char* key) {
  const size_t len = std::strlen(key);
  return p->KeyLength == len && std::memcmp(p->Key, key, len) == 0;
}

// Digits [from, to) of text as a non-negative number; false when there are
// none, when a byte is not a digit or when the number needs more than 63 bits
// (leading zeros cost nothing).
bool DecimalDigits(const char* text, uint32_t from, uint32_t to, int64_t* value) {
  if (from >= to) return false;
  int64_t v = 0;
  for (uint32_t i = from; i < to; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (!IsDigit(c)) return false;
    if (v > (kTarInt64Max - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// A size: digits only, no sign, no blanks, at most 2^63 - 1.
bool ParsePaxSize(const char* text, uint32_t length, int64_t* size) { return DecimalDigits(text, 0, length, size); }

// A time: an optional "-", digits, and optionally "." and more digits, which
// are dropped however many there are (so -1.5 gives -1, and a fraction of
// nanoseconds or finer leaves the seconds as they are).
bool ParsePaxTime(const char* text, uint32_t length, int64_t* seconds) {
  const uint32_t start = (length > 0 && text[0] == '-') ? 1 : 0;
  uint32_t point = start;
  while (point < length && text[point] != '.') ++point;
  if (point < length) {
    if (point + 1 == length) return false;  // "." without digits
    for (uint32_t i = point + 1; i < length; ++i)
      if (!IsDigit(static_cast<uint8_t>(text[i]))) return false;
  }
  int64_t whole = 0;
  if (!DecimalDigits(text, start, point, &whole)) return false;
  *seconds = start ? -whole : whole;
  return true;
}

// A path or link path: the value's bytes up to the first zero byte.  None
// left (an empty value) takes back the key.  *cut: the name went on past the
// 1023 bytes kept.
void KeepName(const PaxParser* p, char* dst, uint8_t* has, uint8_t* cut) {
  const size_t len = strnlen(p->Value, p->ValueLength);
  std::memcpy(dst, p->Value, len);
  dst[len] = 0;
  *has = len > 0;
  *cut = len == kValueKeep && p->ValueOver;
}

// A small decimal (a sparse version number); false when it is none.
bool ParseSmall(const char* text, uint32_t length, int64_t* value) {
  return length <= 3 && DecimalDigits(text, 0, length, value);
}

// The map of the 0.0 and 0.1 forms begins with its first record.
void BeginMap(PaxValues* v, uint8_t form) {
  if (!v->Map.Started) SparseBegin(&v->Map, v->Map.Sink);
  if (v->SparseForm != 0 && v->SparseForm != form) v->Map.Bad = 1;  // both forms at once
  v->SparseForm = form;
}

// GNU.sparse.offset and GNU.sparse.numbytes come in turn, one piece each pair.
void SparseRecord(const PaxParser* p, bool isOffset) {
  PaxValues* v = p->Values;
  BeginMap(v, kSparsePax00);
  int64_t n = 0;
  if (!ParsePaxSize(p->Value, p->ValueLength, &n) || (v->SparseOffsetPending != 0) == isOffset) {
    v->Map.Bad = 1;  // not a number, or two offsets (or two lengths) in a row
    return;
  }
  if (isOffset) {
    v->SparseOffset = n;
    v->SparseOffsetPending = 1;
  } else {
    v->SparseOffsetPending = 0;
    SparseAdd(&v->Map, v->SparseOffset, n);
  }
}

// A number: an empty value takes back the key.  A value that does not parse
// (or was longer than the bytes kept of it) is not taken, what an earlier
// record said stays, and the header is marked malformed.
void KeepNumber(const PaxParser* p, bool (*parse)(const char*, uint32_t, int64_t*), int64_t* dst, uint8_t* has) {
  if (p->ValueLength == 0) {
    *has = 0;
    return;
  }
  int64_t v = 0;
  if (p->ValueOver || !parse(p->Value, p->ValueLength, &v)) {
    p->Values->Malformed = 1;
    return;
  }
  *dst = v;
  *has = 1;
}

void ApplyRecord(PaxParser* p) {
  PaxValues* v = p->Values;
  if (KeyIs(p, "path")) {
    KeepName(p, v->Path, &v->HasPath, &v->PathCut);
  } else if (KeyIs(p, "linkpath")) {
    KeepName(p, v->LinkPath, &v->HasLinkPath, &v->LinkPathCut);
  } else if (KeyIs(p, "size")) {
    KeepNumber(p, ParsePaxSize, &v->Size, &v->HasSize);
  } else if (KeyIs(p, "mtime")) {
    KeepNumber(p, ParsePaxTime, &v->MTime, &v->HasMTime);
  } else if (KeyIs(p, "GNU.sparse.name")) {
    KeepName(p, v->SparseName, &v->HasSparseName, &v->SparseNameCut);
  } else if (KeyIs(p, "GNU.sparse.size") || KeyIs(p, "GNU.sparse.realsize")) {
    KeepNumber(p, ParsePaxSize, &v->SparseSize, &v->HasSparseSize);
  } else if (KeyIs(p, "GNU.sparse.major") || KeyIs(p, "GNU.sparse.minor")) {
    int64_t n = 0;
    if (!ParseSmall(p->Value, p->ValueLength, &n)) n = 255;  // a version nobody writes
    (KeyIs(p, "GNU.sparse.major") ? v->SparseMajor : v->SparseMinor) = static_cast<uint8_t>(n);
    v->HasSparseVersion = 1;
  } else if (KeyIs(p, "GNU.sparse.offset")) {
    SparseRecord(p, true);
  } else if (KeyIs(p, "GNU.sparse.numbytes")) {
    SparseRecord(p, false);
  } else if (p->MapValue) {
    // GNU.sparse.map: its numbers were taken as they came; the last one
    // ends with the value.
    int64_t n = 0;
    if (SparseNumbersFeed(&p->MapNumbers, ',', ',', &n)) SparsePairNumber(&p->MapNumbers, &v->Map, n);
    else if (p->MapNumbers.Digits != 0 || p->MapNumbers.Bad) v->Map.Bad = 1;
    if (p->MapNumbers.HaveOffset) v->Map.Bad = 1;  // an offset without its length
  }
}

void BeginRecord(PaxParser* p) {
  p->Phase = kPaxLength;
  p->RecordLength = 0;
  p->RecordSeen = 0;
  p->KeyLength = 0;
  p->ValueLength = 0;
  p->ValueOver = 0;
  p->MapValue = 0;
}

}  // namespace

void PaxClear(PaxValues* values, const TarPieceSink* sink) {
  std::memset(values, 0, sizeof *values);
  values->Map.Sink = sink;
}

void PaxStart(PaxParser* parser, PaxValues* values, int64_t dataSize) {
  parser->Values = values;
  parser->DataLeft = dataSize > 0 ? dataSize : 0;
  BeginRecord(parser);
  if (parser->DataLeft == 0) parser->Phase = kPaxEnded;
}

bool PaxFeed(PaxParser* p, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count && p->Phase != kPaxEnded; ++i) {
    const uint8_t c = bytes[i];
    --p->DataLeft;
    ++p->RecordSeen;
    // The record's last byte, by its LENGTH (never true while LENGTH is read).
    const bool last = p->Phase != kPaxLength && p->RecordSeen == p->RecordLength;
    bool malformed = false;
    switch (p->Phase) {
      case kPaxLength:
        if (IsDigit(c)) {
          // The record must fit in the data that is left of it.  That room
          // (the bytes of the record seen and the data after them, at most
          // the header's size, which fits in 63 bits) is compared before the
          // digit is taken, so LENGTH never passes it and never overflows.
          const int64_t room = p->RecordSeen + p->DataLeft;
          const int64_t digit = c - '0';
          malformed = p->RecordLength > (room - digit) / 10;
          if (!malformed) p->RecordLength = p->RecordLength * 10 + digit;
        } else if (c == ' ' && p->RecordSeen > 1) {
          // At least a newline must follow the space.
          malformed = p->RecordLength <= p->RecordSeen;
          p->Phase = kPaxKey;
        } else if (c == 0 && p->RecordSeen == 1) {
          // Zero bytes where a record would begin: padding after the last
          // record, the end of the records.
          p->Phase = kPaxEnded;
        } else {
          malformed = true;
        }
        break;
      case kPaxKey:
        if (last) {
          malformed = true;  // no "=" in the record
        } else if (c == '=') {
          p->Phase = kPaxValue;
          if (KeyIs(p, "GNU.sparse.map")) {
            // Its value may be far longer than any name: read number by number.
            p->MapValue = 1;
            SparseNumbersBegin(&p->MapNumbers);
            BeginMap(p->Values, kSparsePax01);
          }
        } else {
          if (p->KeyLength < kPaxKeyMax) p->Key[p->KeyLength] = static_cast<char>(c);
          if (p->KeyLength <= kPaxKeyMax) ++p->KeyLength;  // longer keys match nothing
        }
        break;
      case kPaxValue:
        if (last) {
          if (c != '\n') {
            malformed = true;
          } else {
            ApplyRecord(p);
            BeginRecord(p);
          }
        } else if (p->MapValue) {
          int64_t n = 0;
          if (SparseNumbersFeed(&p->MapNumbers, c, ',', &n)) SparsePairNumber(&p->MapNumbers, &p->Values->Map, n);
          else if (p->MapNumbers.Bad) p->Values->Map.Bad = 1;
        } else if (p->ValueLength < kValueKeep) {
          p->Value[p->ValueLength++] = static_cast<char>(c);
        } else {
          p->ValueOver = 1;
        }
        break;
      default:
        break;
    }
    // The data ends inside a record's LENGTH: a record begun and never ended.
    if (p->DataLeft == 0 && p->Phase == kPaxLength && p->RecordSeen > 0) malformed = true;
    if (malformed) p->Values->Malformed = 1;
    if (malformed || p->DataLeft == 0) p->Phase = kPaxEnded;
  }
  return p->Phase != kPaxEnded;
}

void ReadPaxRecords(const TarSource* source, int64_t dataSize, PaxValues* values) {
  PaxParser parser;
  PaxStart(&parser, values, dataSize);
  uint8_t piece[kPaxPieceSize];
  while (parser.Phase != kPaxEnded) {
    const uint32_t want = parser.DataLeft < kPaxPieceSize ? static_cast<uint32_t>(parser.DataLeft) : kPaxPieceSize;
    const uint32_t got = source->Read(source->Context, piece, want);
    if (!PaxFeed(&parser, piece, got) || got < want) return;  // malformed, all seen, or the stream ended
  }
}

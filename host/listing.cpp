// Listing output.  The module hands over each item in an ItemInfo (and, for a
// plain gzip, an ItemExtra); this file turns those into rows or JSON lines.
//
// A tar entry's PackSize is a constant that stands for "unknown"
// (0x7FFFFFFF7FFFFFFF): the text form shows "-" for it, JSON null.  The
// module does not hand over a tar entry's type flag or link target: fmthost
// reads them from the tar headers in the bytes the module decodes, with the
// module's own tar header core (tar_facts.h), entry by entry beside the
// module's items.  Where that
// walk cannot vouch for an item (it failed, or found another name), the type
// is unknown (JSON "?", never a guess) and so is the link (null).
//
// Names and link targets are shown with the system's separator ("/" on
// Linux) in text and JSON; name_hex and link_hex are the bytes the archive
// stores (read by the walk: the module's names have "\" between components).
#include "listing.h"

#include <cinttypes>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "dos_time.h"
#include "extract/names.h"
#include "host_system.h"
#include "walk_notices.h"
#include "messages.h"
#include "printing.h"
#include "progress.h"
#include "tar_facts.h"

namespace {

constexpr size_t kItemNameMax = 1023;  // the longest name an ItemInfo holds

// What the listing knows of one item.
struct ItemView {
  std::string Name;    // the name's bytes as the module gave them
  bool Directory = false;
  int64_t Size = 0;
  int64_t Packed = 0;
  uint64_t MTime = 0;  // Windows file time, UTC
  bool HasCrc = false;
  uint32_t Crc = 0;
  std::string HostOs;  // UTF-8
  bool Comment = false;
  bool Encrypted = false;
  // The name and link target as the archive stores them; HasStored false
  // when the archive stores no name (a plain gzip without one) or the walk
  // could not vouch for the entry.
  bool HasStored = false;
  std::string StoredName;
  std::string StoredLink;
  // tar entries only
  char Type = '0';
  bool HasLink = false;
  std::string Link;
};

ItemView ViewOf(const RunSettings& settings, const ItemInfo& item, const ItemExtra& extra, bool isTar) {
  ItemView v;
  v.Name.assign(item.Name, strnlen(item.Name, sizeof item.Name));
  v.Directory = (item.FileAttr & kAttrDirectory) != 0;
  v.Size = item.UnpSize;
  v.Packed = item.PackSize;
  v.MTime = item.MTime;
  v.HasCrc = item.CrcPresent != 0;
  v.Crc = item.FileCrc;
  if (!isTar) {
    // Copied out of the packed record before it is read as char16_t.
    char16_t hostOs[sizeof extra.HostOS / sizeof(char16_t)];
    std::memcpy(hostOs, reinterpret_cast<const uint8_t*>(&extra) + offsetof(ItemExtra, HostOS), sizeof hostOs);
    v.HostOs = Utf16ToUtf8(hostOs, sizeof hostOs / sizeof hostOs[0]);
    v.Comment = extra.HasComment != 0;
    v.Encrypted = extra.Encrypted != 0;
  }
  if (isTar) v.Type = '?';  // until the walk vouches for the entry
  // A plain gzip's stored name is taken byte for byte.
  if (!isTar && settings.StoresName) {
    v.HasStored = true;
    v.StoredName = v.Name;
  }
  return v;
}

std::string DateTimeText(uint64_t fileTime) {
  std::string text;
  if (!FormatLocalTime(UnixSecondsOf(fileTime), &text)) return "(unknown)           ";  // as wide as a date and time
  return text;
}

bool IsHardLink(const ItemView& v) { return v.HasLink && v.Type == '1'; }

std::string AttrText(const ItemView& v) {
  std::string a = "....";
  if (v.Directory) a[0] = 'D';
  if (v.HasLink) a[1] = IsHardLink(v) ? 'h' : 'l';  // as ls and tar tell them apart
  if (v.Comment) a[2] = 'C';
  if (v.Encrypted) a[3] = 'E';
  return a;
}

// A name in the characters it lands on disk as.
std::string OnDiskChars(const std::string& name) {
  std::string utf8;
  return hostsys::SystemNameToUtf8(name, &utf8) ? utf8 : name;
}

std::string NameText(const ItemView& v) {
  std::string name = DisplayName(v.Name);
  if (v.Directory && !name.empty() && name.back() != hostsys::PathSeparator()) name += hostsys::PathSeparator();
  name = Printable(OnDiskChars(name));
  // GNU tar's words: "link to" for a hard link, "->" for a symbolic one.
  if (v.HasLink) name += (IsHardLink(v) ? " link to " : " -> ") + Printable(OnDiskChars(DisplayName(v.Link)));
  return name;
}

std::string JsonName(const std::string& bytes) {
  std::string utf8;
  if (hostsys::SystemNameToUtf8(bytes, &utf8)) return JsonString(utf8);
  return JsonString(bytes);
}

// A folder's name is shown without a trailing separator, whether the
// archive stored one or not ("dir" tells what it is).
std::string JsonItemName(const ItemView& v) {
  std::string name = DisplayName(v.Name);
  if (v.Directory)
    while (name.size() > 1 && IsNameSeparator(name.back())) name.pop_back();
  return JsonName(name);
}

std::string HexOrNull(bool known, const std::string& bytes) {
  if (!known) return "null";
  std::string text(1, '"');
  text += HexBytes(bytes);
  text += '"';
  return text;
}

void PrintJson(const ItemView& v, bool isTar) {
  std::string line = "{\"name\":" + JsonItemName(v);
  line += ",\"name_hex\":" + HexOrNull(v.HasStored, v.StoredName);
  line += std::string(",\"dir\":") + (v.Directory ? "true" : "false");
  line += ",\"size\":" + std::to_string(v.Size);
  line += ",\"packed\":" + (v.Packed == kTarPackSizeUnknown ? std::string("null") : std::to_string(v.Packed));
  line += ",\"mtime\":" + std::to_string(UnixSecondsOf(v.MTime));
  if (v.HasCrc) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08" PRIx32, v.Crc);
    line += std::string(",\"crc\":\"") + crc + "\"";
  } else {
    line += ",\"crc\":null";
  }
  line += ",\"host_os\":" + JsonString(v.HostOs);
  line += std::string(",\"comment\":") + (v.Comment ? "true" : "false");
  line += std::string(",\"encrypted\":") + (v.Encrypted ? "true" : "false");
  if (isTar) {
    line += ",\"type\":" + JsonString(std::string(1, v.Type));
    if (v.HasLink) {
      line += ",\"link\":" + JsonName(DisplayName(v.Link));
      line += ",\"link_hex\":" + HexOrNull(v.HasStored, v.StoredLink);
    } else {
      line += ",\"link\":null,\"link_hex\":null";
    }
  }
  line += "}";
  PrintLine(stdout, line);
}

// Text columns: date, time, attributes, size, packed size, for a plain gzip
// the CRC and host system, then the name.
constexpr const char* kRuleCommon = "---------- -------- ---- ------------ ------------  ";

void PrintHeader(const RunSettings& s, bool isTar) {
  PrintLine(stdout, "Archive: " + Printable(s.ArchiveShown));
  PrintLine(stdout, std::string("Format:  ") + (isTar ? kFormatNameTarGzip : kFormatNameGzip));
  PrintLine(stdout, "");
  if (isTar) {
    PrintLine(stdout, "Date       Time     Attr         Size       Packed  Name");
    PrintLine(stdout, std::string(kRuleCommon) + "------------------------");
  } else {
    PrintLine(stdout, "Date       Time     Attr         Size       Packed  CRC       Host OS     Name");
    PrintLine(stdout, std::string(kRuleCommon) + "--------  ----------  ------------------------");
  }
}

void PrintRow(const ItemView& v, bool isTar) {
  char buf[128];
  const std::string packed = v.Packed == kTarPackSizeUnknown ? "-" : std::to_string(v.Packed);
  std::snprintf(buf, sizeof buf, "%s %s %12" PRId64 " %12s  ", DateTimeText(v.MTime).c_str(), AttrText(v).c_str(),
                v.Size, packed.c_str());
  std::string line = buf;
  if (!isTar) {
    char crc[16] = "-";
    if (v.HasCrc) std::snprintf(crc, sizeof crc, "%08" PRIx32, v.Crc);
    std::snprintf(buf, sizeof buf, "%-8s  %-10s  ", crc, Printable(v.HostOs).c_str());
    line += buf;
  }
  PrintLine(stdout, line + NameText(v));
}

struct Totals {
  int64_t Files = 0;
  int64_t Folders = 0;
  int64_t Size = 0;
  int64_t Packed = 0;
  bool PackedKnown = true;
};

// Sizes come from the archive and may be anything up to 2^63 - 1: a total
// stops at the largest value rather than wrap.
int64_t SaturatingAdd(int64_t total, int64_t n) {
  if (n <= 0) return total;
  return total > INT64_MAX - n ? INT64_MAX : total + n;
}

void PrintTotals(const Totals& t, bool isTar) {
  PrintLine(stdout, std::string(kRuleCommon) + (isTar ? "------------------------" : "--------  ----------  ------------------------"));
  const std::string packed = t.PackedKnown ? std::to_string(t.Packed) : "-";
  std::string counts = std::to_string(t.Files) + (t.Files == 1 ? " file, " : " files, ") + std::to_string(t.Folders) +
                       (t.Folders == 1 ? " folder" : " folders");
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-24s %12" PRId64 " %12s  ", "", t.Size, packed.c_str());
  std::string line = buf;
  if (!isTar) line += std::string(22, ' ');  // under CRC and Host OS
  PrintLine(stdout, line + counts);
}

}  // namespace

void ListArchive(const LoadedModule& module, Run& run, const uint8_t* first, int32_t firstLength, bool isTar,
                 bool json) {
  const RunSettings& s = run.Settings;
  // The walk takes the bytes the module decodes from the Open on.
  TarFactsReader tarFacts;
  PrefixNotices prefixes;
  bool walkLostTold = false;  // the walk could not vouch for an item listed, and fmthost said so
  const bool walking = isTar;
  if (walking) tarFacts.Start();
  if (!module.Open(s.ArchiveFull.c_str(), nullptr, first, firstLength)) {
    run.Reports.Error("Cannot open " + Printable(s.ArchiveShown));
    return;
  }
  Totals totals;
  if (!json) PrintHeader(s, isTar);
  // The module's own records, cleared for each call: a field the reader does
  // not set must not show what the previous item left.
  static ItemInfo item;
  static ItemExtra extra;
  while (!hostsys::BreakRequested()) {
    std::memset(&item, 0, sizeof item);
    std::memset(&extra, 0, sizeof extra);
    const int32_t r = module.GetListItem(&item, &extra);
    if (r == LIST_END) break;
    if (r == LIST_BAD_HEADER) {
      run.Reports.Error("Damaged header" +
                        (totals.Files + totals.Folders == 0 ? PlainGzipHint(s, run.Item.Count) : std::string()));
      break;
    }
    if (r == LIST_BACKWARDS) {
      run.Reports.Error("Damaged data in " + Printable(s.ArchiveShown));
      break;
    }
    if (r != LIST_ITEM) {
      run.Reports.Error("Damaged data in " + Printable(s.ArchiveShown) + " (listing result " + std::to_string(r) + ")");
      break;
    }
    ItemView v = ViewOf(s, item, extra, isTar);
    // Every item is matched, selected or not: the walk follows the order.
    TarEntryFacts facts;
    bool nameCut = false;
    const bool vouched = walking && tarFacts.FactsOf(v.Name, &facts);
    if (vouched) {
      v.Type = facts.Type;
      v.HasLink = facts.HasLink;
      v.Link = facts.Link;
      nameCut = facts.NameCut;
      v.HasStored = true;
      v.StoredName = facts.StoredName;
      v.StoredLink = facts.StoredLink;
    }
    if (!run.Selection.Selects(v.Name)) continue;
    if (vouched) prefixes.Note(facts, run.Reports);
    if (walking && !vouched && !walkLostTold) {
      walkLostTold = true;
      run.Reports.Warning(WalkLostWarning(v.Name));
    }
    if (v.Directory) {
      ++totals.Folders;
    } else {
      ++totals.Files;
      // A link's size is no data of its own.
      if (!v.HasLink) totals.Size = SaturatingAdd(totals.Size, v.Size);
    }
    if (v.Packed == kTarPackSizeUnknown) totals.PackedKnown = false;
    else totals.Packed = SaturatingAdd(totals.Packed, v.Packed);
    // A name (or link target) that did not fit the module's 1023 bytes was
    // cut, and the cut name may be another name altogether.
    if (nameCut || v.Name.size() >= kItemNameMax)
      run.Reports.Warning("Warning: name cut to " + std::to_string(kItemNameMax) + " bytes: " +
                        Printable(DisplayName(v.Name)));
    if (json) PrintJson(v, isTar);
    else PrintRow(v, isTar);
  }
  tarFacts.Stop();
  if (!json) PrintTotals(totals, isTar);
  static ArcTypeInfo type;
  module.Close(&type);
}

std::string JsonString(const std::string& bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string out = "\"";
  auto escapeByte = [&](unsigned char b) {
    out += "\\u00";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      if (b == '"') out += "\\\"";
      else if (b == '\\') out += "\\\\";
      else if (b == '\n') out += "\\n";
      else if (b == '\r') out += "\\r";
      else if (b == '\t') out += "\\t";
      else if (b < 0x20) escapeByte(b);
      else out += static_cast<char>(b);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = Utf8SequenceAt(bytes.data() + i, n - i, &cp);
    if (len > 0) {
      out.append(bytes, i, len);
      i += len;
    } else {
      escapeByte(b);
      ++i;
    }
  }
  out += "\"";
  return out;
}

std::string HexBytes(const std::string& bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t units) {
  std::string out;
  for (size_t i = 0; i < units && text[i] != 0; ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

int64_t UnixSecondsOf(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / kFileTimeTicksPerSecond) - kUnixEpochInFileTimeSeconds;
}

// The one item a plain gzip archive lists: its first member's header, and
// the sizes and CRC of its last member's trailer.
#pragma once

#include <cstdint>

#include "../core/module_state.h"
#include "../input/archive_file.h"
#include "member_fields.h"
#include "member_stream.h"

// The first member's header as the listing read it.
struct MemberListing {
  MemberHeader Header;
  uint8_t FnameCut;  // the stored name was longer than a name buffer holds
};

// Lists the single item of a plain gzip from the first member's header at
// the reader's position, which it leaves at the deflate data: LIST_ITEM, or
// LIST_BAD_HEADER.  An item without a stored name is named baseName.
int32_t ListGzipItem(ArchiveFile& file, ArchiveReader& in, const char* baseName, MemberListing* listed, ItemInfo* item,
                   ItemExtra* extra);

// Host system names by OS byte, 0..15.
extern const char16_t* const HostOsNames[16];

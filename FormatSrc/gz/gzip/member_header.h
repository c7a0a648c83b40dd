// gzip member headers: the ten fixed bytes, the optional fields, and the one
// item a plain gzip archive lists.
#pragma once

#include <cstdint>

#include "../core/module_state.h"

// Reads the ten fixed bytes into gState.Member.Header; true when all ten were read.
bool ReadFixedHeader();
// Reads the optional fields announced by gState.Member.Header.Flags; writes Name and
// FileAttr of item, and sets gState.Member.FnameCut when the name was longer than
// the name buffer holds.  False only when the extra field's length is missing.
bool ReadHeaderRest(ItemInfo* item);
// ---- Member framing: the trailer of one member and the start of the next ----
// Every member ends in an 8-byte trailer, CRC-32 then ISIZE (little-endian),
// and another member may follow, recognised by its first two bytes alone.

// Reads the 4 stored CRC bytes at the current archive position and compares
// them with the register: true when all four were there, match its
// complement, and the member's decoding neither failed nor stopped (such a
// member never passes, whatever bytes follow it).
bool MemberCrcMatches();
// The same comparison with the reason it fails: kCut when the archive ends
// before the four CRC bytes, or the decoder met the end of the archive
// before the member's end (its data is then incomplete).
enum class MemberCheck : uint8_t { kSound, kFailed, kCut };
MemberCheck CheckMemberCrc();
// Right after the stored CRC: steps over ISIZE (not examined) and reads the
// next ten bytes as a fixed header; true when they start another member.
bool AnotherMemberFollows();
// Steps over the optional fields of a member that follows (their content is
// not used: every member is decoded as deflate).
void SkipMemberHeaderRest();

// Lists the single item of a plain gzip: 1 produced, 2 damaged header.
int32_t ListSingle(ItemInfo* item, ItemExtra* extra);

// Host system names by OS byte, 0..15.
extern const char16_t* const HostOsNames[16];

// Windows only: how an 8-bit name reaches the file services, and whether a
// directory entry is really where its name says.  Built into the Win32
// backend of the module and into fmthost.exe, which need the same rules for
// the same names.
//
// Names are 8-bit strings as the archive stores them, read by one rule
// (NameToWide): in the process code page, except that under a UTF-8 process
// code page (fmthost.exe's manifest asks for it) a component that is not
// valid UTF-8 is read in the system's legacy ANSI code page.  A name the
// ANSI services would read otherwise goes to the wide services, as a long
// one does.  The ANSI services stop at MAX_PATH: 260 UTF-16
// units with the zero, 248 for a folder that is created (room is left for an
// 8.3 name inside it).  A name whose full path passes that limit is handed to
// the wide services instead, as the "\\?\" form of its full path, which the
// system takes up to 32767 units long.  That form skips the system's own
// folding of a name ("/" to "\", "." and "..", trailing dots and spaces, the
// device names), so it is made from the name's full path, which has been
// folded already.
#pragma once

#include <cstdint>

#include <windows.h>

namespace plat::win32 {

// The ANSI limits, in UTF-16 units with the zero.
constexpr uint32_t kAnsiPathLimit = MAX_PATH;
constexpr uint32_t kAnsiFolderLimit = MAX_PATH - 12;

// Room for the longest full path made here: a current directory of up to
// MAX_PATH units joined with a name of up to 1023 bytes (at most as many
// units), or fmthost's output folder joined with such a name, with the
// "\\?\UNC\" prefix and the zero.
constexpr uint32_t kWidePathSize = 4096;

struct WidePath {
  wchar_t Text[kWidePathSize];
};

// ---- 8-bit names as UTF-16 ----
// The one rule by which an 8-bit name becomes a Windows name.  When the
// process code page is UTF-8, each component ("\" and "/" separate them)
// that is valid UTF-8 is read as UTF-8 and one that is not is read in the
// legacy ANSI code page, so that every byte of a name in KOI8-R, EUC-JP or
// Latin-1 stays a character of its own (the ANSI services would make each
// such byte U+FFFD, and two names one); a component that the legacy code
// page cannot read either (bytes a multi-byte code page cannot pair) takes
// each byte as the character of its value; a component is read alike wherever
// it stands, in a folder's name or in a full path.  Under any other process
// code page the whole name is read in it, as the ANSI services read it.
// False when it cannot be converted or does not fit in size units with the
// zero.
bool NameToWide(const char* name, wchar_t* out, uint32_t size);
// The code page the process would have without a manifest: the ANSI code
// page of the system locale (1252 when the system names none).
uint32_t LegacyCodePage();
// True when the ANSI services read name as NameToWide does, so that it may
// be handed to them as it is.
bool AnsiReadsAlike(const char* name);

// True when name must reach the system through a wide service because its
// full path, in UTF-16 units with the zero, does not stay below ansiLimit
// (kAnsiPathLimit, or kAnsiFolderLimit for a folder to be created), or the
// ANSI services would read it otherwise than NameToWide; out then holds the
// "\\?\" form of the full path.  False when the ANSI service is to
// be called with the name as it is: it fits, or no full path can be formed
// (an empty name, a path past kWidePathSize), which the ANSI service then
// fails as it always has.
bool LongForm(const char* name, uint32_t ansiLimit, WidePath* out);

// The name for a wide service in any case: the long form when the name is
// too long for kAnsiPathLimit, the name converted as it is otherwise.  False
// when it cannot be converted.
bool WideName(const char* name, WidePath* out);

// The full path of name (folded, without the "\\?\" prefix) as UTF-16; its
// length, or 0 when it cannot be formed.
uint32_t WideFullPath(const char* name, wchar_t* buf, uint32_t size);

// A UTF-16 path back in the process code page; its length, or 0 when it does
// not fit in size bytes with its zero or cannot be converted.  Under a
// UTF-8 process code page every path converts, and reads back by NameToWide
// as the same UTF-16.
uint32_t WideToAnsi(const wchar_t* text, char* buf, uint32_t size);

// True when the open handle h, of the entry named fullPath (a full path as
// WideFullPath gives it), leads somewhere else than the folder that holds the
// name: the entry is a link that the system follows but does not show as a
// reparse point (Wine shows a Unix symbolic link to a file as a plain file).
// The final paths of the entry and of its folder are compared; an entry
// whose final path cannot be learned (a device) is taken as standing where
// it is.  A name given as its 8.3 short form also compares unequal, which
// errs on the safe side.
bool HandleLeadsElsewhere(HANDLE h, const wchar_t* fullPath);

// True when the directory entry name is a symbolic link or another reparse
// point, including a link the attributes do not show (see above).  A link to
// nothing may stay unseen here; creating a new file at its name fails.
bool IsLinkEntry(const char* name);

}  // namespace plat::win32

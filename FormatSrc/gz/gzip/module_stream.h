// The module's archive input and member stream: the archive file, the
// reader over it and the member stream over that, with the host's calls as
// the stream's hooks.  The module decodes one archive at a time on the
// host's thread.
#pragma once

#include "../input/archive_file.h"
#include "../input/archive_reader.h"
#include "member_stream.h"

extern ArchiveFile gArchiveFile;
extern ArchiveReader gArchiveReader;
extern MemberStream gMemberStream;

// The hooks of a stream the module runs for the host: the host's CRC
// callback, both progress reports with the archive position, and the
// host's break question (a "stop" is remembered in Host.BreakSeen).
MemberStreamHooks HostStreamHooks();

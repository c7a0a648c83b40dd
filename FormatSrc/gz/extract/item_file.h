// The output file of an extracted item, made and closed the same way for a
// plain gzip's one file and for a tar entry.
#pragma once

#include "../platform/platform.h"

// Creates (or truncates) the file at name, with the permission bits mode
// where the system has them.  Null when it cannot be made or names a device
// (which is closed again): ERR_CREATE is reported with the name, and
// *noSpace (when given) says whether the disk is full.
plat::OutputFile* CreateItemFile(const char* name, bool* noSpace, uint32_t mode = 0666);
// Closes the file.  False when a write was lost: ERR_WRITE is reported with
// the name (the system's reason left for the host), the file is removed, and
// *noSpace (when given) says whether the disk is full.
bool CloseItemFile(plat::OutputFile* file, const char* name, bool* noSpace);

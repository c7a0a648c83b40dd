// STUB: replaced by the real header reader.
#include "tar_header.h"
int64_t ParseOctal(const uint8_t*, uint32_t) { return 0; }
bool TarChecksumOk(const uint8_t*) { return false; }
int32_t ReadTarHeader(ItemInfo*, ItemExtra*, bool) { return 0; }

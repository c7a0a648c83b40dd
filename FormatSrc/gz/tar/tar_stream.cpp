// STUB: replaced by the real tar stream.
#include "tar_stream.h"
int32_t TarStart() { return 1; }
uint32_t TarRead(void*, uint32_t) { return 0; }
int64_t TarSkipTo(int64_t) { return -2; }
void TarFinish() {}

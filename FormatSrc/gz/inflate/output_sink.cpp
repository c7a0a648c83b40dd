// STUB: replaced by the real output path.
#include "output_sink.h"
void FlushWindow(uint32_t) {}
void FlushOutput() {}

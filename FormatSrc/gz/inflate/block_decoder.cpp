// STUB: replaced by the real decoder.
#include "block_decoder.h"
void InflateMember() {}
int InflateBlock(int32_t* finalBlock) { *finalBlock = 1; return kInflateBadInput; }
void FinishMember() {}

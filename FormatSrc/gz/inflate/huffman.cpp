// STUB: replaced by the real table builder.
#include "huffman.h"
int BuildHuffman(const uint32_t*, uint32_t, uint32_t, const uint16_t*, const uint16_t*, HuffEntry**, int32_t*) { return kHuffBadLengths; }
void FreeHuffman(HuffEntry*) {}
const int32_t CodeLengthOrder[19] = {};
const uint16_t LengthBase[31] = {};
const uint16_t LengthExtra[31] = {};
const uint16_t DistBase[30] = {};
const uint16_t DistExtra[30] = {};
const uint16_t MaskBits[17] = {};

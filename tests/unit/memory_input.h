// An archive reader's input held in memory (the reader's InputSource), for
// the unit tests that feed the reader without a file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "input/archive_reader.h"

struct MemoryInput {
  std::string Bytes;
  int64_t Pos = 0;
  uint32_t Piece = 0xFFFFFFFFu;  // the most one read delivers

  static uint32_t Read(void* context, uint8_t* dst, uint32_t n) {
    MemoryInput& m = *static_cast<MemoryInput*>(context);
    const int64_t left = static_cast<int64_t>(m.Bytes.size()) - m.Pos;
    uint32_t k = n < m.Piece ? n : m.Piece;
    if (left < k) k = left > 0 ? static_cast<uint32_t>(left) : 0;
    std::memcpy(dst, m.Bytes.data() + m.Pos, k);
    m.Pos += k;
    return k;
  }
  static int64_t Seek(void* context, int64_t distance, int origin) {
    MemoryInput& m = *static_cast<MemoryInput*>(context);
    const int64_t end = static_cast<int64_t>(m.Bytes.size());
    const int64_t base = origin == kInputSeekSet ? 0 : origin == kInputSeekCur ? m.Pos : end;
    if (base + distance < 0) return -1;
    m.Pos = base + distance;
    return m.Pos;
  }
  InputSource Source() { return InputSource{this, Read, Seek}; }
};

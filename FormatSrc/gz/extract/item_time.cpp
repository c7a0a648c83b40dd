/*
 * Turns a UTC file time into local time, then into one packed DOS number.
 */
#include "item_time.h"

#include "../platform/platform.h"

uint32_t LocalDosDateTime(uint64_t fileTimeUtc) {
  uint64_t local = 0;
  uint16_t date = 0, time = 0;
  if (!plat::FileTimeToLocal(fileTimeUtc, &local) || !plat::FileTimeToDos(local, &date, &time)) return 0;
  // Date 0x5821 and time 0x6000 give 0x58216000.
  return (static_cast<uint32_t>(date) << 16) | time;
}

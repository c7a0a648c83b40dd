// Times of items being extracted, as the host's overwrite question and the
// file times need them.
#pragma once

#include <cstdint>

// Local DOS date * 65536 + DOS time of a UTC file time; 0 when the time has
// no DOS form.  0 names no valid DOS date, so nothing is ever stamped from it.
uint32_t LocalDosDateTime(uint64_t fileTimeUtc);

// The listing: aligned text columns for a person, or one JSON object per
// line for a program.
#pragma once

#include <cstdint>
#include <string>

#include <gz_fmt/abi.h>
#include "module_loader.h"
#include "run.h"

// Opens the run's archive in the module (first: its first bytes, as for
// Open), lists it and closes it; isTar tells the two forms apart (the format
// name an earlier Close gave).  Items are selected by the run's patterns;
// problems are counted in its reports.
void ListArchive(const LoadedModule& module, Run& run, const uint8_t* first, int32_t firstLength, bool isTar,
                 bool json);

// The JSON text of a byte string: UTF-8 sequences as they are, quotes,
// backslashes and control characters escaped, and every byte that is not
// part of a valid UTF-8 sequence as \u00XX with the byte's value.
std::string JsonString(const std::string& bytes);
// Two lowercase hex digits per byte.
std::string HexBytes(const std::string& bytes);
// UTF-8 of a zero-terminated UTF-16 text of at most units code units.
std::string Utf16ToUtf8(const char16_t* text, size_t units);
// Unix seconds (UTC) of a Windows file time.
int64_t UnixSecondsOf(uint64_t fileTime);

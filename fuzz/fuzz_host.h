// A host for the fuzz targets: selects everything, rewrites every name into
// a fresh folder, never asks, never breaks.  CRC-32 comes from zlib.
#pragma once

#include <cstdint>
#include <string>

#include <gz_fmt/abi.h>

struct FuzzWorkspace {
  std::string Root;     // fresh folder for this process
  std::string Archive;  // Root/arc/<name>
  std::string Out;      // Root/out: the destination folder
};

// Makes (once per process) Root with arc/ and out/ below it.
const FuzzWorkspace& Workspace(const char* archiveName);
// Writes the bytes as the archive file.
void WriteArchive(const FuzzWorkspace& w, const uint8_t* data, size_t size);
// Runs Prepare, then Open / GetListItem... / Close, then Extract in test mode
// and in extract mode, all through the five exports.
void RunAllExports(const FuzzWorkspace& w, const uint8_t* data, size_t size);
// Empties out/ again; aborts when anything appeared beside arc/ and out/ in
// Root or in Root's parent folder, or when the current directory changed.
void CheckAndClean(const FuzzWorkspace& w);

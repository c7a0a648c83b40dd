// Helpers shared by the tar unit tests: a RecordingHost installed straight
// into the module's state, a tar stream preloaded with bytes (no decoding:
// the stream has ended and hands out what it holds), and a real archive
// opened as a tar stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gzip/module_stream.h"
#include "core/host_calls.h"
#include "module_fixture.h"
#include "core/module_state.h"
#include "recording_host.h"
#include "tar/tar_header.h"
#include "tar/tar_stream.h"

#include "unit_host.h"

// A stream that has already ended and holds exactly these bytes: what the
// header reader sees of an archive whose decoding is done.
inline void LoadTarStream(const std::string& bytes) {
  ResetTarStream();
  ResetTarEntries();
  gState.Tar.TarBuf = static_cast<uint8_t*>(plat::Allocate(bytes.size() + 1));
  std::memcpy(gState.Tar.TarBuf, bytes.data(), bytes.size());
  gState.Tar.TarFill = gState.Tar.TarCap = static_cast<uint32_t>(bytes.size());
  gState.Tar.ChainEnded = 1;
}

// Releases whatever stream is left.
inline void DropTarStream() {
  gState.Tar.ChainEnded = 1;
  TarFinish();
}

// Opens a file as the listing of a tar archive does (no request: a listing).
inline bool OpenTarStream(const std::string& path) {
  if (!OpenArchiveFile(gArchiveFile, gArchiveReader, path.c_str())) return false;
  gState.Session.CurrentRequest = nullptr;
  gState.Session.HeaderPending = 1;
  TarStart();
  return true;
}

inline void CloseTarStream() {
  DropTarStream();
  CloseArchive(gArchiveFile, gArchiveReader);
}

// Header reader tests: a recording host installed, the stream released after
// each test, and one ReadTarHeader on a zeroed item at a time.
class TarReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallHost(Host); }
  void TearDown() override {
    DropTarStream();
    UninstallHost();
  }
  int32_t Next(ItemInfo* item) {
    ItemExtra extra;
    ZeroItem(item, &extra);
    return ReadTarHeader(item, &extra, false);
  }
  std::string NextName() {
    ItemInfo item;
    return Next(&item) == LIST_ITEM ? std::string(item.Name) : "<none>";
  }

  RecordingHost Host;
};

// Helpers shared by the tar unit tests: a RecordingHost installed straight
// into the module's state, a tar stream preloaded with bytes (no decoding:
// the stream has ended and hands out what it holds), and a real archive
// opened as a tar stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "input/archive_file.h"
#include "core/host_calls.h"
#include "module_fixture.h"
#include "core/module_state.h"
#include "recording_host.h"
#include "tar/tar_header.h"
#include "tar/tar_stream.h"

#include "unit_host.h"

// The tests' own archive records: file, reader, member stream, tar stream
// and entry.
inline ArchiveFile gTarFile;
inline ArchiveReader gTarReader;
inline MemberStream gTarMembers;
inline TarStream gTar;
inline TarEntryState gEntry;

// A stream that has already ended and holds exactly these bytes: what the
// header reader sees of an archive whose decoding is done.
inline void LoadTarStream(const std::string& bytes) {
  const ExtractRequest* request = gTar.Request;  // a listing or an extraction, as the test set it
  ResetTarStream(gTar);
  gTar.Request = request;
  ResetTarEntries(gEntry);
  gTar.Input = &gTarReader;
  gTar.Members = &gTarMembers;
  gTar.Buf = static_cast<uint8_t*>(plat::Allocate(bytes.size() + 1));
  std::memcpy(gTar.Buf, bytes.data(), bytes.size());
  gTar.Fill = gTar.Cap = static_cast<uint32_t>(bytes.size());
  gTar.DecodingEnded = 1;
}

// Releases whatever stream is left.
inline void DropTarStream() {
  TarAbandon(gTar);
  TarFinish(gTar);
  TarReleaseSparsePieces(gEntry);
}

// Opens a file as the listing of a tar archive does (no request: a listing).
inline bool OpenTarStream(const std::string& path) {
  if (!OpenArchiveFile(gTarFile, gTarReader, path.c_str())) return false;
  ResetTarEntries(gEntry);
  TarStart(gTar, gTarReader, gTarMembers, nullptr, true);
  return true;
}

inline void CloseTarStream() {
  DropTarStream();
  CloseArchive(gTarFile, gTarReader);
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
    ZeroItem(item, nullptr);
    return ReadTarHeader(gTar, gEntry, item);
  }
  std::string NextName() {
    ItemInfo item;
    return Next(&item) == LIST_ITEM ? std::string(item.Name) : "<none>";
  }

  RecordingHost Host;
};

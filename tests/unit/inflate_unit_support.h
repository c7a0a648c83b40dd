// Helpers shared by the decoder and member stream tests: a RecordingHost
// installed straight into the module state, and runs of the decoder on
// bytes written to a temporary archive file, with everything the host saw.
// The decoder runs over records of the tests' own (file, reader, decoder),
// its output handed to the host as a plain gzip's extraction hands it on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_calls.h"
#include "core/module_state.h"
#include "gzip/member_stream.h"
#include "inflate/block_decoder.h"
#include "inflate/inflate_internal.h"
#include "input/archive_file.h"
#include "input/archive_reader.h"
#include "module_fixture.h"
#include "recording_host.h"

#include "unit_host.h"

// The tests' archive file, reader and decoder, and the CRC register of the
// member being decoded.
inline ArchiveFile gTestFile;
inline ArchiveReader gTestReader;
inline Inflater gTestInflater;
inline uint32_t gTestCrc = kCrcInit;

// Results of DecodeOneBlock besides the decoder's failures.
constexpr int kRunOk = 0;         // the block ended
constexpr int kRunStopped = 100;  // the host's break answer stopped it after a full window

// Decoded bytes to the host in pieces of kPieceSize, each with the calls a
// plain gzip's extraction makes: the CRC, two progress reports with the
// archive position, the data.
inline void HandOut(const uint8_t* p, uint32_t n) {
  while (n != 0) {
    const uint32_t k = n < kPieceSize ? n : kPieceSize;
    gTestCrc = HostUpdateCrc(gTestCrc, p, k);
    const int64_t position = ArchivePosition(gTestReader);
    HostShowProgress(0, position, gTestReader.Size);
    HostShowProgress(1, position, gTestReader.Size);
    HostProcessData(p, k);
    p += k;
    n -= k;
  }
}

// One deflate block to its end: each full window handed out, then the
// host's break question.  *final: the block's BFINAL bit (0 when its header
// lies past the end).
inline int DecodeOneBlock(int32_t* final) {
  for (;;) {
    const uint8_t* window = nullptr;
    const int r = InflateRun(gTestInflater, gTestReader, &window);
    *final = gTestInflater.Final;
    if (r == kInflateWindowFull) {
      HandOut(window, kWindowSize);
      if (HostUserBreak()) {
        InflateStop(gTestInflater);
        return kRunStopped;
      }
      continue;
    }
    return r == kInflateBlockEnd || r == kInflateFinalEnd ? kRunOk : r;
  }
}

// The member's end: the whole bytes of the bit buffer given back, the rest
// of the window handed out.
inline void FinishTestMember() {
  const uint8_t* rest = nullptr;
  const uint32_t n = InflateFinishMember(gTestInflater, gTestReader, &rest);
  HandOut(rest, n);
}

// Every block of one member, then its end.
inline void DecodeTestMember() {
  int32_t final = 0;
  while (DecodeOneBlock(&final) == kRunOk && final == 0) {
  }
  FinishTestMember();
}

// The decoder as a member's start leaves it, the CRC register at its start.
inline void ResetOutputPath() {
  InflateStartMember(gTestInflater);
  gTestCrc = kCrcInit;
}


// An archive file holding bytes, opened as the module opens one; closed and
// removed when the object goes away.
class ArchiveOnDisk {
 public:
  explicit ArchiveOnDisk(const std::string& bytes) {
    path_ = temp_.Write("archive.gz", bytes);
    opened_ = OpenArchiveFile(gTestFile, gTestReader, path_.c_str()) == 1;
    EXPECT_TRUE(opened_) << path_;
    InflateReset(gTestInflater);  // a new archive: an empty window
  }
  ~ArchiveOnDisk() {
    InflateRelease(gTestInflater);
    if (opened_) CloseArchive(gTestFile, gTestReader);
  }
  ArchiveOnDisk(const ArchiveOnDisk&) = delete;
  ArchiveOnDisk& operator=(const ArchiveOnDisk&) = delete;

 private:
  TempFolder temp_;
  std::string path_;
  bool opened_ = false;
};

// What one run of the decoder showed the host.
struct DecodeRun {
  std::string Output;                  // the bytes given to ProcessData
  std::vector<std::string> Calls;      // every callback with its arguments
  std::vector<int64_t> EndPositions;   // archive position after each member
  std::vector<uint32_t> Crcs;          // ~Crc after each member: its CRC-32

  std::string Dump() const {
    std::string s;
    for (const std::string& c : Calls) s += c + "\n";
    return s;
  }
};

inline std::string DescribeCall(const HostCall& c) {
  std::string s = c.Fn;
  for (int64_t v : c.Ints) s += " " + std::to_string(v);
  return s;
}

// Decodes `members` deflate streams that follow one another in bytes, each
// with its own CRC register.  careful: the careful path only.
inline DecodeRun RunInflate(RecordingHost& host, const std::string& bytes, int members = 1,
                             bool careful = false) {
  DecodeRun run;
  InstallHost(host);
  host.ClearRecord();
  gInflateCarefulOnly = careful;
  {
    ArchiveOnDisk archive(bytes);
    ResetOutputPath();
    for (int i = 0; i < members; ++i) {
      ResetOutputPath();
      DecodeTestMember();
      run.EndPositions.push_back(ArchivePosition(gTestReader));
      run.Crcs.push_back(~gTestCrc);
    }
  }
  gInflateCarefulOnly = false;
  for (const HostCall& c : host.Calls) run.Calls.push_back(DescribeCall(c));
  run.Output = host.Data;
  UninstallHost();
  return run;
}

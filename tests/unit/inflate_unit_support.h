// Helpers shared by the decoder and output sink tests: a RecordingHost
// installed straight into the module state, and runs of the decoder on
// bytes written to a temporary archive file, with everything the host saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "input/archive_reader.h"
#include "core/host_calls.h"
#include "inflate/block_decoder.h"
#include "inflate/inflate_internal.h"
#include "inflate/output_sink.h"
#include "module_fixture.h"
#include "core/module_state.h"
#include "recording_host.h"

#include "unit_host.h"

// The output path and the decoder as single-file testing sets them up at a
// member's start: no output file, empty OutBuf, CRC register at its start.
inline void ResetOutputPath() {
  InstallFileSink(nullptr);
  StartMember();
}


// An archive file holding bytes, opened as the module opens one; closed and
// removed when the object goes away.
class ArchiveOnDisk {
 public:
  explicit ArchiveOnDisk(const std::string& bytes) {
    path_ = temp_.Write("archive.gz", bytes);
    opened_ = OpenArchiveFile(path_.c_str()) == 1;
    EXPECT_TRUE(opened_) << path_;
  }
  ~ArchiveOnDisk() {
    if (opened_) CloseArchive();
  }
  ArchiveOnDisk(const ArchiveOnDisk&) = delete;
  ArchiveOnDisk& operator=(const ArchiveOnDisk&) = delete;

 private:
  TempFolder temp_;
  std::string path_;
  bool opened_ = false;
};

// What one run of the decoder showed the host.
struct InflateRun {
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

// Decodes `members` deflate streams that follow one another in bytes with
// InflateMember, each with its own CRC register and the FlushOutput that
// single-file extraction makes after it.  careful: the careful path only.
inline InflateRun RunInflate(RecordingHost& host, const std::string& bytes, int members = 1,
                             bool careful = false) {
  InflateRun run;
  InstallHost(host);
  host.ClearRecord();
  gInflateCarefulOnly = careful;
  {
    ArchiveOnDisk archive(bytes);
    ResetOutputPath();
    for (int i = 0; i < members; ++i) {
      InflateMember();
      FlushOutput();
      run.EndPositions.push_back(ArchivePosition());
      run.Crcs.push_back(~gState.Output.Crc);
    }
  }
  gInflateCarefulOnly = false;
  for (const HostCall& c : host.Calls) run.Calls.push_back(DescribeCall(c));
  run.Output = host.Data;
  UninstallHost();
  return run;
}

// RecordingHost: a host archiver for tests.  It hands the module a real
// 528-byte HostCallbacks table whose entries are static trampolines that
// forward to the current RecordingHost, records every callback with its
// arguments in call order, and answers from a script the test sets up.
//
// Typical use:
//   RecordingHost host;                 // becomes the current host
//   host.DestFolder = temp.Path();
//   module.Prepare(host.Table(), &info);
//   ...
//   EXPECT_EQ(host.ErrorCodes(), (std::vector<int32_t>{ERR_CRC}));
//
// The module copies the table at Prepare, so the trampolines look the
// instance up at call time: whichever RecordingHost was constructed (or
// Activate()d) last receives the calls.  One host per test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gz_fmt/abi.h>

struct LoadedModule;

// One recorded callback.  Which arguments land where:
//   IsSelected       Name = item name; Ints = {FileAttr, UnpSize, PackSize,
//                    MTime, CrcPresent, FileCrc, answer}; NamePtr = request
//   CreatePath       Name = name
//   AskOverwrite     Name = name buffer; Ints = {nameSize, size, dosDateTime,
//                    zero, answer}; reserved pointer in Name2Ptr
//   UserBreak        Ints = {answer}
//   CancelAll        -
//   ReportError      Ints = {code}; Name, Name2 (null flags set for null
//                    pointers); NamePtr, Name2Ptr = the pointers as given
//   ShowItem         Ints = {testing}; Name; Name2Ptr = reserved pointer
//   ShowProgress     Ints = {which, position, size}
//   ProcessData      Ints = {length}; the bytes are appended to Data
//   UpdateCrc        Ints = {register, length, result}
//   PointToName      Name = path; Ints = {offset of the returned pointer}
//   PrepareDestName  Name = name as given; Name2 = name after the rewrite;
//                    Ints = {fileAttr, nameSize, answer}; Name2Ptr = reserved
//   UnixToDosTime    Ints = {seconds, local, result}
struct HostCall {
  std::string Fn;
  std::vector<int64_t> Ints;
  std::string Name, Name2;
  bool NameNull = true, Name2Null = true;
  const void* NamePtr = nullptr;   // the first pointer argument as given
  const void* Name2Ptr = nullptr;  // the second pointer argument as given
};

// A ReportError call: code and the two names ("" with the null flag for none).
struct ReportedError {
  int32_t Code;
  std::string Name, Name2;
  bool NameNull, Name2Null;
  const void* NamePtr;
  const void* Name2Ptr;
};

class RecordingHost {
 public:
  RecordingHost();   // builds the table and becomes the current host
  ~RecordingHost();  // stops being the current host
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // Makes this instance the one the trampolines forward to.
  void Activate();
  // The 528-byte table to pass to Prepare.  Reserved bytes are 0xCC, Head is
  // 0x0210, WinVersion holds the WinVersion member as it is at this call.
  const HostCallbacks* Table();

  // ---- script ----
  // IsSelected: null selects every item; otherwise its answer.
  std::function<bool(const ItemInfo& item)> Selector;
  void SelectNothing() { Selector = [](const ItemInfo&) { return false; }; }

  // PrepareDestName.  When PrepareDest is set, it decides alone (it may
  // rewrite the 1024-byte buffer).  Otherwise: if PrepareDestAnswer is false
  // answer false and leave the name; else, when DestFolder is not empty,
  // rewrite the name into DestFolder + "/" + name (on Linux with every "\"
  // of the name turned into "/"), and answer true.
  std::function<bool(char* name, uint32_t fileAttr)> PrepareDest;
  bool PrepareDestAnswer = true;
  std::string DestFolder;

  // AskOverwrite: answer by 0-based call index, DefaultOverwrite otherwise.
  std::map<int, int32_t> OverwriteAnswers;
  int32_t DefaultOverwrite = 'Y';
  void AnswerOverwrite(int callIndex, char answer) { OverwriteAnswers[callIndex] = answer; }

  // UserBreak: 0 never breaks; k > 0: the k-th call (1-based) and every later
  // one answer true.
  int BreakAfter = 0;

  // Written into the table by Table().
  uint32_t WinVersion = 0x0A00;

  // CreatePath: when true (the default), creates the folders leading to the
  // name as a host does (the name's last component itself is left alone, a
  // trailing separator ignored).
  bool CreatePathMakesDirs = true;

  // Runs inside CreatePath, AskOverwrite and ShowItem, after the call is
  // recorded and before it returns, on the module's thread: a test changes
  // the disk there, at a known point of the extraction, as a second
  // process racing it would.
  std::function<void(const HostCall& call)> Pause;

  // Runs inside UpdateCrc with the bytes the module hands over (a host
  // that reads the decoded stream as it passes, as fmthost's tar walk does).
  std::function<void(const void* data, uint32_t length)> CrcData;

  // ---- record ----
  std::vector<HostCall> Calls;
  std::string Data;  // every byte given to ProcessData, in order

  // Forgets the record and restarts the counts that AnswerOverwrite and
  // BreakAfter go by; the script itself stays.
  void ClearRecord() {
    Calls.clear();
    Data.clear();
    overwriteCalls_ = 0;
    breakCalls_ = 0;
  }
  std::vector<HostCall> CallsOf(const std::string& fn) const;
  int Count(const std::string& fn) const;
  // Callback names in call order; with skip, leaves out the names listed
  // (for example {"UpdateCrc", "PointToName"}).
  std::vector<std::string> Sequence(const std::vector<std::string>& skip = {}) const;
  std::vector<ReportedError> Errors() const;
  std::vector<int32_t> ErrorCodes() const;
  // Code and first name of every report, e.g. {{0, "out/a"}, {13, ""}}.
  std::vector<std::pair<int32_t, std::string>> ErrorsWithNames() const;
  // Every recorded call on one line each, for failure messages.
  std::string Dump() const;

  // Runs Extract with DestFolder (when not empty) as the current directory,
  // restoring the previous current directory afterwards.
  int32_t RunExtract(const LoadedModule& module, ExtractRequest* request);

  // ---- host answers that tests may also use directly ----
  // Local time (process time zone), seconds rounded down to even, clamped to
  // 1980-01-01 00:00:00 .. 2107-12-31 23:59:58; date * 65536 + time.
  static uint32_t DosTimeOf(int64_t unixSeconds);
  // ~crc32(~reg, data, len) with zlib.
  static uint32_t CrcUpdate(uint32_t reg, const void* data, uint32_t length);

 private:
  static RecordingHost* current_;
  HostCallbacks table_{};
  int overwriteCalls_ = 0;
  int breakCalls_ = 0;

  friend struct RecordingHostTrampolines;
};

// Exit codes and messages: each kind of damage, files that are not gzip, and
// command lines that cannot be used.
#include <gtest/gtest.h>

#include "bit_writer.h"
#include "e2e_support.h"

using namespace e2e;

namespace {

// fromEnd counts from 1 for the last byte, so it must lie between 1 and the size. A gzip member
// ends with its CRC-32 and then its length, four bytes each, so 8 picks the first CRC byte and
// leaves the compressed data intact. XOR with a nonzero value changes the byte whatever it held.
std::string FlipByte(std::string bytes, size_t fromEnd) {
  bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 0x5A);
  return bytes;
}

// Each file takes one header block and, for 3000 bytes, six data blocks of 512 (3072 with
// padding). The damaged-header case relies on these sizes to find the second header, so a new
// length here means a new offset there.
std::string TarWithTwoFiles() {
  TarBuilder tar;
  tar.File("first.txt", PseudoText(3000));
  tar.File("second.txt", PseudoText(3000, 2));
  return tar.Bytes();
}

}  // namespace

TEST(Damage, EachKindGivesItsMessageAndExitCodeTwo) {
  const std::string plain = GzipMember(PseudoText(50000), {.MTime = kFixtureTime, .Name = "data.txt"});
  std::string badMethod = plain;
  badMethod[2] = 9;
  std::string badTarHeader = TarWithTwoFiles();
  badTarHeader[512 * 7 + 10] ^= 1;  // a byte of the second header's name: its checksum fails

  struct Case {
    const char* Label;
    std::string FileName;
    std::string Bytes;
    std::string Command;
    std::string Message;
  };
  const Case cases[] = {
      {"bad CRC, test", "data.gz", FlipByte(plain, 8), "t", "CRC failed: data.txt"},
      {"bad CRC, extract", "data.gz", FlipByte(plain, 8), "x", "CRC failed: data.txt"},
      {"truncated gzip", "data.gz", plain.substr(0, plain.size() / 2), "t", "data.txt: unexpected end of archive, "},
      {"truncated tar.gz", "cut.tgz", Gzip(TarWithTwoFiles()).substr(0, 200), "t",
       "first.txt: unexpected end of archive, "},
      {"unknown method", "data.gz", badMethod, "t", "Unsupported compression method: data.txt"},
      {"bad tar header, test", "bad.tgz", Gzip(badTarHeader), "t", "Damaged header"},
      {"bad tar header, list", "bad.tgz", Gzip(badTarHeader), "l", "Damaged header"},
      {"only the signature", "two.gz", std::string("\x1f\x8b", 2), "l", "Damaged header"},
      {"bad final CRC of a tar.gz", "crc.tgz", FlipByte(Gzip(TarWithTwoFiles()), 8), "t", "CRC failed: "},
      {"not gzip", "plain.gz", "just some text", "l", "Not a gzip archive: "},
      {"empty file", "empty.gz", "", "t", "Not a gzip archive: "},
      // A tar archive by its name that holds no tar data: a hint, not just damage.
      {"plain gzip named .tar.gz, list", "notes.tar.gz", GzipMember(PseudoText(3000)), "l",
       "Damaged header: " },
      {"plain gzip named .tar.gz, extract", "notes.tar.gz", GzipMember(PseudoText(3000)), "x",
       "is named as a tar archive, but its data does not begin with a tar header: it looks like a plain gzip file"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string archive = dir / c.FileName;
    WriteFileBytes(archive, c.Bytes);
    std::vector<std::string> args = {c.Command, archive};
    if (c.Command == "x") args.insert(args.end(), {"-o", dir / "out"});
    RunResult r = RunHost(args);
    EXPECT_EQ(r.ExitCode, 2) << c.Label << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << c.Label << ": no \"" << c.Message << "\" in\n" << r.Err;
    if (c.FileName == std::string("notes.tar.gz")) {
      EXPECT_NE(r.Err.find("it looks like a plain gzip file"), std::string::npos) << c.Label << "\n" << r.Err;
    }
    if (c.Command != "l") {
      EXPECT_NE(r.Err.find("fmthost: "), std::string::npos) << c.Label << ": no summary line";
    }
  }
}

// Malformed pax records in front of an entry: the entry is still listed and
// made (from its header and the sound records, as GNU tar makes it), the
// damage is named, and t, l and x exit 2, as GNU tar does.  A time with a
// long fraction is sound.
TEST(Damage, MalformedPaxRecordsExitWithTwo) {
  struct Case {
    const char* Label;
    std::string Records;
  };
  const Case cases[] = {
      {"LENGTH -20", "-20 path=abcdefghijklmno\n"},
      {"LENGTH 0", "0 path=x\n"},
      {"LENGTH of 23 digits", "99999999999999999999999 path=x\n"},
      {"size=-1", PaxRecord("size", "-1")},
      {"size=2^63", PaxRecord("size", "9223372036854775808")},
      {"mtime=NaN", PaxRecord("mtime", "NaN")},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    TarBuilder tar;
    tar.Extended('x', c.Records).File("f.txt", "hello", kFixtureTime);
    const std::string archive = dir / "pax.tgz";
    WriteFileBytes(archive, Gzip(tar.Bytes()));
    for (const std::string command : {"t", "l", "x"}) {
      std::vector<std::string> args = {command, archive};
      if (command == "x") args.insert(args.end(), {"-o", dir / "out"});
      RunResult r = RunHost(args);
      EXPECT_EQ(r.ExitCode, 2) << c.Label << ", " << command << "\n" << r.Err;
      EXPECT_NE(r.Err.find("Damaged extended header of f.txt"), std::string::npos) << c.Label << ", " << command << "\n" << r.Err;
    }
    EXPECT_EQ(ReadFileBytes(dir / "out/f.txt"), "hello") << c.Label;
  }
  TempFolder dir;
  TarBuilder tar;
  tar.Extended('x', PaxRecord("mtime", "1000000000.12345678901234567890")).File("f.txt", "hello", kFixtureTime);
  const std::string archive = dir / "pax.tgz";
  WriteFileBytes(archive, Gzip(tar.Bytes()));
  RunResult r = RunHost({"l", "--json", archive});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"mtime\":1000000000"), std::string::npos) << r.Out;
}

TEST(Damage, AFileThatFailsItsCrcIsRemovedUnlessKept) {
  TempFolder dir;
  const std::string archive = dir / "data.gz";
  // Just the stored CRC is wrong, so the data still decodes in full. That is why the kept file can
  // be compared with the whole original text below.
  WriteFileBytes(archive, FlipByte(GzipMember(PseudoText(50000), {.MTime = kFixtureTime, .Name = "data.txt"}), 8));
  // The two runs write to different folders, so a file left by one cannot affect the check of the
  // other.
  RunResult removed = RunHost({"x", archive, "-o", dir / "a"});
  EXPECT_EQ(removed.ExitCode, 2);
  EXPECT_FALSE(FileExists(dir / "a/data.txt"));
  RunResult kept = RunHost({"x", "--keep-broken", archive, "-o", dir / "b"});
  EXPECT_EQ(kept.ExitCode, 2);
  EXPECT_EQ(ReadFileBytes(dir / "b/data.txt"), PseudoText(50000));
}

// One fixed-code deflate block that expands to 283 MB: a tar stream must hold
// a whole block, and the module refuses to hold more than 256 MiB.
TEST(Damage, ADeflateBlockTooLargeToHoldIsNotEnoughMemory) {
  // With the first literal this makes 1 + 1100000 * 258 = 283800001 bytes, above the limit of
  // 268435456. About 1040448 matches would just pass it, so a much smaller count would no longer
  // test the refusal. At 13 bits a match the archive itself stays below 2 MB.
  constexpr uint32_t kMatches = 1100000;
  BitWriter w;
  // Deflate sends plain fields least significant bit first but Huffman codes most significant bit
  // first, hence Bits for the two header fields and Code for the symbols.
  w.Bits(1, 1);                           // BFINAL: last block
  w.Bits(1, 2);                           // BTYPE: fixed Huffman codes
  // The matches copy from distance 1, so one byte must already be in the output before the first
  // of them.
  w.Code(0x30 + 'a', 8);                  // literal 'a' (0..143: 8-bit codes from 0x30)
  for (uint32_t i = 0; i < kMatches; ++i) {
    // Symbol 285 becomes code 0xC5. Neither it nor distance code 0 takes extra bits, so each match
    // is exactly these two codes.
    w.Code(0xC0 + (285 - 280), 8);        // length 258 (285: 8-bit codes from 0xC0 for 280..287)
    w.Code(0, 5);                         // distance code 0: distance 1
  }
  w.Code(0, 7);                           // end of block (256: 7-bit code 0)
  std::string gz = GzipHeader() + w.Data();
  gz += std::string(8, '\0');             // trailer: not reached

  TempFolder dir;
  const std::string archive = dir / "huge-block.tgz";
  WriteFileBytes(archive, gz);
  RunResult r = RunHost({"t", archive});
  // Exit code 8 keeps lack of memory apart from damage, which gives 2; the message must appear
  // once, not be repeated.
  EXPECT_EQ(r.ExitCode, 8) << r.Err;
  EXPECT_EQ(CountOf(r.Err, "Not enough memory"), 1u) << r.Err;
}

TEST(Damage, AMissingArchive) {
  TempFolder dir;
  // Nothing was written at this path. Exit code 2 is also that of a damaged archive, so the
  // message is what identifies the failed open.
  RunResult r = RunHost({"l", dir / "nowhere.gz"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("Cannot open"), std::string::npos) << r.Err;
}

TEST(CommandLine, UnusableCommandLinesExitWithSeven) {
  TempFolder dir;
  const std::string archive = dir / "a.gz";
  // The archive exists and is a valid member, so exit code 7 has to come from the command line and
  // not from the file.
  WriteFileBytes(archive, GzipMember("a"));
  // The cases cover a missing or unknown command, a missing archive, unknown options, options that
  // contradict each other, an option the command does not take (--json with t), and values that
  // are absent or empty.
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate", archive},
      {"frobnicate", "x", archive},
      {"x"},
      {"x", archive, "-y", "-n"},
      {"l", archive, "--bogus"},
      {"x", archive, "-o"},
      {"t", "--json", archive},
      {"l", archive, "-v", "-q"},
      {"x", archive, "--overwrite", "--skip-existing"},
      {"x", archive, "--output="},
      {"l", archive, "--module"},
      {"x", archive, "-o", ""},
      {"l", archive, "--module="},
  };
  for (const std::vector<std::string>& args : cases) {
    RunResult r = RunHost(args);
    // The first case has no arguments, so args[0] may be read only after the check for empty.
    const std::string label = args.empty() ? std::string("(nothing)") : args[0] + " ...";
    EXPECT_EQ(r.ExitCode, 7) << label << "\n" << r.Err;
    EXPECT_NE(r.Err.find("--help"), std::string::npos) << label << "\n" << r.Err;
  }
}

// Each refusal says what is wrong: an option the command does not use names
// the commands it belongs to, and a mistyped option gets the nearest one.
TEST(CommandLine, RefusalsNameTheOptionAndSuggestTheNearest) {
  TempFolder dir;
  const std::string archive = dir / "a.gz";
  WriteFileBytes(archive, GzipMember("a"));
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  const Case cases[] = {
      {{"t", "-o", dir / "out", archive}, "-o/--output belongs to the extract command, not to test"},
      {{"l", "-y", archive}, "-y/--yes belongs to the extract command, not to list"},
      {{"l", "-v", archive}, "-v/--verbose belongs to the test and extract commands, not to list"},
      {{"t", "--json", archive}, "--json belongs to the list command, not to test"},
      {{"l", "--strip-components", "1", archive}, "--strip-components belongs to the extract command"},
      {{"l", "--jsn", archive}, "unknown option '--jsn'; did you mean '--json'?"},
      {{"x", "--strip", "1", archive}, "did you mean '--strip-components'?"},
      {{"x", "--exlcude", "a", archive}, "did you mean '--exclude'?"},
      {{"x", "--strip-components", "x", archive}, "--strip-components: needs a number of 0 or more"},
  };
  for (const Case& c : cases) {
    RunResult r = RunHost(c.Args);
    EXPECT_EQ(r.ExitCode, 7) << c.Message << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  // An option every command uses is taken by each.
  EXPECT_EQ(RunHost({"l", "-q", "--exclude", "x", archive}).ExitCode, 0);
}

TEST(CommandLine, HelpAndVersion) {
  RunResult help = RunHost({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("Usage: fmthost"), std::string::npos);
  EXPECT_NE(help.Out.find("Exit codes"), std::string::npos);
  // The rows' link letters and the 2-second times are told.
  EXPECT_NE(help.Out.find("l for a symbolic link, h for a hard"), std::string::npos) << help.Out;
  EXPECT_NE(help.Out.find("an odd second shows as the even one before it"), std::string::npos) << help.Out;
  RunResult version = RunHost({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_NE(version.Out.find("fmthost "), std::string::npos);
}

TEST(CommandLine, LongCommandNamesAndOptionsAfterTheArchive) {
  TempFolder dir;
  const std::string archive = dir / "word.gz";
  WriteFileBytes(archive, GzipMember("word", {.MTime = kFixtureTime, .Name = "word.txt"}));
  // Both options stand after the archive, and --output takes its value from the next word.
  RunResult r = RunHost({"extract", archive, "--output", dir / "out", "--quiet"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(ReadFileBytes(dir / "out/word.txt"), "word");
  for (const char* command : {"list", "test"}) {
    const RunResult other = RunHost({command, archive});
    EXPECT_EQ(other.ExitCode, 0) << command << "\n" << other.Err;
  }
}

// Each command's help names the command and the options that matter to it,
// and what extraction keeps and how plain gzip files are named.
TEST(CommandLine, EachCommandHasItsOwnHelp) {
  TempFolder dir;
  const std::string archive = dir / "a.gz";
  WriteFileBytes(archive, GzipMember("a"));
  // A case that leaves out NotShown gets an empty list, and the second loop below then checks
  // nothing for it.
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Shown;
    std::vector<std::string> NotShown;
  };
  // Help is asked for by short and long command names, with -h as well as --help, and once after
  // an archive; each must still exit with 0 and print to stdout.
  const Case cases[] = {
      {.Args = {"--help"}, .Shown = {"Usage: fmthost COMMAND", "x, extract", "--output DIR", "--json", "gzip -N",
                                     "Exit codes", "fmthost COMMAND --help"}},
      {.Args = {"x", "--help"},
       .Shown = {"Usage: fmthost x [options] ARCHIVE [PATTERN...]", "--output DIR", "--no-overwrite", "gzip -N",
                 "Existing files", "Exit codes"},
       .NotShown = {"--json", "Attr shows"}},
      {.Args = {"l", "--help"}, .Shown = {"Usage: fmthost l", "--json", "Attr shows"}, .NotShown = {"--output", "gzip -N"}},
      {.Args = {"test", "-h"}, .Shown = {"Usage: fmthost t", "--quiet"}, .NotShown = {"--json", "--keep-broken"}},
      {.Args = {"list", archive, "--help"}, .Shown = {"Usage: fmthost l"}},
  };
  for (const Case& c : cases) {
    RunResult r = RunHost(c.Args);
    const std::string label = c.Args[0] + " " + c.Args.back();
    EXPECT_EQ(r.ExitCode, 0) << label << "\n" << r.Err;
    for (const std::string& text : c.Shown) EXPECT_NE(r.Out.find(text), std::string::npos) << label << ": " << text << "\n" << r.Out;
    for (const std::string& text : c.NotShown) EXPECT_EQ(r.Out.find(text), std::string::npos) << label << ": " << text << "\n" << r.Out;
  }
}

// After the command every word that is not an option is a pattern, even one
// that names a command or begins with "/"; options may also come first.
TEST(CommandLine, WordsAfterTheCommandArePatterns) {
  TempFolder dir;
  const std::string archive = dir / "word.gz";
  WriteFileBytes(archive, GzipMember("word", {.MTime = kFixtureTime, .Name = "word.txt"}));
  // "t" is also a command, but here it is a pattern that matches nothing, which gives the warning
  // and exit code 1. "/word.txt" must match the stored word.txt in spite of its leading separator.
  RunResult r = RunHost({"l", archive, "t", "/word.txt"});
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find("no item matches t"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("no item matches /word.txt"), std::string::npos) << r.Err;
  EXPECT_NE(r.Out.find("word.txt"), std::string::npos) << r.Out;

  // Here -q comes before the command, and the empty stdout shows that it took effect.
  RunResult first = RunHost({"-q", "x", archive, "-o", dir / "out"});
  EXPECT_EQ(first.ExitCode, 0) << first.Err;
  EXPECT_EQ(first.Out, "");
  EXPECT_EQ(ReadFileBytes(dir / "out/word.txt"), "word");
}

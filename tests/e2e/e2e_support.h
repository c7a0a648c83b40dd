// Helpers of the end-to-end tests: running the built fmthost as a child
// process and reading what it prints.  Files, folders and archive builders
// are the shared ones of every suite, included here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "fixtures.h"

namespace e2e {

// ---- Running fmthost --------------------------------------------------------
struct RunResult {
  int ExitCode = -1;
  std::string Out;  // stdout
  std::string Err;  // stderr
};

struct RunOptions {
  std::string Cwd;                                           // empty: the test's own
  std::string Stdin;                                         // fed to the child's stdin
  std::vector<std::pair<std::string, std::string>> Env;      // set for the child only
  std::string Program;                                       // empty: the built fmthost

  RunOptions& InFolder(const std::string& cwd) { Cwd = cwd; return *this; }
  RunOptions& WithEnv(const std::string& key, const std::string& value) { Env.emplace_back(key, value); return *this; }
};

// The built fmthost beside the test program.
std::string HostPath();
RunResult RunHost(const std::vector<std::string>& args, const RunOptions& options = RunOptions());

// ---- Fixtures ---------------------------------------------------------------
// Archives are made with the shared builders (GzipMember, TarBuilder) and
// written into a TempFolder (files.h).

// tar's archive as one gzip member (Gzip: no name), written to dir / name;
// returns the path.
std::string WriteTarGz(const TempFolder& dir, const TarBuilder& tar, const std::string& name);

// Data that compresses to about a quarter of its size: text over a small
// alphabet from a fixed pseudo-random sequence.
std::string PseudoText(size_t size, uint32_t seed = 1);

// ---- Output -----------------------------------------------------------------
std::vector<std::string> Lines(const std::string& text);
// The values of a string key in every JSON line of text, unescaped ("\\"
// and "\"" only; other escapes stay as written).
std::vector<std::string> JsonStrings(const std::string& text, const std::string& key);
// The names of a JSON listing with "/" for "\", sorted.
std::vector<std::string> ListedNames(const std::string& jsonText);
size_t CountOf(const std::string& text, const std::string& what);
// A name as fmthost shows it, in text and JSON: either separator becomes
// the system's ("/" on Linux, "\\" on Windows).
std::string ShownName(std::string name);
// Text as it stands in a JSON string: each "\\" doubled.
std::string JsonText(const std::string& text);
// Bytes as lowercase hex, two digits each, as the JSON listing's *_hex keys.
std::string HexBytes(const std::string& bytes);

// True when a command-line tool can be run (Linux tests that use GNU tar or
// gzip to make fixtures).
bool HaveTool(const std::string& name);
// Runs a shell command; its exit code.
int Shell(const std::string& command);

}  // namespace e2e

// The archive being read is never written over: not by an item that bears
// its name (a plain gzip named after a suffix-less archive, a stored name
// or a tar entry equal to it), nor under another name of the same file (a
// hard link), whatever -y says.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

using namespace e2e;

namespace {

struct OwnArchiveCase {
  const char* Label;
  std::string ArchiveName;  // written into the test folder, extracted from there
  std::string Archive;      // its bytes
  std::vector<std::string> Options;  // after "x", before the archive's name
  std::string Before;       // a file made first: "name=content" (a hard link to the archive: "name=@")
  int ExitCode;
  std::string Message;      // in stderr (exit code 2) or stdout (exit code 0)
  std::string Written;      // "name=content" expected afterwards (relative to the test folder)
  std::string Absent;       // a name that must not exist afterwards
};

std::pair<std::string, std::string> Split(const std::string& pair) {
  const size_t eq = pair.find('=');
  return {pair.substr(0, eq), pair.substr(eq + 1)};
}

}  // namespace

TEST(OwnArchive, IsNeverReplacedByWhatItHolds) {
  TarBuilder inner;
  inner.File("a.txt", "from the tar");
  const std::string tarBytes = inner.Bytes();
  const std::string suffixless = Gzip(tarBytes);  // no stored name, as curl and browsers leave a .tar.gz
  const std::string named = GzipMember("the data", {.MTime = kFixtureTime, .Name = "notes"});
  const std::string nameless = GzipMember("the data", {.MTime = kFixtureTime});
  auto tarWith = [](TarBuilder tar) {
    tar.File("ok.txt", "ok");
    return Gzip(tar.Bytes());
  };

  const OwnArchiveCase cases[] = {
      {"a suffix-less archive without a stored name lands as NAME~", "download", suffixless, {"-y"}, "", 0,
       "Writing download~", "download~=" + tarBytes, ""},
      {"NAME~ that exists already is refused, even with -y", "download", suffixless, {"-y"}, "download~=older", 2,
       "Cannot extract download~: it exists already", "download~=older", ""},
      {"an archive that is all suffix lands as NAME~ too", ".notes", nameless, {"-y"}, "", 0, "Writing .notes~",
       ".notes~=the data", ""},
      {"a stored name equal to the archive's own, with -y", "notes", named, {"-y"}, "", 2,
       "Cannot extract notes: the file there is the archive being read", "", "notes~"},
      {"a stored name equal to the archive's own, without a terminal or -y", "notes", named, {}, "", 2,
       "Cannot extract notes: the file there is the archive being read", "", "notes~"},
      {"a stored name equal to the archive's own, in another folder, is extracted", "notes", named,
       {"-y", "-o", "out"}, "", 0, "", "out/notes=the data", "out/notes~"},
      {"a tar entry named like the archive", "pack.tgz", tarWith(TarBuilder().File("pack.tgz", "evil")), {"-y"}, "",
       2, "Cannot extract pack.tgz: the file there is the archive being read", "ok.txt=ok", ""},
      {"a hard link entry named like the archive", "pack.tgz",
       tarWith(TarBuilder().File("t.txt", "t").Hardlink("pack.tgz", "t.txt")), {"-y"}, "", 2,
       "Cannot extract pack.tgz: the file there is the archive being read", "ok.txt=ok", ""},
      {"a symbolic link entry named like the archive", "pack.tgz",
       tarWith(TarBuilder().File("t.txt", "t").Symlink("pack.tgz", "t.txt")), {"-y"}, "", 2,
       "Cannot extract pack.tgz: the file there is the archive being read", "ok.txt=ok", ""},
      {"a folder entry named like the archive", "pack.tgz", tarWith(TarBuilder().Directory("pack.tgz")), {"-y"}, "",
       2, "Cannot extract pack.tgz: the file there is the archive being read", "ok.txt=ok", ""},
      {"the archive under another name (a hard link) is still the archive", "pack.tgz",
       tarWith(TarBuilder().File("other.tgz", "evil")), {"-y"}, "other.tgz=@", 2,
       "Cannot extract other.tgz: the file there is the archive being read", "ok.txt=ok", ""},
  };
  for (const OwnArchiveCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TempFolder dir;
    const std::string archive = dir.Write(c.ArchiveName, c.Archive);
    if (!c.Before.empty()) {
      const auto [name, content] = Split(c.Before);
      if (content == "@")
        std::filesystem::create_hard_link(archive, dir / name);
      else
        dir.Write(name, content);
    }
    std::vector<std::string> args = {"x", "--no-progress"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(c.ArchiveName);
    const RunResult r = RunHost(args, RunOptions().InFolder(dir.Path()));
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Out << r.Err;
    EXPECT_EQ(ReadFileBytes(archive), c.Archive) << "the archive changed";
    const std::string& said = c.ExitCode == 0 ? r.Out : r.Err;
    EXPECT_NE(said.find(c.Message), std::string::npos) << r.Out << r.Err;
    if (!c.Written.empty()) {
      const auto [name, content] = Split(c.Written);
      EXPECT_EQ(ReadFileBytes(dir / name), content) << name;
    }
    if (!c.Absent.empty()) { EXPECT_FALSE(FileExists(dir / c.Absent)) << c.Absent; }
  }
}

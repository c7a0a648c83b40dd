// Names as they land on disk: paths far past Windows' MAX_PATH, UTF-8 names
// from the archive, names Windows cannot hold, and links a Linux tool left in
// the output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "wine_unix.h"
#include "e2e_support.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// Every file under root, by its name relative to root ("/" separators,
// UTF-8), with its contents.  On Windows through the wide calls and the
// "\\?\" form, which reach paths of any length.
#ifdef _WIN32
std::string Utf8(const std::wstring& w) {
  std::string out(w.size() * 4 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

void CollectFiles(const std::wstring& folder, const std::string& rel, std::map<std::string, std::string>* files) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    const std::string relName = rel + Utf8(name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;  // links are not followed
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CollectFiles(path, relName + "/", files);
      continue;
    }
    std::string data;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      char buf[4096];
      DWORD got = 0;
      while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
      CloseHandle(f);
    }
    (*files)[relName] = data;
  } while (FindNextFileW(h, &found));
  FindClose(h);
}

std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  std::string p = root;
  for (char& c : p)
    if (c == '/') c = '\\';
  wchar_t wide[4096];
  if (MultiByteToWideChar(CP_ACP, 0, p.c_str(), -1, wide, 4096) > 0) CollectFiles(L"\\\\?\\" + std::wstring(wide), "", &files);
  return files;
}
#else
std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    files[it->path().lexically_relative(root).generic_string()] = ReadFileBytes(it->path().string());
  }
  return files;
}
#endif

// A GNU long name ('L') followed by its entry, for names past the 255 bytes
// a ustar header holds.
void LongFile(TarBuilder* tar, const std::string& name, const std::string& data) {
  tar->LongName('L', name);
  tar->File("long-name-follows", data);
}

// A path of about length characters: folders of 50 characters.
std::string DeepName(size_t length, const std::string& leaf) {
  std::string name;
  for (int i = 0; name.size() + leaf.size() < length; ++i)
    name += std::string(47, static_cast<char>('a' + i % 26)) + std::to_string(100 + i) + "/";
  return name + leaf;
}

}  // namespace

TEST(NamesOnDisk, PathsFarPastMaxPathExtractAndOverwrite) {
  TempFolder dir;
  const std::string out = dir / "out";
  std::map<std::string, std::string> expected;
  TarBuilder tar;
  for (size_t length : {300u, 600u, 900u}) {
    const std::string name = DeepName(length, "file-" + std::to_string(length) + ".txt");
    LongFile(&tar, name, "data of " + std::to_string(length));
    expected[name] = "data of " + std::to_string(length);
  }
  // A hard link from one deep name to another.
  const std::string linkName = DeepName(700, "hard.txt");
  tar.LongName('L', linkName);
  tar.LongName('K', DeepName(600, "file-600.txt"));
  tar.Hardlink("long-name-follows", "long-link-follows");
  expected[linkName] = "data of 600";
  const std::string archive = WriteTarGz(dir, tar, "names.tgz");

  RunResult r = RunHost({"x", archive, "-o", out});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(FilesUnder(out), expected);

  // Again over the files of the first run: each one is removed and written
  // anew.
  r = RunHost({"x", "-y", archive, "-o", out});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(FilesUnder(out), expected);
}

TEST(NamesOnDisk, Utf8NamesLandAsTheirOwnCharacters) {
  TempFolder dir;
  const std::string out = dir / "out";
  const std::string names[] = {
      "\xc3\xbc" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt",                                  // German: ünïcödé.txt
      "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac/\xce\xb1.txt",     // Greek: Ελληνικά/α.txt
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt",                                          // Japanese: 日本語.txt
      "\xf0\x9f\x98\x80 emoji.txt",                                                        // 😀 emoji.txt
  };
  TarBuilder tar;
  std::map<std::string, std::string> expected;
  for (const std::string& name : names) {
    tar.File(name, "content of " + name);
    expected[name] = "content of " + name;
  }
  RunResult r = RunHost({"x", WriteTarGz(dir, tar, "names.tgz"), "-o", out});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(FilesUnder(out), expected);
}

TEST(NamesOnDisk, NamesWindowsCannotHoldAreMappedInsideTheOutputFolder) {
  struct Case {
    const char* name;
    const char* onWindows;  // where it lands on Windows; elsewhere it keeps its name
  };
  const Case cases[] = {
      {"dir/a:b.txt", "dir/a_b.txt"},      // would be the stream "b.txt" of a file "a"
      {"file.txt:hidden", "file.txt_hidden"},
      {"what?.txt", "what_.txt"},
      {"star*.txt", "star_.txt"},
      {"con.txt", "_con.txt"},             // the console, in every folder
      {"sub/NUL", "sub/_NUL"},
      {"dots.../x.txt", "dots.._/x.txt"},  // Windows would drop the trailing dots
      {"... /y.txt", "..._/y.txt"},        // and here leave ".." after them
      {"plain.txt", "plain.txt"},
  };
  TempFolder dir;
  const std::string out = dir / "out";
  TarBuilder tar;
  std::map<std::string, std::string> expected;
  for (const Case& c : cases) {
    tar.File(c.name, c.name);
#ifdef _WIN32
    expected[c.onWindows] = c.name;
#else
    expected[c.name] = c.name;
#endif
  }
  // Hard links name their targets as the archive does; each lands on the
  // file its target was written as.
  tar.Hardlink("links/to-con", "con.txt");
  tar.Hardlink("links/to-stream", "dir/a:b.txt");
  tar.Hardlink("links/to-dots", "dots.../x.txt");
  expected["links/to-con"] = "con.txt";
  expected["links/to-stream"] = "dir/a:b.txt";
  expected["links/to-dots"] = "dots.../x.txt";
  RunResult r = RunHost({"x", "-v", WriteTarGz(dir, tar, "names.tgz"), "-o", out});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(FilesUnder(out), expected);
  // Nothing was made beside the output folder.
  EXPECT_EQ(FilesUnder(dir.Path()).size(), expected.size() + 1);  // and the archive
#ifdef _WIN32
  // Each renamed item is named once in the verbose output.
  EXPECT_EQ(CountOf(r.Out, "renamed "), 8u) << r.Out;
  EXPECT_EQ(CountOf(r.Out, "renamed con.txt"), 1u) << r.Out;
#endif
}

#ifdef _WIN32
// A Linux tool left a symbolic link to a file outside in the output folder.
// Wine shows it as a plain file and follows it: removing it by name would
// remove the file it points to, writing it would write that file, and a hard
// link to it would be a second name of that file.
TEST(NamesOnDisk, AUnixLinkInTheOutputFolderIsNeverWrittenThroughUnderWine) {
  if (!testsupport::RunningUnderWine()) GTEST_SKIP() << "only Wine shows Unix links as files";
  TempFolder dir;
  TempFolder outside;
  const std::string out = dir / "out";
  fs::create_directories(out);
  WriteFileBytes(outside / "secret.txt", "secret");
  ASSERT_TRUE(testsupport::MakeUnixSymlink(testsupport::UnixPathOf(outside / "secret.txt"), out + "\\f"));
  ASSERT_TRUE(testsupport::MakeUnixSymlink(testsupport::UnixPathOf(outside / "missing.txt"), out + "\\dangling"));
  // Links to folders, which Wine shows as reparse points but follows when
  // removing them: at a file's name, and on the way to one.
  fs::create_directories(outside / "empty");
  fs::create_directories(outside / "door");
  ASSERT_TRUE(testsupport::MakeUnixSymlink(testsupport::UnixPathOf(outside / "empty"), out + "\\d"));
  ASSERT_TRUE(testsupport::MakeUnixSymlink(testsupport::UnixPathOf(outside / "door"), out + "\\door"));
  ASSERT_EQ(ReadFileBytes(out + "\\f"), "secret");

  TarBuilder tar;
  tar.File("f", "from the archive");
  tar.Hardlink("h", "f");
  tar.File("dangling", "from the archive");
  tar.File("d", "from the archive");
  tar.File("door/pwned.txt", "from the archive");
  tar.File("ok.txt", "ok");
  RunResult r = RunHost({"x", "-y", WriteTarGz(dir, tar, "names.tgz"), "-o", out});
  EXPECT_NE(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Err.find("f"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("dangling"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFileBytes(outside / "secret.txt"), "secret");
  EXPECT_FALSE(FileExists(outside / "missing.txt"));
  EXPECT_NE(ReadFileBytes(out + "\\h"), "secret");  // not a second name of the outside file
  EXPECT_TRUE(IsDirectory(outside / "empty"));
  EXPECT_FALSE(FileExists(outside / "door/pwned.txt"));
  EXPECT_EQ(ReadFileBytes(out + "\\ok.txt"), "ok");
}
#endif

TEST(NamesOnDisk, AnOutputFolderPastMaxPathIsEnteredLikeAnyLongPath) {
  // The output folder's own path is some 300 characters long: fmthost makes
  // it, enters it and extracts into it, links and overwriting included.
  TempFolder dir;
  std::string out = dir.Path();
  for (int i = 0; out.size() < 300; ++i) out += "/" + std::string(40, static_cast<char>('a' + i));
  TarBuilder tar;
  tar.Directory("d");
  tar.File("d/f.txt", "data");
  tar.Hardlink("h.txt", "d/f.txt");
  const std::string archive = WriteTarGz(dir, tar, "deep.tgz");
  const std::map<std::string, std::string> expected = {{"d/f.txt", "data"}, {"h.txt", "data"}};
  for (const char* overwrite : {"-n", "-y"}) {
    SCOPED_TRACE(overwrite);
    RunResult r = RunHost({"x", overwrite, archive, "-o", out});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(FilesUnder(out), expected);
  }
}

#ifdef _WIN32
// Names that are not UTF-8, as old tars and other systems wrote them.  Under
// fmthost.exe's UTF-8 code page each one is read in the system's legacy ANSI
// code page, so every byte stays a character and no two names land as one;
// the listing shows those characters, and a hard link to such a name lands.
TEST(NamesOnDisk, NamesThatAreNotUtf8LandAsTheLegacyCodePageReadsThem) {
  const std::string names[] = {
      "\xD0\xD2\xC9\xD7\xC5\xD4.txt",  // KOI8-R: two names of six letters
      "\xD3\xD4\xD2\xCF\xCB\xC1.txt",
      "\xC6\xFC\xCB\xDC\xB8\xEC.txt",  // EUC-JP
      "\xB4\xC1\xBB\xFA.txt",
      "caf\xE9.txt",                   // Latin-1
      "Gr\xF6\xDF" "e.txt",
      "\xFF\xFE.txt",                  // bytes UTF-8 never uses
      "cut\xC3.txt",                   // a sequence cut short
      "\xED\xA0\x80.txt",              // an encoded surrogate
      "\xC0\xAF.txt",                  // an overlong "/"
      "\xD0\xD2\xC9/inner.txt",        // in a folder whose name is KOI8-R
      "caf\xC3\xA9/inner.txt",         // and in one whose name is UTF-8
  };
  // The characters each stored name stands for: the legacy code page's
  // reading of a component that is not UTF-8, UTF-8 otherwise.
  DWORD cp = 0;
  ASSERT_NE(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPWSTR>(&cp), sizeof cp / sizeof(wchar_t)),
            0);
  auto read = [cp](const std::string& component) {
    wchar_t w[256];
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, component.data(), static_cast<int>(component.size()), w, 256);
    if (n <= 0) n = MultiByteToWideChar(cp, 0, component.data(), static_cast<int>(component.size()), w, 256);
    return Utf8(std::wstring(w, n > 0 ? static_cast<size_t>(n) : 0));
  };
  TempFolder dir;
  const std::string out = dir / "out";
  TarBuilder tar;
  std::map<std::string, std::string> expected;
  for (const std::string& name : names) {
    tar.File(name, "content of " + HexBytes(name));
    const size_t slash = name.find('/');
    const std::string shown = slash == std::string::npos ? read(name) : read(name.substr(0, slash)) + "/" + name.substr(slash + 1);
    EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos) << HexBytes(name);  // no U+FFFD
    expected[shown] = "content of " + HexBytes(name);
  }
  ASSERT_EQ(expected.size(), std::size(names)) << "two names read alike";
  tar.Hardlink("hard.txt", names[0]);
  expected["hard.txt"] = expected[read(names[0])];
  const std::string archive = WriteTarGz(dir, tar, "legacy.tgz");

  RunResult x = RunHost({"x", archive, "-o", out});
  ASSERT_EQ(x.ExitCode, 0) << x.Err;
  EXPECT_EQ(FilesUnder(out), expected);

  // The listing shows the characters that landed; name_hex the stored bytes.
  RunResult l = RunHost({"l", archive});
  ASSERT_EQ(l.ExitCode, 0) << l.Err;
  EXPECT_NE(l.Out.find(read(names[0])), std::string::npos) << l.Out;
  EXPECT_NE(l.Out.find(read(names[2])), std::string::npos) << l.Out;
  RunResult j = RunHost({"l", "--json", archive});
  ASSERT_EQ(j.ExitCode, 0) << j.Err;
  EXPECT_NE(j.Out.find("\"name\":\"" + read(names[4]) + "\""), std::string::npos) << j.Out;
  EXPECT_NE(j.Out.find("\"name_hex\":\"" + HexBytes(names[4]) + "\""), std::string::npos) << j.Out;
}
#endif

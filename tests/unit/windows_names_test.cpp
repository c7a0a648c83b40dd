// fmthost's names for file names Windows cannot hold: the mapping keeps
// every valid name, and what it makes is always a plain file name in the
// folder it was meant for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "windows_names.h"
#include "platform/windows_file_names.h"

namespace {

TEST(WindowsNames, ValidNamesStayAsTheyAre) {
  const char* valid[] = {
      "readme.txt", "a", "_", "...a", ".hidden", "con_", "console.txt", "COM0", "LPT10", "CONOUT",
      "x.con", "a b", "\xc3\xbc" "n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt",  // UTF-8 bytes are not touched
      "\xe6\x97\xa5\xe6\x9c\xac.txt", "\xf0\x9f\x98\x80", "tab\x7f",
  };
  for (const char* name : valid) {
    EXPECT_TRUE(winnames::IsValidComponent(name)) << name;
    EXPECT_EQ(winnames::MapComponent(name), name) << name;
  }
}

TEST(WindowsNames, InvalidNamesAreMapped) {
  struct Case {
    const char* name;
    const char* mapped;
  };
  const Case cases[] = {
      // Characters no Windows name may hold, ":" (a stream) among them.
      {"a:b", "a_b"},
      {"file.txt:stream", "file.txt_stream"},
      {"what?.txt", "what_.txt"},
      {"*.*", "_._"},
      {"<tag>", "_tag_"},
      {"say \"hi\"", "say _hi_"},
      {"a|b", "a_b"},
      {"tab\there", "tab_here"},
      {"bell\x01", "bell_"},
      // Device names, with any case and extension, and with spaces before
      // the dot.
      {"con", "_con"},
      {"con.txt", "_con.txt"},
      {"CON.tar.gz", "_CON.tar.gz"},
      {"Nul", "_Nul"},
      {"aux .c", "_aux .c"},
      {"prn.", "_prn_"},
      {"COM1", "_COM1"},
      {"lpt9.log", "_lpt9.log"},
      {"CONIN$", "_CONIN$"},
      {"conout$.txt", "_conout$.txt"},
      // A trailing dot or space, which Windows would drop.
      {"name.", "name_"},
      {"name ", "name_"},
      {"dir. .", "dir. _"},
      {"...", ".._"},
      {". .", ". _"},
      {" ", "_"},
      {"..  ", ".. _"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(winnames::IsValidComponent(c.name)) << c.name;
    EXPECT_EQ(winnames::MapComponent(c.name), c.mapped) << c.name;
  }
}

TEST(WindowsNames, MappedNamesAreAlwaysValidAndStayInTheirFolder) {
  // Every name of up to three characters over an alphabet of the troubled
  // characters: the mapped name is valid, is never "." or "..", and has no
  // separator or stream.
  const std::string alphabet = std::string(". :?*\\/|\"<>\x01") + "acnoCON";
  std::string name;
  const size_t n = alphabet.size();
  for (size_t len = 1; len <= 3; ++len) {
    size_t count = 1;
    for (size_t i = 0; i < len; ++i) count *= n;
    for (size_t k = 0; k < count; ++k) {
      name.clear();
      for (size_t i = 0, v = k; i < len; ++i, v /= n) name += alphabet[v % n];
      if (name == "." || name == "..") continue;  // the caller's to drop or refuse
      const std::string mapped = winnames::MapComponent(name);
      EXPECT_TRUE(winnames::IsValidComponent(mapped)) << "[" << name << "] -> [" << mapped << "]";
      EXPECT_EQ(mapped.find_first_of(":/\\"), std::string::npos) << name;
      EXPECT_NE(mapped, ".");
      EXPECT_NE(mapped, "..");
    }
  }
}

}  // namespace

TEST(WindowsNames, WholeNamesAreMappedComponentByComponent) {
  // A hard link's target is mapped as a whole name, each component as the
  // names fmthost writes; separators, empty, "." and ".." components stay.
  struct Case {
    const char* name;
    const char* mapped;
  };
  const Case cases[] = {
      {"a\\con.txt", "a\\_con.txt"},
      {"con/aux", "_con/_aux"},
      {"x\\y:z\\w.", "x\\y_z\\w_"},
      {"nul", "_nul"},
      {"./../a", "./../a"},
      {"a//b\\\\c", "a//b\\\\c"},
      {"", ""},
      {"plain\\name.txt", "plain\\name.txt"},
      {"dots...\\prn.\\x?", "dots.._\\_prn_\\x_"},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.name);
    EXPECT_TRUE(winnames::MapNameComponents(buf, sizeof buf)) << c.name;
    EXPECT_STREQ(buf, c.mapped) << c.name;
  }
  // Two device components need two more bytes: with room for one the name
  // stays as it was.
  char tight[9] = "con\\aux";
  EXPECT_FALSE(winnames::MapNameComponents(tight, sizeof tight));
  EXPECT_STREQ(tight, "con\\aux");
  char enough[11] = "con\\aux";
  EXPECT_TRUE(winnames::MapNameComponents(enough, sizeof enough));
  EXPECT_STREQ(enough, "_con\\_aux");
}

#include "base/ascii.h"
#include "base/path_parts.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tandemir::base {
namespace {

TEST(TypesTest, IsDirEntryLooksAtTheLastCharacter) {
  struct Case {
    std::string_view path;
    bool dir;
  };
#ifdef _WIN32
  const Case cases[] = {
      {"C:\\a\\b\\", true}, {"C:\\", true}, {"b\\", true}, {"C:\\a\\b", false},
      {"", false},          {"C:", false},  {"a/", false}, {"C:\\a\\b\\ ", false},
  };
#else
  const Case cases[] = {
      {"/a/b/", true}, {"/", true},         {"b/", true},   {"/a/b", false},
      {"", false},     {"/a/b.txt", false}, {"a\\", false}, {"/a/b/ ", false},
  };
#endif
  for (const Case& c : cases) EXPECT_EQ(IsDirEntry(c.path), c.dir) << c.path;
}

TEST(TypesTest, SplitsAPathAtTheLastSeparator) {
  struct Case {
    std::string_view path;
    std::string_view folder;
    std::string_view file;
  };
#ifdef _WIN32
  // The folder part ends at the last backslash, slash or colon.
  const Case cases[] = {
      {"C:\\a\\b.txt", "C:\\a\\", "b.txt"},
      {"b.txt", "", "b.txt"},
      {"C:\\a\\", "C:\\a\\", ""},
      {"", "", ""},
      {"C:\\", "C:\\", ""},
      {"C:b.txt", "C:", "b.txt"},
      {"C:", "C:", ""},
      {"C:\\a/b\\c", "C:\\a/b\\", "c"},
      {"C:\\a\\b/c.txt", "C:\\a\\b/", "c.txt"},
      {"\\\\server\\share\\f", "\\\\server\\share\\", "f"},
  };
#else
  const Case cases[] = {
      {"/a/b.txt", "/a/", "b.txt"},
      {"b.txt", "", "b.txt"},
      {"/a/", "/a/", ""},
      {"", "", ""},
      {"/", "/", ""},
      {"/a/b/c", "/a/b/", "c"},
      {"/a/x:y.txt", "/a/", "x:y.txt"},  // ":" is an ordinary character here
      {"a\\b.txt", "", "a\\b.txt"},
  };
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
    EXPECT_EQ(FileNamePart(c.path), c.file) << c.path;
  }
}

TEST(TypesTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(AsciiFold("Read.ME-Z@[`{"), "read.me-z@[`{");
  EXPECT_EQ(AsciiFold("ФАЙЛ.TXT"), "ФАЙЛ.txt");
  EXPECT_EQ(AsciiFold("\xC0\xE0"), "\xC0\xE0");  // the 8-bit code page's А and а stay apart
  EXPECT_EQ(AsciiFold(""), "");
}

TEST(TypesTest, ComparesWithoutAsciiCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Read.me", "READ.ME", true},
      {"read.me", "read.me", true},
      {"", "", true},
      {"Read.me", "Read.me ", false},
      {"Read.me", "Read.mf", false},
      {"Файл.txt", "файл.txt", false},  // Cyrillic case is not folded
      {"Файл.TXT", "Файл.txt", true},
      {"\xC0", "\xE0", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiEqualNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(AsciiEqualNoCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    EXPECT_EQ(AsciiFold(c.a) == AsciiFold(c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace tandemir::base

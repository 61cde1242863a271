// The registry editor's file format on its own: the encodings, the value forms, the faults named
// by line, the file it writes, and the projects it holds.
#include "store/reg_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/project_file.h"
#include "store/project_store.h"
#include "support/temp_dir.h"

namespace tandemir::store {
namespace {

// UTF-8 text as UTF-16LE bytes, written here by the encoding's rules so that the tests do not
// lean on the code under test.
std::string Utf16(std::string_view text) {
  // The lead byte gives the length of the sequence, and the payload bits are gathered six at a
  // time: "Д" is D0 94, so 0x10 << 6 | 0x14 makes 0x414. The text has to be well-formed UTF-8,
  // because continuation bytes are used without a check; tests that need malformed UTF-16 append
  // raw bytes to the result instead.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    char32_t c;
    if (b(0) < 0x80) {
      c = b(0), i += 1;
    } else if (b(0) < 0xE0) {
      c = (b(0) & 0x1F) << 6 | (b(1) & 0x3F), i += 2;
    } else if (b(0) < 0xF0) {
      c = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F), i += 3;
    } else {
      c = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F), i += 4;
    }
    const auto unit = [&](char32_t u) {
      // Low byte first makes the output little-endian: 0x0414 goes out as 14 04.
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    if (c >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair. For "😀", U+1F600, the offset is 0xF600:
      // its top ten bits give 0xD83D and its low ten bits give 0xDE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// The byte order mark is added as raw bytes, since FF FE is not UTF-8 and could not pass through
// Utf16.
std::string Bom16(std::string_view text) { return "\xFF\xFE" + Utf16(text); }

const std::string kHeader5 = "Windows Registry Editor Version 5.00\r\n\r\n";

TEST(RegFileTest, ReadsKeysAndStringValuesInEveryEncoding) {
  const std::string text = kHeader5 +
                           "; a comment\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir\\Архив]\r\n"
                           "\"0\"=\"C:\\\\Мои документы\\\\!E:\\\\\\\"q\\\"\\\\!Да\"\r\n"
                           "  @ = \"default\"  \r\n"
                           "\r\n"
                           "[-HKEY_CURRENT_USER\\Software\\Gone]\n"
                           "\"x\"=-\n";
  // UTF-16 with its mark, UTF-8 with its mark, and plain UTF-8 without one must all give the same
  // keys and the same line numbers, so lines are counted in the decoded text and not in bytes.
  for (const std::string& bytes : {Bom16(text), "\xEF\xBB\xBF" + text, text}) {
    const RegFile file = ParseRegFile(bytes);
    EXPECT_EQ(file.format, RegFormat::kVersion5);
    ASSERT_EQ(file.keys.size(), 2u);
    const RegKey& key = file.keys[0];
    EXPECT_EQ(key.path, "HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir\\Архив");
    EXPECT_EQ(key.line, 4u);
    EXPECT_FALSE(key.deletion);
    ASSERT_EQ(key.values.size(), 2u);
    EXPECT_EQ(key.values[0].name, "0");
    EXPECT_EQ(key.values[0].type, ValueType::kString);
    // Two escapes are undone here, a doubled backslash and a backslash before a quote. The "!"
    // separators are plain text at this level; splitting on them is left to ReadProjects.
    EXPECT_EQ(key.values[0].data, "C:\\Мои документы\\!E:\\\"q\"\\!Да");
    EXPECT_EQ(key.values[0].line, 5u);
    // "@" stands for a key's default value and is read as an empty name.
    EXPECT_EQ(key.values[1].name, "");
    EXPECT_EQ(key.values[1].data, "default");
    // A key marked for deletion still keeps the values listed below it, each with its own deletion
    // flag, so the reader reports what the file says and leaves the refusal to ReadProjects.
    EXPECT_TRUE(file.keys[1].deletion);
    EXPECT_EQ(file.keys[1].path, "HKEY_CURRENT_USER\\Software\\Gone");
    ASSERT_EQ(file.keys[1].values.size(), 1u);
    EXPECT_TRUE(file.keys[1].values[0].deletion);
    EXPECT_EQ(file.keys[1].values[0].line, 9u);
  }
}

TEST(RegFileTest, ReadsRegedit4InWindows1251) {
  // "Архив", "Мои документы", "Копии", "Да" in Windows-1251.
  const std::string bytes =
      "REGEDIT4\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenvik\\Tandemir\\\xc0\xf0\xf5\xe8\xe2]\r\n"
      "\"0\"=\"C:\\\\\xcc\xee\xe8\x20\xe4\xee\xea\xf3\xec\xe5\xed\xf2\xfb\\\\!"
      "E:\\\\\xca\xee\xef\xe8\xe8\\\\!\xc4\xe0\"\r\n";
  // With no byte order mark, the REGEDIT4 header is what selects Windows-1251. These bytes are not
  // valid UTF-8, so decoding them as a version 5 file would fail.
  const RegFile file = ParseRegFile(bytes);
  EXPECT_EQ(file.format, RegFormat::kRegedit4);
  ASSERT_EQ(file.keys.size(), 1u);
  EXPECT_EQ(file.keys[0].path, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenvik\\Tandemir\\Архив");
  ASSERT_EQ(file.keys[0].values.size(), 1u);
  EXPECT_EQ(file.keys[0].values[0].data, "C:\\Мои документы\\!E:\\Копии\\!Да");
}

TEST(RegFileTest, Windows1251CoversTheCyrillicLettersAndTheRestOfTheUpperHalf) {
  std::string upper;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // not end.
  for (int b = 0xC0; b <= 0xFF; ++b) upper += static_cast<char>(b);
  EXPECT_EQ(Cp1251ToUtf8(upper),
            "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя");
  // These bytes lie outside the unbroken run of letters from 0xC0 to 0xFF, so adding a fixed
  // offset cannot map them; 0xA0, for one, is the no-break space.
  EXPECT_EQ(Cp1251ToUtf8("\xa8\xb8\xb9\x80\x88\x96\x97\xab\xbb\xa0\xb2\xb3\xaf\xbf\xa5\xb4"),
            "Ёё№Ђ€–—«»\u00a0ІіЇїҐґ");
  EXPECT_EQ(Cp1251ToUtf8("plain ascii\t!"), "plain ascii\t!");
  // Windows-1251 assigns no character to 0x98. It has to be an error and not a replacement
  // character, or the text would change without notice.
  EXPECT_THROW(Cp1251ToUtf8("a\x98"), RegFileError);
}

TEST(RegFileTest, ReadsHexTextAndContinuedLines) {
  // hex(1) "Да" and hex(2) "%A%" in UTF-16LE with their NUL; a binary and a dword; a string and
  // a hex value continued over lines, as the editor wraps long ones.
  const std::string text = kHeader5 +
                           "[HKEY_CURRENT_USER\\K]\r\n"
                           "\"s\"=hex(1):14,04,30,04,00,00\r\n"
                           "\"e\"=hex(2):25,00,41,00,\\\r\n"
                           "  25,00,00,00\r\n"
                           "\"b\"=hex:01,ff\r\n"
                           "\"d\"=dword:0000012a\r\n"
                           "\"long\"=\"C:\\\\first\\\r\n"
                           "    \\\\second\"\r\n"
                           "\"after\"=\"x\"\r\n";
  const RegFile file = ParseRegFile(Bom16(text));
  ASSERT_EQ(file.keys.size(), 1u);
  const std::vector<RegValue>& values = file.keys[0].values;
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[0].type, ValueType::kString);
  // The terminating NUL of the hex form is dropped, and the type is the same kString that a quoted
  // text gives, so callers need not know which form the file used.
  EXPECT_EQ(values[0].data, "Да");
  EXPECT_EQ(values[1].type, ValueType::kExpandString);
  EXPECT_EQ(values[1].data, "%A%");
  // A continued value is reported at the line where it starts.
  EXPECT_EQ(values[1].line, 5u);
  EXPECT_EQ(values[2].type, ValueType::kBinary);
  EXPECT_EQ(values[2].data, std::string("\x01\xff"));
  EXPECT_EQ(values[3].type, ValueType::kDword);
  // A dword is kept as its four little-endian bytes: 0x0000012a becomes 2a 01 00 00. The explicit
  // length is needed because the literal holds zero bytes.
  EXPECT_EQ(values[3].data, std::string("\x2a\x01\x00\x00", 4));
  EXPECT_EQ(values[4].data, "C:\\first\\second");
  EXPECT_EQ(values[4].line, 9u);
  EXPECT_EQ(values[5].line, 11u);

  // In a REGEDIT4 file hex(1) holds Windows-1251 bytes.
  const RegFile old =
      ParseRegFile("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"s\"=hex(1):c4,e0,00\r\n");
  ASSERT_EQ(old.keys.at(0).values.size(), 1u);
  EXPECT_EQ(old.keys[0].values[0].data, "Да");
}

TEST(RegFileTest, FaultsNameTheirLine) {
  const struct {
    std::string name;
    // Passed to the parser as they are. The malformed UTF-16 cases add raw bytes after Bom16: a
    // single "x" makes the count odd, and 00 d8 is the high surrogate 0xD800 with nothing after
    // it. Strings that hold a zero byte are given a length so that they are not cut short.
    std::string bytes;
    std::size_t line;
    // A part of the expected text, so that the rest of the wording may change.
    std::string message;
  } cases[] = {
      {"empty file", "", 0, "empty"},
      {"missing header", "[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"b\"\r\n", 1, "not a registry file"},
      {"UTF-16 without the header", Bom16("REGEDIT5\r\n"), 1, "not a registry file"},
      {"big-endian UTF-16", std::string("\xFE\xFF\0W", 4), 0, "big-endian"},
      {"bad key line", kHeader5 + "[HKEY_CURRENT_USER\\K\r\n", 3, "bad key line"},
      {"unknown root", kHeader5 + "[HKEY_NOWHERE\\K]\r\n", 3, "not a registry root"},
      {"empty key name", kHeader5 + "[HKEY_CURRENT_USER\\\\K]\r\n", 3, "empty key name"},
      {"bad escape", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"C:\\temp\"\r\n", 4,
       "bad escape \\t"},
      {"unterminated quote",
       kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"C:\\\\\r\n\"b\"=\"\"\r\n", 4,
       "unterminated quote"},
      {"unterminated name", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\r\n\"a=x\r\n", 5,
       "unterminated quote"},
      {"odd byte count in UTF-16", Bom16(kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"b\"") + "x",
       4, "odd number of bytes"},
      {"lone surrogate",
       Bom16(kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n") + std::string("\x00\xd8", 2), 4, "surrogate"},
      {"value outside a key", kHeader5 + "\"a\"=\"b\"\r\n[HKEY_CURRENT_USER\\K]\r\n", 3,
       "a value outside a key"},
      {"no equals sign", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\" \"b\"\r\n", 4, "no '='"},
      {"text after a value", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"b\" c\r\n", 4,
       "unexpected text"},
      {"unknown data form", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=qword:1\r\n", 4,
       "neither a quoted text"},
      {"bad hex byte", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=hex:01,\\\r\n  0g\r\n", 5,
       "bad hex byte '0g'"},
      {"trailing comma", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=hex:01,\r\n", 4,
       "end with ','"},
      {"bad dword", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=dword:123456789\r\n", 4,
       "bad dword"},
      {"odd hex(1) in UTF-16", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=hex(1):41,00,42\r\n", 4,
       "odd number of bytes"},
      {"continued past the end", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=hex:01,\\", 4,
       "past the end of the file"},
      {"stray line", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\nname=value\r\n", 4,
       "neither a key, a value nor a comment"},
      {"invalid UTF-8", kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"\xff\"\r\n", 4,
       "not valid UTF-8"},
      {"0x98 in Windows-1251", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"\x98\"\r\n", 4,
       "0x98"},
      {"NUL character",
       Bom16(kHeader5 + "[HKEY_CURRENT_USER\\K]\r\n\"a\"=\"") + std::string(2, '\0') +
           Utf16("\"\r\n"),
       4, "NUL"},
  };
  for (const auto& c : cases) {
    try {
      // A call that returns is recorded as a failure and the loop goes on, so one run reports each
      // case that was wrongly accepted.
      ParseRegFile(c.bytes);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const RegFileError& error) {
      EXPECT_EQ(error.line(), c.line) << c.name << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

TEST(RegFileTest, WritesTheEditorsFormat) {
  // Keys built by hand have no source line, hence the zeros; the expected output shows no trace of
  // them.
  RegKey key{"HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir\\Проект", false, 0, {}};
  key.values.push_back({"0", false, ValueType::kString, "C:\\a \"b\"\\!E:\\!Да", 0});
  key.values.push_back({"", false, ValueType::kString, "default", 0});
  // The reverse of reading: the bytes 2a 01 00 00 must come out as the number 0000012a, most
  // significant digit first.
  key.values.push_back({"d", false, ValueType::kDword, std::string("\x2a\x01\x00\x00", 4), 0});
  // The comparison covers every byte, including the mark, the CRLF endings, the order of the
  // values and the blank line that closes the key.
  const std::string expected = Bom16(kHeader5 +
                                     "[HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir\\Проект]\r\n"
                                     "\"0\"=\"C:\\\\a \\\"b\\\"\\\\!E:\\\\!Да\"\r\n"
                                     "@=\"default\"\r\n"
                                     "\"d\"=dword:0000012a\r\n"
                                     "\r\n");
  EXPECT_EQ(WriteRegFile({key}), expected);
}

TEST(RegFileTest, WhatItWritesReadsBackTheSame) {
  RegKey key{"HKEY_CURRENT_USER\\Software\\Ключ", false, 0, {}};
  // Both the name and the data end in a backslash. Left undoubled, it would escape the closing
  // quote and the line would no longer parse.
  key.values.push_back({"quotes \"and\" \\", false, ValueType::kString, "\\\\server\\\"x\"\\", 0});
  // A quoted text must close on its line unless it is continued, so raw line breaks cannot stay
  // inside the quotes. The value must still come back as kString with LF and CRLF kept apart.
  key.values.push_back({"break", false, ValueType::kString, "line\none\r\ntwo", 0});
  // The last character needs a surrogate pair, so this fails if either half is lost in writing or
  // reading.
  key.values.push_back({"wide", false, ValueType::kString, std::string(100, 'w') + "😀", 0});
  key.values.push_back({"expand", false, ValueType::kExpandString, "%ПУТЬ%", 0});
  key.values.push_back({"bin", false, ValueType::kBinary, std::string("\0\x01\xfe", 3), 0});
  // A key without values must survive too, as an empty key and not as a missing one.
  RegKey empty{"HKEY_CURRENT_USER\\Software\\Пусто", false, 0, {}};
  const RegFile file = ParseRegFile(WriteRegFile({key, empty}));
  ASSERT_EQ(file.keys.size(), 2u);
  EXPECT_EQ(file.keys[0].path, key.path);
  ASSERT_EQ(file.keys[0].values.size(), key.values.size());
  // Lines are left out of the comparison: the originals hold 0, while those read back hold real
  // positions.
  for (std::size_t i = 0; i < key.values.size(); ++i) {
    EXPECT_EQ(file.keys[0].values[i].name, key.values[i].name) << i;
    EXPECT_EQ(file.keys[0].values[i].type, key.values[i].type) << i;
    EXPECT_EQ(file.keys[0].values[i].data, key.values[i].data) << i;
  }
  EXPECT_EQ(file.keys[1].path, empty.path);
  EXPECT_TRUE(file.keys[1].values.empty());
}

TEST(RegFileTest, RefusesToWriteWhatUtf16CannotHold) {
  // The bad texts are a byte that is never valid in UTF-8, a line break that would split the key
  // line, a sequence cut short after C3, and ED A0 80, which decodes to the surrogate 0xD800. The
  // last case has sound text but is a value deletion, which the writer refuses as well.
  const std::vector<RegKey> refused[] = {
      {{"HKEY_CURRENT_USER\\\xff", false, 0, {}}},
      {{"HKEY_CURRENT_USER\\a\nb", false, 0, {}}},
      {{"HKEY_CURRENT_USER\\K", false, 0, {{"0", false, ValueType::kString, "\xc3", 0}}}},
      {{"HKEY_CURRENT_USER\\K", false, 0, {{"\xed\xa0\x80", false, ValueType::kString, "", 0}}}},
      {{"HKEY_CURRENT_USER\\K", false, 0, {{"0", true, ValueType::kNone, "", 0}}}},
  };
  for (const auto& keys : refused) EXPECT_THROW(WriteRegFile(keys), RegFileError) << keys[0].path;
}

TEST(ProjectFileTest, MapsTheLongestMatchingPrefix) {
  // The longest prefix stands second, between two shorter ones, so neither the first nor the last
  // match would give the right answer. Its target has no final slash, and the separator must be
  // supplied: the rest "2005\" has to give "/srv/photo/2005/".
  const std::vector<PathMap> maps = {{"E:\\Backup\\", testing::Native("/mnt/backup/")},
                                     {"e:\\backup\\Фото\\", testing::Native("/srv/photo")},
                                     {"C:\\", testing::Native("/home/me/c/")}};
  const struct {
    std::string path;
    // Empty when no prefix covers the path. "E:\Backu" is such a case, since a path shorter than
    // the prefix does not match it.
    std::optional<std::string> mapped;
  } cases[] = {
      {"E:\\Backup\\Docs\\", testing::Native("/mnt/backup/Docs/")},
      {"e:\\BACKUP\\a\\b.txt", testing::Native("/mnt/backup/a/b.txt")},
      {"E:\\Backup\\Фото\\2005\\", testing::Native("/srv/photo/2005/")},
      {"E:\\Backup\\фото\\x",
       testing::Native("/mnt/backup/фото/x")},  // Cyrillic case is not folded
      {"C:\\", testing::Native("/home/me/c/")},
      {"D:\\Backup\\Docs\\", std::nullopt},
      {"E:\\Backu", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MapPath(c.path, maps), c.mapped) << c.path;
  // A prefix without a final backslash works the same, and the joined path gets one slash, not two
  // or none.
  EXPECT_EQ(MapPath("E:\\Backup\\x", {{"E:\\Backup", testing::Native("/mnt/b/")}}),
            testing::Native("/mnt/b/x"));
}

TEST(ProjectFileTest, KnowsTheKeysThatHoldProjects) {
  const struct {
    std::string key;
    std::optional<std::string> project;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir\\Архив", "Архив"},
      {"hkey_local_machine\\SOFTWARE\\brenvik\\TANDEMIR\\Docs", "Docs"},
      {"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Brenvik\\Tandemir\\Docs", "Docs"},
      {"HKEY_CURRENT_"
       "USER\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Brenvik\\Tandemir\\A",
       "A"},
      {"HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432NODE\\"
       "Brenvik\\Tandemir\\B",
       "B"},
      {"HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir", std::nullopt},
      {"HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir\\Docs\\Sub", std::nullopt},
      {"HKEY_LOCAL_MACHINE\\Software\\Brenvik\\TandemirX\\Docs", std::nullopt},
      {"HKEY_CURRENT_USER\\Software\\Brenvik\\Tandemir\\Docs", std::nullopt},
      {"HKEY_LOCAL_MACHINE\\Software\\Other\\Brenvik\\Tandemir\\Docs", std::nullopt},
      {"HKEY_USERS\\S-1-5-21-1004-1001_Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Brenvik\\"
       "Tandemir\\C",
       "C"},
      {"hkey_users\\S-1-5-21-1004-1001_CLASSES\\virtualstore\\machine\\software\\Wow6432Node\\"
       "Brenvik\\Tandemir\\D",
       "D"},
      {"HKEY_USERS\\_Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Brenvik\\Tandemir\\E", std::nullopt},
      {"HKEY_USERS\\S-1-5-21-1004-1001\\VirtualStore\\MACHINE\\SOFTWARE\\Brenvik\\Tandemir\\E",
       std::nullopt},
      {"HKEY_USERS\\S-1-5-21-1004-1001_Classes\\Software\\Brenvik\\Tandemir\\E", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectOfKey(c.key), c.project) << c.key;
}

const std::string kKey = "[HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir\\";
const std::string kUserKey =
    "[HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Brenvik\\Tandemir\\";

// Windows reads a per-user copy in place of the machine key, so the import takes it whichever
// comes first, and lists the machine key it left out.
TEST(ProjectFileTest, TakesThePerUserCopyOverTheMachineKey) {
  const std::string text = kHeader5 + kKey + "A]\r\n" +       // 3
                           "\"0\"=\"/m/a/!/t/!Да\"\r\n" +     // 4
                           "\"1\"=\"/m/only/!/t/!Да\"\r\n" +  // 5
                           kUserKey + "a]\r\n" +              // 6
                           "\"0\"=\"/u/a/!/t/!Нет\"\r\n" +    // 7
                           kUserKey + "B]\r\n" +              // 8
                           "\"0\"=\"/u/b/!/t/!Да\"\r\n" +     // 9
                           kKey + "B]\r\n" +                  // 10
                           "\"0\"=\"/m/b/!/t/!Да\"\r\n" +     // 11
                           kKey + "A]\r\n" +                  // 12
                           "\"2\"=\"/m/late/!/t/!Да\"\r\n";   // 13
  const FileProjects found = ReadProjects(ParseRegFile(text), {});
  ASSERT_EQ(found.projects.size(), 2u);
  EXPECT_EQ(found.projects[0].name, "a");
  EXPECT_EQ(found.projects[0].line, 6u);
  EXPECT_EQ(found.projects[0].entries, (std::vector<base::SettingsEntry>{{"/u/a/", "/t/", "Нет"}}));
  EXPECT_EQ(found.projects[1].name, "B");
  EXPECT_EQ(found.projects[1].line, 8u);
  EXPECT_EQ(found.projects[1].entries, (std::vector<base::SettingsEntry>{{"/u/b/", "/t/", "Да"}}));
  ASSERT_EQ(found.shadowed.size(), 3u);
  const std::string machine = kKey.substr(1);
  EXPECT_EQ(found.shadowed[0].line, 3u);
  EXPECT_EQ(found.shadowed[0].path, machine + "A");
  EXPECT_EQ(found.shadowed[0].used_line, 6u);
  EXPECT_EQ(found.shadowed[1].line, 10u);
  EXPECT_EQ(found.shadowed[1].project, "B");
  EXPECT_EQ(found.shadowed[1].used_line, 8u);
  EXPECT_EQ(found.shadowed[2].line, 12u);
  EXPECT_EQ(found.shadowed[2].used_line, 6u);
}

TEST(ProjectFileTest, ReadsProjectsAndMergesAKeyGivenTwice) {
  const std::string text = kHeader5 + kKey.substr(0, kKey.size() - 1) + "]\r\n" +  // line 3
                           "\"ignored\"=dword:1\r\n" + kKey + "P]\r\n" +           // line 5
                           "\"0\"=\"C:\\\\a\\\\!E:\\\\b!Нет\"\r\n"                 // 6
                           "\"1\"=\"\"\r\n"                                        // 7
                           "\"2\"=\"C:\\\\f.txt!E:\\\\b\\\\!\"\r\n"                // 8
                           "[HKEY_CURRENT_USER\\Software\\Other]\r\n"              // 9
                           "\"x\"=hex:00\r\n" +                                    // 10
                           kKey +
                           "p]\r\n" +                                     // 11
                           "\"0\"=\"D:\\\\new\\\\!E:\\\\b\\\\!Да\"\r\n";  // 12
  const FileProjects found = ReadProjects(ParseRegFile(text), {{"E:\\", testing::Native("/e/")}});
  ASSERT_EQ(found.projects.size(), 1u);
  const FileProject& p = found.projects[0];
  EXPECT_EQ(p.name, "P");
  EXPECT_EQ(p.line, 5u);
  EXPECT_EQ(p.entries,
            (std::vector<base::SettingsEntry>{{"D:\\new\\", testing::Native("/e/b/"), "Да"},
                                              {"C:\\f.txt", testing::Native("/e/b/"), ""}}));
  EXPECT_EQ(p.entry_lines, (std::vector<std::size_t>{12, 8}));
#ifdef _WIN32
  EXPECT_EQ(found.unmapped_paths, 0u);  // drive paths are local here
#else
  EXPECT_EQ(found.unmapped_paths, 2u);
#endif
  ASSERT_EQ(found.skipped.size(), 1u);
  EXPECT_EQ(found.skipped[0].line, 9u);
  EXPECT_EQ(found.skipped[0].path, "HKEY_CURRENT_USER\\Software\\Other");
}

TEST(ProjectFileTest, RefusesWhatAProjectCannotHoldByLine) {
  const struct {
    std::string name;
    std::string body;
    std::size_t line;
    std::string message;
  } cases[] = {
      {"no project", "[HKEY_CURRENT_USER\\Software\\Other]\r\n", 0, "no project"},
      {"key deletion", "[-" + kKey.substr(1) + "P]\r\n", 3, "key deletion"},
      {"value deletion", kKey + "P]\r\n\"0\"=-\r\n", 4, "deletion"},
      {"dword", kKey + "P]\r\n\"0\"=dword:1\r\n", 4, "not text"},
      {"binary", kKey + "P]\r\n\r\n\"0\"=hex:41\r\n", 5, "not text"},
      {"multi-string", kKey + "P]\r\n\"0\"=hex(7):41,00,00,00\r\n", 4, "not text"},
      {"NUL inside hex(1)", kKey + "P]\r\n\"0\"=hex(1):41,00,00,00,42,00,00,00\r\n", 4, "NUL"},
      {"two keys for one project",
       kKey + "P]\r\n[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Brenvik\\Tandemir\\p]\r\n", 4,
       "twice, also at line 3"},
      {"two per-user copies of one project",
       kUserKey + "P]\r\n[HKEY_USERS\\S-1-5-21-7_Classes\\VirtualStore\\MACHINE\\SOFTWARE\\"
                  "Brenvik\\Tandemir\\P]\r\n",
       4, "twice, also at line 3"},
  };
  for (const auto& c : cases) {
    try {
      ReadProjects(ParseRegFile(kHeader5 + c.body), {});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const RegFileError& error) {
      EXPECT_EQ(error.line(), c.line) << c.name << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
  const std::string huge =
      kKey + "P]\r\n\"0\"=\"" + std::string(kMaxRecordBytes + 1, 'x') + "\"\r\n";
  EXPECT_THROW(ReadProjects(ParseRegFile(kHeader5 + huge), {}), RegFileError);
}

TEST(ProjectFileTest, WritesAProjectAndNamesTheEntryThatIsNotUtf8) {
  const std::vector<base::SettingsEntry> entries = {{"/home/я/", "/mnt/b\\ack/", "Да"},
                                                    {"/f.txt", "/out/", ""}};
  const auto written = [&](const std::string& key) {
    return Bom16(kHeader5 + key + "Мой \"проект\"]\r\n" +
                 "\"0\"=\"/home/я/!/mnt/b\\\\ack/!Да\"\r\n"
                 "\"1\"=\"/f.txt!/out/!\"\r\n\r\n");
  };
  // The 32-bit view, where the Windows program reads, unless the other is asked for.
  EXPECT_EQ(WriteProject("Мой \"проект\"", entries),
            written("[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Brenvik\\Tandemir\\"));
  EXPECT_EQ(WriteProject("Мой \"проект\"", entries, RegView::k64Bit), written(kKey));
  const struct {
    std::string name;
    std::vector<base::SettingsEntry> entries;
    std::string message;
  } refused[] = {
      {"\xff", {}, "the project name is not valid UTF-8"},
      {"a\nb", {}, "line break"},
      {"P", {entries[0], {"/bad\xe9/", "/out/", ""}}, "entry 1: Path I"},
      {"P", {{"/a/", "/out\xc0\xaf/", "Нет"}}, "entry 0: Path II"},
      {"P", {{"/a/", "/out/", "\xc4\xe0"}}, "entry 0: the subdirectory text"},
  };
  for (const auto& c : refused) {
    try {
      WriteProject(c.name, c.entries);
      ADD_FAILURE() << c.message << ": no error";
    } catch (const RegFileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace tandemir::store

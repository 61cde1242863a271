// Projects moving in and out of the console: export and import through both registry file
// formats, what a bad file leaves (nothing), --replace and --map, delete and rename.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "support/sys_path.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace tandemir::cli {
namespace {

using tandemir::testing::FsPath;
using tandemir::testing::ReadFile;
using tandemir::testing::SysPath;

// UTF-8 text (Basic Multilingual Plane) as UTF-16LE with a byte order mark, by the encoding's
// rules.
std::string Utf16File(std::string_view text) {
  // FF FE is the byte order mark U+FEFF stored low byte first, which marks the rest as
  // little-endian.
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < text.size();) {
    // Plain char may be signed, and then a byte such as 0xD0 would be negative and pass the ASCII
    // test below; the cast keeps the range at 0 to 255.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    char32_t c;
    if (b(0) < 0x80) {
      c = b(0), i += 1;
    } else if (b(0) < 0xE0) {
      // Two-byte form, which covers the Cyrillic used here. Д is D0 94: 0x10 << 6 gives 0x400, or
      // 0x14 gives U+0414, written out as the bytes 14 04.
      c = (b(0) & 0x1F) << 6 | (b(1) & 0x3F), i += 2;
    } else {
      // Takes every remaining lead byte as a three-byte form. Continuation bytes are not checked,
      // so the text passed in must be well-formed.
      c = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F), i += 3;
    }
    // Each character adds exactly two bytes, so the result has an even length until a test appends
    // a stray byte.
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

const std::string kMachine = "HKEY_LOCAL_MACHINE\\Software\\Brenvik\\Tandemir\\";
// Where the Windows program reads its projects, as a 64-bit registry editor spells it.
const std::string k32BitMachine = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Brenvik\\Tandemir\\";

// `text` as the console prints a stored path: a '\\' doubled where it is not the separator.
std::string Shown(const std::string& text) {
#ifdef _WIN32
  return text;
#else
  std::string out;
  for (const char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
#endif
}

class MoveTest : public CliFixture {
 protected:
  // Binary mode keeps the \r\n pairs and UTF-16 bytes exactly as given on Windows too. The stream
  // is a temporary, so it is flushed and closed before the path is returned and a command can read
  // the file at once. Writing to a name again replaces the earlier contents.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string file = dir_ / name;
    std::ofstream(FsPath(file), std::ios::binary) << bytes;
    return file;
  }
  Result Show(const std::string& project) { return RunCli({"show", project}); }

  // A second store, for a run that must start from an empty one.
  testing::TestStore other_store_;
};

TEST_F(MoveTest, ExportWritesTheEditorsFileAndImportReadsItBack) {
  ASSERT_EQ(
      RunCli({"add", "Мои \"документы\"", dir_ / "Доки/", dir_ / "Копии\\b", "--subdirs"}).status,
      kExitOk);
  ASSERT_EQ(RunCli({"add", "Мои \"документы\"", dir_ / "план.txt", dir_ / "Копии/"}).status,
            kExitOk);
  const std::string shown = Show("Мои \"документы\"").out;
  const std::string file = dir_ / "out.reg";
  ASSERT_EQ(RunCli({"export", "Мои \"документы\"", file}).status, kExitOk);

  const auto escaped = [](std::string path) {
    std::string out;
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  const auto exported = [&](const std::string& key) {
    return Utf16File("Windows Registry Editor Version 5.00\r\n\r\n[" + key +
                     "Мои \"документы\"]\r\n"
                     "\"0\"=\"" +
                     escaped(dir_ / "Доки/") + "!" + escaped(dir_ / "Копии\\b/") +
                     "!Да\"\r\n"
                     "\"1\"=\"" +
                     escaped(dir_ / "план.txt") + "!" + escaped(dir_ / "Копии/") + "!\"\r\n\r\n");
  };
  // A 64-bit registry editor files the machine key in the 64-bit view, which the Windows
  // program does not read: the 32-bit view's key is written unless the other is asked for.
  EXPECT_EQ(ReadFile(file), exported(k32BitMachine));
  const Result wide = RunCli({"export", "Мои \"документы\"", "--64-bit-view"});
  EXPECT_EQ(wide.status, kExitOk) << wide.err;
  EXPECT_EQ(wide.out, exported(kMachine));
  const Result to_stdout = RunCli({"export", "Мои \"документы\"", "-"});
  EXPECT_EQ(to_stdout.status, kExitOk);
  EXPECT_EQ(to_stdout.out, ReadFile(file));
  EXPECT_EQ(RunCli({"export", "Мои \"документы\""}).out, ReadFile(file));

  store_ = other_store_.location();
  const Result imported = RunCli({"import", file});
  ASSERT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_EQ(imported.out, "Мои \"документы\": 2 entries from line 3, new\n" + shown);
  // Local paths need no --map, and no note says they matched none.
  EXPECT_EQ(imported.err, "");
  EXPECT_EQ(Show("Мои \"документы\"").out, shown);
  EXPECT_EQ(RunCli({"list"}).out, "Мои \"документы\"\n");

  ASSERT_EQ(RunCli({"delete", "Мои \"документы\""}).status, kExitOk);
  const std::string wide_file = Write("wide.reg", wide.out);
  const Result wide_imported = RunCli({"import", wide_file});
  ASSERT_EQ(wide_imported.status, kExitOk) << wide_imported.err;
  EXPECT_EQ(wide_imported.out, imported.out);
}

// Windows reads a per-user copy of the machine key in its place: a file holding both for one
// project imports the copy, in either order and under either spelling of the user's hive, and
// names the machine key it left out.
TEST_F(MoveTest, APerUserCopyIsTakenOverTheMachineKeyWithANote) {
  const auto escaped = [](std::string path) {
    std::string out;
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  const auto value = [&](const std::string& from, const std::string& subdirs) {
    return "\"0\"=\"" + escaped(dir_ / from) + "!" + escaped(dir_ / "b/") + "!" + subdirs +
           "\"\r\n\r\n";
  };
  const std::string user_key =
      "HKEY_USERS\\S-1-5-21-1004336348-1177238915-682003330-1001_Classes\\VirtualStore\\MACHINE\\"
      "SOFTWARE\\WOW6432Node\\Brenvik\\Tandemir\\docs";
  const std::string current_user_key =
      "HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Brenvik\\"
      "Tandemir\\Mail";
  const std::string file =
      Write("both.reg", Utf16File("Windows Registry Editor Version 5.00\r\n\r\n"
                                  "[" +
                                  k32BitMachine + "Docs]\r\n" + value("old/", "Да") +      // 3
                                  "[" + user_key + "]\r\n" + value("new/", "Нет") +        // 6
                                  "[" + current_user_key + "]\r\n" + value("mail/", "") +  // 9
                                  "[" + kMachine + "MAIL]\r\n" + value("old mail/", "") +  // 12
                                  "[" + user_key.substr(0, user_key.size() - 4) + "Only]\r\n" +
                                  value("only/", "Да")));  // 15
  const Result result = RunCli({"import", file});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  EXPECT_EQ(result.out, "docs: 1 entry from line 6, new\n0\t" + (dir_ / "new/") + "\t" +
                            (dir_ / "b/") + "\tНет\n" + "Mail: 1 entry from line 9, new\n0\t" +
                            (dir_ / "mail/") + "\t" + (dir_ / "b/") + "\t\n" +
                            "Only: 1 entry from line 15, new\n0\t" + (dir_ / "only/") + "\t" +
                            (dir_ / "b/") + "\tДа\n");
  EXPECT_EQ(result.err, "tandemir-cli: note: " + file + ":3: [" + k32BitMachine +
                            "Docs] left out: project 'Docs' is taken from its per-user copy at "
                            "line 6, which Windows reads in its place\n"
                            "tandemir-cli: note: " +
                            file + ":12: [" + kMachine +
                            "MAIL] left out: project 'MAIL' is taken from its per-user copy at "
                            "line 9, which Windows reads in its place\n");
  EXPECT_EQ(RunCli({"list"}).out, "docs\nMail\nOnly\n");
}

// In this format text is one byte per character, also inside hex(1): 43,3a,5c,00 is "C:\" and its
// terminating zero. That value has no '!', so entry 2 gets a first path only.
TEST_F(MoveTest, ARegedit4FileInWindows1251Imports) {
  // "Архив", "Мои документы", "Копии", "план.txt", "Да", "Нет" in Windows-1251, as the older
  // format holds them.
  const std::string file =
      Write("old.reg",
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenvik\\Tandemir\\\xc0\xf0\xf5\xe8\xe2]\r\n"
            "\"0\"=\"C:\\\\\xcc\xee\xe8\x20\xe4\xee\xea\xf3\xec\xe5\xed\xf2\xfb\\\\!"
            "E:\\\\\xca\xee\xef\xe8\xe8\\\\!\xc4\xe0\"\r\n"
            "\"1\"=\"C:\\\\\xef\xeb\xe0\xed.txt!E:\\\\\xca\xee\xef\xe8\xe8\\\\!\"\r\n"
            "\"2\"=hex(1):43,3a,5c,00\r\n"
            "\"3\"=\"C:\\\\a\\\\!E:\\\\\xca\xee\xef\xe8\xe8\\\\!\xcd\xe5\xf2\"\r\n\r\n");
  // Covers both spellings of the option, a prefix whose case differs from the file's, and a target
  // with and without a final slash. "E:\Копии\" loses "E:\", its other backslashes turn into
  // slashes, and it becomes /mnt/e/Копии/.
  const Result result =
      RunCli({"import", file, "--map", SysPath("c:\\=/home/me/c/"), SysPath("--map=E:\\=/mnt/e")});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  const std::string entries = SysPath(
      "0\t/home/me/c/Мои документы/\t/mnt/e/Копии/\tДа\n"
      "1\t/home/me/c/план.txt\t/mnt/e/Копии/\t\n"
      "2\t/home/me/c/\t\t\n"
      "3\t/home/me/c/a/\t/mnt/e/Копии/\tНет\n");
  EXPECT_EQ(result.out, "Архив: 4 entries from line 3, new\n" + entries);
  // No note about unmatched paths: each path present begins with one of the two prefixes, and the
  // empty second path of entry 2 is not counted.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Show("Архив").out, entries);
}

// A 5.00 file as a person writes it: UTF-16, the 32-bit view and the per-user copies, keys in
// another case, comments, a continued value, a key to skip, and maps for some paths only.
TEST_F(MoveTest, AHandWrittenFileWithEveryViewImports) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; moved from the old machine\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Brenvik\\Tandemir\\Фото]\r\n"  // 4
      "\"0\"=\"D:\\\\Фото\\\\!E:\\\\Backup\\\\Фото\\\\!Да\"\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Brenvik\\"
      "Tandemir\\Почта]\r\n"  // 7
      "\"0\"=\"C:\\\\Почта\\\\письма.dbx!\\\r\n"
      "    e:\\\\BACKUP\\\\Почта\\\\!\"\r\n"
      "\r\n"
      "[hkey_current_user\\software\\classes\\virtualstore\\machine\\software\\WOW6432NODE\\"
      "brenvik\\tandemir\\Игры]\r\n"  // 11
      "\"0\"=hex(1):43,00,3a,00,5c,00,21,00,45,00,3a,00,5c,00,21,00,1d,04,35,04,42,04,00,00\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Brenvik\\Window]\r\n"  // 14
      "\"Width\"=dword:00000320\r\n";
  const std::string file = Write("by hand.reg", Utf16File(text));
  const std::string map = SysPath("E:\\Backup\\=/mnt/backup/");
  // Windows paths left as written are not absolute here: kept only when asked.
  const Result result = RunCli({"import", file, "--map", map, "--keep-foreign"});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  EXPECT_EQ(result.out,
            "skipped line 14: [HKEY_CURRENT_USER\\Software\\Brenvik\\Window] holds no project\n"
            "Фото: 1 entry from line 4, new\n" +
                Shown(SysPath("0\tD:\\Фото\\\t/mnt/backup/Фото/\tДа\n")) +
                "Почта: 1 entry from line 7, new\n" +
                Shown(SysPath("0\tC:\\Почта\\письма.dbx\t/mnt/backup/Почта/\t\n")) +
                "Игры: 1 entry from line 11, new\n" + Shown("0\tC:\\\tE:\\\tНет\n"));
#ifdef _WIN32
  const std::string foreign;
#else
  std::string foreign;
  for (const auto& [line, path] : std::vector<std::pair<int, std::string> >{
           {5, "D:\\Фото\\"}, {8, "C:\\Почта\\письма.dbx"}, {12, "C:\\"}, {12, "E:\\"}}) {
    foreign += "tandemir-cli: note: " + file + ":" + std::to_string(line) + ": " + path +
               " is not an absolute path; stored as written, and a sync leaves its entry alone\n";
  }
#endif
#ifdef _WIN32
  // Drive paths are local here: they needed no map.
  EXPECT_EQ(result.err, "");
#else
  EXPECT_EQ(result.err,
            foreign + "tandemir-cli: note: 4 paths matched no --map and are stored as written\n");
#endif
  EXPECT_EQ(RunCli({"list"}).out, "Игры\nПочта\nФото\n");
  EXPECT_EQ(Show("Почта").out, Shown(SysPath("0\tC:\\Почта\\письма.dbx\t/mnt/backup/Почта/\t\n")));

  // The same file without its byte order mark, read as UTF-8, gives the same projects.
  store_ = other_store_.location();
  const std::string plain = Write("plain.reg", text);
  const Result again = RunCli({"import", plain, "--map", map, "--keep-foreign"});
  EXPECT_EQ(again.status, kExitOk) << again.err;
  EXPECT_EQ(again.out, result.out);
}

// A path that is not absolute after the maps would be read from the folder a sync starts in:
// the import is refused whole, naming each such path where the file holds it and each map that
// matched nothing.
TEST_F(MoveTest, PathsThatAreNotAbsoluteAfterTheMapsAreRefused) {
  ASSERT_EQ(RunCli({"add", "Keep", dir_ / "a/", dir_ / "b/"}).status, kExitOk);
  const std::string before = StoreSnapshot(store_);
  const std::string file =
      Write("foreign.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[" +
                kMachine +
                "Docs]\r\n"
                "\"0\"=\"C:\\\\Work\\\\!E:\\\\Copy\\\\!Да\"\r\n"  // 4
                "\"1\"=\"C:\\\\Work\\\\plan.txt!docs\\\\!\"\r\n"  // 5
                "\r\n"
                "[" +
                kMachine +
                "Photo]\r\n"
                "\"0\"=\"pictures\\\\!C:\\\\Work\\\\Photo\\\\!Нет\"\r\n");  // 8
  const std::string work = SysPath("C:\\Work\\=" + dir_ / "work/");
  const std::string unused = SysPath("F:\\=" + dir_ / "f/");
  const Result result = RunCli({"import", file, "--map", work, "--map", unused});
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_EQ(result.out, "");
  std::vector<std::string> named = {
      file + ":5: " + testing::Native("docs\\") + " (project 'Docs') is not an absolute path here",
      file + ":8: pictures\\ (project 'Photo') is not an absolute path here",
      "--map '" + unused + "' matched no path", "nothing imported"};
#ifndef _WIN32
  named.push_back(file + ":4: E:\\Copy\\ (project 'Docs') is not an absolute path here");
#endif
  for (const std::string& text : named) {
    EXPECT_NE(result.err.find("tandemir-cli: " + text), std::string::npos) << text << "\n"
                                                                           << result.err;
  }
  EXPECT_EQ(result.err.find("--map '" + work), std::string::npos) << result.err;
  EXPECT_EQ(StoreSnapshot(store_), before);
  EXPECT_EQ(RunCli({"list"}).out, "Keep\n");

  // Kept as written when asked; a sync then leaves those entries alone.
  const Result kept = RunCli({"import", file, "--map", work, "--map", unused, "--keep-foreign"});
  EXPECT_EQ(kept.status, kExitOk) << kept.err;
  EXPECT_NE(kept.err.find("tandemir-cli: note: " + file + ":8: pictures\\ is not an absolute path"),
            std::string::npos)
      << kept.err;
  EXPECT_EQ(RunCli({"list"}).out, "Docs\nKeep\nPhoto\n");
}

// A mapped folder that exists here under another ASCII case is stored as it exists, and a note
// says so; a level found in neither spelling stays as the file writes it.
TEST_F(MoveTest, AMappedPathTakesTheSpellingOfTheFolderThatExists) {
  dir_.MakeDir("win/Projects/Docs");
  const std::string file = Write("case.reg",
                                 "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[" +
                                     kMachine +
                                     "Case]\r\n"
                                     "\"0\"=\"C:\\\\Win\\\\projects\\\\docs\\\\new\\\\!"
                                     "C:\\\\Win\\\\Projects\\\\!Да\"\r\n");
  const Result result = RunCli({"import", file, "--map", SysPath("C:\\Win\\=" + dir_ / "win/")});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  const std::string used = dir_ / "win/Projects/Docs/new/";
  EXPECT_EQ(result.err, "tandemir-cli: note: " + file + ":4: " + dir_ / "win/projects/docs/new/" +
                            " is stored as " + used + ", the spelling of the folder that exists\n");
  EXPECT_EQ(Show("Case").out, "0\t" + used + "\t" + dir_ / "win/Projects/" + "\tДа\n");
}

// An import is all or nothing: the whole file must be accepted before the store is touched. Each
// case checks the status, an empty standard output, the place and cause in the message, and an
// unchanged store.
TEST_F(MoveTest, AMalformedFileChangesNothingAndNamesTheLine) {
  ASSERT_EQ(RunCli({"add", "Keep", dir_ / "a/", dir_ / "b/"}).status, kExitOk);
  // The snapshot includes Keep, so the key deletion case would show if it were carried out.
  const std::string before = StoreSnapshot(store_);
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  // Each file begins with a good project, so that a partial import would show.
  const std::string good = header + "[" + kMachine + "New]\r\n\"0\"=\"C:\\\\a\\\\!D:\\\\!Да\"\r\n";
  const struct {
    std::string name;
    std::string bytes;
    // Text expected straight after the file name. A bare ": " means that the error belongs to the
    // whole file and has no line number.
    std::string where;
    std::string message;
  } cases[] = {
      {"missing header", "[" + kMachine + "New]\r\n", ":1: ", "not a registry file"},
      {"bad key line", good + "[" + kMachine + "Other\r\n", ":5: ", "bad key line"},
      {"bad escape", good + "\"1\"=\"C:\\a!D:\\!\"\r\n", ":5: ", "bad escape \\a"},
      {"unterminated quote", good + "\"1\"=\"C:\\\\a!D:\\\\!\r\n", ":5: ", "unterminated quote"},
      {"odd byte count in UTF-16", Utf16File(good + "\"1\"=\"\"\r\n") + "x",
       ":6: ", "odd number of bytes"},
      {"a value outside a key", header + "\"0\"=\"x\"\r\n" + good.substr(header.size()),
       ":3: ", "a value outside a key"},
      {"a value that is not text", good + "\"1\"=dword:00000001\r\n", ":5: ", "not text"},
      {"a key deletion", good + "[-" + kMachine + "Keep]\r\n", ":5: ", "key deletion"},
      {"one project twice",
       good + "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Brenvik\\Tandemir\\new]\r\n",
       ":5: ", "twice"},
      {"no project", header + "[HKEY_CURRENT_USER\\Software\\Other]\r\n", ": ", "no project"},
  };
  for (const auto& c : cases) {
    const std::string file = Write("bad.reg", c.bytes);
    // With --replace given, a refusal cannot come from a project being stored already, only from
    // the file's contents.
    const Result result = RunCli({"import", file, "--replace"});
    EXPECT_EQ(result.status, kExitUsage) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    // A result of 0 from rfind with position 0 means that the message begins with this text, which
    // pins the line number to its place after the path.
    EXPECT_EQ(result.err.rfind("tandemir-cli: " + file + c.where, 0), 0u) << c.name << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << result.err;
    EXPECT_NE(result.err.find("; nothing imported\n"), std::string::npos) << c.name << result.err;
    EXPECT_EQ(StoreSnapshot(store_), before) << c.name;
  }
  // A file that cannot be opened is reported with the system's reason and no line number, under
  // the same exit status as a malformed one.
  const Result missing = RunCli({"import", dir_ / "absent.reg"});
  EXPECT_EQ(missing.status, kExitUsage);
  EXPECT_EQ(missing.err,
            "tandemir-cli: cannot read " + dir_ / "absent.reg" + ": No such file or directory\n");
  EXPECT_EQ(RunCli({"list"}).out, "Keep\n");
}

TEST_F(MoveTest, AStoredProjectIsReplacedOnlyWhenAsked) {
  ASSERT_EQ(RunCli({"add", "Docs", dir_ / "old/", dir_ / "b/"}).status, kExitOk);
  // Paths that are absolute on this system, as an import takes only those.
#ifdef _WIN32
  const std::string r = "C:";
#else
  const std::string r;
#endif
  const std::string shown = Show("Docs").out;
  const std::string file =
      Write("two.reg", Utf16File("Windows Registry Editor Version 5.00\r\n\r\n[" + kMachine +
                                 "Fresh]\r\n\"0\"=\"" + r + "/f/!" + r + "/g/!Нет\"\r\n\r\n[" +
                                 kMachine + "DOCS]\r\n\"0\"=\"" + r + "/new/!" + r +
                                 "/b/!Да\"\r\n\"1\"=\"" + r + "/x.txt!" + r + "/b/!\"\r\n"));
  const Result refused = RunCli({"import", file});
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "tandemir-cli: project 'DOCS' is stored already; --replace writes over it; nothing "
            "imported\n");
  EXPECT_EQ(RunCli({"list"}).out, "Docs\n");  // Fresh was not stored either
  EXPECT_EQ(Show("Docs").out, shown);

  const Result replaced = RunCli({"import", file, "--replace"});
  ASSERT_EQ(replaced.status, kExitOk) << replaced.err;
  EXPECT_EQ(replaced.out, "Fresh: 1 entry from line 3, new\n0\t" + r + "/f/\t" + r + "/g/\tНет\n" +
                              "DOCS: 2 entries from line 6, replaced\n0\t" + r + "/new/\t" + r +
                              "/b/\tДа\n1\t" + r + "/x.txt\t" + r + "/b/\t\n");
  EXPECT_EQ(RunCli({"list"}).out, "Docs\nFresh\n");  // the stored spelling stays
  EXPECT_EQ(Show("Docs").out,
            "0\t" + r + "/new/\t" + r + "/b/\tДа\n1\t" + r + "/x.txt\t" + r + "/b/\t\n");
}

TEST_F(MoveTest, ExportRefusesWhatAFileCannotHold) {
#ifdef _WIN32
  // Ends the test body at this point, so on Windows the rest is compiled but not run.
  GTEST_SKIP() << "paths and registry values are UTF-16 here: no entry can be invalid UTF-8";
#endif
  ASSERT_EQ(RunCli({"add", "Bytes", dir_ / "ok/", dir_ / "b/"}).status, kExitOk);
  // 0xE9 opens a three-byte UTF-8 sequence, but the letter g that follows is no continuation byte,
  // so the path is invalid. The store accepts it; only export refuses. It is the second entry, and
  // since entries count from 0 the message names entry 1.
  ASSERT_EQ(RunCli({"add", "Bytes", dir_ / "l\xe9gacy/", dir_ / "b/"}).status, kExitOk);
  const std::string file = dir_ / "bytes.reg";
  const Result result = RunCli({"export", "Bytes", file});
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "tandemir-cli: cannot export project 'Bytes': entry 1: Path I is not valid UTF-8, "
            "which a registry file cannot hold; nothing written\n");
  // The entries must be checked before the output file is opened, or an empty or partial file
  // would remain.
  EXPECT_FALSE(std::filesystem::exists(FsPath(file)));

  const Result absent = RunCli({"export", "Absent", file});
  EXPECT_EQ(absent.status, kExitUsage);
  EXPECT_NE(absent.err.find("no project 'Absent'"), std::string::npos) << absent.err;
  const Result unwritable = RunCli({"export", "Bytes", dir_ / "no/such/dir/x.reg"});
  EXPECT_EQ(unwritable.status, kExitUsage);
}

TEST_F(MoveTest, DeleteRemovesOneProject) {
  ASSERT_EQ(RunCli({"add", "Docs", dir_ / "a/", dir_ / "b/"}).status, kExitOk);
  ASSERT_EQ(RunCli({"add", "Music", dir_ / "m/", dir_ / "b/"}).status, kExitOk);
  // Lower case finds the stored Docs. Success prints nothing, so the listing below is what proves
  // the removal.
  const Result deleted = RunCli({"delete", "docs"});
  EXPECT_EQ(deleted.status, kExitOk) << deleted.err;
  EXPECT_EQ(deleted.out, "");
  EXPECT_EQ(RunCli({"list"}).out, "Music\n");
  // The last column is "Нет" because the folder was added without --subdirs.
  EXPECT_EQ(Show("Music").out, "0\t" + dir_ / "m/" + "\t" + dir_ / "b/" + "\tНет\n");

  // Deleting a name that is no longer there is an error, not a silent success, and the message
  // suggests a list command for the same store.
  const Result again = RunCli({"delete", "Docs"});
  EXPECT_EQ(again.status, kExitUsage);
  EXPECT_EQ(again.err, "tandemir-cli: no project 'Docs' in " + store_ + "; 'tandemir-cli --store " +
                           store_ + " list' shows the stored ones\n");
}

TEST_F(MoveTest, RenameKeepsTheEntriesAndRefusesATakenName) {
  ASSERT_EQ(RunCli({"add", "Docs", dir_ / "a/", dir_ / "b/"}).status, kExitOk);
  ASSERT_EQ(RunCli({"add", "Music", dir_ / "m/", dir_ / "b/"}).status, kExitOk);
  const std::string docs = Show("Docs").out;
  const std::string before = StoreSnapshot(store_);
  // Mixes names that rename must refuse with wrong argument counts and with options given to the
  // wrong command. "music" collides with Music because case is ignored. The test never writes
  // x.reg, yet those rows expect a complaint about --map, so the map has to be checked before the
  // file is read. A '!' in a map target is refused because that character separates the fields of
  // an entry.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"rename", "Absent", "New"}, "no project 'Absent' in "},
      {{"rename", "Docs", "music"}, "project 'music' exists already; nothing renamed"},
      {{"rename", "Docs", "a\\b"}, "a name cannot contain \"\\\""},
      {{"rename", "Docs", ""}, "NEW is empty"},
      {{"rename", "Docs"}, "usage: tandemir-cli rename OLD NEW"},
      {{"rename", "Docs", "A", "B"}, "usage: tandemir-cli rename OLD NEW"},
      {{"delete"}, "usage: tandemir-cli delete PROJECT"},
      {{"delete", "Docs", "--replace"}, "--replace goes with import"},
      {{"export"}, "usage: tandemir-cli export PROJECT [FILE]"},
      {{"import"}, "usage: tandemir-cli import FILE"},
      {{"import", "x.reg", "--map", "E:\\"}, "--map takes WINPREFIX=LOCAL"},
      {{"import", "x.reg", "--map", "=/x/"}, "--map takes WINPREFIX=LOCAL"},
      {{"import", "x.reg", "--map", "E:\\=/a!b/"}, "contains '!'"},
      {{"show", "Docs", "--map", "E:\\=/x/"}, "--map goes with import"},
  };
  for (const auto& c : refused) {
    const Result result = RunCli(c.args);
    EXPECT_EQ(result.status, kExitUsage) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // One comparison after the loop covers all the refusals, as none of them may write anything.
  EXPECT_EQ(StoreSnapshot(store_), before);

  // The old name is found in any case, and the entries move over unchanged.
  EXPECT_EQ(RunCli({"rename", "docs", "Документы"}).status, kExitOk);
  EXPECT_EQ(RunCli({"list"}).out, "Music\nДокументы\n");
  EXPECT_EQ(Show("Документы").out, docs);
  // MUSIC matches the stored Music itself, so the check for a taken name must not count the
  // project being renamed.
  EXPECT_EQ(RunCli({"rename", "music", "MUSIC"}).status, kExitOk);  // only the case changes
  EXPECT_EQ(RunCli({"list"}).out, "MUSIC\nДокументы\n");
}

TEST_F(MoveTest, TheNewCommandsHaveTheirHelp) {
  // The element type is std::string, not auto, because the literals would otherwise be plain
  // pointers and the concatenations below would not compile.
  for (const std::string command : {"delete", "rename", "export", "import"}) {
    const Result help = RunCli({"help", command});
    EXPECT_EQ(help.status, kExitOk);
    EXPECT_EQ(help.out.rfind("Usage: tandemir-cli " + kStoreUsage + " " + command, 0), 0u)
        << help.out;
    // Both ways to ask for help must print the same text.
    EXPECT_EQ(RunCli({command, "--help"}).out, help.out);
    // The newline and spaces around the name require it to start an indented line of the general
    // help, so a mention inside a sentence does not count.
    EXPECT_NE(RunCli({"help"}).out.find("\n  " + command + " "), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace tandemir::cli

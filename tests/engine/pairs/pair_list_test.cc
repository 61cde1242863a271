#include "engine/pair_list.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/faults.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace tandemir::engine {
namespace {

using tandemir::testing::kSetuidFailed;
using tandemir::testing::MakeHidden;
using tandemir::testing::MakeReadOnly;
using tandemir::testing::MakeSymlink;
using tandemir::testing::Native;
using tandemir::testing::RunUnprivileged;
using tandemir::testing::TempDir;
#ifndef _WIN32
using tandemir::testing::MakeSocket;
#endif
using Row = std::pair<std::string, std::string>;  // Path I, Path II
using Rows = std::vector<Row>;

const std::string kYes(base::kSubdirsYes);
const std::string kNo(base::kSubdirsNo);

Rows RowsOf(const LogList& log) {
  Rows rows;
  for (std::size_t i = 0; i < log.size(); ++i) rows.emplace_back(log.Path1(i), log.Path2(i));
  return rows;
}

Rows Build(const std::vector<base::SettingsEntry>& settings) {
  LogList log;
  bool copy_state = true;
  EXPECT_TRUE(BuildLog(settings, log, copy_state));
  EXPECT_FALSE(copy_state);
  return RowsOf(log);
}

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The relative names of the files below base + rel, straight from readdir and lstat (on Windows
// the system's find calls), in the order the file system gives them: the oracle for the order of
// the rows.
#ifdef _WIN32
void ReferenceNames(const std::string& base, const std::string& rel, bool recursive,
                    std::vector<std::string>& names) {
  WIN32_FIND_DATAW data;
  const std::wstring pattern = testing::FsPath(base + rel + "*").wstring();
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::pair<std::string, DWORD>> listed;
  do {
    listed.emplace_back(testing::Utf8Path(std::filesystem::path(data.cFileName)),
                        data.dwFileAttributes);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  constexpr DWORD kLeftOut = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT |
                             FILE_ATTRIBUTE_DEVICE;
  for (const auto& [name, attributes] : listed) {
    if (name == "." || name == "..") continue;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (recursive) ReferenceNames(base, rel + name + "\\", recursive, names);
    } else if ((attributes & kLeftOut) == 0) {
      names.push_back(rel + name);
    }
  }
}
#else
void ReferenceNames(const std::string& base, const std::string& rel, bool recursive,
                    std::vector<std::string>& names) {
  DIR* dir = opendir((base + rel).c_str());
  if (dir == nullptr) return;
  std::vector<std::string> listed;
  while (const dirent* e = readdir(dir)) listed.emplace_back(e->d_name);
  closedir(dir);
  for (const std::string& name : listed) {
    if (name == "." || name == "..") continue;
    struct stat st;
    if (lstat((base + rel + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (recursive) ReferenceNames(base, rel + name + "/", recursive, names);
    } else if (S_ISREG(st.st_mode) && name[0] != '.' && (st.st_mode & S_IWUSR) != 0) {
      names.push_back(rel + name);
    }
  }
}
#endif

// The rows of one directory entry as the plain rule states them, by linear searches: Path I's
// names in order, each with Path II's spelling of it where each side has one name of that folded
// spelling, and with its own spelling where a side has two or more; then each name of Path II
// that no name of Path I equals under ASCII folding; then, in Path II's order, each name of
// Path II in a group with two or more names on a side that Path I does not spell exactly.
// `twins`, when given, gets the rows that must not be copied: every row of such a group but the
// exact pairs.
Rows ReferenceRows(const std::string& path1, const std::string& path2, bool recursive,
                   Rows* twins = nullptr) {
  std::vector<std::string> a;
  std::vector<std::string> b;
  ReferenceNames(path1, "", recursive, a);
  ReferenceNames(path2, "", recursive, b);
  const auto folding = [](const std::vector<std::string>& names, const std::string& n) {
    std::vector<std::string> found;
    for (const std::string& m : names) {
      if (base::AsciiEqualNoCase(n, m)) found.push_back(m);
    }
    return found;
  };
  const auto has = [](const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  Rows rows;
  const auto add = [&](const std::string& one, const std::string& two, bool twin) {
    rows.emplace_back(path1 + one, path2 + two);
    if (twin && twins != nullptr) twins->push_back(rows.back());
  };
  for (const std::string& n : a) {
    const std::vector<std::string> g = folding(a, n);
    const std::vector<std::string> h = folding(b, n);
    if (g.size() <= 1 && h.size() <= 1) {
      add(n, h.empty() ? n : h.front(), false);
    } else {
      add(n, n, !has(h, n));
    }
  }
  for (const std::string& m : b) {
    if (folding(a, m).empty()) add(m, m, folding(b, m).size() > 1);
  }
  for (const std::string& m : b) {
    const std::vector<std::string> g = folding(a, m);
    if (!g.empty() && (g.size() > 1 || folding(b, m).size() > 1) && !has(a, m)) add(m, m, true);
  }
  return rows;
}

Rows WithPrefixes(const std::string& path1, const std::string& path2,
                  const std::vector<std::string>& names) {
  Rows rows;
  for (const std::string& n : names) rows.emplace_back(path1 + Native(n), path2 + Native(n));
  return rows;
}

// Two trees with files in the root and in subfolders on both sides, names only on one side, an
// ASCII case pair and a Cyrillic case pair.
class PairTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* rel :
         {"one/a.txt", "one/Read.me", "one/Файл.txt", "one/sub/b.txt", "one/sub/deep/c.txt",
          "one/sub2/d.txt", "two/a.txt", "two/READ.ME", "two/файл.txt", "two/sub/b.txt",
          "two/sub/only2.txt", "two/only2root.txt", "two/sub3/e.txt"}) {
      dir_.Write(rel);
    }
    dir_.MakeDir("one/empty");
    dir_.MakeDir("two/empty/also-empty");
  }

  std::string one() const { return dir_ / "one/"; }
  std::string two() const { return dir_ / "two/"; }

  TempDir dir_;
};

TEST_F(PairTreeTest, ListsPathOneDepthFirstThenWhatOnlyPathTwoHas) {
  const Rows rows = Build({{one(), two(), kYes}});
  Rows expected = WithPrefixes(one(), two(),
                               {"a.txt", "Файл.txt", "sub/b.txt", "sub/deep/c.txt", "sub2/d.txt",
                                "файл.txt", "sub/only2.txt", "only2root.txt", "sub3/e.txt"});
  expected.emplace_back(one() + "Read.me", two() + "READ.ME");
  EXPECT_EQ(Sorted(rows), Sorted(expected));
  EXPECT_EQ(rows, ReferenceRows(one(), two(), true));

  // Path I's six files come first, in one block.
  std::vector<std::string> firsts;
  for (std::size_t i = 0; i < 6 && i < rows.size(); ++i) firsts.push_back(rows[i].first);
  std::sort(firsts.begin(), firsts.end());
  std::vector<std::string> expected_firsts = {one() + "Read.me",
                                              one() + "a.txt",
                                              one() + Native("sub/b.txt"),
                                              one() + Native("sub/deep/c.txt"),
                                              one() + Native("sub2/d.txt"),
                                              one() + "Файл.txt"};
  std::sort(expected_firsts.begin(), expected_firsts.end());  // the separator sorts differently
  EXPECT_EQ(firsts, expected_firsts);
}

// Each side names the file that exists there: a Path II spelled otherwise is not taken for a
// missing file, and no second file is written beside it.
TEST_F(PairTreeTest, OneRowForAnAsciiCasePairEachSideSpelledAsItIs) {
  const Rows rows = Build({{one(), two(), kYes}});
  const Row read_me{one() + "Read.me", two() + "READ.ME"};
  EXPECT_EQ(std::count(rows.begin(), rows.end(), read_me), 1);
  for (const Row& r : rows) {
    EXPECT_EQ(r.first.find("READ.ME"), std::string::npos);
    EXPECT_EQ(r.second.find("Read.me"), std::string::npos);
  }
}

TEST_F(PairTreeTest, TwoRowsForACyrillicCasePair) {
  const Rows rows = Build({{one(), two(), kYes}});
  EXPECT_EQ(std::count(rows.begin(), rows.end(), Row{one() + "Файл.txt", two() + "Файл.txt"}), 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), Row{one() + "файл.txt", two() + "файл.txt"}), 1);
}

// Where a side holds two names that differ only in ASCII case, a row must not pair one of them
// with the other side's file of another spelling: a copy would then write one file over another
// of the same side. Exact spellings pair first; every other name of such a group gets a row of
// its own, flagged so that the check gives it no direction. Only a case-sensitive file system
// can hold such names.
struct CaseTwinsCase {
  const char* name;
  std::vector<std::string> one;    // the files below Path I
  std::vector<std::string> two;    // ... below Path II
  Rows rows;                       // (Path I name, Path II name), in any order
  std::vector<std::string> twins;  // the Path I names of the rows left without a direction
};

void PrintTo(const CaseTwinsCase& c, std::ostream* out) { *out << c.name; }

class CaseTwinsTest : public ::testing::TestWithParam<CaseTwinsCase> {};

TEST_P(CaseTwinsTest, PairsExactSpellingsFirstAndFlagsTheRest) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows folder cannot hold two names that differ only in case";
#else
  const CaseTwinsCase& c = GetParam();
  TempDir dir;
  for (const std::string& name : c.one) dir.Write("one/" + name, "I " + name);
  for (const std::string& name : c.two) dir.Write("two/" + name, "II " + name);
  dir.MakeDir("one");
  dir.MakeDir("two");
  const std::string one = dir / "one/";
  const std::string two = dir / "two/";
  LogList log;
  bool copy_state = true;
  ASSERT_TRUE(BuildLog({{one, two, kYes}}, log, copy_state));
  Rows expected;
  for (const auto& [n, m] : c.rows) expected.emplace_back(one + n, two + m);
  EXPECT_EQ(Sorted(RowsOf(log)), Sorted(expected));
  Rows twins;
  EXPECT_EQ(RowsOf(log), ReferenceRows(one, two, true, &twins));
  Rows flagged;
  std::vector<std::string> flagged_names;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log.row(i).flags & kCaseTwin) {
      flagged.emplace_back(log.Path1(i), log.Path2(i));
      flagged_names.emplace_back(log.Name(i));
    }
  }
  EXPECT_EQ(Sorted(flagged), Sorted(twins));
  std::sort(flagged_names.begin(), flagged_names.end());
  std::vector<std::string> expected_twins = c.twins;
  std::sort(expected_twins.begin(), expected_twins.end());
  EXPECT_EQ(flagged_names, expected_twins);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CaseTwinsTest,
    ::testing::Values(
        CaseTwinsCase{
            "OneSpellingEachSideIsOneRow", {"Read.me"}, {"READ.ME"}, {{"Read.me", "READ.ME"}}, {}},
        CaseTwinsCase{"BothInPathOneAndAThirdInPathTwo",
                      {"Read.me", "READ.ME"},
                      {"read.me"},
                      {{"Read.me", "Read.me"}, {"READ.ME", "READ.ME"}, {"read.me", "read.me"}},
                      {"Read.me", "READ.ME", "read.me"}},
        CaseTwinsCase{"BothInPathOneAndOneOfThemInPathTwo",
                      {"Read.me", "READ.ME"},
                      {"Read.me"},
                      {{"Read.me", "Read.me"}, {"READ.ME", "READ.ME"}},
                      {"READ.ME"}},
        CaseTwinsCase{"BothOnBothSidesPairExactly",
                      {"Read.me", "READ.ME"},
                      {"READ.ME", "Read.me"},
                      {{"Read.me", "Read.me"}, {"READ.ME", "READ.ME"}},
                      {}},
        CaseTwinsCase{"BothInPathTwoAndOneOfThemInPathOne",
                      {"Read.me"},
                      {"READ.ME", "Read.me"},
                      {{"Read.me", "Read.me"}, {"READ.ME", "READ.ME"}},
                      {"READ.ME"}},
        CaseTwinsCase{"TwoOtherSpellingsInPathTwo",
                      {"Read.me"},
                      {"READ.ME", "read.me"},
                      {{"Read.me", "Read.me"}, {"READ.ME", "READ.ME"}, {"read.me", "read.me"}},
                      {"Read.me", "READ.ME", "read.me"}},
        CaseTwinsCase{"BothOnlyInPathTwo",
                      {"other.txt"},
                      {"Read.me", "READ.ME"},
                      {{"other.txt", "other.txt"}, {"Read.me", "Read.me"}, {"READ.ME", "READ.ME"}},
                      {"Read.me", "READ.ME"}},
        CaseTwinsCase{"FoldersThatDifferInCase",
                      {"Docs/a.txt", "DOCS/a.txt", "Docs/b.txt"},
                      {"docs/b.txt"},
                      {{"Docs/a.txt", "Docs/a.txt"},
                       {"DOCS/a.txt", "DOCS/a.txt"},
                       {"Docs/b.txt", "docs/b.txt"}},
                      {"Docs/a.txt", "DOCS/a.txt"}}),
    [](const ::testing::TestParamInfo<CaseTwinsCase>& info) { return info.param.name; });

// A file entry whose Path II folder holds two other spellings of its name pairs with neither.
TEST(FileEntryTest, PairsWithNoneOfTwoOtherSpellings) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows folder cannot hold two names that differ only in case";
#else
  TempDir dir;
  dir.Write("one/Read.me");
  dir.Write("two/READ.ME");
  dir.Write("two/read.me");
  LogList log;
  bool copy_state = true;
  ASSERT_TRUE(BuildLog({{dir / "one/Read.me", dir / "two/", ""}}, log, copy_state));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.Path2(0), dir / "two/Read.me");
  EXPECT_TRUE(log.row(0).flags & kCaseTwin);
  dir.Write("two/Read.me");
  ASSERT_TRUE(BuildLog({{dir / "one/Read.me", dir / "two/", ""}}, log, copy_state));
  EXPECT_EQ(log.Path2(0), dir / "two/Read.me");
  EXPECT_FALSE(log.row(0).flags & kCaseTwin);
#endif
}

TEST_F(PairTreeTest, RecursesOnlyForExactlyYes) {
  Rows flat = WithPrefixes(one(), two(), {"a.txt", "Файл.txt", "файл.txt", "only2root.txt"});
  flat.emplace_back(one() + "Read.me", two() + "READ.ME");
  for (const std::string& subdirs :
       {kNo, std::string(""), std::string("да"), kYes + " ", std::string("Yes")}) {
    const Rows rows = Build({{one(), two(), subdirs}});
    EXPECT_EQ(Sorted(rows), Sorted(flat)) << subdirs;
    EXPECT_EQ(rows, ReferenceRows(one(), two(), false)) << subdirs;
  }
}

TEST_F(PairTreeTest, ScansAFolderBelowTheBase) {
  NameList names = {"kept"};
  Progress progress;
  ASSERT_TRUE(ScanDir(one(), Native("sub/"), true, names, {}, progress));
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (NameList{"kept", Native("sub/b.txt"), Native("sub/deep/c.txt")}));
  EXPECT_EQ(progress.done, 2u);
}

TEST_F(PairTreeTest, KeepsEntriesInListOrderWithAFileEntryAsOneRow) {
  LogList log;
  bool copy_state = true;
  ASSERT_TRUE(BuildLog({{one() + Native("sub/"), two() + Native("sub/"), kYes},
                        {one() + "Read.me", dir_ / "elsewhere/", ""},
                        {one() + Native("sub2/"), two() + Native("sub2/"), kNo}},
                       log, copy_state));
  EXPECT_FALSE(copy_state);
  ASSERT_EQ(log.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(log.row(i).entry, 0u) << i;
  EXPECT_EQ(log.row(3).entry, 1u);
  EXPECT_EQ(log.Path1(3), one() + "Read.me");
  EXPECT_EQ(log.Path2(3), dir_ / "elsewhere/Read.me");
  EXPECT_EQ(log.row(4).entry, 2u);
  EXPECT_EQ(log.Path1(4), one() + Native("sub2/d.txt"));
}

TEST_F(PairTreeTest, RebuildsFromScratch) {
  LogList log;
  bool copy_state = true;
  ASSERT_TRUE(BuildLog({{one(), two(), kYes}}, log, copy_state));
  const Rows first = RowsOf(log);
  log.row(0).mark = kMarkCopy;
  log.row(0).direction = kDirOneToTwo;
  log.row(0).comment = Comment::kOk;
  copy_state = true;
  ASSERT_TRUE(BuildLog({{one(), two(), kYes}}, log, copy_state));
  EXPECT_EQ(RowsOf(log), first);
  EXPECT_EQ(log.row(0).mark, kMarkNone);
  EXPECT_EQ(log.row(0).direction, kDirNone);
  EXPECT_EQ(log.row(0).comment, Comment::kNone);
  EXPECT_FALSE(copy_state);

  ASSERT_TRUE(BuildLog({}, log, copy_state));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(copy_state);
}

TEST_F(PairTreeTest, AMissingSideContributesNoNames) {
  const std::string missing = dir_ / "missing/";
  EXPECT_EQ(Build({{missing, two(), kNo}}), WithPrefixes(missing, two(), [&] {
              std::vector<std::string> names;
              ReferenceNames(two(), "", false, names);
              return names;
            }()));
  EXPECT_EQ(Sorted(Build({{one(), missing, kNo}})),
            Sorted(WithPrefixes(one(), missing, {"a.txt", "Read.me", "Файл.txt"})));
  EXPECT_TRUE(Build({{missing, dir_ / "also-missing/", kYes}}).empty());
  // A side that is a file, not a folder, lists nothing either.
  EXPECT_EQ(Sorted(Build({{one() + Native("a.txt/"), two(), kNo}})),
            Sorted(WithPrefixes(one() + Native("a.txt/"), two(),
                                {"a.txt", "READ.ME", "файл.txt", "only2root.txt"})));
}

TEST_F(PairTreeTest, AddsTheSeparatorToAPathTwoStoredWithoutIt) {
  const Rows rows = Build({{one() + Native("sub/"), dir_ / "two/sub", kNo}});
  EXPECT_EQ(Sorted(rows), Sorted(WithPrefixes(one() + Native("sub/"), two() + Native("sub/"),
                                              {"b.txt", "only2.txt"})));
}

TEST(FileEntryTest, ListsItsFileWhateverItsStateOrAttributes) {
  TempDir dir;
  dir.Write("src/plain.txt");
  dir.Write("src/.hidden.txt");
  MakeHidden(dir / "src/.hidden.txt");
  dir.Write("src/locked.txt");
  MakeReadOnly(dir / "src/locked.txt");
  const std::string target = dir / "dst/";
  EXPECT_EQ(Build({{dir / "src/plain.txt", target, ""},
                   {dir / "src/.hidden.txt", target, ""},
                   {dir / "src/locked.txt", target, ""},
                   {dir / "src/gone.txt", target, ""},
                   {dir / "src/plain.txt", target, kYes}}),
            (Rows{{dir / "src/plain.txt", target + "plain.txt"},
                  {dir / "src/.hidden.txt", target + ".hidden.txt"},
                  {dir / "src/locked.txt", target + "locked.txt"},
                  {dir / "src/gone.txt", target + "gone.txt"},
                  {dir / "src/plain.txt", target + "plain.txt"}}));
}

// The files a directory entry must leave out, and the folders it must still go into.
TEST(PairFilterTest, LeavesOutReadOnlyHiddenAndSpecialFilesButEntersHiddenFolders) {
  TempDir dir;
  for (const char* side : {"one/", "two/"}) {
    const std::string s = side;
    dir.Write(s + "kept.txt");
    dir.Write(s + ".hidden.txt");
    MakeHidden(dir / (s + ".hidden.txt"));
    dir.Write(s + "locked.txt");
    MakeReadOnly(dir / (s + "locked.txt"));
    dir.Write(s + ".hid/inside.txt");
    dir.Write(s + ".hid/.inner-hidden.txt");
    MakeHidden(dir / (s + ".hid/.inner-hidden.txt"));
    MakeHidden(dir / (s + ".hid"));
    dir.Write(s + "ro-folder/inside.txt");
    MakeReadOnly(dir / (s + "ro-folder"));
  }
  const Rows rows = Build({{dir / "one/", dir / "two/", kYes}});
  EXPECT_EQ(Sorted(rows),
            Sorted(WithPrefixes(dir / "one/", dir / "two/",
                                {"kept.txt", ".hid/inside.txt", "ro-folder/inside.txt"})));
  const Rows flat = Build({{dir / "one/", dir / "two/", kNo}});
  EXPECT_EQ(flat, WithPrefixes(dir / "one/", dir / "two/", {"kept.txt"}));
}

TEST(PairFilterTest, NeverOpensFifosOrSockets) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs or Unix sockets in its folders";
#else
  TempDir dir;
  dir.Write("one/kept.txt");
  dir.Write("two/sub/kept2.txt");
  ASSERT_EQ(mkfifo((dir / "one/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "two/sub/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "fifo-root").c_str(), 0644), 0);
  MakeSocket(dir / "one/sock");
  MakeSocket(dir / "two/sock");
  // Opening a FIFO for reading would wait for a writer forever: end the test loudly instead.
  alarm(60);
  const Rows rows = Build({{dir / "one/", dir / "two/", kYes},
                           {dir / "fifo-root/", dir / "two/", kNo},
                           {dir / "one/", dir / "fifo-root", kNo}});
  alarm(0);
  EXPECT_EQ(rows, (Rows{{dir / "one/kept.txt", dir / "two/kept.txt"},
                        {dir / "one/sub/kept2.txt", dir / "two/sub/kept2.txt"},
                        {dir / "one/kept.txt", dir / "fifo-root/kept.txt"}}));
#endif
}

TEST(PairFilterTest, NeitherFollowsNorListsLinks) {
  TempDir dir;
  dir.Write("outside/secret.txt");
  dir.Write("outside/deeper/more.txt");
  dir.Write("one/kept.txt");
  dir.Write("two/kept.txt");
  for (const char* side : {"one/", "two/"}) {
    const std::string s = dir / side;
#ifdef _WIN32
    // Links to folders (under wine links of its host, which it shows as reparse points); a link
    // to a file where the system makes one.
    if (!testing::MakeFolderLink(s, s + "loop-self")) {
      GTEST_SKIP() << "links to folders cannot be made here";
    }
    ASSERT_TRUE(testing::MakeFolderLink(dir.path(), s + "loop-up"));
    ASSERT_TRUE(testing::MakeFolderLink(dir / "outside", s + "to-dir"));
    MakeSymlink(dir / "outside/secret.txt", s + "to-file.txt");
#else
    if (!MakeSymlink(".", s + "loop-self")) GTEST_SKIP() << "symbolic links cannot be made here";
    ASSERT_TRUE(MakeSymlink("..", s + "loop-up"));
    ASSERT_TRUE(MakeSymlink("spin", s + "spin"));
    ASSERT_TRUE(MakeSymlink(dir / "outside/secret.txt", s + "to-file.txt"));
    ASSERT_TRUE(MakeSymlink(dir / "outside", s + "to-dir"));
    ASSERT_TRUE(MakeSymlink("nowhere", s + "dangling.txt"));
#endif
  }
#ifndef _WIN32
  alarm(60);  // a link followed in a loop would never end: end the test loudly instead
#endif
  const Rows rows = Build({{dir / "one/", dir / "two/", kYes}});
#ifndef _WIN32
  alarm(0);
#endif
  EXPECT_EQ(rows, (Rows{{dir / "one/kept.txt", dir / "two/kept.txt"}}));
}

TEST(PairNameTest, KeepsNamesAsRawBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16: bytes that are not UTF-8 name no file there";
#else
  TempDir dir;
  const std::string long_name = std::string(246, 'n') + ".txt";  // 250 bytes
  ASSERT_EQ(long_name.size(), 250u);
  dir.Write("one/bad\xff\xfe.txt");
  dir.Write("two/BAD\xff\xfe.TXT");  // the same name under ASCII folding
  dir.Write("one/\xC0.txt");
  dir.Write("two/\xE0.txt");  // the 8-bit code page's А and а: different names
  dir.Write("one/sub/" + long_name);
  dir.Write("two/sub/" + long_name);
  dir.Write("two/line\nbreak.txt");

  const Rows rows = Build({{dir / "one/", dir / "two/", kYes}});
  Rows expected = WithPrefixes(dir / "one/", dir / "two/",
                               {"\xC0.txt", "sub/" + long_name, "\xE0.txt", "line\nbreak.txt"});
  expected.emplace_back(dir / "one/bad\xff\xfe.txt", dir / "two/BAD\xff\xfe.TXT");
  EXPECT_EQ(Sorted(rows), Sorted(expected));
  EXPECT_EQ(rows, ReferenceRows(dir / "one/", dir / "two/", true));
#endif
}

TEST(PairFilterTest, AnUnreadableFolderAddsNothingAndTheRestIsListed) {
#ifdef _WIN32
  GTEST_SKIP() << "no child can be run as another user here, nor a folder closed by its mode";
#else
  TempDir dir;
  dir.Write("one/kept.txt");
  dir.Write("one/locked/hidden-by-mode.txt");
  dir.Write("one/z/after.txt");
  dir.Write("two/kept.txt");
  dir.Write("two/locked/only2.txt");
  ASSERT_EQ(chmod((dir / "one/locked").c_str(), 0), 0);
  // The child may run as another user: let it reach the tree.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);

  const std::string out = RunUnprivileged([&] {
    if (access((dir / "one/").c_str(), R_OK | X_OK) != 0) return std::string("unreachable");
    LogList log;
    bool copy_state = true;
    const bool done = BuildLog({{dir / "one/", dir / "two/", kYes}}, log, copy_state);
    std::string text = done ? "done\n" : "stopped\n";
    for (std::size_t i = 0; i < log.size(); ++i) text += std::string(log.Name(i)) + "\n";
    return text;
  });
  if (out == kSetuidFailed) GTEST_SKIP() << "cannot drop root's rights here";
  if (out == "unreachable") GTEST_SKIP() << "the temporary folder is closed to other users";
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "done");
  lines.erase(lines.begin());
  std::sort(lines.begin(), lines.end());
  // The locked folder's own file is missing; its namesake under Path II still gets its row.
  EXPECT_EQ(lines, (std::vector<std::string>{"kept.txt", "locked/only2.txt", "z/after.txt"}));
#endif
}

// Folders up to eight deep at random, files spread over them on both sides.
void MakeRandomTree(const TempDir& dir) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::vector<std::string> folders = {""};
  for (int i = 0; i < 400; ++i) {
    const std::string parent = folders[next() % folders.size()];
    if (std::count(parent.begin(), parent.end(), '/') >= 7) continue;
    folders.push_back(parent + "f" + std::to_string(i) + "/");
  }
  for (int i = 0; i < 3000; ++i) {
    const std::string& folder = folders[next() % folders.size()];
    const char* side = next() % 3 == 0 ? "two/" : "one/";
    dir.Write(side + folder + "file" + std::to_string(i) + ".txt");
    if (next() % 4 == 0)
      dir.Write(std::string("two/") + folder + "file" + std::to_string(i) + ".txt");
  }
}

// The folders are listed by several workers at once; the rows must still come out exactly as
// one depth-first walk in the file system's order gives them, however the work was shared.
TEST(ParallelScanTest, ManyFoldersGiveExactlyTheOrderOfOneWalk) {
  TempDir dir;
  MakeRandomTree(dir);
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Build({{dir / "one/", dir / "two/", kYes}}),
              ReferenceRows(dir / "one/", dir / "two/", true));
  }
}

// Walkers that cannot be started leave the walk to the others, or to the caller's thread when
// none starts; the rows are the same.
TEST(ParallelScanTest, FewerWalkersOrNoneGiveTheSameRows) {
  TempDir dir;
  MakeRandomTree(dir);
  const auto reference = ReferenceRows(dir / "one/", dir / "two/", true);
  for (const unsigned startable : {0u, 1u, 3u}) {
    SCOPED_TRACE(startable);
    unsigned started = 0;  // in this walk: a refused start ends the walk's starting
    const platform::faults::Scoped faults(
        [&](platform::faults::Point point, std::string_view loop) {
          if (point != platform::faults::Point::kStartThread || loop != "scan") return 0;
          if (started < startable) {
            ++started;
            return 0;
          }
          started = 0;
          return EAGAIN;
        });
    EXPECT_EQ(Build({{dir / "one/", dir / "two/", kYes}}), reference);
  }
}

#ifndef _WIN32
// A walker waits for the disk far more than it runs: the walk takes as many as keep a cold
// disk busy, between 8 and 16, on one core as on many.
TEST(ParallelScanTest, TakesEightToSixteenWalkersWhateverTheCores) {
  TempDir dir;
  dir.Write("one/a/x.txt");
  dir.Write("two/b/y.txt");
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::atomic<unsigned> asked{0};
  {
    const platform::faults::Scoped faults(
        [&](platform::faults::Point point, std::string_view loop) {
          if (point == platform::faults::Point::kStartThread && loop == "scan") ++asked;
          return 0;
        });
    Build({{dir / "one/", dir / "two/", kYes}});
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  // One group of walkers walks both sides of the entry at once.
  EXPECT_GE(asked.load(), 8u);
  EXPECT_LE(asked.load(), 16u);
}

// A folder whose opening waits for a signal from another thread of the test, or gives up after
// kPatience; `Waited` tells whether the signal came in time.
class HeldFolder {
 public:
  static constexpr auto kPatience = std::chrono::seconds(10);

  // Called at the seam: holds the opening of `held` until Release.
  void Hold(platform::faults::Point point, std::string_view name, std::string_view held) {
    if (point != platform::faults::Point::kOpenFolder || name != held) return;
    std::unique_lock lock(mutex_);
    released_in_time_ = released_.wait_for(lock, kPatience, [this] { return released_flag_; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }
  bool Waited() {
    std::lock_guard lock(mutex_);
    return released_in_time_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_flag_ = false;
  bool released_in_time_ = false;
};

// Path II is walked while Path I still is: a folder of Path I that opens only once Path II's walk
// has opened one of its own folders does not hold the scan up, and the rows are those of one walk.
TEST(ParallelScanTest, WalksPathTwoWhilePathOneIsWalked) {
  TempDir dir;
  MakeRandomTree(dir);
  dir.Write("one/held/a.txt");
  dir.Write("two/early/b.txt");
  const auto reference = ReferenceRows(dir / "one/", dir / "two/", true);
  HeldFolder held;
  std::vector<base::SettingsEntry> settings = {{dir / "one/", dir / "two/", kYes}};
  Rows rows;
  {
    const platform::faults::Scoped faults(
        [&](platform::faults::Point point, std::string_view name) {
          if (point == platform::faults::Point::kOpenFolder && name == "early") held.Release();
          held.Hold(point, name, "held");
          return 0;
        });
    rows = Build(settings);
  }
  EXPECT_TRUE(held.Waited()) << "Path II's walk began only after Path I's";
  EXPECT_EQ(rows, reference);
}

// A stop asked for while the caller's thread waits for a listing not yet read ends the scan at
// once: no rows, no further call of the pump, and the held walker is let go.
TEST(PumpWhileWalkingTest, StopsWhileWaitingForAFolder) {
  TempDir dir;
  dir.Write("one/held/a.txt");
  dir.Write("one/b.txt");
  dir.Write("two/c.txt");
  HeldFolder held;
  std::size_t calls = 0;
  LogList log;
  bool copy_state = true;
  {
    const platform::faults::Scoped faults(
        [&](platform::faults::Point point, std::string_view name) {
          held.Hold(point, name, "held");
          return 0;
        });
    EXPECT_FALSE(
        BuildLog({{dir / "one/", dir / "two/", kYes}}, log, copy_state, [&](const Progress&) {
          ++calls;
          held.Release();
          return false;
        }));
  }
  EXPECT_EQ(calls, 1u);
  EXPECT_TRUE(held.Waited());
  EXPECT_EQ(log.size(), 0u);
  EXPECT_FALSE(copy_state);
}
#endif

// Tree with one file per folder, so that the order of the items is known.
class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("one/x.txt");
    dir_.Write("one/sub/y.txt");
    dir_.Write("two/z.txt");
    dir_.Write("three/w.txt");
    settings_ = {{dir_ / "one/", dir_ / "two/", kYes}, {dir_ / "three/", dir_ / "none/", kYes}};
  }
  TempDir dir_;
  std::vector<base::SettingsEntry> settings_;
};

// The scan's workers list the folders while the caller's thread hands control to the pump, at
// least once per side scanned and after each entry, with the files found so far.
TEST_F(PumpTest, IsCalledWhileScanningAndAfterEachEntry) {
  std::vector<std::size_t> done;
  LogList log;
  bool copy_state = true;
  ASSERT_TRUE(BuildLog(settings_, log, copy_state, [&](const Progress& p) {
    EXPECT_EQ(p.phase, Progress::Phase::kScan);
    done.push_back(p.done);
    return true;
  }));
  // one, two and the first entry's end; three (none/ does not exist) and the second's end.
  EXPECT_GE(done.size(), 5u);
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_NE(std::find(done.begin(), done.end(), 3u), done.end());  // x, y and z found
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), 4u);
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(PumpTest, StopsTheScanAtOnce) {
  std::size_t full_run = 0;
  LogList whole;
  bool state = true;
  ASSERT_TRUE(BuildLog(settings_, whole, state, [&](const Progress&) { return ++full_run > 0; }));
  for (std::size_t stop_at = 1; stop_at <= full_run; ++stop_at) {
    SCOPED_TRACE(stop_at);
    std::size_t calls = 0;
    LogList log;
    bool copy_state = true;
    const bool finished =
        BuildLog(settings_, log, copy_state, [&](const Progress&) { return ++calls < stop_at; });
    if (finished) {
      // The walk's own calls follow the clock: a run may need fewer than the first did. Then the
      // stop was never asked for, and the list is whole.
      EXPECT_LT(calls, stop_at);
      EXPECT_EQ(log.size(), whole.size());
      continue;
    }
    EXPECT_EQ(calls, stop_at);
    EXPECT_FALSE(copy_state);
    // Rows of an entry appear only once the entry was scanned whole, in the whole list's order.
    // How far a stop at a given call gets follows the clock too, so runs are not compared.
    EXPECT_TRUE(log.size() == 0u || log.size() == 3u || log.size() == 4u) << log.size();
    for (std::size_t i = 0; i < log.size() && i < whole.size(); ++i) {
      EXPECT_EQ(log.Path1(i), whole.Path1(i)) << i;
    }
    if (stop_at == 1) {
      EXPECT_EQ(log.size(), 0u);
    }
  }
}

TEST_F(PumpTest, ScanDirReportsTheStop) {
  NameList names;
  Progress progress;
  int calls = 0;
  EXPECT_FALSE(ScanDir(
      dir_ / "one/", "", true, names, [&](const Progress&) { return ++calls < 1; }, progress));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace tandemir::engine

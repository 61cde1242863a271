// Exclude patterns: what a glob matches, and a pair list that never lists what they match, at
// several depths, on both sides, for folders and for a file entry.
#include "engine/excludes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/pair_list.h"
#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

using testing::Native;
using testing::TempDir;

struct MatchCase {
  const char* name;
  const char* pattern;
  const char* rel;  // '/' between folders
  bool folder;
  bool matches;
};

class ExcludeMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ExcludeMatchTest, MatchesAsTheRulesSay) {
  const MatchCase& c = GetParam();
  const ExcludeList list({c.pattern});
  EXPECT_EQ(list.Matches(Native(c.rel), c.folder), c.matches) << c.pattern << " on " << c.rel;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ExcludeMatchTest,
    ::testing::Values(
        MatchCase{"NameAtTheRoot", "*.tmp", "a.tmp", false, true},
        MatchCase{"NameAtAnyDepth", "*.tmp", "x/y/a.tmp", false, true},
        MatchCase{"OtherExtension", "*.tmp", "x/a.tmpl", false, false},
        MatchCase{"LockFile", "~$*", "docs/~$report.docx", false, true},
        MatchCase{"CaseFolded", "thumbs.db", "pics/Thumbs.DB", false, true},
        MatchCase{"QuestionMark", "a?.txt", "ab.txt", false, true},
        MatchCase{"QuestionMarkIsOneCharacter", "a?.txt", "abc.txt", false, false},
        MatchCase{"AnchoredPath", "build/out.o", "build/out.o", false, true},
        MatchCase{"AnchoredPathNotDeeper", "build/out.o", "x/build/out.o", false, false},
        MatchCase{"LeadingSlashAnchors", "/top.txt", "x/top.txt", false, false},
        MatchCase{"LeadingSlashAtRoot", "/top.txt", "top.txt", false, true},
        MatchCase{"StarStaysInOneFolder", "docs/*.bak", "docs/x/a.bak", false, false},
        MatchCase{"DoubleStarAnyDepth", "docs/**/*.bak", "docs/x/y/a.bak", false, true},
        MatchCase{"DoubleStarNoFolder", "docs/**/*.bak", "docs/a.bak", false, true},
        MatchCase{"DoubleStarOtherRoot", "docs/**/*.bak", "other/a.bak", false, false},
        MatchCase{"DoubleStarAtEnd", "cache/**", "cache/x/y.bin", false, true},
        MatchCase{"FolderPattern", "build/", "build", true, true},
        MatchCase{"FolderPatternDeeper", "build/", "src/build", true, true},
        MatchCase{"FolderPatternNotAFile", "build/", "build", false, false},
        MatchCase{"NamePatternTakesFolders", "node_modules", "web/node_modules", true, true}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(ExcludeListTest, RefusesPatternsThatMatchNothing) {
  EXPECT_TRUE(ExcludeList::Problem(""));
  EXPECT_TRUE(ExcludeList::Problem("//"));
  EXPECT_TRUE(ExcludeList::Problem("a\nb"));
  EXPECT_FALSE(ExcludeList::Problem("*.tmp"));
  EXPECT_TRUE(ExcludeList({"", "/"}).empty());
}

std::vector<std::string> Names(const LogList& log) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < log.size(); ++i) names.emplace_back(log.Name(i));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExcludeListTest, APairListNeverListsWhatThePatternsMatch) {
  TempDir dir;
  for (const char* rel : {"keep.txt", "a.tmp", "sub/keep.txt", "sub/b.tmp", "sub/deep/c.tmp",
                          "build/out.o", "sub/build/x.o", "docs/~$lock.docx", "Thumbs.db"}) {
    dir.Write("one/" + std::string(rel), "1");
  }
  dir.Write("two/sub/deep/d.tmp", "2");  // Path II's own are left out as well
  dir.Write("two/only2.txt", "2");
  LogList log;
  log.set_excludes({"*.tmp", "build/", "~$*"});
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  EXPECT_EQ(Names(log), (std::vector<std::string>{"Thumbs.db", "keep.txt", "only2.txt",
                                                  Native("sub/keep.txt")}));
  // a.tmp, sub/b.tmp, sub/deep/c.tmp, d.tmp, build/, sub/build/, ~$lock.docx
  EXPECT_EQ(log.skipped().excluded, 7u);

  // None set: everything is listed again.
  log.set_excludes({});
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  EXPECT_EQ(log.size(), 11u);
  EXPECT_EQ(log.skipped().excluded, 0u);
}

TEST(ExcludeListTest, AFileEntryItMatchesGetsNoRow) {
  TempDir dir;
  dir.Write("one/a.tmp", "1");
  dir.Write("one/b.txt", "1");
  LogList log;
  log.set_excludes({"*.tmp"});
  bool copy_state = false;
  ASSERT_TRUE(
      BuildLog({{dir / "one/a.tmp", dir / "two/", ""}, {dir / "one/b.txt", dir / "two/", ""}}, log,
               copy_state));
  EXPECT_EQ(Names(log), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(log.skipped().excluded, 1u);
}

}  // namespace
}  // namespace tandemir::engine

// Keeping what a copy replaces: the versions folder, its names, a kill between keeping the old
// file and renaming the new one in, the retention rule, and the rows both sides edited since the
// last complete sync.
#include "engine/versions.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "copy_test_util.h"
#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "engine/since_sync.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

namespace fs = std::filesystem;
using testing::Comment;
using testing::LeftoverTemps;
using testing::LocalTime;
using testing::ModTime;
using testing::ReadFile;
using testing::TempDir;

const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 12);
const std::time_t kLater = LocalTime(2013, 5, 6, 7, 8, 10);

// Every file below `folder`, as paths relative to it with '/' between folders.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  if (!fs::exists(testing::FsPath(folder))) return files;
  for (const auto& item : fs::recursive_directory_iterator(testing::FsPath(folder))) {
    if (!item.is_regular_file()) continue;
    files.push_back(
        testing::Utf8Path(fs::relative(item.path(), testing::FsPath(folder)).generic_u8string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Kept(const std::string& rel_stem, std::time_t mtime, const std::string& ext) {
  return platform::VersionName(rel_stem + ext, mtime, 0);
}

TEST(VersionNameTest, PutsTheLocalTimeBeforeTheExtensionAndReadsItBack) {
  const std::time_t time = LocalTime(2027, 1, 2, 14, 5, 3);
  EXPECT_EQ(platform::VersionName("report.txt", time, 0), "report~20270102-140503.txt");
  EXPECT_EQ(platform::VersionName("report.txt", time, 2), "report~20270102-140503~2.txt");
  EXPECT_EQ(platform::VersionName("Makefile", time, 0), "Makefile~20270102-140503");
  EXPECT_EQ(platform::VersionName("a.tar.gz", time, 0), "a.tar~20270102-140503.gz");

  platform::VersionOf first;
  platform::VersionOf second;
  platform::VersionOf tenth;
  ASSERT_TRUE(platform::ParseVersionName("report~20270102-140503.txt", first));
  ASSERT_TRUE(platform::ParseVersionName("report~20270102-140503~2.txt", second));
  ASSERT_TRUE(platform::ParseVersionName("report~20270102-140503~10.txt", tenth));
  EXPECT_EQ(first.original, "report.txt");
  EXPECT_EQ(second.original, "report.txt");
  EXPECT_LT(first.order, second.order);
  EXPECT_LT(second.order, tenth.order);
  platform::VersionOf none;
  EXPECT_FALSE(platform::ParseVersionName("report.txt", none));
  EXPECT_FALSE(platform::ParseVersionName("report~2027.txt", none));
  EXPECT_FALSE(platform::ParseVersionName("report~20270102-1405xx.txt", none));
}

TEST(KeepOptionTest, ParsesItsTexts) {
  EXPECT_EQ(ParseKeepOption("on"), (base::KeepOptions{true, {}}));
  EXPECT_EQ(ParseKeepOption("off"), base::KeepOptions{});
  EXPECT_EQ(ParseKeepOption(""), std::nullopt);
  EXPECT_EQ(ParseKeepOption("relative/folder"), std::nullopt);
  EXPECT_EQ(ParseRetention("5"), (base::Retention{5, 0}));
  EXPECT_EQ(ParseRetention("30d"), (base::Retention{0, 30}));
  EXPECT_EQ(ParseRetention("0"), base::Retention{});
  EXPECT_EQ(ParseRetention("d"), std::nullopt);
  EXPECT_EQ(ParseRetention("-1"), std::nullopt);
  EXPECT_EQ(ParseRetention("5x"), std::nullopt);
  EXPECT_EQ(RetentionText(base::Retention{0, 30}), "30d");
  EXPECT_EQ(RetentionText(base::Retention{5, 0}), "5");
}

// A copy over an existing file, with the option on: where the old one is found.
struct KeepCase {
  const char* name;
  bool file_entry;    // the entry is one file rather than a folder
  bool backwards;     // Path II is newer, so Path I is written
  bool named_folder;  // into a folder the user named rather than the hidden one
};

class KeepReplacedTest : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepReplacedTest, FindsTheOldFileWithItsContentAndTime) {
  const KeepCase& c = GetParam();
  TempDir dir;
  const std::string rel = c.file_entry ? "doc.txt" : "sub/doc.txt";
  const std::string written_side = c.backwards ? "one/" : "two/";
  const std::string source_side = c.backwards ? "two/" : "one/";
  dir.Write(written_side + rel, "old text", kOld);
  dir.Write(source_side + rel, "new text", kNew);
  LogList log;
  bool copy_state = false;
  const std::vector<base::SettingsEntry> entries = {
      c.file_entry ? base::SettingsEntry{dir / "one/doc.txt", dir / "two/", ""}
                   : base::SettingsEntry{dir / "one/", dir / "two/", "Да"}};
  ASSERT_TRUE(BuildLog(entries, log, copy_state));
  ASSERT_EQ(log.size(), 1u);
  base::KeepOptions keep{true, {}};
  if (c.named_folder) keep.folder = dir / "kept/";
  log.set_keep(keep);
  Check(log, copy_state, false);
  const CopySummary summary = CopyRun(log);

  EXPECT_EQ(Comment(log, 0), "Ok");
  EXPECT_EQ(summary.kept, 1u);
  EXPECT_EQ(ReadFile(dir / (written_side + rel)), "new text");
  const std::string root = dir / written_side;
  const std::string folder =
      c.named_folder ? VersionsFolder(keep, root) : root + testing::Native(".tandemir-versions/");
  const std::string kept_rel =
      c.file_entry ? Kept("doc", kOld, ".txt") : Kept("sub/doc", kOld, ".txt");
  EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{kept_rel});
  EXPECT_EQ(ReadFile(folder + testing::Native(kept_rel)), "old text");
  EXPECT_EQ(ModTime(folder + testing::Native(kept_rel)), kOld);
  EXPECT_EQ(log.Kept(0), folder + testing::Native(kept_rel));
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());

  // The versions folder is never listed: a second pair list finds the one pair only.
  ASSERT_TRUE(BuildLog(entries, log, copy_state));
  EXPECT_EQ(log.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sides, KeepReplacedTest,
                         ::testing::Values(KeepCase{"FolderEntryPathII", false, false, false},
                                           KeepCase{"FolderEntryPathI", false, true, false},
                                           KeepCase{"FileEntryPathII", true, false, false},
                                           KeepCase{"FileEntryPathI", true, true, false},
                                           KeepCase{"NamedFolder", false, false, true},
                                           KeepCase{"NamedFolderPathI", false, true, true}),
                         [](const ::testing::TestParamInfo<KeepCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(KeepVersionsTest, KeepsNothingWhenOffOrWhereNothingIsReplaced) {
  TempDir dir;
  dir.Write("one/new.txt", "fresh", kNew);
  dir.Write("one/over.txt", "new", kNew);
  dir.Write("two/over.txt", "old", kOld);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
  Check(log, copy_state, false);
  EXPECT_EQ(CopyRun(log).kept, 0u);
  EXPECT_FALSE(fs::exists(dir / "two/.tandemir-versions"));

  dir.Write("one/over.txt", "newer", kLater);
  dir.Write("one/new2.txt", "fresh", kNew);
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
  log.set_keep(base::KeepOptions{true, {}});
  Check(log, copy_state, false);
  EXPECT_EQ(CopyRun(log).kept, 1u);
  EXPECT_EQ(FilesBelow(dir / "two/.tandemir-versions"),
            std::vector<std::string>{Kept("over", kNew, ".txt")});
}

TEST(KeepVersionsTest, TwoReplacementsOfOneTimeGetTwoNames) {
  TempDir dir;
  LogList log;
  bool copy_state = false;
  log.set_keep(base::KeepOptions{true, {}});
  for (const char* text : {"first", "second"}) {
    dir.Write("two/a.txt", "old", kOld);
    dir.Write("one/a.txt", text, kNew);
    ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
    Check(log, copy_state, false);
    ASSERT_EQ(CopyRun(log).kept, 1u);
  }
  EXPECT_EQ(FilesBelow(dir / "two/.tandemir-versions"),
            (std::vector<std::string>{platform::VersionName("a.txt", kOld, 0),
                                      platform::VersionName("a.txt", kOld, 1)}));
}

#ifndef _WIN32
// The ways a file system may take the keep: no hard links (the old file is moved first), the
// versions folder on another one (it is copied first). The injected errno stands for each.
struct LinkCase {
  const char* name;
  int link_error;
};

class KeepWithoutLinksTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(KeepWithoutLinksTest, StillKeepsTheOldFile) {
  TempDir dir;
  dir.Write("two/a.txt", "old", kOld);
  dir.Write("one/a.txt", "new", kNew);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
  log.set_keep(base::KeepOptions{true, {}});
  Check(log, copy_state, false);
  const int error = GetParam().link_error;
  CopySummary summary;
  {
    platform::faults::Scoped faults([error](platform::faults::Point point, std::string_view) {
      return point == platform::faults::Point::kKeepLink ? error : 0;
    });
    summary = CopyRun(log);
  }
  EXPECT_EQ(Comment(log, 0), "Ok");
  EXPECT_EQ(summary.kept, 1u);
  EXPECT_EQ(ReadFile(dir / "two/a.txt"), "new");
  const std::string kept = dir / ("two/.tandemir-versions/" + Kept("a", kOld, ".txt"));
  EXPECT_EQ(ReadFile(kept), "old");
  EXPECT_EQ(ModTime(kept), kOld);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KeepWithoutLinksTest,
                         ::testing::Values(LinkCase{"NoHardLinks", EPERM},
                                           LinkCase{"OtherFileSystem", EXDEV}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(KeepVersionsTest, AFolderThatCannotBeMadeFailsTheRowAndLeavesTheTarget) {
  TempDir dir;
  dir.Write("two/a.txt", "old", kOld);
  dir.Write("one/a.txt", "new", kNew);
  dir.Write("two/.tandemir-versions", "a file where the folder would go");
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
  log.set_keep(base::KeepOptions{true, {}});
  Check(log, copy_state, false);
  const CopySummary summary = CopyRun(log);
  EXPECT_EQ(summary.failed, 1u);
  EXPECT_EQ(Comment(log, 0), "Ошибка переписи...");
  EXPECT_EQ(log.FailureText(0).rfind("keep the replaced file", 0), 0u) << log.FailureText(0);
  EXPECT_EQ(ReadFile(dir / "two/a.txt"), "old");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

// A process killed right after the old file is kept, before the new one takes its name: with
// hard links the old file stands in both places, without them in the versions folder alone;
// never in neither.
class KilledAfterKeepTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(KilledAfterKeepTest, LosesNoFile) {
  TempDir dir;
  dir.Write("two/a.txt", "old", kOld);
  dir.Write("one/a.txt", "new", kNew);
  const int error = GetParam().link_error;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LogList log;
    bool copy_state = false;
    if (!BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state)) _exit(2);
    log.set_keep(base::KeepOptions{true, {}});
    Check(log, copy_state, false);
    platform::faults::Scoped faults([error](platform::faults::Point point, std::string_view) {
      if (point == platform::faults::Point::kKeepLink) return error;
      if (point == platform::faults::Point::kAfterKeep) _exit(9);
      return 0;
    });
    CopyRun(log);
    _exit(3);  // the kill point was never reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9);
  const std::string kept = dir / ("two/.tandemir-versions/" + Kept("a", kOld, ".txt"));
  EXPECT_EQ(ReadFile(kept), "old");
  if (error == 0) {
    EXPECT_EQ(ReadFile(dir / "two/a.txt"), "old");
  } else {
    EXPECT_FALSE(fs::exists(dir / "two/a.txt"));
  }
  // The next run puts the new file in place and keeps the old one once.
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
  log.set_keep(base::KeepOptions{true, {}});
  Check(log, copy_state, false);
  CopyRun(log);
  EXPECT_EQ(Comment(log, 0), "Ok");
  EXPECT_EQ(ReadFile(dir / "two/a.txt"), "new");
  EXPECT_EQ(ReadFile(kept), "old");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KilledAfterKeepTest,
                         ::testing::Values(LinkCase{"HardLinks", 0},
                                           LinkCase{"NoHardLinks", EPERM}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(KeepVersionsTest, AFailedRenameAfterAMovePutsTheOldFileBack) {
  TempDir dir;
  dir.Write("two/a.txt", "old", kOld);
  dir.Write("one/a.txt", "new", kNew);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
  log.set_keep(base::KeepOptions{true, {}});
  Check(log, copy_state, false);
  {
    // Another writer takes the free name between the move and the rename.
    const std::string target = dir / "two/a.txt";
    platform::faults::Scoped faults([&](platform::faults::Point point, std::string_view) {
      if (point == platform::faults::Point::kKeepLink) return EPERM;
      if (point == platform::faults::Point::kAfterKeep) dir.Write("two/a.txt", "theirs", kLater);
      return 0;
    });
    CopyRun(log);
  }
  EXPECT_EQ(Comment(log, 0), "Файл изменён после проверки");
  EXPECT_EQ(ReadFile(dir / "two/a.txt"), "theirs");
  // The old one could not go back over theirs: it stays kept.
  EXPECT_EQ(ReadFile(dir / ("two/.tandemir-versions/" + Kept("a", kOld, ".txt"))), "old");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}
#endif

// Retention at the end of a sync: only the versions the rule no longer keeps go, and only names
// a copy gives its versions.
TEST(RetentionTest, RemovesOnlyWhatTheRuleNoLongerKeeps) {
  TempDir dir;
  const std::string folder = dir / "v/";
  const std::vector<std::string> versions = {
      platform::VersionName("a.txt", LocalTime(2020, 1, 1), 0),
      platform::VersionName("a.txt", LocalTime(2021, 1, 1), 0),
      platform::VersionName("a.txt", LocalTime(2021, 1, 1), 1),
      platform::VersionName("a.txt", LocalTime(2022, 1, 1), 0),
      "sub/" + platform::VersionName("a.txt", LocalTime(2019, 1, 1), 0),
      platform::VersionName("b.txt", LocalTime(2018, 1, 1), 0),
  };
  for (const std::string& rel : versions) dir.Write("v/" + rel, rel);
  dir.Write("v/notes.txt", "not a version");

  RetentionReport report = ApplyRetention({folder}, base::Retention{2, 0}, std::time(nullptr));
  std::vector<std::string> removed = report.removed;
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{folder + testing::Native(versions[0]),
                                               folder + testing::Native(versions[1])}));
  EXPECT_TRUE(report.failed.empty());
  std::vector<std::string> left = {versions[2], versions[3], versions[5], "notes.txt", versions[4]};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(FilesBelow(folder), left);

  // By days since they were kept: none now, all of them ten days on.
  EXPECT_TRUE(ApplyRetention({folder}, base::Retention{0, 7}, std::time(nullptr)).removed.empty());
  report = ApplyRetention({folder}, base::Retention{0, 7}, std::time(nullptr) + 10 * 24 * 3600);
  EXPECT_EQ(report.removed.size(), 4u);
  EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{"notes.txt"});
  // A folder that is not there has nothing to remove.
  EXPECT_TRUE(ApplyRetention({dir / "none/"}, base::Retention{1, 0}, 0).failed.empty());
}

// The rows of a check against the time the last complete sync ended.
TEST(SinceSyncTest, NotesBothChangedAndProbablyDeletedRows) {
  TempDir dir;
  const std::time_t synced = LocalTime(2012, 1, 1);
  dir.Write("one/both.txt", "mine", kLater);
  dir.Write("two/both.txt", "theirs", kNew);  // both after the sync
  dir.Write("one/edited.txt", "mine", kNew);
  dir.Write("two/edited.txt", "old", kOld);   // only Path I's after it
  dir.Write("one/gone2.txt", "old", kOld);    // missing on Path II, older than the sync
  dir.Write("two/gone1.txt", "old", kOld);    // missing on Path I, older than the sync
  dir.Write("one/created.txt", "new", kNew);  // missing on Path II, made after the sync
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
  Check(log, copy_state, false);
  const SinceSyncCounts counts = NoteSinceLastSync(log, synced);
  EXPECT_EQ(counts, (SinceSyncCounts{1, 2}));
  EXPECT_EQ(CountNotes(log), counts);
  for (std::size_t i = 0; i < log.size(); ++i) {
    const std::string name(log.Name(i));
    const RowNote expected = name == "both.txt"    ? RowNote::kBothChanged
                             : name == "gone1.txt" ? RowNote::kDeleted1
                             : name == "gone2.txt" ? RowNote::kDeleted2
                                                   : RowNote::kNone;
    EXPECT_EQ(log.Note(i), expected) << name;
  }
  // Without a last complete sync nothing is known.
  EXPECT_EQ(NoteSinceLastSync(log, std::nullopt), SinceSyncCounts{});
  EXPECT_FALSE(log.has_notes());
}

TEST(SinceSyncTest, ABothChangedRowKeepsTheReplacedSideWithTheOptionOff) {
  TempDir dir;
  dir.Write("one/both.txt", "mine", kLater);
  dir.Write("two/both.txt", "theirs", kNew);
  dir.Write("one/edited.txt", "mine", kLater);
  dir.Write("two/edited.txt", "old", kOld);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
  Check(log, copy_state, false);
  NoteSinceLastSync(log, LocalTime(2012, 1, 1));
  const CopySummary summary = CopyRun(log);
  EXPECT_EQ(summary.copied, 2u);
  EXPECT_EQ(summary.kept, 1u);
  EXPECT_EQ(ReadFile(dir / "two/both.txt"), "mine");
  EXPECT_EQ(FilesBelow(dir / "two/.tandemir-versions"),
            std::vector<std::string>{Kept("both", kNew, ".txt")});
  EXPECT_EQ(ReadFile(dir / ("two/.tandemir-versions/" + Kept("both", kNew, ".txt"))), "theirs");
}

}  // namespace
}  // namespace tandemir::engine

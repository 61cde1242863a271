#include "engine/copy_run.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "copy_test_util.h"
#include "engine/check.h"
#include "engine/pair_list.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

namespace fs = std::filesystem;
using testing::Comment;
using testing::LeftoverTemps;
using testing::LocalTime;
using testing::ModTime;
using testing::PermissionBits;
using testing::ReadFile;
using testing::TempDir;

const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 13);  // an odd second
// Copies keep their time in two-second steps, rounded down: 10:11:13 on the source becomes
// 10:11:12 on the target. An even second in kNew would hide this rounding.
const std::time_t kNewStamped = LocalTime(2012, 3, 4, 10, 11, 12);

// The pumps' calls, for tests that look at progress.
struct PumpLog {
  std::vector<Progress> calls;
  bool keep_going = true;
  // The returned function holds a pointer to this PumpLog, so the object must outlive the run and
  // must not be moved. keep_going is read at each call, so a test can change it after taking the
  // pump.
  Pump pump() {
    return [this](const Progress& progress) {
      calls.push_back(progress);
      return keep_going;
    };
  }
};

TEST(CopyRunTest, CopiesBothWaysCreatingFoldersLevelByLevel) {
  TempDir dir;
  dir.Write("one/a.txt", "alpha", kNew);
  dir.Write("one/sub/deep/b.txt", "beta", kNew);
#ifndef _WIN32
  chmod((dir / "one/a.txt").c_str(), 0640);
  chmod((dir / "one/sub/deep/b.txt").c_str(), 0751);
#endif
  dir.Write("four/z.txt", "zeta", kNew);  // three/ does not exist yet
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(
      BuildLog({{dir / "one/", dir / "two/new/", "Да"}, {dir / "three/", dir / "four/", "Нет"}},
               log, copy_state));
  ASSERT_EQ(log.size(), 3u);
  Check(log, copy_state, false);
  ASSERT_TRUE(copy_state);

  PumpLog pumps;
  const CopySummary summary = CopyRun(log, pumps.pump());
  EXPECT_EQ(summary.copied, 3u);
  EXPECT_EQ(summary.failed + summary.changed, 0u);
  EXPECT_FALSE(summary.stopped);
  EXPECT_TRUE(copy_state);  // untouched by the run

  const std::string targets[] = {dir / "two/new/a.txt", dir / "two/new/sub/deep/b.txt",
                                 dir / "three/z.txt"};
  const char* contents[] = {"alpha", "beta", "zeta"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Comment(log, i), "Ok");
    EXPECT_EQ(ReadFile(targets[i]), contents[i]);
    EXPECT_EQ(ModTime(targets[i]), kNewStamped) << targets[i];
    // Both remembered sides must show the source's stamp after the copy, so that a later run
    // without a new Check does not take its own copy for somebody's change.
    ASSERT_NE(log.Seen(i), nullptr);
    EXPECT_EQ(platform::StampOf(log.Seen(i)->one), platform::StampFromTime(kNew));
    EXPECT_EQ(platform::StampOf(log.Seen(i)->two), platform::StampFromTime(kNew));
    EXPECT_EQ(log.row(i).mark, kMarkCopy);  // marks and directions stay
  }
#ifndef _WIN32
  EXPECT_EQ(PermissionBits(targets[0]), 0640u);
  EXPECT_EQ(PermissionBits(targets[1]), 0751u);
#endif
  EXPECT_EQ(PermissionBits(targets[2]), PermissionBits(dir / "four/z.txt"));
  EXPECT_EQ(log.row(2).direction, kDirTwoToOne);

  // A pump call per row handled, counting up to the rows to copy.
  ASSERT_GE(pumps.calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pumps.calls[i].phase, Progress::Phase::kCopy);
    EXPECT_EQ(pumps.calls[i].done, i + 1);
    EXPECT_EQ(pumps.calls[i].total, 3u);
  }

  // A fresh Check compares the files again. Three identical rows clear copy_state, which shows
  // that the rounded time of the targets is not taken for a difference.
  const CheckSummary again = Check(log, copy_state, false);
  EXPECT_EQ(again.identical, 3u);
  EXPECT_FALSE(copy_state);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

TEST(CopyRunTest, SecondRunCopiesTheSameFilesAgain) {
  TempDir dir;
  dir.Write("one/a.txt", "source text", kNew);
  dir.Write("two/a.txt", "old", kOld);
  LogList log;
  bool copy_state = false;
  BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state);
  Check(log, copy_state, false);
  ASSERT_EQ(CopyRun(log).copied, 1u);

  const std::string target = dir / "two/a.txt";
  // No Check comes between the two runs, so the second succeeds only if the first has updated what
  // the log remembers about the target; otherwise the run's own copy would count as changed.
  const CopySummary second = CopyRun(log);
  EXPECT_EQ(second.copied, 1u);
  EXPECT_EQ(ReadFile(target), "source text");
  EXPECT_EQ(Comment(log, 0), "Ok");

  // A target saved since the last copy, even with the same time, is someone's newer work.
  dir.Write("two/a.txt", "saved since", kNewStamped);
  const CopySummary third = CopyRun(log);
  EXPECT_EQ(third.changed, 1u);
  EXPECT_EQ(ReadFile(target), "saved since");
  EXPECT_EQ(Comment(log, 0), "Файл изменён после проверки");
}

TEST(CopyRunTest, SkipsUnmarkedRowsAndMarkedRowsWithoutDirection) {
  TempDir dir;
  dir.Write("one/newer.txt", "new", kNew);
  dir.Write("two/newer.txt", "old", kOld);
  dir.Write("one/same.txt", "same", kOld);
  dir.Write("two/same.txt", "same", kOld);
  LogList log;
  bool copy_state = false;
  BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state);
  Check(log, copy_state, false);
  ASSERT_EQ(log.size(), 2u);
  const std::size_t newer = log.Name(0) == "newer.txt" ? 0 : 1;
  const std::size_t same = 1 - newer;
  const std::string newer_comment = Comment(log, newer);

  log.row(newer).mark = kMarkNone;  // unmarked by the user
  log.row(same).mark = kMarkCopy;   // marked by the user, no direction
  PumpLog pumps;
  const CopySummary summary = CopyRun(log, pumps.pump());
  EXPECT_EQ(summary.copied + summary.failed + summary.changed, 0u);
  EXPECT_EQ(ReadFile(dir / "two/newer.txt"), "old");
  EXPECT_EQ(Comment(log, newer), newer_comment);
  EXPECT_EQ(Comment(log, same), "Файлы идентичны");
  EXPECT_EQ(log.row(newer).direction, kDirOneToTwo);
  // Only the marked row without direction hands control back; the unmarked one does not.
  ASSERT_EQ(pumps.calls.size(), 1u);
  // The total counts rows that have both a mark and a direction, so it is 0 here, and a row passed
  // over for lack of a direction does not raise done.
  EXPECT_EQ(pumps.calls[0].done, 0u);
  EXPECT_EQ(pumps.calls[0].total, 0u);
}

TEST(CopyRunTest, PumpReturningFalseStopsTheRun) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) dir.Write(std::string("one/") + name, name, kNew);
  LogList log;
  // Rows are added by hand so that their order is a, b, c and row 0 is sure to be the one copied
  // before the pump stops the run.
  log.Reset({{dir / "one/", dir / "two/", "Нет"}});
  for (const char* name : {"a", "b", "c"}) log.AddRow(0, name);
  bool copy_state = false;
  Check(log, copy_state, false);

  PumpLog pumps;
  pumps.keep_going = false;
  // The pump is asked after a row is handled, so a false answer on the first call still leaves one
  // file copied, and row 1 keeps the comment it got from Check.
  const CopySummary summary = CopyRun(log, pumps.pump());
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(summary.copied, 1u);
  EXPECT_EQ(Comment(log, 0), "Ok");
  EXPECT_EQ(ReadFile(dir / "two/a"), "a");
  EXPECT_EQ(Comment(log, 1), "Нет файла II");
  EXPECT_FALSE(fs::exists(dir / "two/b"));
  EXPECT_EQ(pumps.calls.size(), 1u);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

// Every kind of trouble in one run: each row says what happened, the rows between are copied,
// no old target is touched and no temporary stays behind.
TEST(CopyRunTest, FaultsLeaveOtherRowsGoingAndNothingLost) {
  TempDir dir;
  const std::string one = dir / "one/";
  const std::string two = dir / "two/";
  LogList log;
  // Filling the rows by hand keeps one/single.txt from being listed under the folder entry as
  // well; its only row belongs to entry 1, whose first path is the file itself.
  log.Reset(
      {{one, two, "Да"}, {dir / "one/single.txt", two, ""}, {dir / "one/never.txt", two, ""}});
  auto add = [&](const std::string& name, const std::string& content) {
    dir.Write("one/" + name, content, kNew);
    log.AddRow(0, testing::Native(name));
  };

  add("good-1.txt", "good 1");
  add("deleted-source.txt", "to be deleted");
  add("blocked/x.txt", "cannot get there");
  dir.Write("two/blocked", "a file where the folder should be", kOld);
  add("good-2.txt", "good 2");
  add("read-only.txt", "new text");
  dir.Write("two/read-only.txt", "protected", kOld);
  testing::MakeReadOnly(two + "read-only.txt");
  add("dir-target", "file over a folder");
  dir.Write("two/dir-target/inside.txt", "inside", kOld);
  dir.Write("elsewhere.txt", "pointed at", kOld);
  // Where no link can be made, the run goes without that row.
  const bool with_link = testing::MakeSymlink(dir / "elsewhere.txt", two + "link.txt");
  if (with_link) log.AddRow(0, "link.txt");
  dir.Write("one/link.txt", "through the link", kNew);
  add("edited-target.txt", "check saw this");
  dir.Write("two/edited-target.txt", "older", kOld);
  add("good-3.txt", "good 3");
  dir.Write("one/single.txt", "single", kNew);
  log.AddRow(1, "single.txt");
  log.AddRow(2, "never.txt");  // a file entry whose file was never there

  bool copy_state = false;
  Check(log, copy_state, false);
  ASSERT_TRUE(copy_state);
  // The bound i + 1 < size leaves out the last row, never.txt, which has no file on either side
  // and so nothing to mark.
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    ASSERT_EQ(log.row(i).mark, kMarkCopy) << log.Name(i);
    ASSERT_EQ(log.row(i).direction, kDirOneToTwo) << log.Name(i);
  }
  ASSERT_EQ(Comment(log, log.size() - 1), "Файлы не найдены");

  // Changes made after the check.
  ASSERT_TRUE(fs::remove(one + "deleted-source.txt"));
  ASSERT_TRUE(fs::remove(one + "single.txt"));
  // The new time, in 2011, differs from kOld but still lies before kNew, so the source remains the
  // newer file. The row must be refused because the target is no longer what Check saw, not
  // because the direction has become wrong.
  dir.Write("two/edited-target.txt", "edited after the check", LocalTime(2011, 1, 1));

  const CopySummary summary = CopyRun(log);

  auto comment_of = [&](std::string_view name) {
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log.Name(i) == testing::Native(std::string(name))) return Comment(log, i);
    }
    return std::string("no row");
  };
  EXPECT_EQ(comment_of("good-1.txt"), "Ok");
  EXPECT_EQ(comment_of("good-2.txt"), "Ok");
  EXPECT_EQ(comment_of("good-3.txt"), "Ok");
  EXPECT_EQ(comment_of("deleted-source.txt"), "Файл изменён после проверки");
  EXPECT_EQ(comment_of("single.txt"), "Файл изменён после проверки");
  EXPECT_EQ(comment_of("edited-target.txt"), "Файл изменён после проверки");
  EXPECT_EQ(comment_of("blocked/x.txt"), "Ошибка переписи...");
  EXPECT_EQ(comment_of("read-only.txt"), "Ошибка переписи...");
  EXPECT_EQ(comment_of("dir-target"), "Ошибка переписи...");
  EXPECT_EQ(comment_of("link.txt"), with_link ? "Ошибка переписи..." : "no row");
  EXPECT_EQ(comment_of("never.txt"), "Файлы не найдены");
  EXPECT_EQ(summary.copied, 3u);
  EXPECT_EQ(summary.changed, 3u);
  // The failed rows are blocked/x.txt, read-only.txt and dir-target, plus link.txt where links can
  // be made. The row for never.txt enters none of the three counts.
  EXPECT_EQ(summary.failed, with_link ? 4u : 3u);

  for (const char* name : {"good-1.txt", "good-2.txt", "good-3.txt"}) {
    EXPECT_EQ(ReadFile(two + name), ReadFile(one + name));
  }
  EXPECT_FALSE(fs::exists(two + "deleted-source.txt"));
  EXPECT_FALSE(fs::exists(two + "single.txt"));
  EXPECT_EQ(ReadFile(two + "blocked"), "a file where the folder should be");
  EXPECT_EQ(ReadFile(two + "read-only.txt"), "protected");
  EXPECT_EQ(ModTime(two + "read-only.txt"), kOld);
  EXPECT_EQ(ReadFile(two + "dir-target/inside.txt"), "inside");
  if (with_link) {
    // Replacing the link would leave a plain file here, while writing through it would change
    // elsewhere.txt, so the link and the file it points at are both checked.
    EXPECT_TRUE(fs::is_symlink(two + "link.txt"));
    EXPECT_EQ(fs::read_symlink(two + "link.txt"), dir / "elsewhere.txt");
  }
  EXPECT_EQ(ReadFile(dir / "elsewhere.txt"), "pointed at");
  EXPECT_EQ(ReadFile(two + "edited-target.txt"), "edited after the check");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

TEST(CopyRunTest, EmptyFolderPathAbandonsTheRunKeepingEarlierComments) {
  TempDir dir;
  const std::string relative = "tandemir-no-folder-" + std::to_string(getpid()) + ".txt";
  ASSERT_FALSE(fs::exists(relative));
  dir.Write("one/first.txt", "first", kNew);
  dir.Write("two/" + relative, "only on the second side", kNew);
  dir.Write("one/last.txt", "last", kNew);
  LogList log;
  log.Reset({{dir / "one/", dir / "two/", "Нет"}, {relative, dir / "two/", ""}});
  log.AddRow(0, "first.txt");
  log.AddRow(1, relative);
  log.AddRow(0, "last.txt");
  bool copy_state = false;
  Check(log, copy_state, false);
  ASSERT_EQ(log.row(1).direction, kDirTwoToOne);

  try {
    CopyRun(log);
    ADD_FAILURE() << "no error";
  } catch (const CopyRunError& error) {
    EXPECT_STREQ(error.what(), kUnableToCreateDirectory);
  }
  EXPECT_EQ(Comment(log, 0), "Ok");
  EXPECT_EQ(ReadFile(dir / "two/first.txt"), "first");
  EXPECT_EQ(Comment(log, 1), "Нет файла I");
  EXPECT_EQ(Comment(log, 2), "Нет файла II");
  EXPECT_FALSE(fs::exists(relative));
  EXPECT_FALSE(fs::exists(dir / "two/last.txt"));
}

TEST(CopyRunTest, ManyFilesAcrossBatchesAllArriveWhole) {
  TempDir dir;
  constexpr int kFiles = 300;
  // Each big file is 3 MiB, and i % 50 == 0 picks 0, 50 and so on up to 250, so six of the 300
  // files are big.
  const std::string big(3 << 20, 'b');  // some files big enough to close a batch by size
  for (int i = 0; i < kFiles; ++i) {
    dir.Write("one/f" + std::to_string(i), i % 50 == 0 ? big : std::to_string(i), kNew);
  }
  LogList log;
  bool copy_state = false;
  BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state);
  Check(log, copy_state, false);
  PumpLog pumps;
  const CopySummary summary = CopyRun(log, pumps.pump());
  EXPECT_EQ(summary.copied, static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    ASSERT_EQ(ReadFile(dir / ("two/" + name)), ReadFile(dir / ("one/" + name))) << name;
  }
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(Comment(log, i), "Ok");
  EXPECT_EQ(pumps.calls.back().done, static_cast<std::size_t>(kFiles));
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

// What one run did: each row's comment, the pump's calls, and which targets hold data.
struct RunRecord {
  std::vector<std::string> comments;
  std::vector<std::pair<std::size_t, std::size_t>> pumps;  // done, total
  std::vector<bool> written;
  CopySummary summary;
};

// A tree of many rows with every outcome mixed in, across several groups of the workers: files
// to copy both ways, sources deleted and targets edited after the check, read-only targets, a
// folder in a file's place, two entries copying one name into one folder (the second finds the
// target changed), a large file in the middle, and rows ahead unmarked, marked and turned round
// by the pump.
RunRecord RunMixedTree(bool one_thread, std::size_t stop_after) {
  TempDir dir;
  std::vector<base::SettingsEntry> entries = {{dir / "one/", dir / "two/", "Да"},
                                              {dir / "c1/", dir / "c/", "Нет"},
                                              {dir / "c2/", dir / "c/", "Нет"}};
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
    if (i % 10 == 9) {
      dir.Write("two/" + name, "on II " + std::to_string(i), kNew);
    } else {
      dir.Write("one/" + name, i == 150 ? std::string(5 << 20, 'L') : "on I " + std::to_string(i),
                kNew);
    }
    if (i % 11 == 3) {
      dir.Write("two/" + name, "read-only", kOld);
      chmod((dir / ("two/" + name)).c_str(), 0444);
    }
  }
  dir.MakeDir("two/d1/f13");
  for (int i = 0; i < 20; ++i) {
    dir.Write("c1/x" + std::to_string(i), "first", kNew);
    dir.Write("c2/x" + std::to_string(i), "second", kNew + 10);
  }
  LogList log;
  bool copy_state = false;
  EXPECT_TRUE(BuildLog(entries, log, copy_state));
  Check(log, copy_state, false);
  for (int i = 0; i < kFiles; i += 7) {  // after the check: the source goes, or the target changes
    const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
    if (i % 10 == 9) {
      unlink((dir / ("two/" + name)).c_str());
    } else if (i % 2 == 0) {
      unlink((dir / ("one/" + name)).c_str());
    } else {
      dir.Write("two/" + name, "edited", kOld + 3600);
    }
  }

  RunRecord record;
  CopyHooks hooks;
  if (one_thread) hooks.after_data = [](std::size_t) {};  // a seam copies every row in turn
  const Pump pump = [&](const Progress& progress) {
    record.pumps.emplace_back(progress.done, progress.total);
    if (record.pumps.size() == 300) {  // rows ahead change under the run, as clicks would
      for (std::size_t i = 330; i < 380; i += 3) {
        LogRow& row = log.row(i);
        if (i % 2) row.mark = row.mark == kMarkCopy ? kMarkNone : kMarkCopy;
        if (i % 2 == 0 && row.direction == kDirOneToTwo) row.direction = kDirTwoToOne;
      }
    }
    return record.pumps.size() < stop_after;
  };
  record.summary = CopyRun(log, pump, hooks);
  for (std::size_t i = 0; i < log.size(); ++i) {
    record.comments.push_back(std::string(log.Name(i)) + ": " + Comment(log, i));
    const std::string target = log.row(i).direction == kDirTwoToOne ? log.Path1(i) : log.Path2(i);
    record.written.push_back(fs::is_regular_file(target) && ModTime(target) >= kNew - 1);
  }
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
  return record;
}

TEST(CopyRunTest, WorkersGiveTheOutcomesAndProgressOfOneThread) {
  for (const std::size_t stop_after : {std::size_t{1000000}, std::size_t{1}, std::size_t{97}}) {
    SCOPED_TRACE(stop_after);
    const RunRecord serial = RunMixedTree(true, stop_after);
    const RunRecord parallel = RunMixedTree(false, stop_after);
    EXPECT_EQ(parallel.comments, serial.comments);
    // The workers' last renames are reported by one more call, with the same progress.
    std::vector<std::pair<std::size_t, std::size_t>> pumps = parallel.pumps;
    // Only an extra call that repeats the one before it is dropped; any other difference between
    // the lists stays and fails the comparison below. The check for two calls guards the index
    // size - 2.
    if (pumps.size() == serial.pumps.size() + 1 && pumps.size() >= 2 &&
        pumps.back() == pumps[pumps.size() - 2]) {
      pumps.pop_back();
    }
    EXPECT_EQ(pumps, serial.pumps);
    EXPECT_EQ(parallel.written, serial.written);
    EXPECT_EQ(parallel.summary.copied, serial.summary.copied);
    EXPECT_EQ(parallel.summary.failed, serial.summary.failed);
    EXPECT_EQ(parallel.summary.changed, serial.summary.changed);
    EXPECT_EQ(parallel.summary.stopped, serial.summary.stopped);
    // These bounds show that the full run really produced each outcome in quantity; the stopped
    // runs are too short for them. For changed, the 58 multiples of 7 below 400 and the 20 names
    // shared by c1 and c2 give 78 candidates.
    if (stop_after > 1000) {
      EXPECT_GT(serial.summary.copied, 300u);
      EXPECT_GT(serial.summary.failed, 25u);
      EXPECT_GT(serial.summary.changed, 70u);
    }
  }
}

TEST(RunAutomaticTest, ChecksThenCopiesOnlyWhenThereIsWork) {
  TempDir dir;
  dir.Write("one/a.txt", "a", kNew);
  LogList log;
  bool copy_state = false;
  BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state);

  PumpLog pumps;
  AutoRunSummary first = RunAutomatic(log, copy_state, pumps.pump());
  EXPECT_FALSE(first.check.nothing_to_do);
  ASSERT_TRUE(first.copy.has_value());
  EXPECT_EQ(first.copy->copied, 1u);
  EXPECT_EQ(ReadFile(dir / "two/a.txt"), "a");
  EXPECT_TRUE(copy_state);
  EXPECT_GE(pumps.calls.size(), 3u);  // after the check, the row, and the run

  // The first run made both sides equal, so this Check finds no work and clears copy_state, and
  // the copy step is left out, which is why copy has no value.
  AutoRunSummary second = RunAutomatic(log, copy_state, pumps.pump());
  EXPECT_FALSE(second.copy.has_value());
  EXPECT_FALSE(second.check.nothing_to_do);  // never a box when unattended
  EXPECT_FALSE(copy_state);
  EXPECT_EQ(Comment(log, 0), "Файлы идентичны");
}

}  // namespace
}  // namespace tandemir::engine

#include "engine/check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "copy_test_util.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "engine/stamp_text.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

using testing::Comment;
using testing::LocalTime;
using testing::TempDir;

const StampFormat kFormat{"%d.%m.%Y", "%H:%M:%S"};

TEST(StampTextTest, DateThenTimeUnlessMidnight) {
  struct Case {
    std::time_t time;
    StampFormat format;
    const char* text;
  };
  const Case cases[] = {
      {LocalTime(2004, 5, 1, 12, 0, 0), kFormat, "01.05.2004 12:00:00"},
      {LocalTime(2004, 5, 2, 0, 0, 0), kFormat, "02.05.2004"},
      {LocalTime(2004, 5, 2, 0, 0, 1), kFormat, "02.05.2004"},  // an odd second rounds down
      {LocalTime(2004, 5, 2, 0, 0, 2), kFormat, "02.05.2004 00:00:02"},
      {LocalTime(1980, 1, 1, 0, 0, 0), kFormat, "01.01.1980"},
      {LocalTime(2044, 12, 31, 23, 59, 59), kFormat, "31.12.2044 23:59:58"},
      {LocalTime(2005, 3, 12, 10, 14, 22), {"%Y-%m-%d", "%H.%M"}, "2005-03-12 10.14"},
      {LocalTime(2005, 3, 12, 10, 14, 22), {"%a %d/%m/%y", "%I:%M %p"}, "Sat 12/03/05 10:14 AM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StampText(platform::StampFromTime(c.time), c.format), c.text) << c.text;
  }
}

#ifdef _WIN32
// On Windows the formats are the user's regional settings, whatever the C locale says.
TEST(StampTextTest, FormatsComeFromTheRegionalSettings) {
  const StampFormat format = StampFormat::FromLocale();
  ASSERT_FALSE(format.date.empty());
  ASSERT_FALSE(format.time.empty());
  const std::string text = StampText(platform::StampFromTime(LocalTime(2004, 5, 1, 12)), format);
  EXPECT_NE(text.find("2004"), std::string::npos) << text;
  EXPECT_NE(text.find("12"), std::string::npos) << text;
  // At midnight the date stands alone.
  const std::string midnight = StampText(platform::StampFromTime(LocalTime(2004, 5, 1, 0)), format);
  EXPECT_TRUE(text.starts_with(midnight + " ")) << midnight << " / " << text;
}
#else
TEST(StampTextTest, FormatsComeFromTheCurrentTimeLocale) {
  const std::string saved = std::setlocale(LC_TIME, nullptr);
  ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
  const StampFormat c_format = StampFormat::FromLocale();
  std::setlocale(LC_TIME, saved.c_str());
  EXPECT_EQ(c_format.date, "%m/%d/%y");
  EXPECT_EQ(c_format.time, "%H:%M:%S");
  EXPECT_EQ(StampText(platform::StampFromTime(LocalTime(2004, 5, 1, 12)), c_format),
            "05/01/04 12:00:00");

  const StampFormat format = StampFormat::FromLocale();
  EXPECT_FALSE(format.date.empty());
  EXPECT_FALSE(format.time.empty());
  EXPECT_FALSE(StampText(platform::StampFromTime(LocalTime(2004, 5, 1)), format).empty());
}
#endif

// One directory entry; each row's name is its case's name.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override { log_.Reset({{dir_ / "one/", dir_ / "two/", "Да"}}); }

  void Add(const std::string& name) { log_.AddRow(0, name); }

  TempDir dir_;
  LogList log_;
};

TEST_F(CheckTest, TableOfCasesFirstMatchWins) {
  struct Case {
    const char* name;
    std::optional<std::time_t> time1;  // none: no file
    std::optional<std::time_t> time2;
    std::int8_t mark;
    std::int8_t direction;
    const char* comment;
  };
  const std::time_t noon = LocalTime(2004, 5, 1, 12, 0, 0);
  const std::time_t midnight = LocalTime(2004, 5, 2, 0, 0, 0);
  const Case cases[] = {
      {"both-missing", {}, {}, kMarkNone, kDirNone, "Файлы не найдены"},
      {"only-two", {}, noon, kMarkCopy, kDirTwoToOne, "Нет файла I"},
      {"only-one", noon, {}, kMarkCopy, kDirOneToTwo, "Нет файла II"},
      {"two-newer", noon, midnight, kMarkCopy, kDirTwoToOne, "01.05.2004 12:00:00 < 02.05.2004"},
      {"one-newer", midnight, noon, kMarkCopy, kDirOneToTwo, "02.05.2004 > 01.05.2004 12:00:00"},
      {"same-second", noon, noon, kMarkNone, kDirNone, "Файлы идентичны"},
      {"same-slot", LocalTime(2004, 5, 1, 10, 0, 0), LocalTime(2004, 5, 1, 10, 0, 1), kMarkNone,
       kDirNone, "Файлы идентичны"},
      // Before 1980 a time cannot be stamped: the old file counts as missing.
      // A time that does not fit a stamp is compared as it is: the file still exists.
      {"before-1980", LocalTime(1975, 6, 1), LocalTime(2020, 6, 1), kMarkCopy, kDirTwoToOne,
       "01.06.1975 12:00:00 < 01.06.2020 12:00:00"},
      // The top bit of a 2044 stamp is set; it is still the later one.
      {"past-2043", LocalTime(2043, 12, 31, 23, 59, 58), LocalTime(2044, 1, 1, 0, 0, 0), kMarkCopy,
       kDirTwoToOne, "31.12.2043 23:59:58 < 01.01.2044"},
      {"past-2043-reversed", LocalTime(2044, 1, 1, 0, 0, 0), LocalTime(2043, 12, 31, 23, 59, 58),
       kMarkCopy, kDirOneToTwo, "01.01.2044 > 31.12.2043 23:59:58"},
  };
  for (const Case& c : cases) {
    // Different contents on the two sides: only the times may decide.
    if (c.time1) dir_.Write(std::string("one/") + c.name, "first side", *c.time1);
    if (c.time2) dir_.Write(std::string("two/") + c.name, "second, longer side", *c.time2);
    Add(c.name);
  }
  // A directory in the place of a file counts as no file.
  dir_.MakeDir("one/folder-in-place");
  dir_.Write("two/folder-in-place", "x", noon);
  Add("folder-in-place");

  bool copy_state = false;
  const CheckSummary summary = Check(log_, copy_state, /*auto_run=*/false);

  std::size_t expected_copies = 1;  // the folder row
  std::size_t expected_identical = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const LogRow& row = log_.row(i);
    EXPECT_EQ(row.mark, c.mark) << c.name;
    EXPECT_EQ(row.direction, c.direction) << c.name;
    EXPECT_EQ(Comment(log_, i), c.comment) << c.name;
    const std::string path1 = log_.Path1(i);
    const std::string path2 = log_.Path2(i);
    if (const SeenPair* seen = log_.Seen(i)) {
      EXPECT_EQ(seen->one.is_file() ? platform::StampOf(seen->one) : base::kNoStamp,
                platform::GetFileStamp(path1))
          << c.name;
      EXPECT_EQ(seen->two.is_file() ? platform::StampOf(seen->two) : base::kNoStamp,
                platform::GetFileStamp(path2))
          << c.name;
    } else {
      EXPECT_EQ(c.direction, kDirNone) << c.name;
    }
    if (c.direction != kDirNone) ++expected_copies;
    if (c.mark == kMarkNone && c.time1) ++expected_identical;
  }
  const std::size_t folder_row = std::size(cases);
  EXPECT_EQ(log_.row(folder_row).direction, kDirTwoToOne);
  EXPECT_EQ(Comment(log_, folder_row), "Нет файла I");

  EXPECT_TRUE(copy_state);
  EXPECT_EQ(summary.pairs, log_.size());
  EXPECT_EQ(summary.to_copy, expected_copies);
  EXPECT_EQ(summary.identical, expected_identical);
  EXPECT_FALSE(summary.nothing_to_do);
}

TEST_F(CheckTest, EveryRunStartsFromScratch) {
  dir_.Write("one/a", "new", LocalTime(2010, 1, 2));
  dir_.Write("two/a", "old", LocalTime(2010, 1, 1));
  dir_.Write("one/b", "same", LocalTime(2010, 1, 1));
  dir_.Write("two/b", "same", LocalTime(2010, 1, 1));
  Add("a");
  Add("b");
  bool copy_state = false;
  Check(log_, copy_state, false);

  // The user unmarks the differing row and marks the identical one.
  log_.row(0).mark = kMarkNone;
  log_.row(1).mark = kMarkCopy;
  Check(log_, copy_state, false);
  EXPECT_EQ(log_.row(0).mark, kMarkCopy);
  EXPECT_EQ(log_.row(0).direction, kDirOneToTwo);
  EXPECT_EQ(log_.row(1).mark, kMarkNone);
  EXPECT_EQ(log_.row(1).direction, kDirNone);

  // The newer file is brought level: the pair is now identical and the Copy state goes off.
  testing::SetModTime(log_.Path2(0), LocalTime(2010, 1, 2));
  const CheckSummary summary = Check(log_, copy_state, false);
  EXPECT_FALSE(copy_state);
  EXPECT_EQ(summary.identical, 2u);
  EXPECT_EQ(Comment(log_, 0), "Файлы идентичны");
  EXPECT_TRUE(summary.nothing_to_do);
}

TEST_F(CheckTest, NothingToDoIsDueUnlessAutomatic) {
  struct Case {
    bool add_missing_rows;
    bool auto_run;
    bool nothing_to_do;
  };
  const Case cases[] = {
      {true, false, true},   // only pairs with both files missing
      {true, true, false},   // the same, unattended: no box
      {false, false, true},  // an empty list
      {false, true, false},
  };
  for (const Case& c : cases) {
    log_.Reset({{dir_ / "one/", dir_ / "two/", "Да"}});
    if (c.add_missing_rows) {
      Add("gone-1");
      Add("gone-2");
    }
    bool copy_state = true;
    const CheckSummary summary = Check(log_, copy_state, c.auto_run);
    EXPECT_FALSE(copy_state);
    EXPECT_EQ(summary.to_copy, 0u);
    EXPECT_EQ(summary.nothing_to_do, c.nothing_to_do) << c.add_missing_rows << " " << c.auto_run;
    for (std::size_t i = 0; i < log_.size(); ++i) {
      EXPECT_EQ(log_.row(i).mark, kMarkNone);
      EXPECT_EQ(Comment(log_, i), "Файлы не найдены");
    }
  }
}

TEST(CheckSameFolderTest, PathOneAndPathTwoTheSameFolderAreIdentical) {
  TempDir dir;
  dir.Write("a.txt", "a", LocalTime(2015, 1, 1));
  dir.Write("sub/b.txt", "b", LocalTime(2015, 1, 1, 13, 0, 1));
  LogList log;
  log.Reset({{dir.path(), dir.path(), "Да"}});
  log.AddRow(0, "a.txt");
  log.AddRow(0, testing::Native("sub/b.txt"));
  bool copy_state = true;
  const CheckSummary summary = Check(log, copy_state, false);
  EXPECT_FALSE(copy_state);
  EXPECT_TRUE(summary.nothing_to_do);
  EXPECT_EQ(summary.identical, 2u);
}

}  // namespace
}  // namespace tandemir::engine

namespace tandemir::engine {
namespace {

// A list long enough to be checked on several threads gives the same rows and counts as a
// short one would: every row is decided, none twice.
TEST(CheckLargeListTest, EveryRowDecidedOnce) {
  TempDir dir;
  constexpr std::size_t kRows = 100000;
  constexpr std::size_t kEvery = 4999;  // files on disk at rows spread over every slice
  LogList log;
  log.Reset({{dir / "one/", dir / "two/", "Да"}});
  std::size_t newer = 0;
  std::size_t identical = 0;
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::string name = "f" + std::to_string(i);
    if (i % kEvery == 0) {
      const bool same = (i / kEvery) % 2 == 0;
      dir.Write("one/" + name, "1", LocalTime(2020, 1, 2));
      dir.Write("two/" + name, "2", same ? LocalTime(2020, 1, 2) : LocalTime(2020, 1, 1));
      (same ? identical : newer) += 1;
    }
    log.AddRow(0, name);
  }
  for (std::size_t i = 0; i < kRows; ++i) log.row(i).mark = kMarkCopy;  // all reset by Check

  bool copy_state = false;
  const CheckSummary summary = Check(log, copy_state, false);
  EXPECT_EQ(summary.pairs, kRows);
  EXPECT_EQ(summary.to_copy, newer);
  EXPECT_EQ(summary.identical, identical);
  EXPECT_TRUE(copy_state);
  std::size_t not_found = 0;
  for (std::size_t i = 0; i < kRows; ++i) {
    const LogRow& row = log.row(i);
    if (i % kEvery != 0) {
      not_found += row.comment == tandemir::engine::Comment::kNotFound && row.mark == kMarkNone;
    } else if ((i / kEvery) % 2 == 0) {
      EXPECT_EQ(row.comment, tandemir::engine::Comment::kIdentical) << i;
    } else {
      EXPECT_EQ(row.comment, tandemir::engine::Comment::kOneNewer) << i;
      EXPECT_EQ(row.direction, kDirOneToTwo) << i;
    }
  }
  EXPECT_EQ(not_found, kRows - newer - identical);
}

// A stop asked for through the check's pump ends it between blocks of rows, on the caller's
// thread and on every worker: each row is then either decided as a whole check decides it or
// left unchecked, with no direction (none from an earlier check either), and the Copy state is
// off. With no thread to start, the caller takes every slice, and the stop at the pump's third
// call (before the first slice, then every 512 rows) leaves exactly the first 1024 rows decided.
struct CheckStopCase {
  const char* name;
  bool threads;   // the check's threads can start
  int stop_call;  // the pump's call that asks to stop
};

class CheckStopTest : public ::testing::TestWithParam<CheckStopCase> {};

TEST_P(CheckStopTest, LeavesTheRowsNotLookedAtUncheckedAndTheCopyStateOff) {
  const CheckStopCase& c = GetParam();
  TempDir dir;
  constexpr std::size_t kRows = 100000;
  constexpr std::size_t kEvery = 499;  // pairs with a newer Path I, spread over every slice
  LogList log;
  log.Reset({{dir / "one/", dir / "two/", "Да"}});
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::string name = "f" + std::to_string(i);
    if (i % kEvery == 0) {
      dir.Write("one/" + name, "1", LocalTime(2020, 1, 2));
      dir.Write("two/" + name, "2", LocalTime(2020, 1, 1));
    }
    log.AddRow(0, name);
    log.row(i).mark = kMarkCopy;  // as an earlier check left them
    log.row(i).direction = kDirOneToTwo;
  }
  const platform::faults::Scoped faults([&c](platform::faults::Point point, std::string_view) {
    return point == platform::faults::Point::kStartThread && !c.threads ? EAGAIN : 0;
  });
  int calls = 0;
  CheckOptions options{false, ScanUse::kNone, FutureDated::kFlag, SystemNow()};
  options.pump = [&](const Progress& progress) {
    EXPECT_EQ(progress.phase, Progress::Phase::kCheck);
    return ++calls < c.stop_call;
  };
  bool copy_state = true;
  const CheckSummary summary = Check(log, copy_state, options);
  EXPECT_TRUE(summary.stopped);
  EXPECT_FALSE(copy_state);
  EXPECT_FALSE(summary.nothing_to_do);
  EXPECT_EQ(calls, c.stop_call) << "the pump is not asked again after its stop";
  std::size_t decided = 0;
  for (std::size_t i = 0; i < kRows; ++i) {
    const LogRow& row = log.row(i);
    if (row.comment == tandemir::engine::Comment::kNone) {
      EXPECT_EQ(row.mark, kMarkNone) << i;
      EXPECT_EQ(row.direction, kDirNone) << i;
      continue;
    }
    ++decided;
    if (i % kEvery == 0) {
      EXPECT_EQ(row.comment, tandemir::engine::Comment::kOneNewer) << i;
      EXPECT_EQ(row.direction, kDirOneToTwo) << i;
    } else {
      EXPECT_EQ(row.comment, tandemir::engine::Comment::kNotFound) << i;
      EXPECT_EQ(row.direction, kDirNone) << i;
    }
  }
  if (!c.threads) {
    EXPECT_EQ(decided, 1024u);
    for (std::size_t i = 0; i < kRows; ++i) {
      EXPECT_EQ(log.row(i).comment != tandemir::engine::Comment::kNone, i < 1024) << i;
    }
  } else {
    EXPECT_LT(decided, kRows);
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, CheckStopTest,
                         ::testing::Values(CheckStopCase{"OnTheCallersThreadAlone", false, 3},
                                           CheckStopCase{"OnEveryThread", true, 1}),
                         [](const ::testing::TestParamInfo<CheckStopCase>& info) {
                           return std::string(info.param.name);
                         });

// A check that follows the pair list takes the pairs the scan saw equal as they were, but
// every pair that needs a copy is looked at again, and that look decides; the scan's view is
// used once only.
TEST(CheckFromScanTest, APairThatNeedsACopyIsDecidedByAFreshLook) {
  TempDir dir;
  const std::time_t early = LocalTime(2010, 1, 1);
  const std::time_t late = LocalTime(2012, 1, 1);
  dir.Write("one/same.txt", "x", early);
  dir.Write("two/same.txt", "x", early);
  dir.Write("one/turned.txt", "x", late);
  dir.Write("two/turned.txt", "x", early);
  dir.Write("one/gone.txt", "x", late);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  // After the scan: Path II's file turns newer, and a file the scan found goes.
  dir.Write("two/turned.txt", "newer", LocalTime(2014, 1, 1));
  ASSERT_EQ(unlink((dir / "one/gone.txt").c_str()), 0);

  Check(log, copy_state, /*auto_run=*/false, ScanUse::kIdentical);
  std::map<std::string, std::string> comments;
  for (std::size_t i = 0; i < log.size(); ++i) comments[std::string(log.Name(i))] = Comment(log, i);
  EXPECT_EQ(comments["same.txt"], "Файлы идентичны");
  EXPECT_EQ(comments["turned.txt"], "01.01.2012 12:00:00 < 01.01.2014 12:00:00");
  EXPECT_EQ(comments["gone.txt"], "Файлы не найдены");
  EXPECT_EQ(log.ScanTimesOf(0), nullptr);

  // The next check looks at every file.
  dir.Write("two/same.txt", "changed", late);
  Check(log, copy_state, /*auto_run=*/false, ScanUse::kIdentical);
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log.Name(i) == "same.txt") {
      EXPECT_EQ(log.row(i).direction, kDirTwoToOne);
    }
  }
}

// A check whose list is only reported takes every pair whose two files the scan saw as it saw
// them, without a second look; what it keeps of such a pair to copy names no file, so a copy
// from it refuses. A pair the scan saw with a side missing is looked at again, and that look can
// be copied from.
TEST(CheckFromScanTest, AReportOnlyCheckTakesEveryPairAsTheScanSawIt) {
  TempDir dir;
  const std::time_t early = LocalTime(2010, 1, 1);
  const std::time_t late = LocalTime(2012, 1, 1);
  dir.Write("one/same.txt", "x", early);
  dir.Write("two/same.txt", "x", early);
  dir.Write("one/newer.txt", "x", late);
  dir.Write("two/newer.txt", "x", early);
  dir.Write("one/only.txt", "x", late);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  dir.Write("two/newer.txt", "newer", LocalTime(2014, 1, 1));

  const CheckSummary summary = Check(log, copy_state, /*auto_run=*/false, ScanUse::kAll);
  std::map<std::string, std::string> comments;
  for (std::size_t i = 0; i < log.size(); ++i) comments[std::string(log.Name(i))] = Comment(log, i);
  EXPECT_EQ(comments["same.txt"], "Файлы идентичны");
  EXPECT_EQ(comments["newer.txt"], "01.01.2012 12:00:00 > 01.01.2010 12:00:00");
  EXPECT_EQ(comments["only.txt"], "Нет файла II");
  EXPECT_EQ(summary.to_copy, 2u);
  EXPECT_TRUE(copy_state);

  CopyRun(log);
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log.row(i).direction != kDirNone && log.Name(i) != "only.txt") {
      EXPECT_NE(Comment(log, i), "Ok") << log.Name(i);
    }
  }
  EXPECT_EQ(testing::ReadFile(dir / "two/newer.txt"), "newer");
  EXPECT_EQ(testing::ReadFile(dir / "two/only.txt"), "x");  // copied from the fresh look
}

#ifndef _WIN32
// Times are turned into local time only for what is shown: a pair whose two files have the
// same time is decided and described without asking the C library (and its lock) for any.
TEST(CheckFromScanTest, PairsOfEqualTimesAskForNoLocalTime) {
  TempDir dir;
  for (int day = 1; day <= 28; ++day) {
    const std::string name = "day" + std::to_string(day) + ".txt";
    const std::time_t time = LocalTime(2011, 3, day, 7, 11, 12);
    dir.Write("one/" + name, "x", time);
    dir.Write("two/" + name, "x", time);
  }
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  ASSERT_EQ(log.size(), 28u);
  const std::uint64_t before = platform::SystemTimeConversions();
  for (const ScanUse scan : {ScanUse::kAll, ScanUse::kNone}) {
    Check(log, copy_state, /*auto_run=*/false, scan);
    for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(Comment(log, i), "Файлы идентичны");
  }
  EXPECT_EQ(platform::SystemTimeConversions(), before);
}
#endif

}  // namespace
}  // namespace tandemir::engine

namespace tandemir::engine {
namespace {

using testing::LocalTime;
using testing::TempDir;

// The scan leaves read-only files out, so a pair it saw with a side missing may have that side
// after all: every check looks at such a pair, whatever it takes from the scan, and all of them
// say what is there.
TEST(CheckFromScanTest, AReadOnlyFileTheScanLeftOutIsComparedByEveryCheck) {
  TempDir dir;
  dir.Write("one/newer1.txt", "new", LocalTime(2012, 1, 1));
  dir.Write("two/newer1.txt", "old, read-only", LocalTime(2010, 1, 1));
  dir.Write("one/newer2.txt", "old", LocalTime(2010, 1, 1));
  dir.Write("two/newer2.txt", "new, read-only", LocalTime(2012, 1, 1));
  for (const char* name : {"two/newer1.txt", "two/newer2.txt"}) {
    std::filesystem::permissions(testing::FsPath(dir / name),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::group_read |
                                     std::filesystem::perms::others_read);
  }
  for (const ScanUse scan : {ScanUse::kNone, ScanUse::kIdentical, ScanUse::kAll}) {
    SCOPED_TRACE(static_cast<int>(scan));
    LogList log;
    bool copy_state = false;
    ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log.skipped().read_only, 2u);
    Check(log, copy_state, /*auto_run=*/false, scan);
    std::map<std::string, std::pair<int, std::string>> rows;
    for (std::size_t i = 0; i < log.size(); ++i) {
      rows[std::string(log.Name(i))] = {log.row(i).direction, Comment(log, i)};
    }
    EXPECT_EQ(rows["newer1.txt"],
              std::make_pair(int{kDirOneToTwo}, std::string("01.01.2012 12:00:00 > 01.01.2010 "
                                                            "12:00:00")));
    EXPECT_EQ(rows["newer2.txt"],
              std::make_pair(int{kDirTwoToOne}, std::string("01.01.2010 12:00:00 < 01.01.2012 "
                                                            "12:00:00")));
  }
}

// A file dated more than a day after the check's clock would win over every later edit of the
// other side. Its row is flagged. An unattended check leaves it without a direction and says
// why; the window's check keeps the verdict, for the user to decide. What the check takes from
// the scan changes none of this.
TEST(CheckFutureTest, AFileDatedMoreThanADayAheadIsFlaggedAndHeldWhenUnattended) {
  const std::int64_t now = LocalTime(2030, 6, 1);
  const std::int64_t past = now - 30 * 86400;
  const std::int64_t year_ahead = now + 365 * 86400;
  struct Case {
    const char* name;
    std::optional<std::int64_t> time1;  // none: no file
    std::optional<std::int64_t> time2;
    std::int8_t direction;  // as the window's check gives it
    tandemir::engine::Comment comment;
    std::uint8_t flags;  // kFuture1, kFuture2
  };
  using C = tandemir::engine::Comment;
  const Case cases[] = {
      {"a-day-ahead", now + kFutureSlack, past, kDirOneToTwo, C::kOneNewer, 0},
      {"a-day-and-a-second-ahead", now + kFutureSlack + 1, past, kDirOneToTwo, C::kOneNewer,
       kFuture1},
      {"an-edit-after-a-copy-from-the-future", now - 60, year_ahead, kDirTwoToOne, C::kTwoNewer,
       kFuture2},
      {"ahead-and-alone", {}, year_ahead, kDirTwoToOne, C::kNoFile1, kFuture2},
      {"both-ahead-alike", year_ahead, year_ahead, kDirNone, C::kIdentical, kFuture1 | kFuture2},
      {"now-against-past", now, past, kDirOneToTwo, C::kOneNewer, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    if (c.time1) dir.Write(std::string("one/") + c.name, "one", *c.time1);
    if (c.time2) dir.Write(std::string("two/") + c.name, "two", *c.time2);
  }
  for (const FutureDated future : {FutureDated::kFlag, FutureDated::kHold}) {
    for (const ScanUse scan : {ScanUse::kNone, ScanUse::kIdentical, ScanUse::kAll}) {
      SCOPED_TRACE(std::string(future == FutureDated::kHold ? "held" : "flagged") + ", scan use " +
                   std::to_string(static_cast<int>(scan)));
      LogList log;
      bool copy_state = false;
      ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
      const CheckSummary summary =
          Check(log, copy_state, CheckOptions{/*auto_run=*/false, scan, future, now});
      std::map<std::string, std::size_t> rows;
      for (std::size_t i = 0; i < log.size(); ++i) rows[std::string(log.Name(i))] = i;
      std::size_t flagged = 0;
      for (const Case& c : cases) {
        ASSERT_TRUE(rows.contains(c.name)) << c.name;
        const LogRow& row = log.row(rows[c.name]);
        const bool held = future == FutureDated::kHold && c.flags != 0;
        EXPECT_EQ(row.flags & (kFuture1 | kFuture2), c.flags) << c.name;
        EXPECT_EQ(row.direction, held ? kDirNone : c.direction) << c.name;
        EXPECT_EQ(row.mark, held || c.direction == kDirNone ? kMarkNone : kMarkCopy) << c.name;
        EXPECT_EQ(row.comment, held ? C::kFutureDated : c.comment) << c.name;
        if (c.flags != 0) {
          ++flagged;
          // What the check saw stays, so that the reason can give the date.
          ASSERT_NE(log.Seen(rows[c.name]), nullptr) << c.name;
        }
      }
      EXPECT_EQ(summary.future, flagged);
    }
  }
  EXPECT_EQ(CommentFixedText(tandemir::engine::Comment::kFutureDated), "Дата файла в будущем");

  // The automatic run copies the rest and leaves the flagged rows alone.
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  const AutoRunSummary run = RunAutomatic(log, copy_state, {}, /*from_scan=*/true, now);
  ASSERT_TRUE(run.copy.has_value());
  EXPECT_EQ(run.copy->copied, 2u);
  EXPECT_EQ(testing::ReadFile(dir / "two/a-day-ahead"), "one");
  EXPECT_EQ(testing::ReadFile(dir / "two/now-against-past"), "one");
  EXPECT_EQ(testing::ReadFile(dir / "two/a-day-and-a-second-ahead"), "two");
  EXPECT_EQ(testing::ReadFile(dir / "one/an-edit-after-a-copy-from-the-future"), "one");
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(dir / "one/ahead-and-alone")));
}

}  // namespace
}  // namespace tandemir::engine

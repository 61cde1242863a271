// Faults injected where a copy meets the disk, on the run's thread and in the workers: every one
// makes its row a failed (or changed) row with its reason, and leaves the other rows going and
// no temporary behind; a stop does not wait for flushes still queued.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "copy_test_util.h"
#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

namespace fs = std::filesystem;
using platform::faults::Point;
using testing::Comment;
using testing::FsPath;
using testing::LeftoverTemps;
using testing::LocalTime;
using testing::ReadFile;
using testing::TempDir;

const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 12);

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The row of `name` (with '/' between folders).
std::size_t RowOf(const LogList& log, const std::string& name) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log.Name(i) == testing::Native(name)) return i;
  }
  ADD_FAILURE() << "no row " << name;
  return 0;
}

enum class Where { kWorker, kRunsThread };

struct FaultCase {
  const char* name;
  Point point;
  int error;
  Where where;
  const char* comment;  // the row's comment
  const char* step;     // and its reason
  bool target_written;  // the copy was renamed before the fault
};

class FaultTableTest : public ::testing::TestWithParam<FaultCase> {};

// One file to copy in a folder of its own (small, so a worker copies it, or large, so the run's
// thread does), next to good files in another: the fault hits that file alone.
TEST_P(FaultTableTest, EveryPointFailsItsRowWithTheReasonAndLeavesTheRestGoing) {
  const FaultCase& c = GetParam();
#ifdef _WIN32
  if (c.point == Point::kFlushFolder) GTEST_SKIP() << "the rename is written through";
#endif
  TempDir dir;
  const std::string data = c.where == Where::kRunsThread ? std::string(5 << 20, 'v') : "victim";
  dir.Write("one/sub/victim.txt", data, kNew);
  for (int i = 0; i < 5; ++i) dir.Write("one/good" + std::to_string(i), "good", kNew);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  Check(log, copy_state, false);
  ASSERT_EQ(log.size(), 6u);

  std::mutex mutex;
  std::set<std::thread::id> threads;
  int hits = 0;
  const std::thread::id runs_thread = std::this_thread::get_id();
  const platform::faults::Scoped faults([&](Point point, std::string_view name) {
    if (point != c.point || !EndsWith(name, "victim.txt")) return 0;
    std::lock_guard lock(mutex);
    ++hits;
    threads.insert(std::this_thread::get_id());
    return c.error;
  });
  const CopySummary summary = CopyRun(log);

  EXPECT_EQ(hits, 1);
  // Where the fault was met: the case's point is reached on the thread the case names.
  EXPECT_EQ(threads.count(runs_thread), c.where == Where::kRunsThread ? 1u : 0u);
  const std::size_t victim = RowOf(log, "sub/victim.txt");
  EXPECT_EQ(Comment(log, victim), c.comment);
  ASSERT_NE(log.Failure(victim), nullptr);
  EXPECT_EQ(log.Failure(victim)->step, c.step);
  EXPECT_EQ(log.Failure(victim)->error, c.error);
  const bool changed = std::string(c.comment) == "Файл изменён после проверки";
  EXPECT_EQ(summary.failed, changed ? 0u : 1u);
  EXPECT_EQ(summary.changed, changed ? 1u : 0u);
  EXPECT_EQ(summary.copied, 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Comment(log, RowOf(log, "good" + std::to_string(i))), "Ok");
    EXPECT_EQ(ReadFile(dir / ("two/good" + std::to_string(i))), "good");
  }
  EXPECT_EQ(fs::exists(FsPath(dir / "two/sub/victim.txt")), c.target_written);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

std::vector<FaultCase> FaultCases() {
  struct PointCase {
    const char* name;
    Point point;
    int error;
    const char* comment;
    const char* step;
    bool target_written;
  };
  const PointCase points[] = {
      {"OpenSource", Point::kOpenSource, EACCES, "Ошибка переписи...", "open the source", false},
      {"OpenSourceGone", Point::kOpenSource, ENOENT, "Файл изменён после проверки",
       "open the source", false},
      {"WriteData", Point::kWriteData, ENOSPC, "Ошибка переписи...", "copy the data", false},
      {"FlushTemporary", Point::kFlushTemporary, EIO, "Ошибка переписи...",
       "write the data to disk", false},
      {"CloseTemporary", Point::kCloseTemporary, ENOSPC, "Ошибка переписи...",
       "write the data to disk", false},
      {"Rename", Point::kRename, EIO, "Ошибка переписи...", "rename the temporary file", false},
      {"FlushFolder", Point::kFlushFolder, EIO, "Ошибка переписи...", "flush the folder", true},
  };
  std::vector<FaultCase> cases;
  for (const PointCase& p : points) {
    for (const Where where : {Where::kWorker, Where::kRunsThread}) {
      cases.push_back({p.name, p.point, p.error, where, p.comment, p.step, p.target_written});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Points, FaultTableTest, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name) + (info.param.where == Where::kWorker
                                                                      ? "InAWorker"
                                                                      : "OnTheRunsThread");
                         });

// What follows the rename (reading the copy back, on Windows giving it its final attributes)
// cannot undo it: the target is the copy, whole, and a failed row would say it was left as it
// was. A fault there leaves the row copied, and the next check finds the pair equal.
struct AfterRenameCase {
  const char* name;
  Where where;
  bool target_exists;
};

class AfterRenameFaultTest : public ::testing::TestWithParam<AfterRenameCase> {};

TEST_P(AfterRenameFaultTest, TheRowIsCopiedAndTheNextCheckFindsThePairEqual) {
  const AfterRenameCase& c = GetParam();
  TempDir dir;
  const std::string data = c.where == Where::kRunsThread ? std::string(5 << 20, 'n') : "new";
  dir.Write("one/sub/victim.txt", data, kNew);
  if (c.target_exists) dir.Write("two/sub/victim.txt", "old", kOld);
  dir.Write("one/good.txt", "good", kNew);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  Check(log, copy_state, false);
  ASSERT_EQ(log.size(), 2u);

  int hits = 0;
  std::mutex mutex;
  const platform::faults::Scoped faults([&](Point point, std::string_view name) {
    if (point != Point::kAfterRename || !EndsWith(name, "victim.txt")) return 0;
    std::lock_guard lock(mutex);
    ++hits;
    return EIO;
  });
  const CopySummary summary = CopyRun(log);

  EXPECT_EQ(hits, 1);
  EXPECT_EQ(summary.copied, 2u);
  EXPECT_EQ(summary.failed + summary.changed, 0u);
  const std::size_t victim = RowOf(log, "sub/victim.txt");
  EXPECT_EQ(Comment(log, victim), "Ok");
  EXPECT_EQ(log.Failure(victim), nullptr);
  EXPECT_EQ(ReadFile(dir / "two/sub/victim.txt"), data);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
  EXPECT_EQ(Check(log, copy_state, false).identical, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AfterRenameFaultTest,
    ::testing::Values(AfterRenameCase{"NewTargetInAWorker", Where::kWorker, false},
                      AfterRenameCase{"ReplacedTargetInAWorker", Where::kWorker, true},
                      AfterRenameCase{"NewTargetOnTheRunsThread", Where::kRunsThread, false},
                      AfterRenameCase{"ReplacedTargetOnTheRunsThread", Where::kRunsThread, true}),
    [](const ::testing::TestParamInfo<AfterRenameCase>& info) { return info.param.name; });

// The one-call copy says the same: done, with no reason, once the rename is made.
TEST(AfterRenameFaultTest, TheSafeCopyIsDone) {
  TempDir dir;
  dir.Write("a.txt", "new", kNew);
  dir.Write("b.txt", "old", kOld);
  const platform::faults::Scoped faults(
      [](Point point, std::string_view) { return point == Point::kAfterRename ? EIO : 0; });
  const platform::PreparedCopy copy = platform::CopyFileSafely(dir / "a.txt", dir / "b.txt");
  EXPECT_EQ(copy.status, platform::CopyStatus::kOk);
  EXPECT_EQ(copy.error, 0);
  EXPECT_TRUE(copy.step.empty());
  EXPECT_EQ(ReadFile(dir / "b.txt"), "new");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

// After a power cut, the flushes of many rows at once fail: each such row is a failed row, and
// the rows counted add up to the rows copied.
TEST(CopyFaultsTest, EveryRowWhoseFlushFailsInAWorkerIsAFailedRow) {
  TempDir dir;
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) dir.Write("one/f" + std::to_string(i), "data", kNew);
  dir.Write("two/f7", "old", kOld);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
  Check(log, copy_state, false);
  const platform::faults::Scoped faults([](Point point, std::string_view name) {
    if (point != Point::kFlushTemporary) return 0;
    return std::stoi(std::string(name.substr(1))) % 5 != 0 ? EIO : 0;
  });
  const CopySummary summary = CopyRun(log);
  EXPECT_EQ(summary.copied, static_cast<std::size_t>(kFiles / 5));
  EXPECT_EQ(summary.failed, static_cast<std::size_t>(kFiles - kFiles / 5));
  for (std::size_t i = 0; i < log.size(); ++i) {
    const int n = std::stoi(std::string(log.Name(i).substr(1)));
    SCOPED_TRACE(n);
    const std::string target = dir / ("two/f" + std::to_string(n));
    if (n % 5 == 0) {
      EXPECT_EQ(Comment(log, i), "Ok");
      EXPECT_EQ(ReadFile(target), "data");
    } else {
      EXPECT_EQ(Comment(log, i), "Ошибка переписи...");
      EXPECT_EQ(log.FailureText(i), std::string("write the data to disk: ") + std::strerror(EIO));
      EXPECT_EQ(fs::exists(FsPath(target)), n == 7);
    }
  }
  EXPECT_EQ(ReadFile(dir / "two/f7"), "old");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

// Two entries that name one target file, from one source: the second row finds the target as
// the first row of the same run wrote it, which is its own copy made. Its source and its target
// as they still are decide that; a target written from another source stays a change. When the
// first write does not hold (its folder flush fails), neither row is done.
struct SameTargetCase {
  const char* name;
  bool one_thread;
  bool folder_fails;
};

class SameTargetTest : public ::testing::TestWithParam<SameTargetCase> {};

TEST_P(SameTargetTest, OneTargetOfTwoEntriesFromOneSourceIsCopiedOnceForBoth) {
  const SameTargetCase& c = GetParam();
#ifdef _WIN32
  if (c.folder_fails) GTEST_SKIP() << "the rename is written through";
#endif
  TempDir dir;
  dir.Write("one/a.txt", "a from one", kNew);
  dir.Write("one/b.txt", "b from one", kNew);
  dir.Write("two/b.txt", "b on two", kOld);
  dir.Write("other/a.txt", "a from other", kNew + 10);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"},
                        {dir / "one/a.txt", dir / "two/", ""},
                        {dir / "one/b.txt", dir / "two/", ""},
                        {dir / "other/a.txt", dir / "two/", ""}},
                       log, copy_state));
  Check(log, copy_state, false);
  ASSERT_EQ(log.size(), 5u);
  for (std::size_t i = 0; i < log.size(); ++i) ASSERT_EQ(log.row(i).direction, kDirOneToTwo);

  CopyHooks hooks;
  if (c.one_thread) hooks.after_data = [](std::size_t) {};  // a seam copies every row at its turn
  const platform::faults::Scoped faults([&](Point point, std::string_view) {
    return c.folder_fails && point == Point::kFlushFolder ? EIO : 0;
  });
  const CopySummary summary = CopyRun(log, {}, hooks);
  // The directory entry's two rows, the file entries of the same two sources, and the file
  // entry whose source is another file.
  const std::size_t a = RowOf(log, "a.txt");
  const std::size_t b = RowOf(log, "b.txt");
  const char* done = c.folder_fails ? "Ошибка переписи..." : "Ok";
  for (const std::size_t i : {a, b, std::size_t{2}, std::size_t{3}}) {
    EXPECT_EQ(Comment(log, i), done) << i;
    if (c.folder_fails) {
      EXPECT_EQ(log.FailureText(i), std::string("flush the folder: ") + std::strerror(EIO));
    }
  }
  EXPECT_EQ(Comment(log, 4), "Файл изменён после проверки");
  EXPECT_EQ(summary.copied, c.folder_fails ? 0u : 4u);
  EXPECT_EQ(summary.failed, c.folder_fails ? 4u : 0u);
  EXPECT_EQ(summary.changed, 1u);
  EXPECT_EQ(ReadFile(dir / "two/a.txt"), "a from one");
  EXPECT_EQ(ReadFile(dir / "two/b.txt"), "b from one");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());

  // What was kept of the files is what they are: the next check finds the rows of one/
  // identical.
  if (!c.folder_fails) {
    Check(log, copy_state, false);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Comment(log, i), "Файлы идентичны") << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, SameTargetTest,
                         ::testing::Values(SameTargetCase{"InTheWorkers", false, false},
                                           SameTargetCase{"OnTheRunsThread", true, false},
                                           SameTargetCase{"FolderFailsInTheWorkers", false, true},
                                           SameTargetCase{"FolderFailsOnTheRunsThread", true,
                                                          true}),
                         [](const ::testing::TestParamInfo<SameTargetCase>& info) {
                           return std::string(info.param.name);
                         });

// Flushes made slow: each waits until the run has been asked to stop. The stop is asked either
// while the run waits for the first flush (through the stop hook) or by the pump once a few
// rows were reported. Either way no worker starts flushing another copy once it is asked, the
// rows not reported are not copied, and nothing is left behind.
struct StopCase {
  const char* name;
  std::size_t free_flushes;  // rows whose flush is not held back (the first ones)
  bool by_pump;              // the pump asks, after that many rows; else the stop hook
};

class SlowFlushStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(SlowFlushStopTest, AStopDropsTheRowsNotYetFlushed) {
  const StopCase& c = GetParam();
  TempDir dir;
  constexpr int kFiles = 200;
  auto name_of = [](int i) {
    std::string n = std::to_string(i);
    return "f" + std::string(3 - n.size(), '0') + n;
  };
  dir.MakeDir("two");  // a missing root would be made by the first row, on the run's thread
  LogList log;
  log.Reset({{dir / "one/", dir / "two/", "Нет"}});
  for (int i = 0; i < kFiles; ++i) {
    dir.Write("one/" + name_of(i), "data " + name_of(i), kNew);
    log.AddRow(0, name_of(i));  // in this order
  }
  bool copy_state = false;
  Check(log, copy_state, false);

  std::mutex mutex;
  std::condition_variable asked_cv;
  bool asked = false;
  bool timed_out = false;
  std::size_t flushes = 0;
  std::map<std::thread::id, int> begun_after_stop;  // flushes a thread began once asked
  auto ask = [&] {
    std::lock_guard lock(mutex);
    asked = true;
    asked_cv.notify_all();
  };
  const platform::faults::Scoped faults([&](Point point, std::string_view name) {
    if (point != Point::kFlushTemporary) return 0;
    std::unique_lock lock(mutex);
    ++flushes;
    if (asked) {
      ++begun_after_stop[std::this_thread::get_id()];
      return 0;
    }
    const int row = std::stoi(std::string(name.substr(1)));
    if (static_cast<std::size_t>(row) < c.free_flushes || timed_out) return 0;
    // Held until the stop: a guard against a hang, not a measure of time.
    if (!asked_cv.wait_for(lock, std::chrono::seconds(20), [&] { return asked; })) {
      timed_out = true;
    }
    return 0;
  });
  CopyHooks hooks;
  std::size_t pumps = 0;
  Pump pump;
  if (c.by_pump) {
    pump = [&](const Progress&) {
      if (++pumps < c.free_flushes) return true;
      ask();
      return false;
    };
  }
  hooks.stop_requested = [&] {
    std::lock_guard lock(mutex);
    // Asked while the run waits: once a flush is held back, the stop comes.
    if (!c.by_pump && flushes > 0) {
      asked = true;
      asked_cv.notify_all();
    }
    return asked;
  };
  const CopySummary summary = CopyRun(log, pump, hooks);

  EXPECT_TRUE(summary.stopped);
  EXPECT_FALSE(timed_out);
  for (const auto& [thread, count] : begun_after_stop) EXPECT_LE(count, 1);
  EXPECT_LT(flushes, static_cast<std::size_t>(kFiles / 2));
  std::size_t ok = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const std::string target = dir / ("two/" + std::string(log.Name(i)));
    if (Comment(log, i) == "Ok") {
      ++ok;
      EXPECT_EQ(ReadFile(target), "data " + std::string(log.Name(i)));
    } else {
      EXPECT_EQ(Comment(log, i), "Нет файла II") << log.Name(i);
      EXPECT_FALSE(fs::exists(FsPath(target))) << log.Name(i);
    }
  }
  EXPECT_EQ(ok, summary.copied);
  EXPECT_EQ(summary.failed + summary.changed, 0u);
  if (c.by_pump) {
    EXPECT_EQ(ok, c.free_flushes);  // the rows reported before the stop
  }
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Stops, SlowFlushStopTest,
                         ::testing::Values(StopCase{"WhileTheFirstFlushWaits", 0, false},
                                           StopCase{"ByThePumpAfterThreeRows", 3, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tandemir::engine

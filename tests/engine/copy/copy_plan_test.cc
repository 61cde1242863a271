// What a copy will write, per direction and in bytes; how far a running copy is; a row turned by
// the user, which the copy run sends the other way with the same checks as any row.
#include "engine/copy_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "copy_test_util.h"
#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

using testing::LocalTime;
using testing::ReadFile;
using testing::TempDir;

const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 12);

// a.txt newer in one/ (5 bytes over 3), b.txt newer in two/ (2 over 4), c.txt in one/ only
// (6 bytes), d.txt equal.
class CopyPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("one/a.txt", "aaaaa", kNew);
    dir_.Write("two/a.txt", "AAA", kOld);
    dir_.Write("one/b.txt", "bbbb", kOld);
    dir_.Write("two/b.txt", "BB", kNew);
    dir_.Write("one/c.txt", "cccccc", kNew);
    dir_.Write("one/d.txt", "d", kOld);
    dir_.Write("two/d.txt", "d", kOld);
    bool copy_state = false;
    ASSERT_TRUE(BuildLog({{dir_ / "one/", dir_ / "two/", "Да"}}, log_, copy_state));
    Check(log_, copy_state, false);
    ASSERT_TRUE(copy_state);
  }

  std::size_t Row(const std::string& name) const {
    for (std::size_t i = 0; i < log_.size(); ++i) {
      if (log_.Name(i) == name) return i;
    }
    ADD_FAILURE() << "no row " << name;
    return 0;
  }

  TempDir dir_;
  LogList log_;
};

TEST_F(CopyPlanTest, ThePlanCountsTheRowsAndTheirSourcesBytesPerDirection) {
  const CopyPlan plan = PlanCopy(log_);
  EXPECT_EQ(plan.rows_to_two, 2u);
  EXPECT_EQ(plan.bytes_to_two, 5u + 6u);
  EXPECT_EQ(plan.rows_to_one, 1u);
  EXPECT_EQ(plan.bytes_to_one, 2u);

  // Kept row by row as a mark changes, it stays the plan of the whole list.
  CopyPlan kept = plan;
  const std::size_t c = Row("c.txt");
  kept.Count(log_, c, -1);
  log_.row(c).mark = kMarkNone;
  kept.Count(log_, c);
  EXPECT_EQ(kept, PlanCopy(log_));
  EXPECT_EQ(kept.rows_to_two, 1u);
  EXPECT_EQ(kept.bytes_to_two, 5u);
}

TEST_F(CopyPlanTest, OnlyARowWithAFileOnBothSidesTurns) {
  EXPECT_FALSE(MayTurn(log_, Row("c.txt")));  // nothing in two/ to send back
  EXPECT_FALSE(TurnDirection(log_, Row("c.txt")));
  EXPECT_EQ(log_.row(Row("c.txt")).direction, kDirOneToTwo);
  EXPECT_FALSE(MayTurn(log_, Row("d.txt")));  // identical: no direction
  EXPECT_FALSE(MayTurn(log_, log_.size()));

  const std::size_t a = Row("a.txt");
  ASSERT_TRUE(TurnDirection(log_, a));
  EXPECT_EQ(log_.row(a).direction, kDirTwoToOne);
  EXPECT_NE(log_.row(a).flags & kTurned, 0);
  // The plan now counts two/'s 3 bytes into Path I.
  const CopyPlan plan = PlanCopy(log_);
  EXPECT_EQ(plan.rows_to_one, 2u);
  EXPECT_EQ(plan.bytes_to_one, 2u + 3u);
  // Turned back, it is the check's row again.
  ASSERT_TRUE(TurnDirection(log_, a));
  EXPECT_EQ(log_.row(a).direction, kDirOneToTwo);
  EXPECT_EQ(log_.row(a).flags & kTurned, 0);
}

TEST_F(CopyPlanTest, ATurnedRowSendsTheOlderFileOverTheNewerOne) {
  ASSERT_TRUE(TurnDirection(log_, Row("a.txt")));
  const CopySummary summary = CopyRun(log_);
  EXPECT_EQ(summary.copied, 3u);
  EXPECT_EQ(ReadFile(dir_ / "one/a.txt"), "AAA");
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "AAA");
  // The next check proposes its own direction, without the flag.
  bool copy_state = false;
  Check(log_, copy_state, false);
  EXPECT_EQ(log_.row(Row("a.txt")).flags & kTurned, 0);
}

// The checks before the rename are the new direction's: its target (Path I's file) changed
// since the check is kept; its source changed is not copied.
TEST_F(CopyPlanTest, ATurnedRowKeepsItsChangedTargetAndRefusesItsChangedSource) {
  ASSERT_TRUE(TurnDirection(log_, Row("a.txt")));
  ASSERT_TRUE(TurnDirection(log_, Row("b.txt")));
  dir_.Write("one/a.txt", "edited", kNew + 10);      // the turned row's target
  dir_.Write("one/b.txt", "edited too", kNew + 10);  // the turned row's source
  const CopySummary summary = CopyRun(log_);
  EXPECT_EQ(summary.changed, 2u);
  EXPECT_EQ(log_.row(Row("a.txt")).comment, Comment::kChangedSince);
  EXPECT_EQ(log_.row(Row("b.txt")).comment, Comment::kChangedSince);
  EXPECT_EQ(ReadFile(dir_ / "one/a.txt"), "edited");
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "AAA");
  EXPECT_EQ(ReadFile(dir_ / "two/b.txt"), "BB");
}

TEST_F(CopyPlanTest, TheMeterSaysTheShareOfBytesDoneAfterRowsAndInsideOne) {
  CopyMeter meter;
  meter.Start(log_);
  EXPECT_EQ(meter.rows(), 3u);
  EXPECT_EQ(meter.total_bytes(), 5u + 2u + 6u);
  // The bytes of the rows with a direction in list order, whatever order the scan gave.
  std::vector<std::uint64_t> after = {0};
  std::uint64_t before_c = 0;
  for (std::size_t i = 0; i < log_.size(); ++i) {
    if (log_.row(i).direction == kDirNone) continue;
    if (log_.Name(i) == "c.txt") before_c = after.back();
    after.push_back(after.back() + CopyBytes(log_, i));
  }
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after.back(), 13u);
  for (std::size_t rows = 0; rows < after.size(); ++rows) {
    EXPECT_EQ(meter.BytesAfterRows(rows), after[rows]) << rows;
  }
  EXPECT_EQ(meter.BytesAfterRows(99), 13u);
  EXPECT_EQ(meter.BytesInRow(log_, Row("c.txt"), 3), before_c + 3);
  EXPECT_EQ(meter.BytesInRow(log_, Row("c.txt"), 60), before_c + 6);  // no more than the file
  EXPECT_DOUBLE_EQ(meter.Share(13, 3, 3), 1.0);
  EXPECT_DOUBLE_EQ(meter.Share(0, 0, 3), 0.0);
}

struct TimeLeftCase {
  const char* name;
  double share;
  double seconds;
  std::optional<double> left;
};

class TimeLeftTest : public ::testing::TestWithParam<TimeLeftCase> {};

TEST_P(TimeLeftTest, TheTimeLeftIsTheRateSoFarOverWhatRemains) {
  EXPECT_EQ(SecondsLeft(GetParam().share, GetParam().seconds), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeLeftTest,
                         ::testing::Values(TimeLeftCase{"AQuarterInTenSeconds", 0.25, 10, 30.0},
                                           TimeLeftCase{"HalfInAMinute", 0.5, 60, 60.0},
                                           TimeLeftCase{"NothingDoneYet", 0, 10, std::nullopt},
                                           TimeLeftCase{"AllDone", 1, 10, std::nullopt},
                                           TimeLeftCase{"NoTimePassed", 0.5, 0, std::nullopt}),
                         [](const ::testing::TestParamInfo<TimeLeftCase>& info) {
                           return info.param.name;
                         });

TEST(RateTest, BytesOverSecondsOnceTimeHasPassed) {
  EXPECT_EQ(Rate(1000, 4), 250.0);
  EXPECT_EQ(Rate(1000, 0), std::nullopt);
}

}  // namespace
}  // namespace tandemir::engine

// A side reached through a source lists and checks as the same side walked here: the rows in
// their order, the check's verdicts, what the excludes leave out, a source that fails, and a
// stop while it lists or looks.
#include "engine/side_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/check.h"
#include "engine/pair_list.h"
#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

using base::kSubdirsNo;
using base::kSubdirsYes;
using base::SettingsEntry;
using testing::Native;
using testing::TempDir;

constexpr std::string_view kFar = "far:";

std::string Slashes(std::string rel) {
  std::replace(rel.begin(), rel.end(), platform::kSeparator, '/');
  return rel;
}

// Serves "far:" followed by a path of this machine through this machine's own scan and lookups,
// as a far side does: names joined by '/', one call a listing, and the looks through a listing's
// names.
class HereAsFar : public SideSources {
 public:
  bool Serves(std::string_view path) const override { return path.starts_with(kFar); }

  bool List(const std::string& root, bool recursive, SideListing& listing,
            std::string& why) override {
    ++lists;
    if (on_call) on_call();
    if (fail_lists) {
      why = "the far side is gone";
      return false;
    }
    NameList names;
    std::vector<ScanSeconds> times;
    std::vector<UnreadRel> unread;
    Progress progress;
    ScanDir(Here(root), "", recursive, names, {}, progress, &unread, nullptr, nullptr, &times);
    for (std::size_t i = 0; i < names.size(); ++i) {
      listing.files.push_back({Slashes(names[i]), times[i]});
    }
    for (const UnreadRel& folder : unread) {
      listing.unread.push_back({Slashes(folder.rel), folder.error, {}});
    }
    return true;
  }

  bool Look(const std::string& root, const std::vector<std::string>& rels,
            std::vector<platform::FileId>& files, std::string& why) override {
    ++looks;
    if (on_call) on_call();
    if (fail_looks) {
      why = "the far side stopped answering";
      return false;
    }
    platform::TreeCursor cursor;
    const std::string here = Here(root);
    for (const std::string& rel : rels) {
      EXPECT_EQ(rel.find(platform::kSeparator == '/' ? '\0' : platform::kSeparator),
                std::string::npos)
          << "names reach a source joined by '/'";
      const std::string native = Native(rel);
      files.push_back(cursor.Stat({here, native}));
    }
    return true;
  }

  static std::string Here(const std::string& root) { return root.substr(kFar.size()); }

  int lists = 0;
  int looks = 0;
  bool fail_lists = false;
  bool fail_looks = false;
  std::function<void()> on_call;
};

// Each row as the console would show it, with the source's prefix taken off: Path I, Path II,
// mark, direction, comment, flags.
std::vector<std::string> Shown(const LogList& log) {
  std::vector<std::string> rows;
  const StampFormat format;
  for (std::size_t i = 0; i < log.size(); ++i) {
    std::string row = log.Path1(i) + " | " + log.Path2(i) + " | " +
                      std::to_string(log.row(i).mark) + " " + std::to_string(log.row(i).direction) +
                      " " + log.CommentText(i, format) + " " + std::to_string(log.row(i).flags);
    for (std::size_t at; (at = row.find(kFar)) != std::string::npos;) row.erase(at, kFar.size());
    rows.push_back(std::move(row));
  }
  return rows;
}

// One tree on each side: files on both with newer, older and equal times, names that differ in
// ASCII case, files on one side only, folders several deep, what the excludes leave out, and a
// file entry.
class SideSourceTest : public ::testing::Test {
 protected:
  SideSourceTest() {
    one_.Write("a.txt", "1", 1'600'000'000);
    one_.Write("Read.me", "1", 1'600'000'100);
    one_.Write("sub/b.txt", "1", 1'600'000'200);
    one_.Write("sub/deep/c.txt", "1", 1'600'000'300);
    one_.Write("only1.txt", "1", 1'600'000'400);
    one_.Write("solo.txt", "1", 1'600'000'500);
    one_.Write("x.tmp", "1", 1'600'000'600);
    one_.Write("skip/y.txt", "1", 1'600'000'700);
    two_.Write("a.txt", "2", 1'600'000'010);
    two_.Write("READ.ME", "2", 1'600'000'100);
    two_.Write("sub/b.txt", "2", 1'600'000'100);
    two_.Write("only2/x.txt", "2", 1'600'000'800);
    two_.Write("solo.txt", "2", 1'500'000'000);
    two_.Write("skip/z.txt", "2", 1'600'000'900);
    two_.Write("deep/er/est.tmp", "2", 1'600'000'900);
  }

  std::vector<SettingsEntry> Settings(bool far1, bool far2, bool subdirs) const {
    const std::string p1 = far1 ? std::string(kFar) : std::string();
    const std::string p2 = far2 ? std::string(kFar) : std::string();
    return {{p1 + one_.path(), p2 + two_.path(), std::string(subdirs ? kSubdirsYes : kSubdirsNo)},
            {p1 + (one_ / "solo.txt"), p2 + two_.path(), ""}};
  }

  // The rows after a pair list and a check that takes `scan` of it, and what was left out.
  std::vector<std::string> Run(const std::vector<SettingsEntry>& settings, ScanUse scan,
                               std::size_t* excluded = nullptr) {
    LogList log;
    log.set_excludes({"*.tmp", "skip/"});
    log.set_sources(far_);
    bool copy_state = false;
    EXPECT_TRUE(BuildLog(settings, log, copy_state));
    CheckOptions options;
    options.scan = scan;
    options.now = 1'700'000'000;
    Check(log, copy_state, options);
    EXPECT_TRUE(log.unread_folders().empty());
    if (excluded != nullptr) *excluded = log.skipped().excluded;
    return Shown(log);
  }

  TempDir one_;
  TempDir two_;
  std::shared_ptr<HereAsFar> far_ = std::make_shared<HereAsFar>();
};

struct SideCase {
  const char* name;
  bool far1;
  bool far2;
  bool subdirs;
  ScanUse scan;
};

void PrintTo(const SideCase& c, std::ostream* out) { *out << c.name; }

class SideSourceRowsTest : public SideSourceTest, public ::testing::WithParamInterface<SideCase> {};

TEST_P(SideSourceRowsTest, ASideThroughASourceGivesTheRowsOfTheSameSideWalkedHere) {
  const SideCase& c = GetParam();
  std::size_t excluded_here = 0;
  std::size_t excluded_far = 0;
  const std::vector<std::string> here =
      Run(Settings(false, false, c.subdirs), c.scan, &excluded_here);
  EXPECT_EQ(far_->lists + far_->looks, 0);
  const std::vector<std::string> far =
      Run(Settings(c.far1, c.far2, c.subdirs), c.scan, &excluded_far);
  EXPECT_EQ(far, here);
  EXPECT_EQ(excluded_far, excluded_here);
  EXPECT_GT(far_->lists, 0);
  // Every pair is looked at again unless the scan's view of it may decide.
  if (c.scan == ScanUse::kNone) {
    EXPECT_GT(far_->looks, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sides, SideSourceRowsTest,
    ::testing::Values(
        SideCase{"PathTwoFarLookedAtAgain", false, true, true, ScanUse::kNone},
        SideCase{"PathOneFarLookedAtAgain", true, false, true, ScanUse::kNone},
        SideCase{"BothFarLookedAtAgain", true, true, true, ScanUse::kNone},
        SideCase{"PathTwoFarIdenticalFromTheScan", false, true, true, ScanUse::kIdentical},
        SideCase{"PathOneFarReportOnly", true, false, true, ScanUse::kAll},
        SideCase{"PathTwoFarWithoutSubdirectories", false, true, false, ScanUse::kNone},
        SideCase{"PathOneFarWithoutSubdirectories", true, false, false, ScanUse::kAll}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SideSourceTest, ASourceThatCannotListLeavesItsSideUnreadWithItsReason) {
  far_->fail_lists = true;
  LogList log;
  log.set_sources(far_);
  bool copy_state = false;
  ASSERT_TRUE(BuildLog(Settings(false, true, true), log, copy_state));
  ASSERT_EQ(log.unread_folders().size(), 2u);  // the directory entry's and the file entry's
  for (const UnreadFolder& folder : log.unread_folders()) {
    EXPECT_EQ(folder.side, 2);
    EXPECT_EQ(folder.reason, "the far side is gone");
    EXPECT_TRUE(folder.path.starts_with(kFar)) << folder.path;
  }
  ASSERT_GT(log.size(), 0u);
  Check(log, copy_state, false);
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log.row(i).comment, Comment::kFolderUnread) << log.Path1(i);
    EXPECT_EQ(log.row(i).direction, kDirNone) << log.Path1(i);
  }
  EXPECT_FALSE(copy_state);
}

TEST_F(SideSourceTest, ASourceThatCannotLookLeavesItsRowsUncheckedWithItsReason) {
  LogList log;
  log.set_sources(far_);
  bool copy_state = false;
  ASSERT_TRUE(BuildLog(Settings(true, false, true), log, copy_state));
  far_->fail_looks = true;
  const CheckSummary summary = Check(log, copy_state, false);
  EXPECT_FALSE(copy_state);
  EXPECT_FALSE(summary.nothing_to_do);
  ASSERT_FALSE(log.unread_folders().empty());
  EXPECT_EQ(log.unread_folders().front().reason, "the far side stopped answering");
  EXPECT_EQ(log.unread_folders().front().side, 1);
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log.row(i).comment, Comment::kFolderUnread) << log.Path1(i);
  }
}

// The source answers only once the caller's pump has asked to stop: the pump is heard while the
// source works on another thread, and the entry's rows are dropped (or left unchecked).
class StopWhileFar {
 public:
  void Enter() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    released_.wait(lock, [&] { return released_flag_; });
  }
  bool Pump() {
    std::lock_guard lock(mutex_);
    if (!entered_) return true;
    released_flag_ = true;
    released_.notify_all();
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool entered_ = false;
  bool released_flag_ = false;
};

TEST_F(SideSourceTest, AStopWhileTheSourceListsDropsTheEntrysRows) {
  StopWhileFar stop;
  far_->on_call = [&] { stop.Enter(); };
  LogList log;
  log.set_sources(far_);
  bool copy_state = false;
  EXPECT_FALSE(BuildLog(Settings(false, true, true), log, copy_state,
                        [&](const Progress&) { return stop.Pump(); }));
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(SideSourceTest, AStopWhileTheSourceLooksLeavesEveryRowUnchecked) {
  LogList log;
  log.set_sources(far_);
  bool copy_state = false;
  ASSERT_TRUE(BuildLog(Settings(false, true, true), log, copy_state));
  StopWhileFar stop;
  far_->on_call = [&] { stop.Enter(); };
  CheckOptions options;
  options.now = 1'700'000'000;
  options.pump = [&](const Progress&) { return stop.Pump(); };
  const CheckSummary summary = Check(log, copy_state, options);
  EXPECT_TRUE(summary.stopped);
  EXPECT_FALSE(copy_state);
  ASSERT_GT(log.size(), 0u);
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log.row(i).direction, kDirNone);
    EXPECT_EQ(log.row(i).comment, Comment::kNone);
  }
}

}  // namespace
}  // namespace tandemir::engine

// A target written between the last look and the replacement: the commit must keep the other
// writer's file and say the target changed, never put the copy over it and report it copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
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
using platform::CopyStatus;
using platform::faults::Point;
using testing::Comment;
using testing::FsPath;
using testing::LeftoverTemps;
using testing::LocalTime;
using testing::MakeReadOnly;
using testing::PermissionBits;
using testing::ReadFile;
using testing::TempDir;

const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 12);

// Runs `act` where the commit has taken its last look at an existing target.
platform::faults::Injector AfterTheLastLook(std::function<void()> act) {
  return [act = std::move(act)](Point point, std::string_view) {
    if (point == Point::kAfterLastLook) act();
    return 0;
  };
}

#ifndef _WIN32
// Fails the exchange of the temporary with the target with `error` (Windows has no exchange).
platform::faults::Injector ExchangeFails(int error) {
  return [error](Point point, std::string_view) { return point == Point::kExchange ? error : 0; };
}
#endif

void Overwrite(const std::string& path, const std::string& content) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// Prepares and flushes the copy of `source` over `target` against the files as they are now,
// then commits it.
platform::PreparedCopy CopyNow(const std::string& source, const std::string& target) {
  const std::size_t folder_end = target.rfind(platform::kSeparator) + 1;
  const platform::FileRef from{source, {}};
  const platform::FileRef to{std::string_view(target).substr(0, folder_end),
                             std::string_view(target).substr(folder_end)};
  platform::TreeCursor source_tree;
  platform::TreeCursor target_tree;
  platform::PreparedCopy copy =
      platform::PrepareCopy(source_tree, from, platform::Seen(source_tree.Stat(from)), target_tree,
                            to, platform::Seen(target_tree.Stat(to)));
  EXPECT_EQ(copy.status, CopyStatus::kOk);
  std::vector<platform::PreparedCopy*> copies{&copy};
  platform::FlushCopies(copies);
  platform::CommitCopy(copy);
  copies.clear();
  platform::FlushCopies(copies);
  return copy;
}

// What another writer does to the target right after the last look, and what must then be found.
struct LateWrite {
  const char* name;
  std::function<void(const std::string& target)> act;
  CopyStatus status;
  const char* content;  // at the target afterwards; null: nothing there
};

// A target made read-only after the last look is refused where the replacement looks at its
// permissions; on Windows, where the held target is compared whole, the attribute's change time
// already tells it changed.
#ifdef _WIN32
constexpr CopyStatus kReadOnlyLate = CopyStatus::kTargetChanged;
#else
constexpr CopyStatus kReadOnlyLate = CopyStatus::kTargetRefused;
#endif

void PrintTo(const LateWrite& write, std::ostream* out) { *out << write.name; }

class LateWriteTest : public ::testing::TestWithParam<LateWrite> {};

TEST_P(LateWriteTest, TheOtherWritersFileStaysAndTheCopySaysSo) {
  const LateWrite& write = GetParam();
  TempDir dir;
  dir.Write("one/f.txt", "the source", kNew);
  dir.Write("two/f.txt", "the old target", kOld);
  const std::string target = dir / "two/f.txt";
  int acted = 0;
  const platform::faults::Scoped seam(AfterTheLastLook([&] {
    ++acted;
    write.act(target);
  }));

  const platform::PreparedCopy copy = CopyNow(dir / "one/f.txt", target);
  EXPECT_EQ(acted, 1);
  EXPECT_EQ(copy.status, write.status);
  if (write.content == nullptr) {
    EXPECT_FALSE(fs::exists(FsPath(target)));
  } else {
    EXPECT_EQ(ReadFile(target), write.content);
  }
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    AfterTheLastLook, LateWriteTest,
    ::testing::Values(
        LateWrite{"RewrittenInPlace",
                  [](const std::string& target) { Overwrite(target, "the user's edit"); },
                  CopyStatus::kTargetChanged, "the user's edit"},
        LateWrite{"ReplacedThroughARename",
                  [](const std::string& target) {
                    Overwrite(target + ".new", "another run's copy");
                    fs::rename(FsPath(target + ".new"), FsPath(target));
                  },
                  CopyStatus::kTargetChanged, "another run's copy"},
        LateWrite{"MadeReadOnly", [](const std::string& target) { MakeReadOnly(target); },
                  kReadOnlyLate, "the old target"},
        LateWrite{"Removed", [](const std::string& target) { fs::remove(FsPath(target)); },
                  CopyStatus::kTargetChanged, nullptr}),
    [](const ::testing::TestParamInfo<LateWrite>& info) { return std::string(info.param.name); });

// The same race through a whole run: the row says the file changed, and the run counts it so.
TEST(LateWriteTest, ARunReportsTheRowChangedAndKeepsTheWrite) {
  TempDir dir;
  dir.Write("one/f.txt", "the source", kNew);
  dir.Write("two/f.txt", "the old target", kOld);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  Check(log, copy_state, false);
  ASSERT_TRUE(copy_state);
  const platform::faults::Scoped seam(
      AfterTheLastLook([&] { Overwrite(dir / "two/f.txt", "the user's edit"); }));

  const CopySummary summary = CopyRun(log);
  EXPECT_EQ(summary.copied, 0u);
  EXPECT_EQ(summary.changed, 1u);
  EXPECT_EQ(Comment(log, 0), "Файл изменён после проверки");
  EXPECT_EQ(ReadFile(dir / "two/f.txt"), "the user's edit");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

#ifndef _WIN32
// A file system that cannot exchange two names: the copy is made by the plain rename after the
// last look, which still refuses a target changed before it.
struct Refused {
  const char* name;
  int error;
  CopyStatus status;
  const char* content;
};

void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.name; }

class ExchangeRefusedTest : public ::testing::TestWithParam<Refused> {};

TEST_P(ExchangeRefusedTest, TheRenameAfterTheLastLookIsUsed) {
  const Refused& refused = GetParam();
  TempDir dir;
  dir.Write("one/f.txt", "the source", kNew);
  dir.Write("two/f.txt", "the old target", kOld);
  const platform::faults::Scoped seam(ExchangeFails(refused.error));

  const platform::PreparedCopy copy = CopyNow(dir / "one/f.txt", dir / "two/f.txt");
  EXPECT_EQ(copy.status, refused.status);
  EXPECT_EQ(ReadFile(dir / "two/f.txt"), refused.content);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, ExchangeRefusedTest,
    ::testing::Values(Refused{"Unsupported", EINVAL, CopyStatus::kOk, "the source"},
                      Refused{"NotInTheKernel", ENOSYS, CopyStatus::kOk, "the source"},
                      Refused{"NotOnThisFileSystem", EOPNOTSUPP, CopyStatus::kOk, "the source"},
                      Refused{"InputOutputError", EIO, CopyStatus::kFailed, "the old target"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(ExchangeRefusedTest, ATargetChangedBeforeTheLastLookIsStillRefused) {
  TempDir dir;
  dir.Write("one/f.txt", "the source", kNew);
  dir.Write("two/f.txt", "the old target", kOld);
  const std::string source = dir / "one/f.txt";
  const std::string target = dir / "two/f.txt";
  const std::string target_folder = dir / "two/";
  const platform::FileRef from{source, {}};
  const platform::FileRef to{target_folder, "f.txt"};
  platform::TreeCursor source_tree;
  platform::TreeCursor target_tree;
  platform::PreparedCopy copy =
      platform::PrepareCopy(source_tree, from, platform::Seen(source_tree.Stat(from)), target_tree,
                            to, platform::Seen(target_tree.Stat(to)));
  ASSERT_EQ(copy.status, CopyStatus::kOk);
  const platform::faults::Scoped seam(ExchangeFails(EINVAL));
  Overwrite(target, "the user's edit");

  platform::CommitCopy(copy);
  EXPECT_EQ(copy.status, CopyStatus::kTargetChanged);
  EXPECT_EQ(ReadFile(target), "the user's edit");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

// Once the first replacement learned that the file system cannot exchange two names, the later
// ones go straight to the rename after the last look, which still refuses a target changed
// before it and keeps every file changed so.
TEST(ExchangeRefusedTest, OnceLearnedTheLastLookStillDecides) {
  TempDir dir;
  const std::vector<std::string> names{"a.txt", "b.txt", "c.txt"};
  for (const std::string& name : names) {
    dir.Write("one/" + name, "the source", kNew);
    dir.Write("two/" + name, "the old target", kOld);
  }
  const platform::faults::Scoped seam(ExchangeFails(EINVAL));
  const std::string folder = dir / "two/";
  // One cursor and copies kept as a run keeps them, so that all go through one held folder.
  platform::TreeCursor source_tree;
  platform::TreeCursor target_tree;
  std::vector<platform::PreparedCopy> copies;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string source = dir / ("one/" + name);
    const platform::FileRef from{source, {}};
    const platform::FileRef to{folder, name};
    copies.push_back(platform::PrepareCopy(source_tree, from,
                                           platform::Seen(source_tree.Stat(from)), target_tree, to,
                                           platform::Seen(target_tree.Stat(to))));
    platform::PreparedCopy& copy = copies.back();
    ASSERT_EQ(copy.status, CopyStatus::kOk);
    std::vector<platform::PreparedCopy*> one{&copy};
    platform::FlushCopies(one);
    const bool changed = name == "b.txt";
    if (changed) Overwrite(folder + name, "the user's edit");
    platform::CommitCopy(copy);
    EXPECT_EQ(copy.status, changed ? CopyStatus::kTargetChanged : CopyStatus::kOk);
    EXPECT_EQ(ReadFile(folder + name), changed ? "the user's edit" : "the source");
  }
  std::vector<platform::PreparedCopy*> none;
  std::vector<platform::PreparedCopy*> committed;
  for (platform::PreparedCopy& copy : copies) committed.push_back(&copy);
  platform::FlushCopies(none, committed);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

// A file system without the no-replace rename, or without hard links too: what the first copy
// into it learns is not tried again, and each way that is left still refuses a name another
// writer took since the check, whether the copy tried the missing call first or knew better.
struct FreeNameWay {
  const char* name;
  int rename_error;  // the no-replace rename's, 0 where it works
  int link_error;    // the hard link's, 0 where it works
};

void PrintTo(const FreeNameWay& way, std::ostream* out) { *out << way.name; }

// Fails the no-replace rename and the hard link as `way` says, and writes "theirs" at the
// targets named in `taken` just before their rename.
platform::faults::Injector FreeNameFaults(const FreeNameWay& way, const std::string& folder,
                                          const std::vector<std::string>& taken) {
  return [&way, folder, taken](Point point, std::string_view name) {
    if (point == Point::kFreeNameRename) return way.rename_error;
    if (point == Point::kFreeNameLink) return way.link_error;
    if (point == Point::kRename &&
        std::find(taken.begin(), taken.end(), std::string(name)) != taken.end()) {
      Overwrite(folder + std::string(name), "theirs");
    }
    return 0;
  };
}

class FreeNameTest : public ::testing::TestWithParam<FreeNameWay> {};

TEST_P(FreeNameTest, ANameTakenBeforeTheRenameIsNeverReplaced) {
  const FreeNameWay& way = GetParam();
  TempDir dir;
  const std::vector<std::string> names{"a.txt", "b.txt", "c.txt", "d.txt"};
  for (const std::string& name : names) dir.Write("one/" + name, "new " + name, kNew);
  dir.MakeDir("two");
  const std::string folder = dir / "two/";
  // The first copy meets the missing calls, the later ones know of them.
  const std::vector<std::string> taken{"a.txt", "c.txt"};
  {
    const platform::faults::Scoped seam(FreeNameFaults(way, folder, taken));
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const platform::PreparedCopy copy = CopyNow(dir / ("one/" + name), folder + name);
      const bool was_taken = std::find(taken.begin(), taken.end(), name) != taken.end();
      EXPECT_EQ(copy.status, was_taken ? CopyStatus::kTargetChanged : CopyStatus::kOk);
      EXPECT_EQ(ReadFile(folder + name), was_taken ? "theirs" : "new " + name);
    }
  }
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());

  // What the injected errnos taught goes with them: the file system's own rename is used again.
  int asked = 0;
  const platform::faults::Scoped seam([&asked](Point point, std::string_view) {
    if (point == Point::kFreeNameRename) ++asked;
    return 0;
  });
  dir.Write("one/e.txt", "new e.txt", kNew);
  EXPECT_EQ(CopyNow(dir / "one/e.txt", folder + "e.txt").status, CopyStatus::kOk);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadFile(folder + "e.txt"), "new e.txt");
}

// The same through a whole run, its workers learning at once.
TEST_P(FreeNameTest, ARunKeepsEveryFileThatAppearedAndCopiesTheRest) {
  const FreeNameWay& way = GetParam();
  TempDir dir;
  std::vector<std::string> taken;
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    dir.Write("one/" + name, "new", kNew);
    if (i % 3 == 0) taken.push_back(name);
  }
  dir.MakeDir("two");
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  Check(log, copy_state, false);
  ASSERT_TRUE(copy_state);
  const std::string folder = dir / "two/";
  const platform::faults::Scoped seam(FreeNameFaults(way, folder, taken));

  const CopySummary summary = CopyRun(log);
  EXPECT_EQ(summary.copied, kFiles - taken.size());
  EXPECT_EQ(summary.changed, taken.size());
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(ReadFile(folder + name), i % 3 == 0 ? "theirs" : "new") << name;
  }
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FreeNameTest,
                         ::testing::Values(FreeNameWay{"NoReplaceRename", 0, 0},
                                           FreeNameWay{"HardLinksOnly", EINVAL, 0},
                                           FreeNameWay{"NeitherRenameNorLinks", EINVAL, EPERM}),
                         [](const ::testing::TestParamInfo<FreeNameWay>& info) {
                           return std::string(info.param.name);
                         });
#endif

}  // namespace
}  // namespace tandemir::engine

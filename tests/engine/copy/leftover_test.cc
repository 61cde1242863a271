// The temporaries a killed run leaves: the next run that writes into their folder removes those
// of the copy's own naming that no running process holds, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "copy_test_util.h"
#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "platform/fs.h"
#include "platform/leftovers.h"
#include "support/temp_dir.h"

namespace tandemir::platform {
void PrintTo(const RemovedTemporaries& removed, std::ostream* out) {
  *out << removed.folder << ": " << removed.count;
}
}  // namespace tandemir::platform

namespace tandemir::engine {
namespace {

namespace fs = std::filesystem;
using platform::RemovedTemporaries;
using testing::FsPath;
using testing::LeftoverTemps;
using testing::LocalTime;
using testing::MakeSymlink;
using testing::ReadFile;
using testing::TempDir;

const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 12);

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(FsPath(path), error).type() != fs::file_type::not_found;
}

TEST(TemporaryNameTest, OnlyTheCopysOwnPattern) {
  EXPECT_TRUE(platform::IsTemporaryName(".tdm0a1b2c3z"));
  for (const char* other : {".tdm0a1b2c3", ".tdm0a1b2c3zz", ".tdm0A1B2C3Z", ".tdm0a1b2c3-",
                            ".tdm0a1b2c3z.txt", "x.tdm0a1b2c3", ".TDM0a1b2c3z", ".tdm"}) {
    EXPECT_FALSE(platform::IsTemporaryName(other)) << other;
  }
}

// A leftover of each kind in the one folder a run writes; only the unheld files of the pattern go.
TEST(LeftoverSweepTest, RemovesTheUnheldTemporariesOfTheFolderItWritesOnce) {
  TempDir dir;
  dir.Write("two/.tdm0a1b2c3d", "left by a killed run");
  dir.Write("two/.tdmzzzzzzzz", "left by another");
  dir.Write("two/.tdm0a1b2c3", "a name one short");
  dir.Write("two/.tdmABCDEFGH", "capitals");
  dir.Write("two/keep.txt", "a user's file");
  dir.MakeDir("two/.tdm22222222");
  dir.Write("two/.tdm22222222/inside.txt", "in a folder of that name");
  dir.Write("elsewhere/.tdm33333333", "in a folder the run does not write");
  dir.Write("elsewhere/linked.txt", "reached through a link");
  const bool linked = MakeSymlink(dir / "elsewhere/linked.txt", dir / "two/.tdm11111111");

  platform::TreeCursor tree;
  const std::string root = dir / "two/";
  platform::LeftoverSweep sweep;
  sweep.SweepFolderOf(tree, {root, "f.txt"});
  EXPECT_EQ(sweep.removed(), (std::vector<RemovedTemporaries>{{root, 2}}));
  EXPECT_FALSE(Exists(dir / "two/.tdm0a1b2c3d"));
  EXPECT_FALSE(Exists(dir / "two/.tdmzzzzzzzz"));
  for (const char* kept : {"two/.tdm0a1b2c3", "two/.tdmABCDEFGH", "two/keep.txt",
                           "two/.tdm22222222/inside.txt", "elsewhere/.tdm33333333"}) {
    EXPECT_TRUE(Exists(dir / kept)) << kept;
  }
  if (linked) {
    EXPECT_TRUE(Exists(dir / "two/.tdm11111111"));
    EXPECT_EQ(ReadFile(dir / "elsewhere/linked.txt"), "reached through a link");
  }

  // Once per folder and run: a later file in it does not sweep it again.
  dir.Write("two/.tdm44444444", "left after the sweep");
  sweep.SweepFolderOf(tree, {root, "g.txt"});
  EXPECT_EQ(sweep.removed().size(), 1u);
  EXPECT_TRUE(Exists(dir / "two/.tdm44444444"));
  // A folder that is not there yet holds nothing.
  sweep.SweepFolderOf(tree, {root, "new/f.txt"});
  EXPECT_EQ(sweep.removed().size(), 1u);
}

// A run removes the leftovers of the folders it writes into, and says where.
TEST(LeftoverSweepTest, ACopyRunRemovesTheLeftoversBesideItsTargets) {
  TempDir dir;
  dir.Write("one/sub/f.txt", "the source", kNew);
  dir.Write("two/sub/f.txt", "the old target", kOld);
  dir.Write("two/sub/.tdm0a1b2c3d", "left by a killed run");
  dir.Write("two/.tdm0a1b2c3e", "in a folder nothing is written to");
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
  Check(log, copy_state, false);
  const CopySummary summary = CopyRun(log);
  EXPECT_EQ(summary.copied, 1u);
  EXPECT_EQ(summary.removed_temporaries, (std::vector<RemovedTemporaries>{{dir / "two/sub/", 1}}));
  EXPECT_EQ(ReadFile(dir / "two/sub/f.txt"), "the source");
  EXPECT_EQ(LeftoverTemps(dir.path()), std::vector<std::string>{dir / "two/.tdm0a1b2c3e"});
}

// A copy in flight in this process, one written and one flushed: their temporaries are held, and
// stay; once dropped, they are gone.
TEST(LeftoverSweepTest, TheTemporariesOfCopiesInFlightStay) {
  TempDir dir;
  dir.Write("one/a.txt", "a", kNew);
  dir.Write("one/b.txt", "b", kNew);
  dir.MakeDir("two");
  const std::string source = dir / "one/", target = dir / "two/";
  platform::TreeCursor from, to;
  std::vector<platform::PreparedCopy> copies;
  for (const char* name : {"a.txt", "b.txt"}) {
    const platform::FileRef in{source, name}, out{target, name};
    copies.push_back(platform::PrepareCopy(from, in, platform::Seen(from.Stat(in)), to, out,
                                           platform::Seen(to.Stat(out))));
    ASSERT_EQ(copies.back().status, platform::CopyStatus::kOk);
  }
  std::vector<platform::PreparedCopy*> flushed{&copies[1]};
  platform::FlushCopies(flushed);
  ASSERT_EQ(copies[1].status, platform::CopyStatus::kOk);
  ASSERT_EQ(LeftoverTemps(dir / "two").size(), 2u);

  platform::TreeCursor tree;
  platform::LeftoverSweep sweep;
  sweep.SweepFolderOf(tree, {target, "a.txt"});
  EXPECT_TRUE(sweep.removed().empty());
  EXPECT_EQ(LeftoverTemps(dir / "two").size(), 2u);
  for (platform::PreparedCopy& copy : copies) platform::AbortCopy(copy);
  EXPECT_TRUE(LeftoverTemps(dir / "two").empty());
}

#ifndef _WIN32
// Another process in the middle of two copies into the folder, one written and one flushed: both
// temporaries are its, and stay while it runs. Killed, it leaves them to the next run.
TEST(LeftoverSweepTest, ATemporaryARunningProcessHoldsStaysUntilItIsKilled) {
  TempDir dir;
  dir.Write("one/a.txt", "a", kNew);
  dir.Write("one/b.txt", "b", kNew);
  dir.MakeDir("two");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    platform::TreeCursor from, to;
    const std::string source = dir / "one/", target = dir / "two/";
    std::vector<platform::PreparedCopy> copies;
    for (const char* name : {"a.txt", "b.txt"}) {
      const platform::FileRef in{source, name}, out{target, name};
      copies.push_back(platform::PrepareCopy(from, in, platform::Seen(from.Stat(in)), to, out,
                                             platform::Seen(to.Stat(out))));
    }
    std::vector<platform::PreparedCopy*> flushed{&copies[1]};
    platform::FlushCopies(flushed);
    const bool ok = copies[0].status == platform::CopyStatus::kOk &&
                    copies[1].status == platform::CopyStatus::kOk;
    const char byte = ok ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    while (true) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, 'y');
  const std::vector<std::string> held = LeftoverTemps(dir / "two");
  EXPECT_EQ(held.size(), 2u);

  platform::TreeCursor tree;
  const std::string root = dir / "two/";
  platform::LeftoverSweep while_running;
  while_running.SweepFolderOf(tree, {root, "a.txt"});
  EXPECT_TRUE(while_running.removed().empty());
  EXPECT_EQ(LeftoverTemps(dir / "two"), held);

  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  platform::LeftoverSweep after_the_kill;
  after_the_kill.SweepFolderOf(tree, {root, "a.txt"});
  EXPECT_EQ(after_the_kill.removed(), (std::vector<RemovedTemporaries>{{root, 2}}));
  EXPECT_TRUE(LeftoverTemps(dir / "two").empty());
}

// A replacement that swaps the target with its temporary leaves the displaced file under the
// temporary's name for a moment, unlocked, and moves its change time: a sweep begun before
// leaves a file of that name changed since alone.
TEST(LeftoverSweepTest, AFileOfThatNameChangedSinceTheSweepBeganIsLeftAlone) {
  TempDir dir;
  dir.Write("two/.tdm0a1b2c3d", "displaced just now");
  const std::string path = dir / "two/.tdm0a1b2c3d";
  platform::LeftoverSweep sweep;
  const auto begun = std::chrono::system_clock::now().time_since_epoch();
  // The file system's clock moves in ticks: change the file until its time is past the sweep's.
  struct stat st;
  do {
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
  } while (std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec) <
           begun);
  platform::TreeCursor tree;
  sweep.SweepFolderOf(tree, {dir / "two/", "f.txt"});
  EXPECT_TRUE(sweep.removed().empty());
  EXPECT_TRUE(Exists(path));
}

TEST(LeftoverSweepTest, AFifoOfThatNameIsLeftAlone) {
  TempDir dir;
  dir.MakeDir("two");
  ASSERT_EQ(mkfifo((dir / "two/.tdm55555555").c_str(), 0600), 0);
  platform::TreeCursor tree;
  platform::LeftoverSweep sweep;
  sweep.SweepFolderOf(tree, {dir / "two/", "f.txt"});
  EXPECT_TRUE(sweep.removed().empty());
  EXPECT_TRUE(Exists(dir / "two/.tdm55555555"));
}
#endif

}  // namespace
}  // namespace tandemir::engine

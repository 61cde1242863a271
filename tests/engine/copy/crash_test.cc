// Copies that end badly: a file system that fills up, and a process killed in mid-copy.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "copy_test_util.h"
#include "engine/check.h"
#include "engine/copy_run.h"
#include "platform/fs.h"
#include "support/scoped_env.h"
#include "support/self_child.h"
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
constexpr int kCannotMount = 77;

#ifndef _WIN32
// What went wrong in a child process, said on its standard error and counted for its status.
struct Mistakes {
  const char* where;
  int count = 0;
  void operator()(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s\n", where, what);
    ++count;
  }
};

// Runs in a child with its own mount namespace, so the small file system is seen by nobody else
// and goes away with the child. Returns 0 when all went as it should, kCannotMount when the
// system does not allow the mount, and otherwise a count of what went wrong.
int CopyOntoFullFileSystem(const TempDir& dir) {
  if (unshare(CLONE_NEWNS) != 0) return kCannotMount;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kCannotMount;
  if (mount("tmpfs", (dir / "two").c_str(), "tmpfs", 0, "size=64k") != 0) return kCannotMount;

  dir.Write("two/big.bin", "old big", kOld);
  LogList log;
  log.Reset({{dir / "one/", dir / "two/", "Нет"}});
  log.AddRow(0, "big.bin");
  log.AddRow(0, "small.txt");
  bool copy_state = false;
  Check(log, copy_state, false);
  const CopySummary summary = CopyRun(log);

  Mistakes expect{"full file system"};
  expect(Comment(log, 0) == "Ошибка переписи...", "the big file's comment");
  expect(Comment(log, 1) == "Ok", "the small file's comment");
  expect(summary.failed == 1 && summary.copied == 1, "the summary");
  expect(ReadFile(dir / "two/big.bin") == "old big", "the old target's content");
  expect(ModTime(dir / "two/big.bin") == kOld, "the old target's time");
  expect(ReadFile(dir / "two/small.txt") == "small", "the small file's copy");
  expect(LeftoverTemps(dir / "two").empty(), "no temporary left");
  return expect.count;
}
#endif

TEST(CopyFaultTest, FullFileSystemFailsOneRowAndKeepsItsOldTarget) {
#ifdef _WIN32
  GTEST_SKIP()
      << "a small full file system is mounted in a private mount namespace, which only Linux has";
#else
  TempDir dir;
  dir.Write("one/big.bin", std::string(1 << 20, 'B'), kNew);
  dir.Write("one/small.txt", "small", kNew);
  dir.MakeDir("two");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(CopyOntoFullFileSystem(dir));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) {
    GTEST_SKIP() << "no private tmpfs mount allowed here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the messages above";
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
#endif
}

#ifndef _WIN32
// A file system whose times end in 2038 (ext4 with small inodes; FAT ends in 2107): a copy of a
// file dated 2150 cannot carry its time, and must not pass for done, or every later check would
// copy it again. Returns as CopyOntoFullFileSystem does.
int CopyOntoAFileSystemThatCannotKeepTheTime(const TempDir& dir) {
  if (unshare(CLONE_NEWNS) != 0) return kCannotMount;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kCannotMount;
  const std::string image = dir / "small-inodes.img";
  const std::string make =
      "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image + "' >/dev/null 2>&1";
  const std::string attach =
      "mount -o loop '" + image + "' '" + (dir / "two") + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0 || std::system(attach.c_str()) != 0) return kCannotMount;

  LogList log;
  log.Reset({{dir / "one/", dir / "two/", "Нет"}});
  log.AddRow(0, "late.txt");
  log.AddRow(0, "usual.txt");
  bool copy_state = false;
  Check(log, copy_state, false);
  const CopySummary summary = CopyRun(log);

  Mistakes expect{"times to 2038"};
  expect(Comment(log, 0) == "Ошибка переписи...", "the late file's comment");
  expect(Comment(log, 1) == "Ok", "the usual file's comment");
  expect(summary.failed == 1 && summary.copied == 1, "the summary");
  expect(!fs::exists(dir / "two/late.txt"), "no late file written");
  expect(ReadFile(dir / "two/usual.txt") == "usual", "the usual file's copy");
  expect(LeftoverTemps(dir / "two").empty(), "no temporary left");
  Check(log, copy_state, false);
  expect(Comment(log, 1) == "Файлы идентичны", "the usual file checked again");
  umount((dir / "two").c_str());
  return expect.count;
}
#endif

TEST(CopyFaultTest, ATimeTheTargetCannotKeepFailsTheRow) {
#ifdef _WIN32
  GTEST_SKIP() << "the file system that cannot keep a time is mounted in a private mount "
                  "namespace, which only Linux has";
#else
  TempDir dir;
  dir.Write("one/late.txt", "late", 5680281600);  // 2150-01-01
  dir.Write("one/usual.txt", "usual", kNew);
  dir.MakeDir("two");
  if (ModTime(dir / "one/late.txt") != 5680281600) GTEST_SKIP() << "no 2150 times here";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(CopyOntoAFileSystemThatCannotKeepTheTime(dir));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount)
    GTEST_SKIP() << "no file system image can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the messages above";
#endif
}

// Copies `source` to "target.bin" in `folder` with a hook that, after the first chunk of data
// but before the last, calls `mid_copy`, which never returns: the copy waits there to be killed.
void CopyUntilKilled(const std::string& source, const std::string& folder,
                     const std::function<void()>& mid_copy) {
  const platform::FileRef from{source, {}};
  const platform::FileRef to{folder, "target.bin"};
  platform::TreeCursor source_tree;
  platform::TreeCursor target_tree;
  const platform::FileId seen_source = source_tree.Stat(from);
  platform::PrepareCopy(source_tree, from, platform::Seen(seen_source), target_tree, to,
                        platform::Seen(target_tree.Stat(to)), {}, [&](std::uint64_t done) {
                          if (done < seen_source.size) mid_copy();
                          return true;
                        });
}

#ifdef _WIN32
// Set in the child that this test starts as its own program: the source and the target's
// folder, one per line.
constexpr const char* kCopyUntilKilledVariable = "TANDEMIR_TEST_COPY_UNTIL_KILLED";
constexpr UINT kKilledStatus = 137;
constexpr std::string_view kMidCopy = "<mid-copy>";

#endif

TEST(CopyFaultTest, KilledInMidCopyLeavesTheOldTargetWhole) {
#ifdef _WIN32
  if (const auto role = testing::ScopedEnv::Get(kCopyUntilKilledVariable)) {
    const std::size_t cut = role->find('\n');
    CopyUntilKilled(role->substr(0, cut), role->substr(cut + 1), [] {
      testing::SayToParent(kMidCopy);
      Sleep(INFINITE);
    });
    ExitProcess(0);
  }
#endif
  TempDir dir;
  const std::string source = dir / "source.bin";
  const std::string folder = dir / "out/";
  const std::string target = dir / "out/target.bin";
  {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 % 253);
    // Several of the copy's chunks (a few megabytes each), so that the first is not the last.
    std::string data;
    data.reserve(std::size_t{32} << 20);
    for (int i = 0; i < 32; ++i) data += block;
    dir.Write("source.bin", data, kNew);
  }
  const auto source_size = fs::file_size(testing::FsPath(source));
  dir.Write("out/target.bin", "the old target", kOld);

  // The child copies, says through a pipe when it has written its first chunk, and waits there:
  // the kill lands in mid-copy, whatever the machine's speed.
#ifdef _WIN32
  // The test program itself, started on this test alone, in the role the variable gives it.
  testing::SelfChild child("CopyFaultTest.KilledInMidCopyLeavesTheOldTargetWhole",
                           kCopyUntilKilledVariable, source + "\n" + folder);
  ASSERT_TRUE(child.started());
  const bool told = !child.WaitFor({kMidCopy}).empty();
#else
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    CopyUntilKilled(source, folder, [&] {
      if (write(ready[1], "m", 1) == 1) {
        for (;;) pause();
      }
    });
    _exit(0);
  }
  close(ready[1]);
  char said = 0;
  const bool told = read(ready[0], &said, 1) == 1;  // end of file: the child ended first
  close(ready[0]);
#endif
  const auto temps = LeftoverTemps(folder);
  std::error_code error;
  const bool temporary_has_data =
      temps.size() == 1 && fs::file_size(testing::FsPath(temps.front()), error) > 0 && !error;
#ifdef _WIN32
  const DWORD status = child.Kill(kKilledStatus);
  ASSERT_TRUE(told) << "the copy ended before its first chunk was reported";
  ASSERT_EQ(status, kKilledStatus);
#else
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(told) << "the copy ended before its first chunk was reported";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
#endif
  EXPECT_TRUE(temporary_has_data);
  EXPECT_EQ(ReadFile(target), "the old target");
  EXPECT_EQ(ModTime(target), kOld);
  // The next copy succeeds over whatever the killed one left.
  const platform::PreparedCopy again = platform::CopyFileSafely(source, target);
  EXPECT_EQ(again.status, platform::CopyStatus::kOk);
  EXPECT_EQ(fs::file_size(testing::FsPath(target)), source_size);
  EXPECT_EQ(ModTime(target), kNew);
}

}  // namespace
}  // namespace tandemir::engine

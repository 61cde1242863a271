// The file lock: one holder at a time, in this process or another, released when its holder
// ends however it ends; and the private folder the locks live in.
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scoped_env.h"
#include "support/self_child.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_win.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tandemir::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

fs::path U8(const std::string& path) { return testing::FsPath(path); }

// Both objects live in one process, so the lock has to belong to the object: a lock counted per
// process would let the second attempt through. The same second object is tried three times, which
// also shows that a refusal leaves it fit for another attempt.
TEST(FileLockTest, OneHolderAtATimeAndTheNextOnceItIsGone) {
  const TempDir dir;
  const std::string path = dir / "sync.lock";
  FileLock first;
  EXPECT_FALSE(first.locked());
  ASSERT_EQ(first.TryLock(path), FileLock::Result::kLocked);
  EXPECT_TRUE(first.locked());
  EXPECT_TRUE(fs::exists(U8(path)));
  EXPECT_EQ(fs::file_size(U8(path)), 0u) << "the lock writes nothing into its file";

  FileLock second;
  EXPECT_EQ(second.TryLock(path), FileLock::Result::kBusy);
  EXPECT_FALSE(second.locked());

  // Moved, it is still held; dropped, it is free.
  FileLock moved = std::move(first);
  // Reading the moved-from object is deliberate: the move has to leave it unlocked, or two objects
  // would claim one lock.
  EXPECT_FALSE(first.locked());
  EXPECT_TRUE(moved.locked());
  EXPECT_EQ(second.TryLock(path), FileLock::Result::kBusy);
  // Assigning an empty lock has to release the held one at once; the next line would get kBusy if
  // the release waited for the end of the scope.
  moved = FileLock();
  EXPECT_EQ(second.TryLock(path), FileLock::Result::kLocked);

  FileLock elsewhere;
  EXPECT_EQ(elsewhere.TryLock(dir / "other.lock"), FileLock::Result::kLocked);
}

// Finished runs leave no lock files behind; one that is refused leaves the holder's in place.
TEST(FileLockTest, TheFileIsRemovedWhenTheLockIsLetGo) {
  const TempDir dir;
  const std::string path = dir / "sync.lock";
  {
    FileLock held;
    ASSERT_EQ(held.TryLock(path), FileLock::Result::kLocked);
    FileLock refused;
    EXPECT_EQ(refused.TryLock(path), FileLock::Result::kBusy);
    refused = FileLock();
    EXPECT_TRUE(fs::exists(U8(path))) << "the one refused removes nothing";
    FileLock moved = std::move(held);
    EXPECT_TRUE(fs::exists(U8(path))) << "a move is no release";
  }
  EXPECT_FALSE(fs::exists(U8(path)));

  // Taking another lock lets the first one go, with its file.
  FileLock lock;
  ASSERT_EQ(lock.TryLock(dir / "first.lock"), FileLock::Result::kLocked);
  ASSERT_EQ(lock.TryLock(dir / "second.lock"), FileLock::Result::kLocked);
  EXPECT_FALSE(fs::exists(U8(dir / "first.lock")));
  EXPECT_TRUE(fs::exists(U8(dir / "second.lock")));
  lock = FileLock();
  EXPECT_TRUE(fs::is_empty(U8(dir.path())));
}

// Holders that take and let go of the lock as fast as they can, each removing the file as it
// goes, never hold it two at once (each handle is a holder of its own, in one process too).
TEST(FileLockTest, HoldersRacingToTakeAndRemoveItExcludeEachOther) {
  const TempDir dir;
  const std::string path = dir / "sync.lock";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < 4; ++i) {
    holders.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        FileLock lock;
        if (lock.TryLock(path) != FileLock::Result::kLocked) continue;
        ++taken;
        if (inside.fetch_add(1) != 0) ++overlaps;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& holder : holders) holder.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_FALSE(fs::exists(U8(path)));
}

TEST(FileLockTest, AFileThatCannotBeMadeFailsWithTheReason) {
  const TempDir dir;
  FileLock lock;
  // Cleared first, so that the ENOENT below comes from TryLock and not from an earlier call. The
  // missing parent folders are not created on the way.
  errno = 0;
  EXPECT_EQ(lock.TryLock(dir / "missing/folder/sync.lock"), FileLock::Result::kFailed);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(lock.locked());
}

TEST(FileLockTest, ANameOutsideTheCodePageWorks) {
  const TempDir dir;
  const std::string path = dir / "синхронизация-проекта.lock";
  FileLock lock;
  ASSERT_EQ(lock.TryLock(path), FileLock::Result::kLocked);
  EXPECT_TRUE(fs::exists(U8(path)));
  // A second lock on the same spelling has to meet the first, while the exists check above shows
  // that the name on disk is the one asked for.
  FileLock other;
  EXPECT_EQ(other.TryLock(path), FileLock::Result::kBusy);
}

#ifdef _WIN32

// The other process: started with the variable below, it takes the lock named there, reports
// on its standard output, and waits to be killed.
constexpr const char* kHolderVariable = "TANDEMIR_TEST_HOLD_LOCK";

TEST(FileLockHolder, HoldsTheLockNamedByTheEnvironment) {
  const std::optional<std::string> path = ScopedEnv::Get(kHolderVariable);
  if (!path) GTEST_SKIP() << "the other process of AnotherProcessHoldsItUntilItEnds only";
  FileLock lock;
  const bool locked = lock.TryLock(*path) == FileLock::Result::kLocked;
  testing::SayToParent(locked ? "<locked>" : "<refused>");
  Sleep(INFINITE);
}

// Runs this test program as the holder; it has taken the lock (or failed) when this returns.
class Holder {
 public:
  explicit Holder(const std::string& lock)
      : child_("FileLockHolder.HoldsTheLockNamedByTheEnvironment", kHolderVariable, lock) {
    locked_ = child_.WaitFor({"<locked>", "<refused>"}) == "<locked>";
  }

  bool locked() const { return locked_; }
  void Kill() { child_.Kill(9); }

 private:
  testing::SelfChild child_;
  bool locked_ = false;
};

#else

class Holder {
 public:
  explicit Holder(const std::string& lock) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // If fork fails, pid_ is -1 and the parent's path runs: the read meets the end of the pipe,
    // locked_ stays false and Kill does nothing.
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      FileLock held;
      const char answer = held.TryLock(lock) == FileLock::Result::kLocked ? 'L' : 'F';
      (void)!write(fds[1], &answer, 1);
      // The child must not return into the test program, or it would run the remaining tests a
      // second time. The loop is there because pause returns after a handled signal.
      for (;;) pause();
    }
    close(fds[1]);
    char answer = 0;
    if (read(fds[0], &answer, 1) == 1) locked_ = answer == 'L';
    close(fds[0]);
  }
  ~Holder() { Kill(); }

  bool locked() const { return locked_; }
  void Kill() {
    // Guards more than a repeated call: kill with -1 would signal every process this user may
    // reach, and with 0 the whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaps the child and makes sure it has ended, so its lock is gone when Kill returns.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

#endif

// A run killed in the middle leaves no stale lock: the system drops it with the process.
TEST(FileLockTest, AnotherProcessHoldsItUntilItEnds) {
  const TempDir dir;
  const std::string path = dir / "sync.lock";
  Holder holder(path);
  ASSERT_TRUE(holder.locked());
  FileLock mine;
  EXPECT_EQ(mine.TryLock(path), FileLock::Result::kBusy);
  holder.Kill();
  EXPECT_EQ(mine.TryLock(path), FileLock::Result::kLocked);
  // And now the other process is the one refused.
  Holder refused(path);
  EXPECT_FALSE(refused.locked());
}

#ifndef _WIN32

// The same race between real processes: inside the lock each makes a marker file that must not
// exist yet, and removes it before letting go.
TEST(FileLockTest, ProcessesRacingToTakeAndRemoveItExcludeEachOther) {
  const TempDir dir;
  const std::string path = dir / "sync.lock";
  const std::string marker = dir / "inside";
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      int overlaps = 0, taken = 0;
      for (int round = 0; round < 3000; ++round) {
        FileLock lock;
        if (lock.TryLock(path) != FileLock::Result::kLocked) continue;
        ++taken;
        const int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) {
          ++overlaps;
          continue;
        }
        close(fd);
        unlink(marker.c_str());
      }
      _exit(overlaps > 0 ? 1 : taken > 0 ? 0 : 2);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "two processes held the lock at once";
  }
  EXPECT_FALSE(fs::exists(U8(path)));
}

#endif

#ifdef _WIN32

TEST(PrivateRuntimeFolderTest, IsMadeBelowTheLocalApplicationData) {
  const TempDir dir;
  const std::string base = dir / "Локальные";
  fs::create_directories(U8(base));
  const ScopedEnv local("LOCALAPPDATA", base);
  int error = 0;
  const std::string folder = PrivateRuntimeFolder(error);
  EXPECT_EQ(folder, base + "\\Tandemir\\Locks");
  EXPECT_TRUE(fs::is_directory(U8(folder)));
  EXPECT_EQ(PrivateRuntimeFolder(error), folder) << "the second time it is there already";
  FileLock lock;
  EXPECT_EQ(lock.TryLock(folder + "\\sync.lock"), FileLock::Result::kLocked);
}

TEST(PrivateRuntimeFolderTest, AFileInItsPlaceIsRefused) {
  const TempDir dir;
  const std::string base = dir / "local";
  fs::create_directories(U8(base));
  { std::ofstream(U8(base + "\\Tandemir")) << "not a folder"; }
  const ScopedEnv local("LOCALAPPDATA", base);
  int error = 0;
  // The file stands at the first of the two levels to be made; the failure shows as an empty name,
  // with the reason in error.
  EXPECT_EQ(PrivateRuntimeFolder(error), "");
  EXPECT_EQ(error, EACCES);
}

TEST(PrivateRuntimeFolderTest, WithoutTheVariableTheShellsFolderIsUsed) {
  const ScopedEnv none("LOCALAPPDATA", std::nullopt);
  int error = 0;
  const std::string folder = PrivateRuntimeFolder(error);
  ASSERT_FALSE(folder.empty()) << error;
  // The base is the user's real folder here, so just the ending can be checked.
  EXPECT_TRUE(folder.ends_with("\\Tandemir\\Locks")) << folder;
  EXPECT_TRUE(fs::is_directory(U8(folder)));
}

#else

TEST(PrivateRuntimeFolderTest, IsMadeBelowTheRuntimeFolderClosedToOthers) {
  const TempDir dir;
  const ScopedEnv runtime("XDG_RUNTIME_DIR", dir / "run");
  fs::create_directories(dir / "run");
  int error = 0;
  const std::string folder = PrivateRuntimeFolder(error);
  EXPECT_EQ(folder, dir / "run/tandemir");
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(PrivateRuntimeFolder(error), folder) << "the second time it is there already";
}

TEST(PrivateRuntimeFolderTest, ALinkOrAFolderOpenToOthersIsPassedOver) {
  const TempDir dir;
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "tmp");
  const ScopedEnv runtime("XDG_RUNTIME_DIR", dir / "run");
  const ScopedEnv temp("TMPDIR", dir / "tmp");
  const std::string fallback = dir / ("tmp/tandemir-" + std::to_string(geteuid()));
  int error = 0;
  // The link leads to an existing folder, so a check that followed it would accept it.
  fs::create_directory_symlink(dir / "tmp", dir / "run/tandemir");
  EXPECT_EQ(PrivateRuntimeFolder(error), fallback) << "a link is no private folder";
  fs::remove(dir / "run/tandemir");
  fs::create_directory(dir / "run/tandemir");
  // Set explicitly, since the mode from create_directory depends on the umask: with 077 the folder
  // would come out as 0700 and be accepted.
  chmod((dir / "run/tandemir").c_str(), 0755);
  // The fallback exists by now, made by the first call; loosening it too leaves no candidate.
  chmod(fallback.c_str(), 0755);
  EXPECT_EQ(PrivateRuntimeFolder(error), "") << "open to others, both";
  EXPECT_EQ(error, EACCES);
}

#endif

}  // namespace
}  // namespace tandemir::platform

// check and sync through the console front end, on real trees; and a real tandemir-cli process
// killed in the middle of a copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "platform/lock.h"
#include "session/session.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace tandemir::cli {
namespace {

namespace fs = std::filesystem;
using tandemir::testing::LeftoverTemps;
using tandemir::testing::ModTime;
using tandemir::testing::ReadFile;
using tandemir::testing::TempDir;

constexpr long long kOld = 1104566400;  // 2005-01-01 08:00:00 UTC
constexpr long long kNew = 1110621262;  // 2005-03-12 09:54:22 UTC

class SyncTest : public CliFixture {
 protected:
  // A project with one directory entry with subdirectories: newer on each side, a file only on
  // each side (one of them in a folder chain missing on the other side), and an identical pair.
  void MakeFixture() {
    dir_.Write("one/newer1.txt", "new on I", kNew);
    dir_.Write("two/newer1.txt", "old on II", kOld);
    dir_.Write("one/newer2.txt", "old on I", kOld);
    dir_.Write("two/newer2.txt", "new on II", kNew);
    dir_.Write("one/a/b/c/only1.txt", "only on I", kOld);
    dir_.Write("two/only2.txt", "only on II", kOld);
    dir_.Write("one/same.txt", "same", kOld);
    dir_.Write("two/same.txt", "same", kOld + 1);  // the same two-second slot
    ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two", "--subdirs"}).status, kExitOk);
  }
};

TEST_F(SyncTest, SyncCopiesBothWaysAndASecondCheckFindsAllIdentical) {
  MakeFixture();
  const Result sync = RunCli({"sync", "P"});
  ASSERT_EQ(sync.status, kExitOk) << sync.out << sync.err;
  EXPECT_NE(sync.out.find("pairs: 5, copied: 4, failed: 0, changed: 0, unchanged: 1; "),
            std::string::npos)
      << sync.out;

  EXPECT_EQ(ReadFile(dir_ / "two/newer1.txt"), "new on I");
  EXPECT_EQ(ReadFile(dir_ / "one/newer2.txt"), "new on II");
  EXPECT_EQ(ReadFile(dir_ / "two/a/b/c/only1.txt"), "only on I");
  EXPECT_EQ(ReadFile(dir_ / "one/only2.txt"), "only on II");
  EXPECT_EQ(ModTime(dir_ / "two/newer1.txt"), kNew);
  EXPECT_EQ(ModTime(dir_ / "one/newer2.txt"), kNew);
  EXPECT_EQ(ReadFile(dir_ / "two/same.txt"), "same");
  EXPECT_TRUE(LeftoverTemps(dir_.path()).empty());

  const Result check = RunCli({"check", "P", "--all"});
  EXPECT_EQ(check.status, kExitOk);
  std::istringstream lines(check.out);
  int rows = 0;
  std::string line;
  for (; std::getline(lines, line) && !line.starts_with("pairs: "); ++rows) {
    EXPECT_TRUE(line.starts_with("0\t-\t") && line.ends_with("\tФайлы идентичны")) << line;
  }
  EXPECT_EQ(rows, 5);
  EXPECT_TRUE(line.starts_with("pairs: 5, to copy: 0, identical: 5, ")) << line;
  EXPECT_EQ(check.err, "");
}

TEST_F(SyncTest, CheckPrintsMarksDirectionsAndCommentsWithoutCopying) {
  MakeFixture();
  const Result check = RunCli({"check", "P"});
  ASSERT_EQ(check.status, kExitOk) << check.err;
  EXPECT_NE(check.out.find("1\t→\t" + dir_ / "one/a/b/c/only1.txt\t" +
                           dir_ / "two/a/b/c/only1.txt\tНет файла II\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("1\t←\t" + dir_ / "one/only2.txt\t" + dir_ / "two/only2.txt\t" +
                           "Нет файла I\n"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(check.err.find("Все файлы идентичны."), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "two/newer1.txt"), "old on II");
  EXPECT_FALSE(fs::exists(dir_ / "two/a"));
}

TEST_F(SyncTest, JsonCarriesRowsAndSummary) {
  const tandemir::testing::ScopedTimeZone zone("MSK-3");
  dir_.Write("one/x.txt", "x", kNew);
  dir_.Write("two/x.txt", "x", kOld);
  ASSERT_EQ(RunCli({"add", "Ж\\P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const Result json = RunCli({"sync", "Ж\\P", "--json"});
  ASSERT_EQ(json.status, kExitOk) << json.err;
  EXPECT_EQ(
      json.out,
      "{\"project\": \"Ж\\\\P\", \"copy\": true, \"rows\": [\n"
      "  {\"entry\": 0, \"mark\": 1, \"direction\": 2, \"status\": \"copied\", \"path1\": \"" +
          dir_ / "one/x.txt" + "\", \"path2\": \"" + dir_ / "two/x.txt" +
          "\", \"time1\": \"2005-03-12T12:54:22+03:00\", \"time2\": "
          "\"2005-03-12T12:54:22+03:00\", \"comment\": \"Ok\", \"error\": null}\n"
          "], \"summary\": {\"pairs\": 1, \"to_copy\": 1, \"copied\": 1, "
          "\"failed\": 0, \"changed\": 0, \"unread_folders\": [], \"created_folders\": [], "
          "\"skipped\": {\"hidden\": 0, \"read_only\": 0, \"links\": 0, \"special\": 0, "
          "\"unread_folders\": 0}, \"stopped\": false}}\n");
  // A stored project without entries.
  ASSERT_EQ(RunCli({"add", "Nothing", dir_ / "one", dir_ / "two"}).status, kExitOk);
  ASSERT_EQ(RunCli({"remove", "Nothing", "0"}).status, kExitOk);
  const Result empty = RunCli({"check", "Nothing", "--json"});
  EXPECT_EQ(empty.out,
            "{\"project\": \"Nothing\", \"copy\": false, \"rows\": [], \"summary\": "
            "{\"pairs\": 0, \"to_copy\": 0, \"copied\": 0, \"failed\": 0, \"changed\": 0, "
            "\"unread_folders\": [], \"created_folders\": [], \"skipped\": {\"hidden\": 0, "
            "\"read_only\": 0, \"links\": 0, \"special\": 0, \"unread_folders\": 0}, "
            "\"stopped\": false}}\n");
  EXPECT_TRUE(empty.err.empty());
}

TEST_F(SyncTest, AFailedRowGivesStatusOneAndTheOthersGoOn) {
  dir_.Write("one/a.txt", "new a", kNew);
  dir_.Write("two/a.txt", "old a", kOld);
  dir_.Write("one/b.txt", "new b", kNew);
  dir_.MakeDir("two/b.txt");  // a directory where the target file should be
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const Result sync = RunCli({"sync", "P"});
  EXPECT_EQ(sync.status, kExitFailed);
  EXPECT_NE(sync.out.find("Ошибка переписи..."), std::string::npos) << sync.out;
  EXPECT_NE(sync.out.find("copied: 1, failed: 1"), std::string::npos) << sync.out;
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "new a");
  EXPECT_TRUE(fs::is_directory(dir_ / "two/b.txt"));
}

// A Path II that cannot be listed (here a file stands where the folder should be) is not an
// empty folder: nothing is proposed or copied, the folder is named, and the run is not done.
TEST_F(SyncTest, AFolderThatCannotBeReadIsNamedAndNothingIsCopied) {
  dir_.Write("one/a.txt", "new a", kNew);
  dir_.Write("two", "a file in the folder's place", kOld);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one/", dir_ / "two"}).status, kExitOk);
  for (const char* command : {"pairs", "check", "sync"}) {
    SCOPED_TRACE(command);
    const Result result = RunCli({command, "P"});
    EXPECT_EQ(result.status, kExitFailed);
    EXPECT_NE(result.err.find("cannot read folder " + dir_ / "two/: Not a directory"),
              std::string::npos)
        << result.err;
  }
  const Result sync = RunCli({"sync", "P", "--all"});
  EXPECT_NE(sync.out.find("Не удалось прочитать папку"), std::string::npos) << sync.out;
  EXPECT_NE(sync.out.find("copied: 0, failed: 0"), std::string::npos) << sync.out;
  EXPECT_EQ(ReadFile(dir_ / "two"), "a file in the folder's place");
  const Result json = RunCli({"check", "P", "--json"});
  EXPECT_NE(json.out.find("\"unread_folders\": [\"" + dir_ / "two/\"]"), std::string::npos)
      << json.out;
}

TEST_F(SyncTest, ARootThatHadToBeCreatedIsNamed) {
  dir_.Write("one/a.txt", "a", kNew);
  dir_.Write("one/sub/b.txt", "b", kNew);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one/", dir_ / "new/two/", "--subdirs"}).status, kExitOk);
  const Result first = RunCli({"sync", "P"});
  EXPECT_EQ(first.status, kExitOk) << first.err;
  EXPECT_NE(first.out.find("created folder: " + dir_ / "new/two/\n"), std::string::npos)
      << first.out;
  EXPECT_EQ(first.out.find("created folder: " + dir_ / "new/two/sub"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "new/two/sub/b.txt"), "b");
  dir_.Write("one/c.txt", "c", kNew);
  const Result second = RunCli({"sync", "P"});
  EXPECT_EQ(second.out.find("created folder"), std::string::npos) << second.out;
}

TEST_F(SyncTest, ASecondSyncOfTheSameProjectIsRefused) {
  MakeFixture();
  platform::FileLock first_run;
  // The lock follows the store's case-insensitive project names.
  ASSERT_EQ(first_run.TryLock(session::SyncLockPath(store_, "p")),
            platform::FileLock::Result::kLocked);
  const Result second = RunCli({"sync", "P"});
  EXPECT_EQ(second.status, kExitBusy);
  EXPECT_NE(second.err.find("another sync"), std::string::npos) << second.err;
  EXPECT_EQ(ReadFile(dir_ / "two/newer1.txt"), "old on II");
  ASSERT_EQ(RunCli({"add", "Other", dir_ / "one", dir_ / "three"}).status, kExitOk);
  EXPECT_EQ(RunCli({"sync", "Other"}).status, kExitOk);  // another project is not held up
}

// A real sync process killed while it copies a large file: the old target stays whole.
TEST_F(SyncTest, KilledSyncLeavesTheOldTargetIntact) {
  constexpr std::size_t kSize = std::size_t{768} << 20;
  {
    std::ofstream big(dir_ / "one/big.bin", std::ios::binary);
    fs::create_directories(dir_ / "one");
  }
  {
    std::ofstream big(dir_ / "one/big.bin", std::ios::binary);
    std::string block(1 << 20, 'n');
    for (std::size_t written = 0; written < kSize; written += block.size()) big << block;
  }
  dir_.Write("two/big.bin", "the old backup", kOld);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(TANDEMIR_CLI, TANDEMIR_CLI, "--store", store_.c_str(), "sync", "P", nullptr);
    _exit(127);
  }
  // Kill it once its temporary has appeared and holds some data.
  bool saw_temporary = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!saw_temporary && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& temp : LeftoverTemps(dir_ / "two")) {
      if (fs::file_size(temp) > 0) saw_temporary = true;
    }
    if (!saw_temporary) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(saw_temporary) << "the copy finished before it could be interrupted";
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(ReadFile(dir_ / "two/big.bin"), "the old backup");
  EXPECT_EQ(ModTime(dir_ / "two/big.bin"), kOld);
  // The next run is not held up by the dead one's lock, and finishes the job.
  EXPECT_EQ(RunCli({"sync", "P"}).status, kExitOk);
  EXPECT_EQ(fs::file_size(dir_ / "two/big.bin"), kSize);
}

}  // namespace
}  // namespace tandemir::cli

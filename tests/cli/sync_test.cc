// check and sync through the console front end, on real trees; and a real tandemir-cli process
// killed in the middle of a copy.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_win.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "cli/output.h"
#include "cli_fixture.h"
#include "engine/stamp_text.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/stop_signals.h"
#include "session/session.h"
#include "support/process_state.h"
#include "support/stop_request.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace tandemir::cli {
namespace {

namespace fs = std::filesystem;
using tandemir::testing::FsPath;
using tandemir::testing::LeftoverTemps;
using tandemir::testing::ModTime;
using tandemir::testing::ReadFile;
using tandemir::testing::TempDir;

constexpr long long kOld = 1104566400;  // 2005-01-01 08:00:00 UTC
constexpr long long kNew = 1110621262;  // 2005-03-12 09:54:22 UTC

// `text` inside a JSON string: the separator '\\' of Windows paths doubled.
std::string Json(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// `utc` as the JSON quotes it: `in_msk` where the test set the zone MSK-3; where the zone stays the
// system's, as IsoTime gives it there (IsoTime has tests of its own).
std::string QuotedTime(const tandemir::testing::ScopedTimeZone& zone, long long utc,
                       const char* in_msk) {
  return "\"" + (zone.changed() ? std::string(in_msk) : IsoTime(utc)) + "\"";
}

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

// A stop asked for during a run, whatever its phase, never passes for a run done: check and sync
// end with the interrupt's status and copy nothing. Run in a child, as the stop is process-wide.
TEST_F(SyncTest, AnInterruptedRunNeverEndsAsDone) {
#ifdef _WIN32
  GTEST_SKIP() << "the stop is process-wide and there is no fork here to run it in a child";
#else
  dir_.Write("one/a.txt", "new", kNew);
  dir_.Write("two/a.txt", "old", kOld);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  for (const char* command : {"check", "sync"}) {
    SCOPED_TRACE(command);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Interrupt();
      _exit(RunCli({command, "P"}).status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted);
  }
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "old");
#endif
}

// A stop signal that comes while the check runs on its threads ends check and sync with the
// signal's status, and nothing is copied. The signal is sent as the check starts its threads,
// which it does for a list of more than 32,768 pairs. Run in a child, as the stop is process-wide.
TEST_F(SyncTest, AStopSignalDuringTheCheckEndsTheRunWithItsStatus) {
#ifdef _WIN32
  GTEST_SKIP() << "the stop is process-wide and there is no fork here to run it in a child";
#else
  constexpr int kFiles = 33000;
  dir_.MakeDir("one");
  dir_.MakeDir("two");
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir_ / ("one/f" + std::to_string(i));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
  }
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  for (const char* command : {"check", "sync"}) {
    SCOPED_TRACE(command);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const platform::StopSignals signals(platform::LaterStops::kEndAtOnce);
      const platform::faults::Scoped faults(
          [](platform::faults::Point point, std::string_view loop) {
            if (point == platform::faults::Point::kStartThread && loop == "check" &&
                platform::StopSignal() == 0) {
              testing::RequestStop();
            }
            return 0;
          });
      _exit(RunCli({command, "P"}).status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitTerminated);
  }
  EXPECT_TRUE(fs::is_empty(FsPath(dir_ / "two")));
#endif
}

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
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/a")));
}

TEST_F(SyncTest, JsonCarriesRowsAndSummary) {
  const tandemir::testing::ScopedTimeZone zone("MSK-3");
  dir_.Write("one/x.txt", "x", kNew);
  dir_.Write("two/x.txt", "x", kOld);
  ASSERT_EQ(RunCli({"add", "Ж\"P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const Result json = RunCli({"sync", "Ж\"P", "--json"});
  ASSERT_EQ(json.status, kExitOk) << json.err;
  EXPECT_EQ(
      json.out,
      "{\"project\": \"Ж\\\"P\", \"copy\": true, \"rows\": [\n"
      "  {\"entry\": 0, \"mark\": 1, \"direction\": 2, \"status\": \"copied\", \"path1\": \"" +
          Json(dir_ / "one/x.txt") + "\", \"path2\": \"" + Json(dir_ / "two/x.txt") +
          "\", \"time1\": " + QuotedTime(zone, kNew, "2005-03-12T12:54:22+03:00") +
          ", \"time2\": " + QuotedTime(zone, kNew, "2005-03-12T12:54:22+03:00") +
          ", \"comment\": \"Ok\", \"error\": null}\n"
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
  EXPECT_TRUE(fs::is_directory(FsPath(dir_ / "two/b.txt")));
}

// A dry run is a check under sync's name: the same output and status, nothing copied, and no
// lock taken.
TEST_F(SyncTest, ADryRunPrintsWhatCheckPrintsAndCopiesNothing) {
  MakeFixture();
  const Result check = RunCli({"check", "P", "--all"});
  ASSERT_EQ(check.status, kExitOk) << check.err;
  for (const char* dry_run : {"--dry-run", "-n"}) {
    SCOPED_TRACE(dry_run);
    const Result sync = RunCli({"sync", "P", dry_run, "--all"});
    EXPECT_EQ(sync.status, check.status);
    EXPECT_EQ(sync.out, check.out);
    EXPECT_EQ(sync.err, check.err);
  }
  EXPECT_EQ(ReadFile(dir_ / "two/newer1.txt"), "old on II");
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/a")));
  EXPECT_EQ(RunCli({"check", "P", "-n"}).status, kExitUsage);
}

// --exit-code makes a difference status 1, as diff does; without it a check that ran is 0.
TEST_F(SyncTest, ExitCodeGivesOneWhileSomePairNeedsACopy) {
  MakeFixture();
  EXPECT_EQ(RunCli({"check", "P"}).status, kExitOk);
  EXPECT_EQ(RunCli({"check", "P", "--exit-code"}).status, kExitFailed);
  EXPECT_EQ(RunCli({"sync", "P", "-n", "--exit-code"}).status, kExitFailed);
  const Result plain_sync = RunCli({"sync", "P", "--exit-code"});
  EXPECT_EQ(plain_sync.status, kExitUsage);
  EXPECT_NE(plain_sync.err.find("--exit-code goes with check and sync --dry-run"),
            std::string::npos)
      << plain_sync.err;
  EXPECT_EQ(ReadFile(dir_ / "two/newer1.txt"), "old on II");
  ASSERT_EQ(RunCli({"sync", "P"}).status, kExitOk);
  const Result same = RunCli({"check", "P", "--exit-code"});
  EXPECT_EQ(same.status, kExitOk) << same.out << same.err;
}

// --quiet leaves out the rows that went well, the summary and the progress line: only a failed
// row and its reason are printed.
TEST_F(SyncTest, QuietPrintsOnlyWhatFailed) {
  dir_.Write("one/a.txt", "new a", kNew);
  dir_.Write("two/a.txt", "old a", kOld);
  dir_.Write("one/b.txt", "new b", kNew);
  dir_.MakeDir("two/b.txt");  // a directory where the target file should be
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  EXPECT_EQ(RunCli({"check", "P", "--quiet"}).out, "");
  std::ostringstream out, err;
  const int status =
      cli::Run({"--store", store_, "sync", "P", "--quiet"}, {out, err, /*progress=*/true});
  EXPECT_EQ(status, kExitFailed);
  EXPECT_TRUE(out.str().starts_with("1\t→\t" + dir_ / "one/b.txt\t" + dir_ / "two/b.txt\t"))
      << out.str();
  const std::string out_text = out.str(), err_text = err.str();
  EXPECT_EQ(std::count(out_text.begin(), out_text.end(), '\n'), 1) << out_text;
  EXPECT_TRUE(err_text.starts_with("tandemir-cli: " + dir_ / "two/b.txt: ")) << err_text;
  EXPECT_EQ(std::count(err_text.begin(), err_text.end(), '\n'), 1) << err_text;
  EXPECT_EQ(err_text.find('\r'), std::string::npos) << err_text;
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "new a");

  fs::remove(FsPath(dir_ / "two/b.txt"));
  const Result nothing_failed = RunCli({"sync", "P", "--quiet"});
  EXPECT_EQ(nothing_failed.status, kExitOk) << nothing_failed.err;
  EXPECT_EQ(nothing_failed.out, "");
  EXPECT_EQ(nothing_failed.err, "");
  EXPECT_EQ(ReadFile(dir_ / "two/b.txt"), "new b");
  const Result json = RunCli({"check", "P", "--quiet", "--json"});
  EXPECT_EQ(json.status, kExitUsage);
  EXPECT_EQ(json.out, "");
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
  EXPECT_NE(json.out.find("\"unread_folders\": [\"" + Json(dir_ / "two/") + "\"]"),
            std::string::npos)
      << json.out;
}

// Two names of Path I that differ only in letter case, and a third spelling in Path II: none of
// them is copied, each is named on standard error, and the run is not done; the other pair is
// copied.
TEST_F(SyncTest, NamesThatDifferOnlyInCaseAreNamedAndNotCopied) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows folder cannot hold two names that differ only in case";
#else
  dir_.Write("one/Read.me", "lower", kNew);
  dir_.Write("one/READ.ME", "upper", kNew);
  dir_.Write("two/read.me", "third", kOld);
  dir_.Write("one/a.txt", "a", kNew);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  for (const char* command : {"check", "sync"}) {
    SCOPED_TRACE(command);
    const Result result = RunCli({command, "P"});
    EXPECT_EQ(result.status, kExitFailed) << result.err;
    for (const char* name : {"Read.me", "READ.ME", "read.me"}) {
      const std::string path1 = dir_ / "one/" + name;
      const std::string path2 = dir_ / "two/" + name;
      EXPECT_NE(result.err.find("tandemir-cli: " + path1 + " | " + path2 +
                                ": a side holds another name that differs only in letter case; "
                                "not copied\n"),
                std::string::npos)
          << result.err;
      EXPECT_NE(result.out.find("0\t-\t" + path1 + "\t" + path2 +
                                "\tИмена различаются только регистром\n"),
                std::string::npos)
          << result.out;
    }
  }
  EXPECT_EQ(ReadFile(dir_ / "two/read.me"), "third");
  EXPECT_EQ(ReadFile(dir_ / "one/Read.me"), "lower");
  EXPECT_EQ(ReadFile(dir_ / "one/READ.ME"), "upper");
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "a");
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/Read.me")));
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "one/read.me")));
#endif
}

TEST_F(SyncTest, ARootThatHadToBeCreatedIsNamed) {
  dir_.Write("one/a.txt", "a", kNew);
  dir_.Write("one/sub/b.txt", "b", kNew);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one/", dir_ / "new/two/", "--subdirs"}).status, kExitOk);
  const Result first = RunCli({"sync", "P", "--create-roots"});
  EXPECT_EQ(first.status, kExitOk) << first.err;
  EXPECT_NE(first.out.find("created folder: " + dir_ / "new/two/\n"), std::string::npos)
      << first.out;
  EXPECT_EQ(first.out.find("created folder: " + dir_ / "new/two/sub"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "new/two/sub/b.txt"), "b");
  dir_.Write("one/c.txt", "c", kNew);
  const Result second = RunCli({"sync", "P"});
  EXPECT_EQ(second.out.find("created folder"), std::string::npos) << second.out;
}

// A root that is not there (an unplugged disk) is left alone by an unattended run unless
// --create-roots: its entry's rows are not copied and named, nothing is created, the other
// entries still run, and the run ends with status 1; check reports the same. Folders below a root
// that exists are still made.
TEST_F(SyncTest, AMissingRootIsRefusedUnlessCreateRootsIsGiven) {
  const struct {
    const char* name;
    std::vector<std::string> files;  // written, new
    std::string path1, path2;        // the refused entry, below the test's folder
    bool subdirs;
    std::string missing;  // the root named
    std::string side;
    std::string copied;  // what --create-roots copies
  } cases[] = {
      {"Path II root",
       {"one/a.txt"},
       "one/",
       "disk/Docs/",
       false,
       "disk/Docs/",
       "II",
       "disk/Docs/a.txt"},
      {"Path I root",
       {"two/b.txt"},
       "disk/Docs/",
       "two/",
       true,
       "disk/Docs/",
       "I",
       "disk/Docs/b.txt"},
      {"a file entry's folder",
       {"two/c.txt"},
       "disk/Docs/c.txt",
       "two/",
       false,
       "disk/Docs/",
       "I",
       "disk/Docs/c.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& file : c.files) dir.Write(file, "data", kNew);
    dir.Write("here/sub/x.txt", "x", kNew);
    dir.MakeDir("there");
    const std::string project = std::string("R ") + c.name;
    std::vector<std::string> add = {"add", project, dir / c.path1, dir / c.path2};
    if (c.subdirs) add.push_back("--subdirs");
    ASSERT_EQ(RunCli(add).status, kExitOk);
    // A second entry, whose roots are there and whose target's subfolder is not.
    ASSERT_EQ(RunCli({"add", project, dir / "here/", dir / "there/", "--subdirs"}).status, kExitOk);
    const std::string named = "tandemir-cli: entry 0: Path " + c.side + " root " + dir / c.missing;

    const Result check = RunCli({"check", project});
    EXPECT_EQ(check.status, kExitFailed);
    EXPECT_NE(check.err.find(named + " does not exist; sync copies nothing for it"),
              std::string::npos)
        << check.err;

    const Result sync = RunCli({"sync", project});
    EXPECT_EQ(sync.status, kExitFailed);
    EXPECT_NE(sync.err.find(named +
                            " does not exist; nothing copied for it (--create-roots creates it)\n"),
              std::string::npos)
        << sync.err;
    EXPECT_FALSE(fs::exists(FsPath(dir / "disk")));
    EXPECT_EQ(ReadFile(dir / "there/sub/x.txt"), "x");
    EXPECT_NE(sync.out.find("pairs: 2, copied: 1, failed: 1"), std::string::npos) << sync.out;

    const Result create = RunCli({"sync", project, "--create-roots"});
    EXPECT_EQ(create.status, kExitOk) << create.err;
    EXPECT_EQ(create.err, "");
    EXPECT_NE(create.out.find("created folder: " + dir / c.missing), std::string::npos)
        << create.out;
    EXPECT_EQ(ReadFile(dir / c.copied), "data");
  }
}

// A root that is not an absolute path, as a damaged store or an import kept it, would be read
// from the folder the program was started in: every run leaves its entry alone and names it,
// --create-roots or not.
TEST_F(SyncTest, ARelativeRootInTheStoreIsRefusedAtRunTime) {
  dir_.Write("cwd/rel/one/a.txt", "relative source", kNew);
  dir_.Write("one/b.txt", "absolute source", kNew);
  dir_.MakeDir("two");
  // Written with the store's own calls: the console adds absolute paths only.
  session::Session writer(store_, "Rel");
  writer.Load();
  writer.Append({{testing::Native("rel/one/"), dir_ / "two/", "Нет"},
                 {dir_ / "one/", testing::Native("rel/two/"), "Нет"}});
  const fs::path before = fs::current_path();
  fs::current_path(FsPath(dir_ / "cwd"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sync", "Rel"},
                                               {"sync", "Rel", "--create-roots"},
                                               {"check", "Rel"}}) {
    SCOPED_TRACE(args.back());
    const Result run = RunCli(args);
    EXPECT_EQ(run.status, kExitFailed);
    for (const std::string& named :
         {"entry 0: Path I root " + testing::Native("rel/one/") + " is not an absolute path",
          "entry 1: Path II root " + testing::Native("rel/two/") + " is not an absolute path"}) {
      EXPECT_NE(run.err.find("tandemir-cli: " + named), std::string::npos) << run.err;
    }
  }
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/a.txt")));
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "cwd/rel/two")));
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
  dir_.MakeDir("three");
  ASSERT_EQ(RunCli({"add", "Other", dir_ / "one", dir_ / "three"}).status, kExitOk);
  EXPECT_EQ(RunCli({"sync", "Other"}).status, kExitOk);  // another project is not held up
}

// A project with a pair of every kind, each Path I name unique: entry 0 holds an identical pair,
// a file only on each side, a newer file on each side, and a file whose target is a folder
// (fails); entries 1 and 2 copy two sources over one target, so the second finds the target
// changed since the check; entry 3 is a file entry with neither file; entry 4's Path II is a
// file, so its folder cannot be read.
class EveryKindTest : public SyncTest {
 protected:
  void SetUp() override {
    dir_.Write("one/same.txt", "same", kOld);
    dir_.Write("two/same.txt", "same", kOld);
    dir_.Write("one/only1.txt", "only on I", kOld);
    dir_.Write("two/only2.txt", "only on II", kNew);
    dir_.Write("one/newer1.txt", "new on I", kNew);
    dir_.Write("two/newer1.txt", "old on II", kOld);
    dir_.Write("one/newer2.txt", "old on I", kOld);
    dir_.Write("two/newer2.txt", "new on II", kNew);
    dir_.Write("one/dir.txt", "a file", kNew);
    dir_.MakeDir("two/dir.txt");
    dir_.Write("c1/x.txt", "first", kNew);
    dir_.Write("c2/x.txt", "second", kNew + 10);
    dir_.Write("c/x.txt", "old", kOld);
    dir_.Write("five/u.txt", "u", kNew);
    dir_.Write("blocked", "a file in the folder's place", kOld);
    dir_.MakeDir("four");
    for (const auto& [source, target] :
         std::vector<std::pair<std::string, std::string>>{{"one/", "two/"},
                                                          {"c1/", "c/"},
                                                          {"c2/", "c/"},
                                                          {"absent.txt", "four/"},
                                                          {"five/", "blocked"}}) {
      ASSERT_EQ(RunCli({"add", "K", dir_ / source, dir_ / target}).status, kExitOk);
    }
  }

  // The JSON row whose Path I is `path1` (relative to the test's folder), or "".
  std::string JsonRow(const std::string& json, const std::string& path1) {
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"path1\": \"" + Json(dir_ / path1) + "\"") != std::string::npos) return line;
    }
    return {};
  }

  const tandemir::testing::ScopedTimeZone zone_{"MSK-3"};
  const std::string kOldIso = QuotedTime(zone_, kOld, "2005-01-01T11:00:00+03:00");
  const std::string kNewIso = QuotedTime(zone_, kNew, "2005-03-12T12:54:22+03:00");
};

struct RowCase {
  std::string path1;
  int entry;
  std::string status;
  std::string time1;  // JSON: a quoted time or null
  std::string time2;
  std::string error;  // the JSON error's text, "" for null
};

void ExpectRows(const std::string& json, const std::vector<RowCase>& cases,
                const std::function<std::string(const std::string&)>& row_of) {
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.path1);
    const std::string row = row_of(c.path1);
    ASSERT_FALSE(row.empty()) << json;
    EXPECT_TRUE(row.starts_with("  {\"entry\": " + std::to_string(c.entry) + ", ")) << row;
    EXPECT_NE(row.find("\"status\": \"" + c.status + "\""), std::string::npos) << row;
    EXPECT_NE(row.find("\"time1\": " + c.time1 + ", "), std::string::npos) << row;
    EXPECT_NE(row.find("\"time2\": " + c.time2 + ", "), std::string::npos) << row;
    const std::string error = c.error.empty() ? "null" : "\"" + c.error + "\"";
    EXPECT_TRUE(row.ends_with("\"error\": " + error + "},") ||
                row.ends_with("\"error\": " + error + "}"))
        << row;
  }
}

// What each kind of pair is called and which times the check saw: only a pair that needs a copy
// keeps what the check saw of its files.
TEST_F(EveryKindTest, CheckJsonGivesEachRowItsStatusTimesAndError) {
  const Result check = RunCli({"check", "K", "--json"});
  EXPECT_EQ(check.status, kExitFailed) << check.err;  // a folder could not be read
  ExpectRows(check.out,
             {
                 {"one/same.txt", 0, "identical", "null", "null", ""},
                 {"one/only1.txt", 0, "missing2", kOldIso, "null", ""},
                 {"one/only2.txt", 0, "missing1", "null", kNewIso, ""},
                 {"one/newer1.txt", 0, "newer1", kNewIso, kOldIso, ""},
                 {"one/newer2.txt", 0, "newer2", kOldIso, kNewIso, ""},
                 {"one/dir.txt", 0, "missing2", kNewIso, "null", ""},
                 {"c1/x.txt", 1, "newer1", kNewIso, kOldIso, ""},
                 {"absent.txt", 3, "not_found", "null", "null", ""},
                 {"five/u.txt", 4, "unread", "null", "null",
                  "read the folder " + Json(dir_ / "blocked/") + ": Not a directory"},
             },
             [&](const std::string& path1) { return JsonRow(check.out, path1); });
  EXPECT_NE(check.out.find("\"summary\": {\"pairs\": 10, \"to_copy\": 7, \"copied\": 0, "
                           "\"failed\": 0, \"changed\": 0, \"unread_folders\": [\"" +
                           Json(dir_ / "blocked/") + "\"], "),
            std::string::npos)
      << check.out;
  EXPECT_EQ(ReadFile(dir_ / "two/newer1.txt"), "old on II");
}

TEST_F(EveryKindTest, SyncJsonGivesEachRowItsOutcome) {
  const Result sync = RunCli({"sync", "K", "--json"});
  EXPECT_EQ(sync.status, kExitFailed);
  ExpectRows(
      sync.out,
      {
          {"one/same.txt", 0, "identical", "null", "null", ""},
          {"one/only1.txt", 0, "copied", kOldIso, kOldIso, ""},
          {"one/only2.txt", 0, "copied", kNewIso, kNewIso, ""},
          {"one/newer1.txt", 0, "copied", kNewIso, kNewIso, ""},
          {"one/newer2.txt", 0, "copied", kNewIso, kNewIso, ""},
          {"one/dir.txt", 0, "failed", kNewIso, "null", "replace the target: Is a directory"},
          // Two sources for one target: a copy of each would leave one of them on both sides.
          {"c1/x.txt", 1, "same_file", kNewIso, kOldIso, ""},
          {"c2/x.txt", 2, "same_file", QuotedTime(zone_, kNew + 10, "2005-03-12T12:54:32+03:00"),
           kOldIso, ""},
          {"absent.txt", 3, "not_found", "null", "null", ""},
          {"five/u.txt", 4, "unread", "null", "null",
           "read the folder " + Json(dir_ / "blocked/") + ": Not a directory"},
      },
      [&](const std::string& path1) { return JsonRow(sync.out, path1); });
  EXPECT_NE(sync.out.find("\"summary\": {\"pairs\": 10, \"to_copy\": 5, \"copied\": 4, "
                          "\"failed\": 1, \"changed\": 0, "),
            std::string::npos)
      << sync.out;
  EXPECT_NE(sync.out.find("\"stopped\": false}}\n"), std::string::npos) << sync.out;
  EXPECT_EQ(ReadFile(dir_ / "c/x.txt"), "old");
}

// Without --all a check prints the pairs that need a copy and a sync those it copied, failed or
// left alone; with it, every pair. The summary line comes last, the reasons on standard error.
TEST_F(EveryKindTest, PlainRowsAreFilteredUnlessAllAreAskedFor) {
  const auto rows = [](const std::string& out) {
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t', line.find('\t') + 1);
      names.push_back(tab == std::string::npos
                          ? line.substr(0, line.find(':'))
                          : line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return names;
  };
  const std::string check_summary =
      "pairs: 10, to copy: 7, identical: 1, not found: 1, unread: 1; skipped: hidden 0, "
      "read-only 0, links 0, special 0, unread folders 1\n";
  const std::vector<std::string> to_copy = {dir_ / "one/only1.txt",  dir_ / "one/newer1.txt",
                                            dir_ / "one/newer2.txt", dir_ / "one/dir.txt",
                                            dir_ / "one/only2.txt",  dir_ / "c1/x.txt",
                                            dir_ / "c2/x.txt",       "pairs"};

  const Result check = RunCli({"check", "K"});
  EXPECT_EQ(check.status, kExitFailed);
  std::vector<std::string> shown = rows(check.out);
  std::sort(shown.begin(), shown.end() - 1);
  std::vector<std::string> expected = to_copy;
  std::sort(expected.begin(), expected.end() - 1);
  EXPECT_EQ(shown, expected) << check.out;
  EXPECT_TRUE(check.out.ends_with(check_summary)) << check.out;

  const Result check_all = RunCli({"check", "K", "--all"});
  EXPECT_EQ(rows(check_all.out).size(), 11u) << check_all.out;
  EXPECT_TRUE(check_all.out.ends_with(check_summary)) << check_all.out;
  EXPECT_NE(check_all.out.find("0\t-\t" + dir_ / "one/same.txt\t" + dir_ / "two/same.txt\t" +
                               "Файлы идентичны\n"),
            std::string::npos);

  const Result sync = RunCli({"sync", "K"});
  EXPECT_EQ(sync.status, kExitFailed);
  shown = rows(sync.out);
  std::sort(shown.begin(), shown.end() - 1);
  EXPECT_EQ(shown, expected) << sync.out;  // the same pairs: copied, failed or changed
  EXPECT_NE(sync.out.find("1\t→\t" + dir_ / "one/dir.txt\t" + dir_ / "two/dir.txt\t" +
                          "Ошибка переписи...\n"),
            std::string::npos)
      << sync.out;
  // Two sources for one target are both left alone: a copy of each would leave one of them on
  // both sides.
  for (const char* source : {"c1/x.txt", "c2/x.txt"}) {
    EXPECT_NE(sync.out.find("0\t-\t" + dir_ / source + "\t" + dir_ / "c/x.txt\t" +
                            "Два имени ведут к одному файлу\n"),
              std::string::npos)
        << sync.out;
  }
  EXPECT_TRUE(
      sync.out.ends_with("pairs: 10, copied: 4, failed: 1, changed: 0, unchanged: 5; "
                         "skipped: hidden 0, read-only 0, links 0, special 0, "
                         "unread folders 1\n"))
      << sync.out;
  EXPECT_EQ(sync.err, "tandemir-cli: cannot read folder " + dir_ / "blocked/" +
                          ": Not a directory; nothing below it was compared or copied\n"
                          "tandemir-cli: " +
                          dir_ / "two/dir.txt: replace the target: Is a directory\n" +
                          "tandemir-cli: " + dir_ / "c1/x.txt | " + dir_ / "c/x.txt" +
                          ": another pair to copy reaches the same file; not copied\n" +
                          "tandemir-cli: " + dir_ / "c2/x.txt | " + dir_ / "c/x.txt" +
                          ": another pair to copy reaches the same file; not copied\n");

  // The failed pair is tried again and says why again; the copied ones are not shown.
  const Result again = RunCli({"sync", "K", "--all"});
  EXPECT_EQ(rows(again.out).size(), 11u) << again.out;
  EXPECT_NE(again.err.find(dir_ / "two/dir.txt: replace the target: Is a directory\n"),
            std::string::npos)
      << again.err;
}

// A run with nothing to do, and a check or a sync of a project whose pairs are all identical or
// absent, prints one summary line and nothing else.
TEST_F(SyncTest, NothingToDoPrintsOneSummaryLine) {
  MakeFixture();
  ASSERT_EQ(RunCli({"sync", "P"}).status, kExitOk);
  const std::string skipped =
      "; skipped: hidden 0, read-only 0, links 0, special 0, "
      "unread folders 0\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"check", "P"}, "pairs: 5, to copy: 0, identical: 5, not found: 0, unread: 0" + skipped},
      {{"sync", "P"}, "pairs: 5, copied: 0, failed: 0, changed: 0, unchanged: 5" + skipped},
  };
  for (const auto& [args, out] : cases) {
    SCOPED_TRACE(args[0]);
    const Result result = RunCli(args);
    EXPECT_EQ(result.status, kExitOk);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
  }
  ASSERT_EQ(RunCli({"add", "Q", dir_ / "nothing.txt", dir_ / "elsewhere/"}).status, kExitOk);
  // Nothing to copy: the missing root is not made.
  const Result absent = RunCli({"sync", "Q", "--create-roots"});
  EXPECT_EQ(absent.out, "pairs: 1, copied: 0, failed: 0, changed: 0, unchanged: 1" + skipped);
  EXPECT_EQ(absent.err, "");
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "elsewhere")));
}

// What the scans leave out is counted by kind, on both sides and for every entry that scans a
// folder (entry 1 scans one/ again), in the plain summary and in JSON. Hidden is a leading dot on
// POSIX and the attribute on Windows, which has no FIFOs or sockets; links where they can be made.
TEST_F(SyncTest, TheSummaryCountsWhatTheScansLeftOut) {
  dir_.Write("one/plain.txt", "x", kNew);
  dir_.Write("one/.hidden", "x", kNew);
  dir_.Write("two/.also-hidden", "x", kNew);
  tandemir::testing::MakeHidden(dir_ / "one/.hidden");
  tandemir::testing::MakeHidden(dir_ / "two/.also-hidden");
  dir_.Write("one/read-only.txt", "x", kNew);
  tandemir::testing::MakeReadOnly(dir_ / "one/read-only.txt");
  // One/ is scanned twice, two/ once.
  const int links =
      (tandemir::testing::MakeSymlink(dir_ / "one/plain.txt", dir_ / "one/link.txt") ? 2 : 0) +
      (tandemir::testing::MakeFolderLink(dir_ / "one", dir_ / "two/folder-link") ? 1 : 0);
  int special = 0;
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir_ / "one/fifo").c_str(), 0644), 0);
  tandemir::testing::MakeSocket(dir_ / "two/socket");
  special = 3;
#endif
  dir_.Write("blocked", "a file in the folder's place", kOld);
  ASSERT_EQ(RunCli({"add", "S", dir_ / "one", dir_ / "two"}).status, kExitOk);
  ASSERT_EQ(RunCli({"add", "S", dir_ / "one", dir_ / "blocked"}).status, kExitOk);

  const Result check = RunCli({"check", "S"});
  EXPECT_TRUE(check.out.ends_with("; skipped: hidden 3, read-only 2, links " +
                                  std::to_string(links) + ", special " + std::to_string(special) +
                                  ", unread folders 1\n"))
      << check.out;
  const Result json = RunCli({"sync", "S", "--json"});
  EXPECT_NE(json.out.find("\"skipped\": {\"hidden\": 3, \"read_only\": 2, \"links\": " +
                          std::to_string(links) + ", \"special\": " + std::to_string(special) +
                          ", \"unread_folders\": 1}"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(ReadFile(dir_ / "two/plain.txt"), "x");
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/read-only.txt")));
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/fifo")));
}

#ifdef _WIN32
// The build names its programs by their host paths; under wine "/" is drive Z.
std::wstring ProgramPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return platform::Wide(path);
}

// The console program started on `args` with nothing on its standard handles; ended by the test.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    const std::wstring program = ProgramPath(TANDEMIR_CLI);
    std::wstring line = L"\"" + program + L"\"";
    for (const std::string& arg : args) line += L" \"" + platform::Wide(arg) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    started_ = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                              CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info_) != 0;
    if (started_) CloseHandle(info_.hThread);
  }
  ~Child() {
    if (started_) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, INFINITE);
      CloseHandle(info_.hProcess);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  // Ends it at once, as a kill does: no handler of its own runs. False unless it ended so,
  // with the status given here, which the program never ends with by itself.
  bool Kill() {
    DWORD status = 0;
    return TerminateProcess(info_.hProcess, 137) != 0 &&
           WaitForSingleObject(info_.hProcess, 30000) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(info_.hProcess, &status) != 0 && status == 137;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};
#endif

// A temporary left by a killed run in a folder the sync writes is removed and counted, in the
// JSON too; the summary names no removal where there was none.
TEST_F(SyncTest, TemporariesLeftByAKilledRunAreRemovedAndCounted) {
  dir_.Write("one/x.txt", "x", kNew);
  dir_.Write("two/x.txt", "x", kOld);
  dir_.Write("two/.tdm0a1b2c3d", "left by a killed run");
  dir_.Write("two/.tdm0a1b2c3e", "left by a killed run");
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const Result json = RunCli({"sync", "P", "--json"});
  EXPECT_EQ(json.status, kExitOk) << json.err;
  EXPECT_NE(json.out.find("\"created_folders\": [], \"removed_temporaries\": 2, \"skipped\""),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.err, "tandemir-cli: removed 2 temporaries left by an earlier run in " +
                          dir_ / "two" + Sep() + "\n");
  EXPECT_TRUE(LeftoverTemps(dir_ / "two").empty());
}

// A real sync process killed while it copies a large file: the old target stays whole.
TEST_F(SyncTest, KilledSyncLeavesTheOldTargetIntact) {
  constexpr std::size_t kSize = std::size_t{768} << 20;
  fs::create_directories(FsPath(dir_ / "one"));
  {
    std::ofstream big(FsPath(dir_ / "one/big.bin"), std::ios::binary);
    std::string block(1 << 20, 'n');
    for (std::size_t written = 0; written < kSize; written += block.size()) big << block;
  }
  dir_.Write("two/big.bin", "the old backup", kOld);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);

#ifdef _WIN32
  Child child({"--store", store_, "sync", "P"});
  ASSERT_TRUE(child.started());
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(TANDEMIR_CLI, TANDEMIR_CLI, "--store", store_.c_str(), "sync", "P", nullptr);
    _exit(127);
  }
#endif
  // Kill it once its temporary has appeared and holds some data.
  bool saw_temporary = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!saw_temporary && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& temp : LeftoverTemps(dir_ / "two")) {
      std::error_code error;
      if (fs::file_size(FsPath(temp), error) > 0 && !error) saw_temporary = true;
    }
    if (!saw_temporary) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#ifdef _WIN32
  ASSERT_TRUE(child.Kill());
  ASSERT_TRUE(saw_temporary) << "the copy finished before it could be interrupted";
#else
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(saw_temporary) << "the copy finished before it could be interrupted";
  ASSERT_TRUE(WIFSIGNALED(status));
#endif

  EXPECT_EQ(ReadFile(dir_ / "two/big.bin"), "the old backup");
  EXPECT_EQ(ModTime(dir_ / "two/big.bin"), kOld);
  // The next run is not held up by the dead one's lock, and finishes the job.
  const Result next = RunCli({"sync", "P"});
  EXPECT_EQ(next.status, kExitOk);
  EXPECT_EQ(fs::file_size(FsPath(dir_ / "two/big.bin")), kSize);
  // It also removes the temporary the dead one left, and says so.
  EXPECT_TRUE(LeftoverTemps(dir_ / "two").empty());
  EXPECT_NE(next.err.find("tandemir-cli: removed 1 temporary left by an earlier run in " +
                          dir_ / "two" + Sep() + "\n"),
            std::string::npos)
      << next.err;
  const Result json = RunCli({"sync", "P", "--json"});
  EXPECT_EQ(json.out.find("removed_temporaries"), std::string::npos) << json.out;
}

// The pair's row as a check or a sync prints it.
std::string PlainRow(int mark, const std::string& arrow, const std::string& path1,
                     const std::string& path2, const std::string& comment) {
  return std::to_string(mark) + "\t" + arrow + "\t" + path1 + "\t" + path2 + "\t" + comment + "\n";
}

// The scan leaves read-only files out; the check still compares a read-only target with its
// source, as the window's check does, so that it says what the sync then meets.
TEST_F(SyncTest, CheckComparesAReadOnlyTargetAsTheSyncFindsIt) {
  dir_.Write("one/report.txt", "new", kNew);
  dir_.Write("two/report.txt", "old, read-only", kOld);
  fs::permissions(FsPath(dir_ / "two/report.txt"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const engine::StampFormat format = engine::StampFormat::FromLocale();
  const std::string compared = StampText(platform::StampFromTime(kNew), format) + " > " +
                               StampText(platform::StampFromTime(kOld), format);

  const Result check = RunCli({"check", "P"});
  EXPECT_EQ(check.status, kExitOk) << check.err;
  EXPECT_TRUE(check.out.starts_with(
      PlainRow(1, "→", dir_ / "one/report.txt", dir_ / "two/report.txt", compared)))
      << check.out;
  const Result sync = RunCli({"sync", "P"});
  EXPECT_EQ(sync.status, kExitFailed);
  EXPECT_TRUE(sync.out.starts_with(
      PlainRow(1, "→", dir_ / "one/report.txt", dir_ / "two/report.txt", "Ошибка переписи...")))
      << sync.out;
  EXPECT_EQ(ReadFile(dir_ / "two/report.txt"), "old, read-only");
}

// A file dated a year ahead would win over every later edit of the other side. A sync leaves
// its pair alone, names the file and why on standard error and ends with status 1; the check
// says beforehand what the sync will do. The other pairs are copied.
TEST_F(SyncTest, AFileDatedInTheFutureIsLeftAloneNamedAndFailsTheRun) {
  const long long now = static_cast<long long>(std::time(nullptr));
  const long long ahead = platform::EvenSeconds(now + 365LL * 86400);
  dir_.Write("one/ahead.txt", "from a wrong clock", ahead);
  dir_.Write("two/ahead.txt", "edited today", now);
  dir_.Write("one/fine.txt", "new", kNew);
  dir_.Write("two/fine.txt", "old", kOld);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const std::string held =
      PlainRow(0, "-", dir_ / "one/ahead.txt", dir_ / "two/ahead.txt", "Дата файла в будущем");
  const std::string named = "tandemir-cli: " + dir_ / "one/ahead.txt" + ": dated " +
                            IsoTime(ahead) + ", more than a day ahead of the clock; not copied\n";
  const std::string skipped =
      "; skipped: hidden 0, read-only 0, links 0, special 0, unread folders 0\n";

  const Result check = RunCli({"check", "P"});
  EXPECT_EQ(check.status, kExitFailed);
  EXPECT_NE(check.out.find(held), std::string::npos) << check.out;
  EXPECT_TRUE(check.out.ends_with(
      "pairs: 2, to copy: 1, identical: 0, not found: 0, unread: 0, future: 1" + skipped))
      << check.out;
  EXPECT_EQ(check.err, named);

  const Result json = RunCli({"check", "P", "--json"});
  EXPECT_EQ(json.status, kExitFailed);
  EXPECT_NE(json.out.find("\"status\": \"future\", \"path1\": \"" + Json(dir_ / "one/ahead.txt")),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"error\": \"Path I dated " + IsoTime(ahead) +
                          ", more than a day ahead of the clock\"}"),
            std::string::npos)
      << json.out;

  const Result sync = RunCli({"sync", "P"});
  EXPECT_EQ(sync.status, kExitFailed);
  EXPECT_NE(sync.out.find(held), std::string::npos) << sync.out;
  EXPECT_TRUE(sync.out.ends_with(
      "pairs: 2, copied: 1, failed: 0, changed: 0, unchanged: 0, future: 1" + skipped))
      << sync.out;
  EXPECT_EQ(sync.err, named);
  EXPECT_EQ(ReadFile(dir_ / "two/ahead.txt"), "edited today");
  EXPECT_EQ(ReadFile(dir_ / "two/fine.txt"), "new");
}

// A file whose folder may not be searched cannot be looked at: that is not "both files
// missing". check and sync name the file and the system's reason and end with status 1, and
// nothing is copied. Run as nobody, whom the folder's mode stops, with a store of the child's.
TEST_F(SyncTest, AFileThatCannotBeLookedAtIsNamedAndFailsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder is closed by its mode bits here, which Windows does not have";
#else
  dir_.Write("shut/entry.txt", "entry", kNew);
  dir_.MakeDir("two");
  dir_.MakeDir("store");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir_ / "two").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir_ / "store").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir_ / "shut").c_str(), 0), 0);
  if (!tandemir::testing::ReachableUnprivileged(dir_.path())) {
    GTEST_SKIP() << "the temporary folder is closed to other users";
  }
  const std::string out = tandemir::testing::RunUnprivileged([&] {
    // The sync's record goes where nobody may write.
    setenv("XDG_STATE_HOME", (dir_ / "store").c_str(), 1);
    std::string text;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"add", "P", dir_ / "shut/entry.txt", dir_ / "two"},
          {"check", "P"},
          {"sync", "P"}}) {
      args.insert(args.begin(), {"--store", dir_ / "store/registry.db"});
      std::ostringstream out, err;
      const int status = cli::Run(args, {out, err});
      text += std::to_string(status) + "\n" + out.str() + err.str() + "--\n";
    }
    return text;
  });
  ASSERT_EQ(chmod((dir_ / "shut").c_str(), 0755), 0);
  if (out == tandemir::testing::kSetuidFailed) GTEST_SKIP() << "cannot drop root's rights here";
  const std::string row = PlainRow(0, "-", dir_ / "shut/entry.txt", dir_ / "two/entry.txt",
                                   "Не удалось прочитать файл");
  const std::string named = "tandemir-cli: " + dir_ / "shut/entry.txt" +
                            ": look at the file: " + std::strerror(EACCES) + "\n";
  const std::string skipped =
      "; skipped: hidden 0, read-only 0, links 0, special 0, unread folders 0\n";
  EXPECT_EQ(out,
            "0\n--\n"
            "1\n" +
                row +
                "pairs: 1, to copy: 0, identical: 0, not found: 0, unread: 0, "
                "unreachable: 1" +
                skipped + named +
                "--\n"
                "1\n" +
                row +
                "pairs: 1, copied: 0, failed: 0, changed: 0, unchanged: 0, "
                "unreachable: 1" +
                skipped + named + "--\n");
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/entry.txt")));
#endif
}

// A name the system refuses to open ('?' in it, as disks shared with other systems hold) that
// its folder lists, on either side: the pair cannot be looked at, which is not "both files
// missing". check and sync give its row no direction, name the file and the reason on standard
// error, end with status 1 and copy nothing.
struct UnopenableCase {
  const char* name;
  const char* where;  // the side holding the name; the other side's folder is empty
  const char* other;
};

void PrintTo(const UnopenableCase& c, std::ostream* out) { *out << c.name; }

class UnopenableNameTest : public CliFixture,
                           public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableNameTest, TheRowIsUnreachableNamedOnStandardErrorAndFailsTheRun) {
#ifndef _WIN32
  GTEST_SKIP() << "every name but '/' and NUL opens here; Windows refuses '?'";
#else
  const UnopenableCase& c = GetParam();
  dir_.MakeDir("one");
  dir_.MakeDir("two");
  if (!tandemir::testing::MakeOnHost(dir_ / (std::string(c.where) + "/q?"))) {
    GTEST_SKIP() << "no names the system refuses can be made here (only beside an emulator)";
  }
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const std::string row =
      PlainRow(0, "-", dir_ / "one/q?", dir_ / "two/q?", "Не удалось прочитать файл");
  const std::string named = "tandemir-cli: " + dir_ / (std::string(c.where) + "/q?") +
                            ": look at the file: " + std::strerror(EINVAL) + "\n";
  for (const char* command : {"check", "sync"}) {
    SCOPED_TRACE(command);
    const Result result = RunCli({command, "P"});
    EXPECT_EQ(result.status, kExitFailed);
    EXPECT_TRUE(result.out.starts_with(row)) << result.out;
    EXPECT_NE(result.out.find("unreachable: 1"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
  }
  EXPECT_TRUE(fs::is_empty(FsPath(dir_ / c.other)));
  EXPECT_TRUE(LeftoverTemps(dir_.path()).empty());
#endif
}

INSTANTIATE_TEST_SUITE_P(Sides, UnopenableNameTest,
                         ::testing::Values(UnopenableCase{"InPathI", "one", "two"},
                                           UnopenableCase{"InPathII", "two", "one"}),
                         [](const ::testing::TestParamInfo<UnopenableCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tandemir::cli

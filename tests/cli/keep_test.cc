// The console's keeping of replaced files, its notes against the last complete sync, and its
// excludes: set, exclude, --exclude and --skip-deleted, over real trees and a real store.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "platform/versions.h"
#include "support/temp_dir.h"

namespace tandemir::cli {
namespace {

namespace fs = std::filesystem;
using testing::FsPath;
using testing::ModTime;
using testing::ReadFile;

const long long kOld = 1'300'000'000;  // 2011

// The store's text without the options' own key: what the earlier program reads.
std::string WithoutOptions(const std::string& snapshot) {
  std::istringstream lines(snapshot);
  std::string out, line;
  bool in_options = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("HKEY_")) in_options = line.find("Tandemir Options") != std::string::npos;
    if (!in_options) out += line + "\n";
  }
  return out;
}

class KeepCliTest : public CliFixture {
 protected:
  void MakeProject() {
    dir_.MakeDir("one");
    dir_.MakeDir("two");
    ASSERT_EQ(RunCli({"add", "P", dir_ / "one/", dir_ / "two/", "--subdirs"}).status, 0);
  }
  std::string Versions() const { return dir_ / "two/.tandemir-versions/"; }
  static long long Now() { return static_cast<long long>(std::time(nullptr)); }
};

TEST_F(KeepCliTest, SetAndExcludeKeepTheOptionsBesideTheProject) {
  MakeProject();
  const std::string before = WithoutOptions(StoreSnapshot(store_));
  EXPECT_EQ(RunCli({"set", "P"}).out, "keep-replaced\toff\nkeep-versions\t0\n");
  ASSERT_EQ(RunCli({"set", "P", "keep-replaced", "on"}).status, 0);
  ASSERT_EQ(RunCli({"set", "P", "keep-versions", "30d"}).status, 0);
  ASSERT_EQ(RunCli({"exclude", "P", "add", "*.tmp"}).status, 0);
  ASSERT_EQ(RunCli({"exclude", "P", "add", "build/"}).status, 0);
  const Result twice = RunCli({"exclude", "P", "add", "*.tmp"});
  EXPECT_EQ(twice.status, 0);
  EXPECT_NE(twice.err.find("excluded already"), std::string::npos) << twice.err;
  EXPECT_EQ(RunCli({"set", "P"}).out,
            "keep-replaced\ton\nkeep-versions\t30d\nexclude\t*.tmp\nexclude\tbuild/\n");
  EXPECT_EQ(RunCli({"exclude", "P", "list"}).out, "*.tmp\nbuild/\n");
  // Offered, not applied.
  EXPECT_EQ(RunCli({"exclude", "P", "suggested"}).out, "~$*\nThumbs.db\ndesktop.ini\n");
  ASSERT_EQ(RunCli({"exclude", "P", "add", "Thumbs.db"}).status, 0);
  EXPECT_EQ(RunCli({"exclude", "P", "suggested"}).out, "~$*\ndesktop.ini\n");
  ASSERT_EQ(RunCli({"exclude", "P", "remove", "Thumbs.db"}).status, 0);
  EXPECT_EQ(RunCli({"exclude", "P", "list"}).out, "*.tmp\nbuild/\n");
  // The projects key and the project's key hold what they held before.
  EXPECT_EQ(WithoutOptions(StoreSnapshot(store_)), before);
  EXPECT_NE(StoreSnapshot(store_), before);

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"set", "P", "keep-replaced", ""},
        std::vector<std::string>{"set", "P", "keep-versions", "x"},
        std::vector<std::string>{"set", "P", "colour", "red"},
        std::vector<std::string>{"exclude", "P", "add", ""},
        std::vector<std::string>{"exclude", "P", "drop", "*.tmp"},
        std::vector<std::string>{"set", "Absent", "keep-replaced", "on"}}) {
    const std::string stored = StoreSnapshot(store_);
    EXPECT_EQ(RunCli(bad).status, kExitUsage) << bad[1] << " " << bad.back();
    EXPECT_EQ(StoreSnapshot(store_), stored);
  }
}

TEST_F(KeepCliTest, ASyncKeepsWhatItReplacesAndThinsTheVersionsOut) {
  MakeProject();
  ASSERT_EQ(RunCli({"set", "P", "keep-replaced", "on"}).status, 0);
  ASSERT_EQ(RunCli({"set", "P", "keep-versions", "1"}).status, 0);
  dir_.Write("two/sub/a.txt", "first", kOld);
  std::vector<std::string> kept;
  for (const char* text : {"second", "third"}) {
    const long long previous = ModTime(dir_ / "two/sub/a.txt");
    dir_.Write("one/sub/a.txt", text, previous + 100);
    const Result sync = RunCli({"sync", "P", "--no-log"});
    ASSERT_EQ(sync.status, 0) << sync.err;
    EXPECT_NE(sync.out.find(", kept: 1"), std::string::npos) << sync.out;
    kept.push_back(Versions() + testing::Native("sub/") +
                   platform::VersionName("a.txt", previous, 0));
  }
  EXPECT_EQ(ReadFile(dir_ / "two/sub/a.txt"), "third");
  // The second run kept "second" and its rule removed "first", saying so.
  EXPECT_EQ(ReadFile(kept[1]), "second");
  EXPECT_FALSE(fs::exists(FsPath(kept[0])));
  const Result json = RunCli({"check", "P", "--json"});
  EXPECT_EQ(json.out.find("\\.tandemir-versions"), std::string::npos);  // never paired
  EXPECT_EQ(json.out.find(".tandemir-versions"), std::string::npos) << json.out;
}

TEST_F(KeepCliTest, ABothChangedPairIsNamedAndItsReplacedSideKept) {
  MakeProject();
  dir_.Write("one/a.txt", "start", kOld);
  dir_.Write("one/b.txt", "start", kOld);
  ASSERT_EQ(RunCli({"sync", "P", "--no-log"}).status, 0);  // complete: its end is kept
  const long long now = Now();
  dir_.Write("one/a.txt", "mine", now + 400);
  dir_.Write("two/a.txt", "theirs", now + 200);
  dir_.Write("one/b.txt", "only mine", now + 400);

  const Result check = RunCli({"check", "P", "--json"});
  EXPECT_NE(check.out.find("\"status\": \"both_changed\""), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"both_changed\": 1"), std::string::npos) << check.out;
  EXPECT_NE(check.err.find("a.txt: both files changed since the last complete sync"),
            std::string::npos)
      << check.err;

  const Result sync = RunCli({"sync", "P", "--json", "--no-log"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_NE(sync.out.find("\"note\": \"both_changed\""), std::string::npos) << sync.out;
  EXPECT_NE(sync.out.find("\"kept\": 1"), std::string::npos) << sync.out;
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "mine");
  EXPECT_EQ(ReadFile(dir_ / "two/b.txt"), "only mine");
  // Kept although keep-replaced is off: only the both-changed one.
  const std::string kept = Versions() + platform::VersionName("a.txt", now + 200, 0);
  EXPECT_EQ(ReadFile(kept), "theirs");
  EXPECT_EQ(ModTime(kept), now + 200);
  EXPECT_FALSE(fs::exists(FsPath(Versions() + platform::VersionName("b.txt", kOld, 0))));
  EXPECT_NE(sync.err.find("the one it replaced is kept as"), std::string::npos) << sync.err;
}

TEST_F(KeepCliTest, AProbablyDeletedPairIsNamedAndLeftAloneWithSkipDeleted) {
  MakeProject();
  dir_.Write("one/gone.txt", "old", kOld);
  dir_.Write("one/kept.txt", "old", kOld);
  ASSERT_EQ(RunCli({"sync", "P", "--no-log"}).status, 0);
  fs::remove(FsPath(dir_ / "two/gone.txt"));

  const Result skip = RunCli({"sync", "P", "--skip-deleted", "--no-log"});
  ASSERT_EQ(skip.status, 0) << skip.err;
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/gone.txt")));
  EXPECT_NE(skip.err.find("gone.txt: probably deleted on side II since the last complete sync; "
                          "left alone (--skip-deleted)"),
            std::string::npos)
      << skip.err;
  EXPECT_NE(skip.out.find("probably deleted: 1"), std::string::npos) << skip.out;

  const Result json = RunCli({"check", "P", "--json"});
  EXPECT_NE(json.out.find("\"status\": \"deleted2\""), std::string::npos) << json.out;

  const Result back = RunCli({"sync", "P", "--no-log"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(ReadFile(dir_ / "two/gone.txt"), "old");
  EXPECT_NE(back.err.find("probably deleted on side II since the last complete sync; copied back"),
            std::string::npos)
      << back.err;
}

TEST_F(KeepCliTest, TheFirstSyncAndOneAfterAFailedRunNoteNothing) {
  MakeProject();
  const long long now = Now();
  dir_.Write("one/a.txt", "mine", now + 400);
  dir_.Write("two/a.txt", "theirs", now + 200);
  const Result first = RunCli({"sync", "P", "--no-log"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err.find("both files changed"), std::string::npos) << first.err;
  EXPECT_FALSE(fs::exists(FsPath(Versions())));

  // A sync that fails forgets the last complete one: a root that does not exist.
  dir_.Write("one/b.txt", "b", kOld);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one/", dir_ / "absent/"}).status, 0);
  EXPECT_EQ(RunCli({"sync", "P", "--no-log"}).status, kExitFailed);
  ASSERT_EQ(RunCli({"remove", "P", "1"}).status, 0);
  dir_.Write("one/a.txt", "mine again", now + 800);
  dir_.Write("two/a.txt", "theirs again", now + 600);
  const Result after = RunCli({"sync", "P", "--no-log"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err.find("both files changed"), std::string::npos) << after.err;
}

TEST_F(KeepCliTest, ExcludesOfTheProjectAndOfTheRunAreNeitherListedNorCopied) {
  MakeProject();
  dir_.Write("one/a.txt", "a", kOld);
  dir_.Write("one/x/b.tmp", "b", kOld);
  dir_.Write("one/x/y/c.log", "c", kOld);
  dir_.Write("one/cache/d.txt", "d", kOld);
  ASSERT_EQ(RunCli({"exclude", "P", "add", "*.tmp"}).status, 0);
  const Result sync =
      RunCli({"sync", "P", "--exclude", "cache/", "--exclude=**/y/*.log", "--no-log"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_TRUE(fs::exists(FsPath(dir_ / "two/a.txt")));
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/x/b.tmp")));
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/x/y/c.log")));
  EXPECT_FALSE(fs::exists(FsPath(dir_ / "two/cache")));
  EXPECT_NE(sync.out.find("unread folders 0, excluded 3\n"), std::string::npos) << sync.out;
  // The run's own patterns were for that run only.
  const Result check = RunCli({"check", "P"});
  EXPECT_NE(check.out.find("d.txt"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("b.tmp"), std::string::npos) << check.out;
  EXPECT_EQ(RunCli({"sync", "P", "--exclude"}).status, kExitUsage);
}

}  // namespace
}  // namespace tandemir::cli

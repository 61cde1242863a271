// The record a console sync appends to its project's log file: its content, appending, the
// rotation, --log and --no-log, names that would lead elsewhere, and a log that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "platform/lock.h"
#include "platform/run_log.h"
#include "session/run_record.h"
#include "session/session.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tandemir::cli {
using session::kRunLogRotatePast;
using session::RunLogFileName;

namespace {

namespace fs = std::filesystem;
using tandemir::testing::FsPath;
using tandemir::testing::ReadFile;
using tandemir::testing::ScopedEnv;

constexpr long long kOld = 1104566400;  // 2005-01-01 08:00:00 UTC
constexpr long long kNew = 1110621262;  // 2005-03-12 09:54:22 UTC

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names in `folder`, or none when it is not there.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(FsPath(folder), error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The names in the log folder but the folder of the last complete syncs, which shares it here
// (the state folder).
std::vector<std::string> LogNames(const std::string& folder) {
  std::vector<std::string> names = Names(folder);
  std::erase(names, "synced");
  return names;
}

class RunLogTest : public CliFixture {
 protected:
  void MakeProject(const std::string& name = "P") {
    dir_.Write("one/newer1.txt", "new on I", kNew);
    dir_.Write("two/newer1.txt", "old on II", kOld);
    dir_.Write("one/only1.txt", "only on I", kOld);
    dir_.Write("one/same.txt", "same", kOld);
    dir_.Write("two/same.txt", "same", kOld);
    ASSERT_EQ(RunCli({"add", name, dir_ / "one", dir_ / "two"}).status, kExitOk);
  }

  // The folder the records go to under the state folder this test set.
  std::string Folder() const { return platform::RunLogFolder(); }
  std::string LogOf(const std::string& project) const {
    return Folder() + testing::Native("/") + RunLogFileName(project);
  }

  // The header line of a run: the local time, then the command.
  static void ExpectHeader(const std::string& line, const std::string& project) {
    EXPECT_TRUE(line.ends_with(" tandemir-cli sync " + project)) << line;
    ASSERT_GE(line.size(), 25u) << line;
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], 'T');
    EXPECT_TRUE(line[19] == '+' || line[19] == '-' || line[19] == 'Z') << line;
  }

  ScopedEnv state_{"XDG_STATE_HOME", dir_ / "state"};
#ifdef _WIN32
  // The user's local application folder always exists; the sync's lock lives below it too.
  ScopedEnv local_{"LOCALAPPDATA", MadeDir("local")};
  std::string MadeDir(const std::string& rel) const {
    dir_.MakeDir(rel);
    return dir_ / rel;
  }
#endif
};

// The record holds what the run printed: its rows and summary, below a header line; a second
// run appends its own.
TEST_F(RunLogTest, ASyncAppendsItsRowsAndSummaryAndTheNextOneAppendsAgain) {
  MakeProject();
  const Result first = RunCli({"sync", "P"});
  ASSERT_EQ(first.status, kExitOk) << first.err;
  ASSERT_NE(first.out.find("copied: 2"), std::string::npos) << first.out;
  EXPECT_TRUE(first.err.empty()) << first.err;
  const std::string after_first = ReadFile(LogOf("P"));
  const std::vector<std::string> lines = Lines(after_first);
  ASSERT_FALSE(lines.empty());
  ExpectHeader(lines[0], "P");
  EXPECT_EQ(after_first.substr(after_first.find('\n') + 1), first.out);

  const Result second = RunCli({"sync", "P"});
  ASSERT_EQ(second.status, kExitOk) << second.err;
  const std::string after_second = ReadFile(LogOf("P"));
  ASSERT_TRUE(after_second.starts_with(after_first));
  const std::string appended = after_second.substr(after_first.size());
  ExpectHeader(Lines(appended).at(0), "P");
  EXPECT_EQ(appended.substr(appended.find('\n') + 1), second.out);
#ifndef _WIN32
  EXPECT_EQ(fs::status(FsPath(Folder())).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

// A pair that failed is in the record with the reason printed on standard error, and the
// run's status stays the failure.
TEST_F(RunLogTest, AFailedRowIsRecordedWithItsReason) {
  dir_.Write("one/a.txt", "new a", kNew);
  dir_.Write("two/a.txt", "old a", kOld);
  dir_.Write("one/b.txt", "new b", kNew);
  dir_.MakeDir("two/b.txt");  // a directory where the target file should be
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const Result sync = RunCli({"sync", "P"});
  ASSERT_EQ(sync.status, kExitFailed);
  const std::string log = ReadFile(LogOf("P"));
  for (const std::string& line : Lines(sync.out)) {
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
  }
  ASSERT_FALSE(sync.err.empty());
  for (const std::string& line : Lines(sync.err)) {
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
  }
}

// A root left alone, such as a backup disk not mounted, is in the record as the run named it.
TEST_F(RunLogTest, ARootLeftAloneIsRecorded) {
  dir_.Write("one/a.txt", "a", kNew);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "unplugged/disk"}).status, kExitOk);
  const Result sync = RunCli({"sync", "P"});
  ASSERT_EQ(sync.status, kExitFailed);
  ASSERT_NE(sync.err.find("does not exist"), std::string::npos) << sync.err;
  const std::string log = ReadFile(LogOf("P"));
  for (const std::string& line : Lines(sync.err)) {
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
  }
  EXPECT_TRUE(log.ends_with(Lines(sync.out).back() + "\n")) << log;
}

// A sync that ends before its copy still leaves its header and a line saying why: another run
// holding the project, a stop after the check.
TEST_F(RunLogTest, ASyncThatEndsBeforeItsCopyRecordsWhy) {
  MakeProject();
  {
    platform::FileLock first_run;
    ASSERT_EQ(first_run.TryLock(session::SyncLockPath(store_, "P")),
              platform::FileLock::Result::kLocked);
    const Result busy = RunCli({"sync", "P"});
    ASSERT_EQ(busy.status, kExitBusy) << busy.err;
  }
  const std::vector<std::string> lines = Lines(ReadFile(LogOf("P")));
  ASSERT_EQ(lines.size(), 2u);
  ExpectHeader(lines[0], "P");
  EXPECT_EQ(lines[1], "another sync of the project is running; nothing done");
  EXPECT_EQ(ReadFile(dir_ / "two/newer1.txt"), "old on II");
}

// A log that has grown past the size is moved aside before the next run, one older file kept;
// one at the size is still appended to.
TEST_F(RunLogTest, ALogPastTheSizeIsRotatedBeforeTheNextRun) {
  MakeProject();
  ASSERT_FALSE(platform::MakeRunLogFolder(Folder()));
  const std::string filler(kRunLogRotatePast, 'x');
  {
    std::ofstream out(FsPath(LogOf("P")), std::ios::binary);
    out << filler;
  }
  {
    std::ofstream out(FsPath(LogOf("P") + ".1"), std::ios::binary);
    out << "the oldest";
  }
  const Result first = RunCli({"sync", "P"});
  ASSERT_EQ(first.status, kExitOk) << first.err;
  const std::string grown = ReadFile(LogOf("P"));
  EXPECT_TRUE(grown.starts_with(filler));
  EXPECT_GT(grown.size(), filler.size());
  EXPECT_EQ(ReadFile(LogOf("P") + ".1"), "the oldest");

  const Result second = RunCli({"sync", "P"});
  ASSERT_EQ(second.status, kExitOk) << second.err;
  EXPECT_EQ(ReadFile(LogOf("P") + ".1"), grown);
  const std::string fresh = ReadFile(LogOf("P"));
  ExpectHeader(Lines(fresh).at(0), "P");
  EXPECT_EQ(fresh.substr(fresh.find('\n') + 1), second.out);
}

// --no-log leaves no record and no folder; --log FILE appends there and nowhere else.
TEST_F(RunLogTest, NoLogWritesNoneAndLogWritesToTheFileGiven) {
  MakeProject();
  const Result none = RunCli({"sync", "P", "--no-log"});
  ASSERT_EQ(none.status, kExitOk) << none.err;
  EXPECT_TRUE(LogNames(Folder()).empty());

  dir_.Write("one/later.txt", "later", kNew);
  const std::string file = dir_ / "elsewhere/night.log";
  dir_.MakeDir("elsewhere");
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"sync", "P", "--log", file},
        std::vector<std::string>{"sync", "--log=" + file, "P"}}) {
    const Result given = RunCli(line);
    ASSERT_EQ(given.status, kExitOk) << given.err;
  }
  const std::string log = ReadFile(file);
  EXPECT_NE(log.find("later.txt"), std::string::npos) << log;
  std::size_t headers = 0;
  for (const std::string& l : Lines(log)) headers += l.ends_with(" tandemir-cli sync P") ? 1 : 0;
  EXPECT_EQ(headers, 2u) << log;
  EXPECT_TRUE(LogNames(Folder()).empty());

  EXPECT_EQ(RunCli({"sync", "P", "--log", file, "--no-log"}).status, kExitUsage);
  EXPECT_EQ(RunCli({"sync", "P", "--log="}).status, kExitUsage);
  EXPECT_EQ(RunCli({"check", "P", "--no-log"}).status, kExitUsage);
}

struct NameCase {
  const char* test_name;
  std::string project;
  std::string file;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.test_name; }

class RunLogNameTest : public RunLogTest, public ::testing::WithParamInterface<NameCase> {};

// A project's name never leads its record out of the folder, nor hides it there.
TEST_P(RunLogNameTest, TheRecordStaysInTheFolder) {
  const NameCase& c = GetParam();
  EXPECT_EQ(RunLogFileName(c.project), c.file);
  MakeProject(c.project);
  const Result sync = RunCli({"sync", c.project});
  ASSERT_EQ(sync.status, kExitOk) << sync.err;
  EXPECT_EQ(LogNames(Folder()), std::vector<std::string>{c.file});
#ifdef _WIN32
  EXPECT_EQ(Names(dir_ / "local"), std::vector<std::string>{"Tandemir"});
#else
  EXPECT_EQ(Names(dir_ / "state"), std::vector<std::string>{"tandemir"});
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Names, RunLogNameTest,
    ::testing::Values(
        NameCase{"Plain", "Night run-2_b", "Night run-2_b.log"},
        NameCase{"Cyrillic", "Архив", "Архив.log"},
        NameCase{"Climbing", "../../x", "%2E.%2F..%2Fx.log"},
        NameCase{"DotDot", "..", "%2E%2E.log"}, NameCase{"Hidden", ".cache", "%2Ecache.log"},
        NameCase{"Slashes", "/etc/passwd", "%2Fetc%2Fpasswd.log"},
        NameCase{"Controls", "a\nb\tc", "a%0Ab%09c.log"}, NameCase{"Percent", "100%", "100%25.log"},
        NameCase{"Device", "con", "%63on.log"}, NameCase{"TrailingBlank", "x ", "x%20.log"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.test_name; });

// A log that cannot be written is a warning: the copies are made and the status is the run's.
TEST_F(RunLogTest, ALogThatCannotBeWrittenWarnsAndTheSyncStillSucceeds) {
  MakeProject();
  dir_.Write("blocker", "a file where a folder should be");
  struct Case {
    const char* what;
    std::vector<std::string> line;
    std::optional<std::string> state;
  };
  const std::vector<Case> cases = {
      {"--log below a file", {"sync", "P", "--log", dir_ / "blocker/run.log"}, std::nullopt},
#ifndef _WIN32
      {"the state folder a file", {"sync", "P"}, dir_ / "blocker"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScopedEnv> state;
    if (c.state) state.emplace("XDG_STATE_HOME", *c.state);
    const std::string name = std::string(c.what[0] == '-' ? "a" : "b") + ".txt";
    dir_.Write("one/" + name, "more", kNew);
    const Result sync = RunCli(c.line);
    EXPECT_EQ(sync.status, kExitOk) << sync.err;
    EXPECT_EQ(ReadFile(dir_ / ("two/" + name)), "more");
    EXPECT_NE(sync.err.find("tandemir-cli: warning: run log not written: "), std::string::npos)
        << sync.err;
  }
}

}  // namespace
}  // namespace tandemir::cli

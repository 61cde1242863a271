#include "session/session.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store/project_store.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace tandemir::session {
namespace {

using testing::ReadFile;
using testing::TempDir;

constexpr long long kOld = 1104573600;  // 2005-01-01, even
constexpr long long kNew = kOld + 86400;

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    dir_.Write("one/a.txt", "new", kNew);
    dir_.Write("two/a.txt", "old", kOld);
  }

  std::vector<base::SettingsEntry> Stored(const std::string& project) {
    std::vector<base::SettingsEntry> entries;
    store::ProjectStore(*OpenRegistry(store_)).LoadSettings(project, entries);
    return entries;
  }
  void Store(const std::string& project, const std::vector<base::SettingsEntry>& entries) {
    store::ProjectStore(*OpenRegistry(store_)).SaveSettings(project, entries);
  }
  // Everything the store holds: the file's bytes, or the project key's values in the registry.
  std::string StoreState(const std::string& project) {
#ifdef _WIN32
    const std::unique_ptr<store::Registry> registry = OpenRegistry(store_);
    const std::string key = std::string(store::kProjectsKey) + "\\" + project;
    std::string state;
    for (const std::string& name : registry->ValueNames(store::kProjectsRoot, key)) {
      const auto value = registry->ReadValue(store::kProjectsRoot, key, name);
      state +=
          name + "=" + std::to_string(static_cast<int>(value->type)) + ":" + value->data + "\n";
    }
    return state;
#else
    (void)project;
    return ReadFile(store_);
#endif
  }
  base::SettingsEntry Entry(const std::string& from, const std::string& to) {
    return {dir_ / from, dir_ / to, "Да"};
  }

  TempDir dir_;
  testing::TestStore test_store_;
  std::string store_ = test_store_.location();
};

// Two runs on one project, in whichever front end, never copy at once: the lock is the same
// for every spelling the store takes for the project, and only for that store.
TEST_F(SessionTest, OneRunAtATimeCopiesAProject) {
  Store("Docs", {Entry("one/", "two/")});
  Session holder(store_, "Docs");
  ASSERT_TRUE(holder.TryLock());

  Session other(store_, "DOCS");
  other.Load();
  ASSERT_TRUE(other.Build());
  EXPECT_FALSE(other.TryLock());
  EXPECT_EQ(other.Copy().end, RunEnd::kBusy);
  EXPECT_EQ(other.RunAutomatic().end, RunEnd::kBusy);
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "old");

  testing::TestStore other_store;
  Session elsewhere(other_store.location(), "Docs");
  EXPECT_TRUE(elsewhere.TryLock());

  holder.Unlock();
  const AutoOutcome outcome = other.RunAutomatic();
  EXPECT_EQ(outcome.end, RunEnd::kDone);
  ASSERT_TRUE(outcome.copy.has_value());
  EXPECT_EQ(outcome.copy->copied, 1u);
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "new");
  EXPECT_FALSE(other.locked());  // taken for the run only
}

// Future dates are measured by the session's clock: by a clock set two days before the file's
// date the file is ahead and its pair held in the automatic run and flagged by the window's
// check; by one set a day before, it is not.
TEST_F(SessionTest, FutureDatesAreMeasuredByTheSessionsClock) {
  Store("Docs", {Entry("one/", "two/")});
  for (const long long now : {kNew - 2 * 86400, kNew - 86400}) {
    SCOPED_TRACE(now);
    const bool ahead = now == kNew - 2 * 86400;
    Session session(store_, "Docs");
    session.set_clock([now] { return now; });
    session.Load();
    ASSERT_TRUE(session.Build());
    bool stopped = false;
    const engine::CheckSummary checked = session.Check(/*auto_run=*/false, stopped);
    EXPECT_EQ(checked.future, ahead ? 1u : 0u);
    EXPECT_EQ(session.log().row(0).direction, engine::kDirOneToTwo);  // the user decides
    ASSERT_TRUE(session.Build());
    const AutoOutcome outcome = session.RunAutomatic();
    EXPECT_EQ(outcome.check.future, ahead ? 1u : 0u);
    EXPECT_EQ(outcome.copy.has_value(), !ahead);
    EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), ahead ? "old" : "new");
  }
}

#ifdef _WIN32
// A store on Windows is a registry key: one lock for every spelling of the key that the registry
// takes for one, and none of the key's text in the lock's path.
// A file path names no store on Windows: the session says what a store is there.
TEST(SessionStoreTest, AStoreThatIsNoRegistryKeyIsRefusedWithWhatAStoreIs) {
  for (const std::string location : {"C:\\Users\\me\\registry.db", "HKLM\\Software\\x"}) {
    Session session(location, "P");
    try {
      session.Load();
      ADD_FAILURE() << location << " opened";
    } catch (const store::StoreError& e) {
      EXPECT_EQ(e.what(), "Cannot open the store " + location +
                              ": a store on Windows is a registry key: HKEY_CURRENT_USER\\...");
    }
    EXPECT_THROW(session.ListProjects(), store::StoreError);
  }
}

TEST_F(SessionTest, TheLockIsOneForEverySpellingOfTheStoresKey) {
  const std::string long_name(4000, 'p');
  const std::string below = store_.substr(store_.find('\\') + 1);
  const std::string path = SyncLockPath(store_, long_name);
  EXPECT_LT(path.size() - path.rfind(platform::kSeparator), 64u) << path;
  for (const std::string& spelling :
       {"HKCU\\" + below, "hkey_current_user\\" + base::AsciiFold(below)}) {
    EXPECT_EQ(SyncLockPath(spelling, long_name), path) << spelling;
  }
  testing::TestStore other_store;
  EXPECT_NE(SyncLockPath(other_store.location(), long_name), path);
  EXPECT_NE(SyncLockPath("", long_name), path);
  Session session(store_, long_name);
  EXPECT_TRUE(session.TryLock());
  EXPECT_FALSE(Session("HKCU\\" + below, long_name).TryLock());
}
#else
TEST_F(SessionTest, TheLockNeedsNothingOfTheStoresFolder) {
  const std::string long_name(4000, 'p');
  for (const std::string& store : {dir_ / "missing/folder/registry.db", dir_ / "ro/registry.db"}) {
    SCOPED_TRACE(store);
    dir_.MakeDir("ro");
    chmod((dir_ / "ro").c_str(), 0555);
    Session session(store, long_name);
    EXPECT_TRUE(session.TryLock());
    const std::string path = SyncLockPath(store, long_name);
    EXPECT_LT(path.size() - path.rfind(platform::kSeparator), 64u) << path;
    EXPECT_EQ(path.find(dir_.path()), std::string::npos) << path;
    chmod((dir_ / "ro").c_str(), 0755);
  }
}
#endif

// What another process stores between this one's load and its change is kept.
TEST_F(SessionTest, AChangeKeepsWhatAnotherProcessStoredSinceTheLoad) {
  const base::SettingsEntry first = Entry("one/", "two/");
  const base::SettingsEntry second = Entry("two/", "one/");
  const base::SettingsEntry theirs = Entry("x/", "y/");
  const base::SettingsEntry mine = Entry("m/", "n/");
  Store("P", {first, second});
  Session session(store_, "P");
  session.Load();

  Session(store_, "P").Append({theirs});  // another process, after our load
  session.Append({mine});
  EXPECT_EQ(Stored("P"), (std::vector<base::SettingsEntry>{first, second, theirs, mine}));
  EXPECT_EQ(session.settings(), Stored("P"));

  // The entry removed is the one shown, even after another process removed the one before it.
  Store("P", {second, theirs, mine});
  session.Remove(1);  // shown at 1: second
  EXPECT_EQ(Stored("P"), (std::vector<base::SettingsEntry>{theirs, mine}));
  EXPECT_EQ(session.settings(), Stored("P"));

  // Removed by another process already: nothing else goes.
  Session late(store_, "P");
  late.Load();
  Session(store_, "P").Remove(0);
  late.Remove(0);
  EXPECT_EQ(Stored("P"), (std::vector<base::SettingsEntry>{mine}));
}

#ifdef _WIN32
constexpr const char* kChildStore = "TANDEMIR_TEST_CHILD_STORE";
constexpr const char* kChildTag = "TANDEMIR_TEST_CHILD_TAG";

// The child's part below: adds its entries one load-change-save at a time. Run only as that
// child.
TEST(SessionChild, DISABLED_AddEntries) {
  const char* store = std::getenv(kChildStore);
  const char* tag = std::getenv(kChildTag);
  ASSERT_TRUE(store != nullptr && tag != nullptr);
  for (int i = 0; i < 25; ++i) {
    Session session(store, "P");
    session.Load();
    session.Append({{"C:\\" + std::string(tag) + "-" + std::to_string(i) + "\\", "D:\\t\\", ""}});
  }
}

// Starts this test program as the child above, with its own environment block.
PROCESS_INFORMATION StartChild(const std::string& store, const std::string& tag) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_also_run_disabled_tests "
                         L"--gtest_filter=SessionChild.DISABLED_AddEntries";
  SetEnvironmentVariableW(L"TANDEMIR_TEST_CHILD_STORE",
                          std::wstring(store.begin(), store.end()).c_str());
  SetEnvironmentVariableW(L"TANDEMIR_TEST_CHILD_TAG", std::wstring(tag.begin(), tag.end()).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    process.hProcess = nullptr;
  }
  return process;
}
#endif

TEST_F(SessionTest, ConcurrentAddsFromTwoProcessesAllStay) {
#ifdef _WIN32
  Store("P", {});
  PROCESS_INFORMATION children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = StartChild(store_, "c" + std::to_string(c));
    ASSERT_NE(children[c].hProcess, nullptr);
  }
  SetEnvironmentVariableW(L"TANDEMIR_TEST_CHILD_STORE", nullptr);
  SetEnvironmentVariableW(L"TANDEMIR_TEST_CHILD_TAG", nullptr);
  for (const PROCESS_INFORMATION& child : children) {
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    EXPECT_EQ(status, 0u);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  EXPECT_EQ(Stored("P").size(), std::size_t{2 * 25});
#else
  constexpr int kEach = 25;
  Store("P", {});
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      try {
        for (int i = 0; i < kEach; ++i) {
          Session session(store_, "P");
          session.Load();
          session.Append({Entry("c" + std::to_string(c) + "-" + std::to_string(i) + "/", "t/")});
        }
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Stored("P").size(), std::size_t{2 * kEach});
#endif
}

// The settings list changes only here: a change the store refuses is shown anyway (the front
// end says it is not saved), and the store keeps what it had.
TEST_F(SessionTest, AChangeTheStoreRefusesIsShownAnywayAndNotSaved) {
  const base::SettingsEntry first = Entry("one/", "two/");
  const base::SettingsEntry mine = Entry("m/", "n/");
  Store("P", {first});
  Session session(store_, "P");
  session.Load();
  // A value no entry can be makes every change of the project fail until it is taken out.
  const std::string key = std::string(store::kProjectsKey) + "\\P";
  OpenRegistry(store_)->WriteValue(store::kProjectsRoot, key, "999",
                                   {store::ValueType::kDword, std::string(4, '\0')});

  SettingsChange append;
  append.appended = {mine};
  EXPECT_THROW(session.Apply(append), store::StoreError);
  EXPECT_EQ(session.settings(), (std::vector<base::SettingsEntry>{first, mine}));
  SettingsChange removal;
  removal.removed = SettingsChange::Removal{0, first};
  EXPECT_THROW(session.Apply(removal), store::StoreError);
  EXPECT_EQ(session.settings(), std::vector<base::SettingsEntry>{mine});

  OpenRegistry(store_)->DeleteValue(store::kProjectsRoot, key, "999");
  EXPECT_EQ(Stored("P"), std::vector<base::SettingsEntry>{first});
  // Once the store takes changes again, the list is the stored one.
  session.Apply(append);
  EXPECT_EQ(session.settings(), (std::vector<base::SettingsEntry>{first, mine}));
  EXPECT_EQ(Stored("P"), session.settings());
}

// A project read only in part is not written back shortened.
TEST_F(SessionTest, EditsAreRefusedAfterALoadThatFailedPartWay) {
  Store("P", {Entry("one/", "two/"), Entry("two/", "one/")});
  OpenRegistry(store_)->WriteValue(store::kProjectsRoot, std::string(store::kProjectsKey) + "\\P",
                                   "1", {store::ValueType::kDword, std::string(4, '\0')});
  const std::string before = StoreState("P");
  Session session(store_, "P");
  EXPECT_THROW(session.Load(), store::StoreError);
  EXPECT_EQ(session.settings().size(), 1u);
  EXPECT_FALSE(session.editable());
  EXPECT_THROW(session.Append({Entry("x/", "y/")}), EditRefused);
  EXPECT_THROW(session.Remove(0), EditRefused);
  EXPECT_EQ(StoreState("P"), before);
}

// A stop at any phase is reported as a stop, never as done.
// Which roots a run may use, decided for both front ends: one that is not absolute never; one
// that does not exist only when the run may create it; something other than a folder in a
// root's place, and an empty path, are left to the scan and the copy, which name them.
TEST(UnusableRootsTest, RelativeRootsAlwaysMissingOnesUnlessCreated) {
  TempDir dir;
  dir.MakeDir("here");
  dir.Write("file", "a file in a folder's place");
  const std::string here = dir / "here/", gone = dir / "gone/", relative = testing::Native("rel/");
  const struct {
    const char* name;
    base::SettingsEntry entry;
    std::vector<std::pair<int, RootFault>> refused;  // side, fault
    std::vector<std::pair<int, RootFault>> refused_creating;
  } cases[] = {
      {"both there", {here, here, "Да"}, {}, {}},
      {"Path II missing", {here, gone, "Да"}, {{2, RootFault::kMissing}}, {}},
      {"Path I missing", {gone, here, "Нет"}, {{1, RootFault::kMissing}}, {}},
      {"a file entry's folder missing",
       {dir / "gone/x.txt", here, ""},
       {{1, RootFault::kMissing}},
       {}},
      {"Path I relative",
       {relative, here, "Да"},
       {{1, RootFault::kRelative}},
       {{1, RootFault::kRelative}}},
      {"Path II relative and Path I missing",
       {gone, relative, "Да"},
       {{1, RootFault::kMissing}, {2, RootFault::kRelative}},
       {{2, RootFault::kRelative}}},
      {"a file in the root's place", {here, dir / "file", "Да"}, {}, {}},
      {"an empty Path II", {here, "", "Да"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool create : {false, true}) {
      const std::vector<UnusableRoot> roots = UnusableRoots({{here, here, "Да"}, c.entry}, create);
      const auto& want = create ? c.refused_creating : c.refused;
      ASSERT_EQ(roots.size(), want.size()) << "create " << create;
      for (std::size_t i = 0; i < roots.size(); ++i) {
        EXPECT_EQ(roots[i].entry, 1u);
        EXPECT_EQ(roots[i].side, want[i].first);
        EXPECT_EQ(roots[i].fault, want[i].second);
        EXPECT_EQ(roots[i].path, want[i].first == 1
                                     ? std::string(base::IsDirEntry(c.entry.path1)
                                                       ? c.entry.path1
                                                       : base::FolderPart(c.entry.path1))
                                     : c.entry.path2);
      }
    }
  }
}

// A session that may not create roots holds the rows of an entry whose root is missing, and
// copies the others; one that may (the window's) creates it.
TEST_F(SessionTest, ACopyHoldsTheRowsOfAMissingRootUnlessItMayCreateIt) {
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "creating" : "refusing");
    TempDir dir;
    dir.Write("one/a.txt", "a", kNew);
    dir.Write("one/b.txt", "b", kNew);
    dir.MakeDir("three");
    Session session(store_, create ? "Create" : "Refuse");
    session.Append({{dir / "one/", dir / "gone/", "Нет"}, {dir / "one/", dir / "three/", "Нет"}});
    session.set_create_roots(create);
    ASSERT_TRUE(session.Build());
    bool stopped = false;
    session.Check(/*auto_run=*/true, stopped);
    const CopyOutcome outcome = session.Copy();
    EXPECT_EQ(outcome.summary.copied, create ? 4u : 2u);
    EXPECT_EQ(ReadFile(dir / "three/a.txt"), "a");
    if (create) {
      EXPECT_TRUE(outcome.held_roots.empty());
      EXPECT_EQ(ReadFile(dir / "gone/b.txt"), "b");
      continue;
    }
    ASSERT_EQ(outcome.held_roots.size(), 1u);
    EXPECT_EQ(outcome.held_roots[0].path, dir / "gone/");
    EXPECT_FALSE(std::filesystem::exists(testing::FsPath(dir / "gone")));
    for (std::size_t i = 0; i < session.log().size(); ++i) {
      if (session.log().row(i).entry != 0) continue;
      EXPECT_EQ(session.log().row(i).comment, engine::Comment::kCopyFailed);
      EXPECT_EQ(session.log().FailureText(i), "the entry's Path II root does not exist");
    }
  }
}

TEST_F(SessionTest, AStopAtAnyPhaseEndsTheRunAsStopped) {
  Store("P", {Entry("one/", "two/")});
  Session session(store_, "P");
  session.Load();
  bool interrupted = false;
  session.set_interrupted([&] { return interrupted; });

  interrupted = true;
  EXPECT_FALSE(session.Build());
  interrupted = false;
  ASSERT_TRUE(session.Build());

  interrupted = true;  // arrives while the check runs: the check stops and says so
  bool stopped = false;
  session.Check(false, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(session.Copy().end, RunEnd::kStopped);
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "old");

  interrupted = false;
  ASSERT_TRUE(session.Build());
  const AutoOutcome after_check =
      session.RunAutomatic([](const engine::Progress&) { return false; });
  EXPECT_EQ(after_check.end, RunEnd::kStopped);
  EXPECT_FALSE(after_check.copy.has_value());
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "old");
}

// The session's stop reaches a check under way: it ends between blocks of rows, the rows it did
// not look at stay unchecked without a direction, and the Copy state stays off.
TEST_F(SessionTest, AStopDuringTheCheckLeavesTheRowsNotLookedAtUnchecked) {
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) {
    dir_.Write("one/f" + std::to_string(i), "new", kNew);
    dir_.Write("two/f" + std::to_string(i), "old", kOld);
  }
  Store("P", {Entry("one/", "two/")});
  Session session(store_, "P");
  session.Load();
  int asked = 0;
  bool check = false;
  session.set_interrupted([&] { return check && ++asked >= 2; });
  ASSERT_TRUE(session.Build());
  check = true;
  bool stopped = false;
  session.Check(/*auto_run=*/false, stopped);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(session.copy_state());
  std::size_t unchecked = 0;
  for (std::size_t i = 0; i < session.log().size(); ++i) {
    const engine::LogRow& row = session.log().row(i);
    if (row.comment != engine::Comment::kNone) {
      EXPECT_EQ(row.comment, engine::Comment::kOneNewer) << i;
      continue;
    }
    ++unchecked;
    EXPECT_EQ(row.direction, engine::kDirNone) << i;
  }
  EXPECT_GE(unchecked, session.log().size() - 512) << "rows looked at after the stop";
}

}  // namespace
}  // namespace tandemir::session

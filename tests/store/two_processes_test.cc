// Two processes on one store, as an unattended run next to an open window: neither fails
// (no "database is locked"), and neither ever sees half of the other's save. The children are
// forked here; on Windows they are this program again, running one of the disabled
// TwoProcessesChild tests below.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/backend.h"
#include "store/project_store.h"
#include "support/test_store.h"

namespace tandemir::store {
namespace {

using Entries = std::vector<base::SettingsEntry>;

// A generation's entries: 1 to 9 of them, every field naming the generation, so that a mix of
// two saves shows.
Entries Generation(const std::string& who, int generation) {
  Entries entries;
  for (int i = 0; i < 1 + generation % 9; ++i) {
    const std::string tag = who + std::to_string(generation) + "-" + std::to_string(i);
    entries.push_back({"C:\\" + tag + "\\", "D:\\" + tag + "\\", Text("\xc4\xe0", "Да")});
  }
  return entries;
}

// The generation that `entries` is wholly made of, or -1.
int WholeGeneration(const std::string& who, const Entries& entries) {
  if (entries.empty()) return -1;
  const std::string& first = entries.front().path1;
  const std::size_t start = 3 + who.size();
  const int generation = std::stoi(first.substr(start, first.find('-') - start));
  return entries == Generation(who, generation) ? generation : -1;
}

base::SettingsEntry Appended(const std::string& who, int i) {
  const std::string tag = who + "-" + std::to_string(i);
  return base::SettingsEntry{"C:\\" + tag + "\\", "D:\\" + tag + "\\", ""};
}

constexpr int kRounds = 150;
constexpr int kAppends = 200;

// The children's work, whichever way they are started.

// The children take the store's lock hundreds of times in a row, and SQLite's waits for it are
// not fair: on a loaded machine one may wait past the store's usual 5 s for its turn, which
// loses nothing and is not what these tests look at. Their registries wait as long as it takes.
std::unique_ptr<TestRegistry> ChildRegistry(const std::string& location) {
#ifdef _WIN32
  return std::make_unique<TestRegistry>(location);
#else
  SqliteRegistry::Options patient;
  patient.busy_timeout_ms = 120'000;
  return std::make_unique<TestRegistry>(location, patient);
#endif
}

// The unattended run: saves its project over and over, and checks what the window wrote.
bool SaveGenerations(const std::string& location) {
  const auto registry = ChildRegistry(location);
  ProjectStore store(*registry);
  for (int g = 1; g <= kRounds; ++g) {
    store.SaveSettings("Auto", Generation("auto", g));
    Entries window;
    store.LoadSettings("Window", window);
    if (!window.empty() && WholeGeneration("window", window) < 0) return false;
  }
  return true;
}

bool SaveOne(const std::string& location, int i) {
  const auto registry = ChildRegistry(location);
  ProjectStore(*registry).SaveSettings("P" + std::to_string(i), Generation("p", i));
  return true;
}

// Appends its entries one whole load-change-save at a time, each time finding its own earlier
// ones. The pauses give the other process its turn between two updates, and the time to write
// between a read and the write after it, were that possible.
bool AppendEntries(const std::string& location, const std::string& who) {
  const auto registry = ChildRegistry(location);
  ProjectStore store(*registry);
  for (int i = 0; i < kAppends; ++i) {
    bool own_entries_all_there = true;
    store.UpdateSettings("Shared", [&](Entries& entries) {
      int own = 0;
      for (const base::SettingsEntry& e : entries) own += e.path1.starts_with("C:\\" + who + "-");
      own_entries_all_there = own == i;
      entries.push_back(Appended(who, i));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    if (!own_entries_all_there) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

#ifdef _WIN32

using Child = HANDLE;
constexpr const char* kChildLocation = "TANDEMIR_TEST_CHILD_STORE";
constexpr const char* kChildArgument = "TANDEMIR_TEST_CHILD_ARGUMENT";
constexpr const wchar_t* kStartEvent = L"Local\\Tandemir two processes start";

std::wstring WideAscii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Starts this program running the child test `test` with the store and one argument.
Child StartChild(const std::string& test, const std::string& location,
                 const std::string& argument = "") {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=TwoProcessesChild." +
                         WideAscii(test);
  SetEnvironmentVariableW(WideAscii(kChildLocation).c_str(), WideAscii(location).c_str());
  SetEnvironmentVariableW(WideAscii(kChildArgument).c_str(), WideAscii(argument).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableW(WideAscii(kChildLocation).c_str(), nullptr);
  SetEnvironmentVariableW(WideAscii(kChildArgument).c_str(), nullptr);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

int ExitStatus(Child child) {
  WaitForSingleObject(child, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(child, &status);
  CloseHandle(child);
  return static_cast<int>(status);
}

TEST(TwoProcessesChild, DISABLED_SaveGenerations) {
  EXPECT_TRUE(SaveGenerations(Env(kChildLocation)));
}

TEST(TwoProcessesChild, DISABLED_SaveOne) {
  EXPECT_TRUE(SaveOne(Env(kChildLocation), std::atoi(Env(kChildArgument).c_str())));
}

TEST(TwoProcessesChild, DISABLED_AppendEntries) {
  HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, kStartEvent);
  ASSERT_NE(start, nullptr);
  WaitForSingleObject(start, INFINITE);
  CloseHandle(start);
  EXPECT_TRUE(AppendEntries(Env(kChildLocation), Env(kChildArgument)));
}

#else

using Child = pid_t;

// Runs `body` in a forked child; the child's exit status is 0 when it returned true.
Child RunInChild(const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (const std::exception& e) {
      fprintf(stderr, "child: %s\n", e.what());
    }
    _exit(ok ? 0 : 1);
  }
  return pid;
}

int ExitStatus(Child pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

TEST(TwoProcessesTest, SavesAndLoadsAtOnceNeverFailOrMix) {
  testing::TestStore test_store;
  const std::string location = test_store.location();
  {
    TestRegistry registry(location);
    ProjectStore(registry).SaveSettings("Auto", Generation("auto", 0));
  }

#ifdef _WIN32
  const Child child = StartChild("DISABLED_SaveGenerations", location);
  ASSERT_NE(child, nullptr);
#else
  const Child child = RunInChild([&] { return SaveGenerations(location); });
  ASSERT_GT(child, 0);
#endif

  // The window: reads the other project, which must always be one whole save, while it saves
  // its own.
  TestRegistry registry(location);
  ProjectStore store(registry);
  int last_seen = 0;
  for (int g = 1; g <= kRounds; ++g) {
    SCOPED_TRACE(g);
    Entries automatic;
    ASSERT_NO_THROW(store.LoadSettings("Auto", automatic));
    const int seen = WholeGeneration("auto", automatic);
    ASSERT_GE(seen, last_seen) << "a mixed or older project was read";
    last_seen = seen;
    ASSERT_NO_THROW(store.SaveSettings("Window", Generation("window", g)));
    Entries own;
    store.LoadSettings("Window", own);
    ASSERT_EQ(own, Generation("window", g));
  }
  EXPECT_EQ(ExitStatus(child), 0);

  Entries automatic;
  store.LoadSettings("Auto", automatic);
  EXPECT_EQ(automatic, Generation("auto", kRounds));
  EXPECT_EQ(store.ListProjects(), (std::vector<std::string>{"Auto", "Window"}));
}

TEST(TwoProcessesTest, ProcessesOpeningAMissingStoreAtOnceAllGetOneRegistry) {
  testing::TestStore test_store;
  // A file in a folder that does not exist yet, or a tree that does not.
  const std::string location =
      kSystemRegistry ? test_store.location() : test_store.location() + ".d/new/registry.db";
  std::vector<Child> children;
  for (int i = 0; i < 4; ++i) {
#ifdef _WIN32
    children.push_back(StartChild("DISABLED_SaveOne", location, std::to_string(i)));
    ASSERT_NE(children.back(), nullptr);
#else
    children.push_back(RunInChild([&, i] { return SaveOne(location, i); }));
#endif
  }
  for (const Child child : children) EXPECT_EQ(ExitStatus(child), 0);
  TestRegistry registry(location);
  ProjectStore store(registry);
  EXPECT_EQ(store.ListProjects(), (std::vector<std::string>{"P0", "P1", "P2", "P3"}));
  for (int i = 0; i < 4; ++i) {
    Entries entries;
    store.LoadSettings("P" + std::to_string(i), entries);
    EXPECT_EQ(entries, Generation("p", i));
  }
}

// Two processes adding entries to one project at the same moment, each through a whole
// load-change-save: none of them is lost, and each process sees its own earlier ones every time.
TEST(TwoProcessesTest, UpdatesAtOnceKeepEveryEntry) {
  testing::TestStore test_store;
  const std::string location = test_store.location();
  {
    TestRegistry registry(location);
    ProjectStore(registry).SaveSettings("Shared", Generation("start", 2));
  }
  // Both start appending once both are running.
  std::vector<Child> children;
#ifdef _WIN32
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, kStartEvent);
  ASSERT_NE(start, nullptr);
  for (const std::string who : {"first", "second"}) {
    children.push_back(StartChild("DISABLED_AppendEntries", location, who));
    ASSERT_NE(children.back(), nullptr);
  }
  SetEvent(start);
#else
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  for (const std::string who : {"first", "second"}) {
    children.push_back(RunInChild([&, who] {
      close(start[1]);
      char go = 0;
      if (read(start[0], &go, 1) != 1) return false;
      return AppendEntries(location, who);
    }));
    ASSERT_GT(children.back(), 0);
  }
  close(start[0]);
  ASSERT_EQ(write(start[1], "gg", 2), 2);
  close(start[1]);
#endif
  for (const Child child : children) EXPECT_EQ(ExitStatus(child), 0);
#ifdef _WIN32
  CloseHandle(start);
#endif

  TestRegistry registry(location);
  Entries entries;
  ProjectStore(registry).LoadSettings("Shared", entries);
  ASSERT_EQ(entries.size(), 3u + 2 * kAppends);
  EXPECT_EQ(Entries(entries.begin(), entries.begin() + 3), Generation("start", 2));
  // Each process's entries, in the order it added them.
  for (const std::string who : {"first", "second"}) {
    Entries own;
    for (const base::SettingsEntry& e : entries) {
      if (e.path1.starts_with("C:\\" + who + "-")) own.push_back(e);
    }
    Entries expected;
    for (int i = 0; i < kAppends; ++i) expected.push_back(Appended(who, i));
    EXPECT_EQ(own, expected) << who;
  }
}

}  // namespace
}  // namespace tandemir::store

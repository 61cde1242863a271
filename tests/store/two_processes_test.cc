// Two processes on one registry file, as an unattended run next to an open window: neither sees
// "database is locked", and neither ever sees half of the other's save.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "store/project_store.h"
#include "store/sqlite_registry.h"
#include "support/temp_dir.h"

namespace tandemir::store {
namespace {

using Entries = std::vector<SettingsEntry>;

// A generation's entries: 1 to 9 of them, every field naming the generation, so that a mix of
// two saves shows.
Entries Generation(const std::string& who, int generation) {
  Entries entries;
  for (int i = 0; i < 1 + generation % 9; ++i) {
    const std::string tag = who + std::to_string(generation) + "-" + std::to_string(i);
    entries.push_back({"C:\\" + tag + "\\", "D:\\" + tag + "\\", "\xc4\xe0"});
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

// Runs `body` in a forked child; the child's exit status is 0 when it returned true.
pid_t RunInChild(const std::function<bool()>& body) {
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

int ExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr int kRounds = 150;

TEST(TwoProcessesTest, SavesAndLoadsAtOnceNeverFailOrMix) {
  testing::TempDir dir;
  const std::string file = dir / "registry.db";
  {
    SqliteRegistry registry(file);
    ProjectStore(registry).SaveSettings("Auto", Generation("auto", 0));
  }

  // The unattended run: saves its project over and over, and checks what the window wrote.
  const pid_t child = RunInChild([&] {
    SqliteRegistry registry(file);
    ProjectStore store(registry);
    for (int g = 1; g <= kRounds; ++g) {
      store.SaveSettings("Auto", Generation("auto", g));
      Entries window;
      store.LoadSettings("Window", window);
      if (!window.empty() && WholeGeneration("window", window) < 0) return false;
    }
    return true;
  });
  ASSERT_GT(child, 0);

  // The window: reads the other project, which must always be one whole save, while it saves
  // its own.
  SqliteRegistry registry(file);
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

TEST(TwoProcessesTest, ProcessesOpeningAMissingFileAtOnceAllGetOneRegistry) {
  testing::TempDir dir;
  const std::string file = dir / "new/registry.db";
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(RunInChild([&, i] {
      SqliteRegistry registry(file);
      ProjectStore store(registry);
      store.SaveSettings("P" + std::to_string(i), Generation("p", i));
      return true;
    }));
  }
  for (const pid_t child : children) EXPECT_EQ(ExitStatus(child), 0);
  SqliteRegistry registry(file);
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
  constexpr int kAppends = 200;
  testing::TempDir dir;
  const std::string file = dir / "registry.db";
  {
    SqliteRegistry registry(file);
    ProjectStore(registry).SaveSettings("Shared", Generation("start", 2));
  }
  const auto entry = [](const std::string& who, int i) {
    const std::string tag = who + "-" + std::to_string(i);
    return SettingsEntry{"C:\\" + tag + "\\", "D:\\" + tag + "\\", ""};
  };
  // Both start appending once both are running.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (const std::string who : {"first", "second"}) {
    children.push_back(RunInChild([&, who] {
      close(start[1]);
      char go = 0;
      if (read(start[0], &go, 1) != 1) return false;
      SqliteRegistry registry(file);
      ProjectStore store(registry);
      // The pauses give the other process its turn between two updates, and the time to write
      // between a read and the write after it, were that possible.
      for (int i = 0; i < kAppends; ++i) {
        bool own_entries_all_there = true;
        store.UpdateSettings("Shared", [&](Entries& entries) {
          int own = 0;
          for (const SettingsEntry& e : entries) own += e.path1.starts_with("C:\\" + who + "-");
          own_entries_all_there = own == i;
          entries.push_back(entry(who, i));
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        if (!own_entries_all_there) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return true;
    }));
    ASSERT_GT(children.back(), 0);
  }
  close(start[0]);
  ASSERT_EQ(write(start[1], "gg", 2), 2);
  close(start[1]);
  for (const pid_t child : children) EXPECT_EQ(ExitStatus(child), 0);

  SqliteRegistry registry(file);
  Entries entries;
  ProjectStore(registry).LoadSettings("Shared", entries);
  ASSERT_EQ(entries.size(), 3u + 2 * kAppends);
  EXPECT_EQ(Entries(entries.begin(), entries.begin() + 3), Generation("start", 2));
  // Each process's entries, in the order it added them.
  for (const std::string who : {"first", "second"}) {
    Entries own;
    for (const SettingsEntry& e : entries) {
      if (e.path1.starts_with("C:\\" + who + "-")) own.push_back(e);
    }
    Entries expected;
    for (int i = 0; i < kAppends; ++i) expected.push_back(entry(who, i));
    EXPECT_EQ(own, expected) << who;
  }
}

}  // namespace
}  // namespace tandemir::store

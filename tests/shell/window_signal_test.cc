// The real window program ended by a stop signal: during a copy run it stops at once, keeps every
// file it finished whole and leaves no temporary behind; idle, it ends the same way. Either way
// its status is 128 + the signal's number. Qt's own options on its command line are left to Qt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/types.h"
#include "store/project_store.h"
#include "store/sqlite_registry.h"
#include "support/temp_dir.h"

namespace tandemir::shell {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::LeftoverTemps;
using testing::ReadFile;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

void SaveProject(const std::string& store, const std::string& name,
                 const base::SettingsEntry& entry) {
  store::SqliteRegistry registry(store);
  store::ProjectStore(registry).SaveSettings(name, {entry});
}

// Polls `done` every millisecond until it holds or `limit` passed.
bool PollUntil(const std::function<bool()>& done, seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The window program, started headless with its own store; killed at the end if still running.
class WindowProgram {
 public:
  WindowProgram(const std::vector<std::string>& args, const std::string& store, const TempDir& dir)
      : log_(dir / "program.log") {
    const std::string runtime = dir / "runtime";
    mkdir(runtime.c_str(), 0700);
    std::vector<std::string> argv_strings = {TANDEMIR_WINDOW};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      // The default actions and no signal blocked, however the test itself was started.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("TANDEMIR_REGISTRY", store.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      // The automatic run's record goes below the test's folder, not the home of whoever runs it.
      setenv("XDG_STATE_HOME", (runtime + "/state").c_str(), 1);
      const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~WindowProgram() {
    if (pid_ > 0 && Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() {
    if (ended_) return false;
    ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    return !ended_;
  }
  // False when it is still running after `limit`.
  bool WaitForEnd(seconds limit) {
    return PollUntil([this] { return !Running(); }, limit);
  }
  int status() const { return status_; }
  // The scheduler's state of its main thread: 'S' while it sleeps in the event loop.
  char State() const {
    std::string stat;
    try {
      stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
    } catch (const std::exception&) {
      return '?';
    }
    const std::size_t end_of_name = stat.rfind(')');
    return end_of_name + 2 < stat.size() ? stat[end_of_name + 2] : '?';
  }
  std::string Log() const {
    try {
      return "program output:\n" + ReadFile(log_);
    } catch (const std::exception&) {
      return "no program output";
    }
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

struct SignalCase {
  std::string name;
  int signal;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

const auto kSignals =
    ::testing::Values(SignalCase{"Terminate", SIGTERM}, SignalCase{"Interrupt", SIGINT},
                      SignalCase{"HangUp", SIGHUP});
std::string SignalName(const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; }

// A tree of 20,000 small files, made once for the cases of a run.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;
constexpr std::size_t kFiles = kFolders * kFilesPerFolder;

class SignalDuringCopyTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  static void SetUpTestSuite() {
    tree_ = new TempDir;
    for (int d = 0; d < kFolders; ++d) {
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const std::string rel = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
        std::string content;
        for (int line = 0; line < 8; ++line) content += "this is " + rel + "\n";
        tree_->Write("one/" + rel, content);
      }
    }
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  static TempDir* tree_;
};
TempDir* SignalDuringCopyTest::tree_ = nullptr;

TEST_P(SignalDuringCopyTest, StopsAtOnceKeepsEveryCopyWholeAndEndsWith128PlusTheSignal) {
  TempDir dir;
  dir.MakeDir("two");
  const std::string store = dir / "registry.db";
  const std::string target = dir / "two/";
  SaveProject(store, "Big", base::SettingsEntry{tree_->path() + "one/", target, "Да"});
  // Qt's options around the name and the switch: taken for the project, they would give an empty
  // one and no copy run.
  WindowProgram program({"-platform", "offscreen", "Big", "-style", "Fusion", "/auto"}, store, dir);

  // The copy run has begun once the target folder holds its first item.
  ASSERT_TRUE(PollUntil(
      [&] {
        return fs::directory_iterator(target) != fs::directory_iterator() || !program.Running();
      },
      seconds(240)));
  ASSERT_TRUE(program.Running()) << program.Log();
  const auto sent = Clock::now();
  ASSERT_EQ(kill(program.pid(), GetParam().signal), 0);
  ASSERT_TRUE(program.WaitForEnd(seconds(120))) << "still running long after the signal";
  const auto took = Clock::now() - sent;

  ASSERT_TRUE(WIFEXITED(program.status())) << program.Log();
  EXPECT_EQ(WEXITSTATUS(program.status()), 128 + GetParam().signal) << program.Log();
  EXPECT_LT(took, seconds(30));
  EXPECT_EQ(LeftoverTemps(target), std::vector<std::string>{});
  std::size_t copied = 0;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(target)) {
    if (!item.is_regular_file()) continue;
    ++copied;
    const fs::path rel = fs::relative(item.path(), target);
    EXPECT_EQ(ReadFile(item.path()), ReadFile(tree_->path() + "one/" + rel.string())) << rel;
  }
  // It stopped at once, not after copying most of the tree.
  EXPECT_LT(copied, kFiles / 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringCopyTest, kSignals, SignalName);

class SignalWhenIdleTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalWhenIdleTest, EndsWith128PlusTheSignal) {
  TempDir dir;
  dir.Write("one/a.txt", "a");
  dir.Write("one/sub/b.txt", "b");
  dir.MakeDir("two");
  const std::string store = dir / "registry.db";
  SaveProject(store, "Small", base::SettingsEntry{dir / "one/", dir / "two/", "Да"});
  WindowProgram program({"--reverse", "Small", "/auto", "-qwindowtitle", "T"}, store, dir);

  // The window is up once its unattended start has copied both files; then it goes to sleep in
  // its event loop.
  const auto copied = [&] {
    return fs::exists(dir / "two/a.txt") && fs::exists(dir / "two/sub/b.txt") &&
           ReadFile(dir / "two/a.txt") == "a" && ReadFile(dir / "two/sub/b.txt") == "b";
  };
  ASSERT_TRUE(PollUntil([&] { return copied() || !program.Running(); }, seconds(240)));
  ASSERT_TRUE(program.Running()) << program.Log();
  ASSERT_TRUE(PollUntil([&] { return program.State() == 'S'; }, seconds(60)));
  ASSERT_EQ(kill(program.pid(), GetParam().signal), 0);
  ASSERT_TRUE(program.WaitForEnd(seconds(60))) << "still running long after the signal";

  ASSERT_TRUE(WIFEXITED(program.status())) << program.Log();
  EXPECT_EQ(WEXITSTATUS(program.status()), 128 + GetParam().signal) << program.Log();
  EXPECT_TRUE(copied());
  EXPECT_EQ(LeftoverTemps(dir / "two"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhenIdleTest, kSignals, SignalName);

}  // namespace
}  // namespace tandemir::shell

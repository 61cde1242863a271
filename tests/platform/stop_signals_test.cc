// The stop signals: the first request is recorded and wakes the handle, a flood of them never
// blocks the handler, an ignored signal stays ignored, the earlier actions come back, and the
// console's way with a second request. On
// Windows the requests are console events, sent here with GenerateConsoleCtrlEvent.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <csignal>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#endif

#ifdef _WIN32
namespace tandemir::platform {
namespace {

// Long enough for any machine to run the handler's thread; only a failing test waits it out.
constexpr DWORD kPatience = 20000;

bool Readable(const StopSignals& stop_signals, DWORD wait_ms = 0) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(stop_signals.wait_handle()), wait_ms) ==
         WAIT_OBJECT_0;
}

// Counts the Ctrl-C events that reach the process, ahead of the handlers set before it (the
// system calls the last one set first), and passes each on.
class Tally {
 public:
  Tally() {
    count_ = 0;
    arrived_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(SetConsoleCtrlHandler(&Count, TRUE), 0);
  }
  ~Tally() {
    SetConsoleCtrlHandler(&Count, FALSE);
    CloseHandle(arrived_);
  }
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

  // Sends a Ctrl-C to this console's processes, that is to this one, and waits for it.
  void CtrlC() {
    const int before = count_.load();
    ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
    while (count_.load() == before) {
      ASSERT_EQ(WaitForSingleObject(arrived_, kPatience), WAIT_OBJECT_0) << "no Ctrl-C came";
    }
  }
  // Sends a Ctrl-C that the process ignores; the next CtrlC() shows whether it came. The
  // process looks at its flag only once the system's thread for the event runs in it, which
  // nothing shows: the pause lets that thread pass before the caller turns the flag off.
  static void IgnoredCtrlC() {
    ASSERT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
    Sleep(300);
  }
  int count() const { return count_.load(); }

 private:
  static BOOL WINAPI Count(DWORD event) {
    if (event == CTRL_C_EVENT) ++count_;
    SetEvent(arrived_);
    return FALSE;
  }

  static inline std::atomic<int> count_{0};
  static inline HANDLE arrived_ = nullptr;
};

// A console of the test's own, so that a Ctrl-C sent to "every process on it" reaches this one
// only; and below every other handler one that takes what they pass on, so that a Ctrl-C still
// on its way when a test's catcher goes does not end the test program.
class StopSignalsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FreeConsole();
    ok_ = AllocConsole() != 0 && SetConsoleCtrlHandler(&Swallow, TRUE) != 0;
  }
  static void TearDownTestSuite() { SetConsoleCtrlHandler(&Swallow, FALSE); }
  static BOOL WINAPI Swallow(DWORD) { return TRUE; }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "no console can be made for this process";
  }

  static inline bool ok_ = false;
};

TEST_F(StopSignalsTest, CtrlCIsAnInterruptRecordedAtOnceAndWakesTheHandle) {
  const StopSignals stop_signals;
  Tally tally;
  EXPECT_EQ(StopSignal(), 0);
  EXPECT_FALSE(Readable(stop_signals));

  tally.CtrlC();  // with no handler the test would end here
  EXPECT_TRUE(Readable(stop_signals, kPatience));
  EXPECT_EQ(StopSignal(), SIGINT);
  EXPECT_EQ(StopExitStatus(StopSignal()), 130);

  tally.CtrlC();
  EXPECT_EQ(StopSignal(), SIGINT);
  EXPECT_TRUE(Readable(stop_signals));  // and it stays so
}

TEST_F(StopSignalsTest, CtrlBreakIsATerminateRequest) {
  const StopSignals stop_signals;
  if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) == 0) {
    GTEST_SKIP() << "this system does not send Ctrl-Break to a console's processes (wine)";
  }
  ASSERT_TRUE(Readable(stop_signals, kPatience));
  EXPECT_EQ(StopSignal(), SIGTERM);
  EXPECT_EQ(StopExitStatus(StopSignal()), 143);
}

// No flood test here: a request only sets an event, which never blocks; the pipe that a flood
// could fill is the POSIX handler's.

// A process started to ignore Ctrl-C (a new process group, or a parent that turned it off)
// still ignores it: of the Ctrl-C sent then and the one after it is turned on again, one
// arrives.
TEST_F(StopSignalsTest, ACtrlCIgnoredFromTheStartStaysIgnored) {
  ASSERT_NE(SetConsoleCtrlHandler(nullptr, TRUE), 0);
  const StopSignals stop_signals;
  Tally tally;
  Tally::IgnoredCtrlC();
  ASSERT_NE(SetConsoleCtrlHandler(nullptr, FALSE), 0);
  tally.CtrlC();
  EXPECT_TRUE(Readable(stop_signals, kPatience));
  EXPECT_EQ(StopSignal(), SIGINT);
  EXPECT_EQ(tally.count(), 1) << "the ignored Ctrl-C arrived";
}

std::atomic<int> g_earlier{0};
HANDLE g_earlier_called = nullptr;

BOOL WINAPI Earlier(DWORD event) {
  g_earlier = static_cast<int>(event) + 1;
  SetEvent(g_earlier_called);
  return TRUE;
}

TEST_F(StopSignalsTest, TheEarlierHandlerComesBackAndTheRequestIsForgotten) {
  g_earlier = 0;
  g_earlier_called = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(SetConsoleCtrlHandler(&Earlier, TRUE), 0);
  {
    const StopSignals stop_signals;
    Tally tally;
    tally.CtrlC();
    EXPECT_TRUE(Readable(stop_signals, kPatience));
    EXPECT_EQ(StopSignal(), SIGINT);
  }
  EXPECT_EQ(g_earlier.load(), 0) << "the request went on to the earlier handler";
  EXPECT_EQ(StopSignal(), 0);
  {
    Tally tally;
    tally.CtrlC();
  }
  EXPECT_EQ(WaitForSingleObject(g_earlier_called, kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(g_earlier.load(), CTRL_C_EVENT + 1);
  // And they can be caught again.
  const StopSignals again;
  EXPECT_EQ(StopSignal(), 0);
  EXPECT_FALSE(Readable(again));
  SetConsoleCtrlHandler(&Earlier, FALSE);
  CloseHandle(g_earlier_called);
}

TEST_F(StopSignalsTest, OnlyOneCatcherAtATime) {
  const StopSignals first;
  EXPECT_THROW(StopSignals second, std::logic_error);
  Tally tally;
  tally.CtrlC();
  EXPECT_TRUE(Readable(first, kPatience));
  EXPECT_EQ(StopSignal(), SIGINT);  // the first one still works
}

}  // namespace
}  // namespace tandemir::platform
#else
namespace tandemir::platform {
namespace {

constexpr int kCaught[] = {SIGTERM, SIGINT, SIGHUP};

// Sets `action` for the three signals for the length of a test, and puts the old ones back.
class ScopedActions {
 public:
  explicit ScopedActions(void (*action)(int)) {
    struct sigaction wanted = {};
    wanted.sa_handler = action;
    sigemptyset(&wanted.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kCaught[i], &wanted, &old_[i]);
  }
  ~ScopedActions() {
    for (int i = 0; i < 3; ++i) sigaction(kCaught[i], &old_[i], nullptr);
  }
  ScopedActions(const ScopedActions&) = delete;
  ScopedActions& operator=(const ScopedActions&) = delete;

 private:
  struct sigaction old_[3];
};

bool Readable(const StopSignals& stop_signals) {
  pollfd item = {static_cast<int>(stop_signals.wait_handle()), POLLIN, 0};
  return poll(&item, 1, 0) == 1 && (item.revents & POLLIN) != 0;
}

struct SignalCase {
  std::string name;
  int signal;
  int later;  // another request after it
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class EachStopSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EachStopSignalTest, TheFirstRequestIsRecordedAndWakesTheHandle) {
  const ScopedActions defaults(SIG_DFL);
  const StopSignals stop_signals;
  EXPECT_EQ(StopSignal(), 0);
  EXPECT_FALSE(Readable(stop_signals));

  ASSERT_EQ(raise(GetParam().signal), 0);  // with the default action the test would end here
  EXPECT_EQ(StopSignal(), GetParam().signal);
  EXPECT_TRUE(Readable(stop_signals));
  EXPECT_EQ(StopExitStatus(StopSignal()), 128 + GetParam().signal);

  ASSERT_EQ(raise(GetParam().later), 0);
  EXPECT_EQ(StopSignal(), GetParam().signal);
  EXPECT_TRUE(Readable(stop_signals));  // and it stays so
}

INSTANTIATE_TEST_SUITE_P(Signals, EachStopSignalTest,
                         ::testing::Values(SignalCase{"Terminate", SIGTERM, SIGINT},
                                           SignalCase{"Interrupt", SIGINT, SIGHUP},
                                           SignalCase{"HangUp", SIGHUP, SIGTERM}),
                         [](const auto& info) { return info.param.name; });

// More requests than the pipe holds: a handler that waited for room would never return.
TEST(StopSignalsTest, AFloodOfRequestsNeverBlocks) {
  const ScopedActions defaults(SIG_DFL);
  const StopSignals stop_signals;
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(StopSignal(), SIGTERM);
  EXPECT_TRUE(Readable(stop_signals));
}

TEST(StopSignalsTest, ASignalIgnoredFromTheStartStaysIgnored) {
  const ScopedActions ignored(SIG_IGN);
  const StopSignals stop_signals;
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(StopSignal(), 0);
  EXPECT_FALSE(Readable(stop_signals));
}

volatile sig_atomic_t g_earlier = 0;

TEST(StopSignalsTest, TheEarlierActionsComeBackAndTheRequestIsForgotten) {
  const ScopedActions earlier([](int signal) { g_earlier = signal; });
  {
    const StopSignals stop_signals;
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(g_earlier, 0);
    EXPECT_EQ(StopSignal(), SIGINT);
  }
  EXPECT_EQ(StopSignal(), 0);
  for (int signal : kCaught) {
    ASSERT_EQ(raise(signal), 0);
    EXPECT_EQ(g_earlier, signal);
  }
  // And they can be caught again.
  const StopSignals again;
  EXPECT_EQ(StopSignal(), 0);
  EXPECT_FALSE(Readable(again));
}

// Runs `body` in a child process; its exit status, or 128 plus the signal that ended it.
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The console's way: the first request is recorded as ever, and a second one of any kind ends
// the process at once with its own status, whatever the program is busy with.
class EndAtOnceTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndAtOnceTest, TheFirstRequestIsRecordedAndASecondEndsTheProcessWithItsStatus) {
  const int status = InChild([] {
    const ScopedActions defaults(SIG_DFL);
    const StopSignals stop_signals(LaterStops::kEndAtOnce);
    if (raise(GetParam().signal) != 0 || StopSignal() != GetParam().signal ||
        !Readable(stop_signals)) {
      return 1;
    }
    raise(GetParam().later);
    return 2;  // not ended
  });
  EXPECT_EQ(status, StopExitStatus(GetParam().later));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndAtOnceTest,
                         ::testing::Values(SignalCase{"InterruptThenHangUp", SIGINT, SIGHUP},
                                           SignalCase{"HangUpThenTerminate", SIGHUP, SIGTERM},
                                           SignalCase{"TerminateTwice", SIGTERM, SIGTERM}),
                         [](const auto& info) { return info.param.name; });

// And a write that blocks on a full pipe gives up on the first request (EINTR), so that a reader
// that stopped reading cannot hold a stopped run.
TEST(StopSignalsTest, EndingAtOnceABlockedWriteGivesUpOnTheFirstRequest) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    const ScopedActions defaults(SIG_DFL);
    const StopSignals stop_signals(LaterStops::kEndAtOnce);
    const char byte = 0;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    while (write(fds[1], &byte, 1) == 1) {
    }
    fcntl(fds[1], F_SETFL, 0);
    const bool gave_up = write(fds[1], &byte, 1) < 0 && errno == EINTR;
    _exit(gave_up && StopSignal() == SIGINT ? 0 : 1);
  }
  close(fds[1]);
  // The child is in the blocked write once the system says it waits there (a kernel that hides
  // where a process waits still says it sleeps, which this child does nowhere else).
  const std::string proc = "/proc/" + std::to_string(child);
  const auto in_the_write = [&] {
    std::string wchan, stat;
    std::ifstream(proc + "/wchan") >> wchan;
    if (wchan.find("pipe_write") != std::string::npos) return true;
    std::getline(std::ifstream(proc + "/stat"), stat);
    const std::size_t end_of_name = stat.rfind(')');
    return wchan == "0" && end_of_name != std::string::npos &&
           stat.compare(end_of_name, 4, ") S ") == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!in_the_write() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(in_the_write()) << "the child never blocked in its write";
  EXPECT_EQ(kill(child, SIGINT), 0);
  // A write that carried on would block for ever: the child is ended after a while.
  const auto signalled = std::chrono::steady_clock::now();
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - signalled > std::chrono::seconds(10)) {
      kill(child, SIGKILL);
      ASSERT_EQ(waitpid(child, &status, 0), child);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "the write did not give up (ended by signal "
                                 << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not give up";
}

TEST(StopSignalsTest, OnlyOneCatcherAtATime) {
  const ScopedActions defaults(SIG_DFL);
  const StopSignals first;
  EXPECT_THROW(StopSignals second, std::logic_error);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(StopSignal(), SIGTERM);  // the first one still works
}

}  // namespace
}  // namespace tandemir::platform
#endif

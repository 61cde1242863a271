// The stop signals: the first request is recorded and wakes the handle, a flood of them never
// blocks the handler, an ignored signal stays ignored, and the earlier actions come back.
#include "platform/stop_signals.h"

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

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

TEST(StopSignalsTest, OnlyOneCatcherAtATime) {
  const ScopedActions defaults(SIG_DFL);
  const StopSignals first;
  EXPECT_THROW(StopSignals second, std::logic_error);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(StopSignal(), SIGTERM);  // the first one still works
}

}  // namespace
}  // namespace tandemir::platform

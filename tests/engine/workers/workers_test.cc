#include "engine/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/faults.h"

namespace tandemir::engine {
namespace {

using platform::faults::Point;

// A count that threads take down and one waits to reach zero, on a mutex and a condition
// variable as the kit's own waits are: std::latch waits through the C++ library's own waiter
// pool on Windows, and this test using it hung under wine on a loaded machine.
class Countdown {
 public:
  explicit Countdown(unsigned count) : count_(count) {}
  void CountDown() {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) zero_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  unsigned count_;
};

// Lets the first `startable` threads of the loop "kit" start and fails every later one.
platform::faults::Injector StartOnly(unsigned startable, std::atomic<unsigned>& asked) {
  return [startable, &asked](Point point, std::string_view loop) {
    if (point != Point::kStartThread || loop != "kit") return 0;
    return asked.fetch_add(1) < startable ? 0 : EAGAIN;
  };
}

struct StartCase {
  const char* name;
  unsigned asked;
  unsigned startable;
  unsigned started;  // threads that run
  bool here;         // the body ran on the calling thread
};

class WorkerStartTest : public ::testing::TestWithParam<StartCase> {};

// A thread that cannot be started leaves its work to those that were; with none at all,
// StartOrRunHere runs the body on the calling thread, to its end, before it returns.
TEST_P(WorkerStartTest, AThreadThatCannotStartLeavesTheWorkToTheOthersOrToTheCaller) {
  const StartCase& c = GetParam();
  std::atomic<unsigned> asked{0};
  const platform::faults::Scoped faults(StartOnly(c.startable, asked));
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::multiset<bool> on_caller;  // one element a run of the body
  std::set<unsigned> indexes;
  {
    WorkerGroup group("kit");
    const unsigned started = group.StartOrRunHere(c.asked, [&](std::stop_token, unsigned index) {
      std::lock_guard lock(mutex);
      on_caller.insert(std::this_thread::get_id() == caller);
      indexes.insert(index);
    });
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(group.size(), c.started);
    if (c.here) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(on_caller.count(true), 1u) << "the body has run here before the call returned";
    }
  }  // joined here
  EXPECT_EQ(on_caller.count(false), c.started);
  EXPECT_EQ(on_caller.count(true), c.here ? 1u : 0u);
  EXPECT_EQ(indexes.size(), c.here ? 1u : c.started);  // each worker has a number of its own
}

INSTANTIATE_TEST_SUITE_P(Starts, WorkerStartTest,
                         ::testing::Values(StartCase{"AllStart", 4, 4, 4, false},
                                           StartCase{"SomeStart", 4, 2, 2, false},
                                           StartCase{"NoneStarts", 4, 0, 0, true}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

// Start alone leaves the work to the caller when no thread starts: the body never runs.
TEST(WorkerGroupTest, StartWithNoThreadRunsNothing) {
  std::atomic<unsigned> asked{0};
  const platform::faults::Scoped faults(StartOnly(0, asked));
  std::atomic<int> runs{0};
  WorkerGroup group("kit");
  EXPECT_EQ(group.Start(3, [&](std::stop_token, unsigned) { ++runs; }), 0u);
  group.Join();
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(asked.load(), 1u) << "no start is tried after the first that failed";
}

// A stop reaches every worker: those that loop on the token and those that wait, for something
// that never comes, on a condition variable that the group's wake notifies. The group's end
// requests it.
TEST(WorkerGroupTest, AStopReachesWorkersThatRunAndWorkersThatWait) {
  constexpr unsigned kWorkers = 6;
  std::mutex mutex;
  std::condition_variable never;
  Countdown running(kWorkers);
  std::atomic<unsigned> ended{0};
  std::atomic<int> wakes{0};
  {
    WorkerGroup group("kit", [&] {
      ++wakes;
      std::lock_guard lock(mutex);
      never.notify_all();
    });
    ASSERT_EQ(group.Start(kWorkers,
                          [&](std::stop_token stop, unsigned index) {
                            running.CountDown();
                            if (index % 2 == 0) {
                              while (!stop.stop_requested()) std::this_thread::yield();
                            } else {
                              std::unique_lock lock(mutex);
                              never.wait(lock, [&] { return stop.stop_requested(); });
                            }
                            ++ended;
                          }),
              kWorkers);
    running.Wait();
  }
  EXPECT_EQ(ended.load(), kWorkers);
  EXPECT_EQ(wakes.load(), 1) << "the wake is called once, on the stop";
}

// Wait calls its hook on the caller's thread while the workers run; its false requests the stop
// that ends them, and Wait says so.
TEST(WorkerGroupTest, WaitsWithTheCallersHookUntilItAsksToStop) {
  const std::thread::id caller = std::this_thread::get_id();
  WorkerGroup group("kit");
  ASSERT_EQ(group.Start(3,
                        [](std::stop_token stop, unsigned) {
                          while (!stop.stop_requested()) std::this_thread::yield();
                        }),
            3u);
  int calls = 0;
  bool elsewhere = false;
  EXPECT_FALSE(group.Wait(std::chrono::milliseconds(1), [&] {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    return ++calls < 3;
  }));
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(group.size(), 0u);

  // Workers that end on their own: the wait ends with them, and no stop was asked for.
  WorkerGroup done("kit");
  std::atomic<int> runs{0};
  done.Start(4, [&](std::stop_token, unsigned) { ++runs; });
  EXPECT_TRUE(done.Wait(std::chrono::milliseconds(1), [] { return true; }));
  EXPECT_EQ(runs.load(), 4);
}

// Items come out in their order whatever order the makers hand them in.
TEST(OrderedLookAheadTest, TakesItemsInOrderWhateverOrderTheyAreMadeIn) {
  OrderedLookAhead<std::string> ahead(3, 3);
  std::stop_source stop;
  std::vector<std::size_t> claimed;
  for (int k = 0; k < 3; ++k) claimed.push_back(*ahead.Claim(stop.get_token()));
  EXPECT_EQ(claimed, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_FALSE(ahead.Claim(stop.get_token())) << "every item is claimed";
  std::jthread late([&] {
    ahead.Put(2, "two");
    ahead.Put(1, "one");
  });
  std::jthread last([&] {
    late.join();
    ahead.Put(0, "zero");
  });
  EXPECT_EQ(ahead.Take(stop.get_token()), "zero");
  EXPECT_EQ(ahead.Take(stop.get_token()), "one");
  EXPECT_EQ(ahead.Take(stop.get_token()), "two");
  EXPECT_FALSE(ahead.Take(stop.get_token())) << "every item is taken";
}

// No maker claims an item `ahead` or more past the next one to take: such a claim waits for
// the taker, and a stop (with Wake) ends that wait with nothing.
TEST(OrderedLookAheadTest, NoItemIsClaimedBeyondTheBoundUntilOneIsTaken) {
  constexpr std::size_t kAhead = 4;
  OrderedLookAhead<std::size_t> ahead(100, kAhead);
  std::stop_source stop;
  for (std::size_t k = 0; k < kAhead; ++k) ASSERT_EQ(ahead.Claim(stop.get_token()), k);
  std::optional<std::size_t> beyond = 12345;
  Countdown asking(1);
  std::jthread maker([&] {
    asking.CountDown();
    beyond = ahead.Claim(stop.get_token());
  });
  asking.Wait();
  stop.request_stop();
  ahead.Wake();
  maker.join();
  EXPECT_FALSE(beyond.has_value()) << "claimed item " << *beyond << " past the bound";

  // Once the first is taken, the next claim is within reach.
  std::stop_source go;
  ahead.Put(0, 0);
  EXPECT_EQ(ahead.Take(go.get_token()), 0u);
  EXPECT_EQ(ahead.Claim(go.get_token()), kAhead);
}

// A stop ends the taker's wait for an item that is never made, once Wake follows it.
TEST(OrderedLookAheadTest, AStopEndsTheTakersWait) {
  OrderedLookAhead<int> ahead(2, 2);
  std::stop_source stop;
  ASSERT_EQ(ahead.Claim(stop.get_token()), 0u);
  std::optional<int> taken = 7;
  std::jthread taker([&] { taken = ahead.Take(stop.get_token()); });
  stop.request_stop();
  ahead.Wake();
  taker.join();
  EXPECT_FALSE(taken.has_value());
}

// Many makers on a group, one taker: every item once, in order, none held beyond the bound.
TEST(OrderedLookAheadTest, ManyMakersOneTakerKeepOrderAndTheBound) {
  constexpr std::size_t kItems = 5000;
  constexpr std::size_t kAhead = 8;
  OrderedLookAhead<std::size_t> ahead(kItems, kAhead);
  std::mutex mutex;
  std::size_t taken = 0;  // as the taker counted them
  std::size_t worst = 0;  // the furthest a claim reached past the items taken
  WorkerGroup makers("kit", [&ahead] { ahead.Wake(); });
  ASSERT_GT(makers.Start(4,
                         [&](std::stop_token stop, unsigned) {
                           while (const std::optional<std::size_t> item = ahead.Claim(stop)) {
                             {
                               std::lock_guard lock(mutex);
                               worst = std::max(worst, *item + 1 - taken);
                             }
                             ahead.Put(*item, *item * 3);
                           }
                         }),
            0u);
  for (std::size_t i = 0; i < kItems; ++i) {
    const std::optional<std::size_t> item = ahead.Take(makers.token());
    ASSERT_TRUE(item.has_value());
    ASSERT_EQ(*item, i * 3);
    std::lock_guard lock(mutex);
    ++taken;
  }
  makers.Join();
  // The taker counts an item a moment after the look-ahead frees its place, so a claim can be
  // one past the bound as the taker counted.
  EXPECT_LE(worst, kAhead + 1);
}

}  // namespace
}  // namespace tandemir::engine

// The threads of the long loops. A WorkerGroup starts a loop's workers on std::jthread and joins
// them before it is gone: a thread that cannot be started leaves the work to those that were,
// or to the calling thread when none was (StartOrRunHere). Every worker gets the group's stop
// token and reads it in its loop and in the predicates of its waits; the group's `wake`, called
// once on the stop request, notifies those waits, so a stop reaches a worker whether it runs or
// waits. (Waits that take the token themselves are not used: under MinGW their callbacks were
// seen to hang.) OrderedLookAhead lets workers make items that one taker needs in order, never
// more than a bound ahead of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tandemir::engine {

class WorkerGroup {
 public:
  // A worker's body: the group's stop token, and its number among the workers (from 0).
  using Body = std::function<void(std::stop_token, unsigned)>;

  // `loop` names the loop to the thread-start fault (platform/faults.h, kStartThread). `wake`
  // notifies every wait of the workers; it must take the mutex of those waits, and RequestStop
  // is then not called with that mutex held.
  explicit WorkerGroup(std::string_view loop, std::function<void()> wake = {})
      : loop_(loop), wake_(std::move(wake)) {}
  // Requests a stop and joins every worker.
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Starts up to `count` more workers running `body`, up to the first thread that cannot be
  // started; returns how many were. With none the caller has the work to do on its own.
  unsigned Start(unsigned count, const Body& body);
  // Start; when no thread at all could be started, `body` runs here as worker 0 to its end.
  unsigned StartOrRunHere(unsigned count, const Body& body);

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  std::stop_token token() const { return stop_.get_token(); }
  bool stop_requested() const { return stop_.stop_requested(); }
  void RequestStop() {
    if (stop_.request_stop() && wake_) wake_();
  }

  // Waits until every worker has ended, calling `between()` on this thread every `interval`
  // meanwhile; its false requests a stop, and the wait goes on until all have ended. Then joins.
  // False when a stop was requested.
  bool Wait(std::chrono::milliseconds interval, const std::function<bool()>& between);
  void Join();

 private:
  const std::string_view loop_;
  const std::function<void()> wake_;
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable ended_;
  unsigned running_ = 0;               // workers started and not yet at the end of their body
  std::vector<std::jthread> threads_;  // last, so that they are joined before the rest goes
};

// Items 0 to count - 1 made by any number of makers and taken by one taker in that order; no
// maker claims an item more than `ahead` past the next one to take, so at most `ahead` are held.
// A stop ends the waits once Wake is called after it (the group's wake, for instance).
template <typename T>
class OrderedLookAhead {
 public:
  OrderedLookAhead(std::size_t count, std::size_t ahead) : count_(count), slots_(ahead) {}

  // The next item for a maker to make, once it is within reach of the taker; none when every
  // item is claimed or a stop is requested.
  std::optional<std::size_t> Claim(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] {
      return stop.stop_requested() || next_ >= count_ || next_ < taken_ + slots_.size();
    });
    if (stop.stop_requested() || next_ >= count_) return std::nullopt;
    return next_++;
  }

  // Hands in item `index`, which Claim gave.
  void Put(std::size_t index, T value) {
    {
      std::lock_guard lock(mutex_);
      slots_[index % slots_.size()] = std::move(value);
    }
    ready_.notify_all();
  }

  // The next item in order, once it is made; none when all are taken or a stop is requested.
  std::optional<T> Take(std::stop_token stop) {
    std::optional<T> value;
    {
      std::unique_lock lock(mutex_);
      if (taken_ >= count_) return std::nullopt;
      std::optional<T>& slot = slots_[taken_ % slots_.size()];
      ready_.wait(lock, [&] { return stop.stop_requested() || slot.has_value(); });
      if (!slot.has_value()) return std::nullopt;
      value = std::move(slot);
      slot.reset();
      ++taken_;
    }
    room_.notify_all();
    return value;
  }

  // Ends the waits of a stop requested before the call.
  void Wake() {
    { std::lock_guard lock(mutex_); }
    room_.notify_all();
    ready_.notify_all();
  }

 private:
  const std::size_t count_;
  std::mutex mutex_;
  std::condition_variable room_;   // an item was taken, or a stop
  std::condition_variable ready_;  // an item was handed in, or a stop
  std::vector<std::optional<T>> slots_;
  std::size_t next_ = 0;   // the next item to claim
  std::size_t taken_ = 0;  // items taken
};

}  // namespace tandemir::engine

#include "engine/workers.h"

#include <system_error>

#include "platform/faults.h"

namespace tandemir::engine {

WorkerGroup::~WorkerGroup() {
  RequestStop();
  Join();
}

unsigned WorkerGroup::Start(unsigned count, const Body& body) {
  unsigned started = 0;
  for (; started < count; ++started) {
    if (platform::faults::At(platform::faults::Point::kStartThread, loop_) != 0) break;
    const auto index = static_cast<unsigned>(threads_.size());
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    try {
      threads_.emplace_back([this, body, index, stop = stop_.get_token()] {
        body(stop, index);
        {
          std::lock_guard lock(mutex_);
          --running_;
        }
        ended_.notify_all();
      });
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex_);
      --running_;
      break;
    }
  }
  return started;
}

unsigned WorkerGroup::StartOrRunHere(unsigned count, const Body& body) {
  const unsigned started = Start(count, body);
  if (started == 0 && threads_.empty()) body(stop_.get_token(), 0);
  return started;
}

bool WorkerGroup::Wait(std::chrono::milliseconds interval, const std::function<bool()>& between) {
  if (between) {
    std::unique_lock lock(mutex_);
    while (!ended_.wait_for(lock, interval, [this] { return running_ == 0; })) {
      if (stop_.stop_requested()) continue;
      lock.unlock();
      if (!between()) RequestStop();
      lock.lock();
    }
  }
  Join();
  return !stop_.stop_requested();
}

void WorkerGroup::Join() {
  for (std::jthread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace tandemir::engine

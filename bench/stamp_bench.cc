// Times the conversion of file times to stamps and to local fields, as the comment texts and the
// console's JSON make them, on several threads at once. Run by hand:
//   bench/stamp_bench [THREADS] [TIMES_PER_THREAD] [YEARS]
// The times are spread evenly at random over YEARS years before 2025, as in a real tree.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace {

using Clock = std::chrono::steady_clock;

double Run(unsigned threads, std::size_t per_thread, int years, bool fields) {
  const std::int64_t last = 1735689600;  // 2025-01-01
  const std::int64_t span = std::int64_t{years} * 365 * 86400;
  std::vector<std::vector<std::time_t>> times(threads);
  for (unsigned t = 0; t < threads; ++t) {
    std::uint64_t x = 88172645463325252ull + t;
    times[t].reserve(per_thread);
    for (std::size_t i = 0; i < per_thread; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      times[t].push_back(static_cast<std::time_t>(last - static_cast<std::int64_t>(x % span)));
    }
  }
  std::vector<std::uint64_t> sums(threads);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::uint64_t sum = 0;
      std::tm local{};
      for (const std::time_t time : times[t]) {
        if (fields) {
          if (tandemir::platform::LocalFields(time, local)) sum += local.tm_min;
        } else {
          sum += static_cast<std::uint32_t>(tandemir::platform::StampFromTime(time));
        }
      }
      sums[t] = sum;
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::uint64_t all = 0;
  for (const std::uint64_t sum : sums) all += sum;
  std::fprintf(stderr, "(checksum %llu)\n", static_cast<unsigned long long>(all));
  return seconds * 1e9 / static_cast<double>(per_thread * threads);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 15;
  const std::size_t per_thread = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 200000;
  const int years = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
  std::printf(
      "%u threads, %zu times each over %d years: stamps %.1f ns, local fields %.1f ns a time\n",
      threads, per_thread, years, Run(threads, per_thread, years, false),
      Run(threads, per_thread, years, true));
  return 0;
}

// Times BuildLog over one directory entry with subdirectories: pairs_bench PATH1 PATH2 [RUNS].
// The first run warms the cache and is not counted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/pair_list.h"

namespace {

std::string WithSeparator(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

double RunOnce(const std::vector<tandemir::base::SettingsEntry>& settings,
               const tandemir::engine::Pump& pump, std::size_t& rows) {
  tandemir::engine::LogList log;
  bool copy_state = false;
  const auto start = std::chrono::steady_clock::now();
  tandemir::engine::BuildLog(settings, log, copy_state, pump);
  const auto end = std::chrono::steady_clock::now();
  rows = log.size();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Takes times by value, so sorting leaves the caller's vector alone. It must not be empty, and
// main always makes at least one run. The median is the element at size / 2: index 2 for both 4
// and 5 runs.
void Report(const char* what, std::vector<double> times, std::size_t rows) {
  std::sort(times.begin(), times.end());
  std::printf("%-12s rows %zu  best %.1f ms  median %.1f ms  (%zu runs)\n", what, rows,
              times.front(), times[times.size() / 2], times.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PATH1 PATH2 [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::vector<tandemir::base::SettingsEntry> settings = {
      {WithSeparator(argv[1]), WithSeparator(argv[2]), std::string(tandemir::base::kSubdirsYes)}};

  std::size_t rows = 0;
  RunOnce(settings, {}, rows);  // warm the cache

  std::vector<double> plain;
  for (int i = 0; i < runs; ++i) plain.push_back(RunOnce(settings, {}, rows));
  Report("no pump", plain, rows);

  // A pump like a window's: called for every item, doing almost nothing.
  std::size_t calls = 0;
  const tandemir::engine::Pump pump = [&calls](const tandemir::engine::Progress&) {
    ++calls;
    return true;
  };
  std::vector<double> pumped;
  for (int i = 0; i < runs; ++i) pumped.push_back(RunOnce(settings, pump, rows));
  Report("with pump", pumped, rows);
  std::printf("pump calls per run: %zu\n", calls / static_cast<std::size_t>(runs));
  return 0;
}

// The check and copy benchmarks, run by hand through copy_bench.sh.
//   copy_bench copy SOURCE TARGET     one directory entry with subdirectories: list, check, copy
//   copy_bench check PATH1 PATH2 [RUNS]  times Check over the pairs of two trees, warm cache
//   copy_bench make-tree DIR N        N empty files in DIR/one and DIR/two, 1000 files a folder
//   copy_bench make-files DIR N FOLDERS  N files of 1 to 8 KiB of varied bytes over FOLDERS folders
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string WithSeparator(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

std::vector<tandemir::base::SettingsEntry> Entry(const char* one, const char* two) {
  return {{WithSeparator(one), WithSeparator(two), std::string(tandemir::base::kSubdirsYes)}};
}

int Copy(const char* source, const char* target) {
  tandemir::engine::LogList log;
  bool copy_state = false;
  const auto start = Clock::now();
  tandemir::engine::BuildLog(Entry(source, target), log, copy_state);
  const double listed = Seconds(start);
  const auto checked_at = Clock::now();
  tandemir::engine::Check(log, copy_state, /*auto_run=*/true);
  const double checked = Seconds(checked_at);
  const auto copied_at = Clock::now();
  const tandemir::engine::CopySummary summary = tandemir::engine::CopyRun(log);
  const double copied = Seconds(copied_at);
  std::printf(
      "rows %zu  list %.3f s  check %.3f s  copy %.3f s  total %.3f s  (ok %zu, failed %zu)\n",
      log.size(), listed, checked, copied, Seconds(start), summary.copied,
      summary.failed + summary.changed);
  return summary.failed + summary.changed == 0 ? 0 : 1;
}

int CheckOnly(const char* one, const char* two, int runs) {
  tandemir::engine::LogList log;
  bool copy_state = false;
  tandemir::engine::BuildLog(Entry(one, two), log, copy_state);
  tandemir::engine::Check(log, copy_state, true);  // warm the cache
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    tandemir::engine::Check(log, copy_state, true);
    times.push_back(Seconds(start));
  }
  std::sort(times.begin(), times.end());
  std::printf("check rows %zu  best %.3f s  median %.3f s  (%d runs)\n", log.size(), times.front(),
              times[times.size() / 2], runs);
  return 0;
}

int MakeTree(const std::string& dir, long n) {
  for (const char* side : {"one", "two"}) {
    const std::string root = dir + "/" + side;
    // The results of mkdir are ignored so that a second run can reuse existing folders; a folder
    // that is really missing shows up when open fails.
    mkdir(dir.c_str(), 0755);
    mkdir(root.c_str(), 0755);
    for (long i = 0; i < n; ++i) {
      const std::string folder = root + "/d" + std::to_string(i / 1000);
      if (i % 1000 == 0) mkdir(folder.c_str(), 0755);
      const std::string file = folder + "/f" + std::to_string(i);
      const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) {
        std::perror(file.c_str());
        return 1;
      }
      close(fd);
    }
  }
  return 0;
}

int MakeFiles(const std::string& dir, long n, long folders) {
  mkdir(dir.c_str(), 0755);
  std::string data;
  // A fixed nonzero seed gives the same sizes and bytes on every run. The shift and xor steps
  // below would keep a zero at zero.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (long i = 0; i < n; ++i) {
    const std::string folder = dir + "/d" + std::to_string(i % folders);
    // The first files go round the folders once, so this makes each folder before its second file:
    // with 3 folders, files 0 to 2 make d0 to d2 and file 3 goes back to d0.
    if (i < folders) mkdir(folder.c_str(), 0755);
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Sizes run from 1024 to 8191 bytes, since the remainder is at most 7167.
    data.resize(1024 + x % (7 * 1024));
    // Steps a linear congruential generator and keeps the top byte, because the low bits of such a
    // generator repeat with short periods.
    for (char& c : data) c = static_cast<char>(x = x * 6364136223846793005ull + 1, x >> 56);
    const std::string file = folder + "/f" + std::to_string(i);
    const int fd = open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      std::perror(file.c_str());
      return 1;
    }
    close(fd);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "copy" && argc == 4) return Copy(argv[2], argv[3]);
  if (mode == "check" && argc >= 4)
    return CheckOnly(argv[2], argv[3], argc > 4 ? std::max(1, std::atoi(argv[4])) : 5);
  if (mode == "make-tree" && argc == 4) return MakeTree(argv[2], std::atol(argv[3]));
  if (mode == "make-files" && argc == 5) {
    // At least one folder, since MakeFiles takes i % folders.
    return MakeFiles(argv[2], std::atol(argv[3]), std::max(1L, std::atol(argv[4])));
  }
  std::fprintf(stderr,
               "usage: %s copy SOURCE TARGET | check PATH1 PATH2 [RUNS] | make-tree DIR N |"
               " make-files DIR N FOLDERS\n",
               argv[0]);
  return 2;
}

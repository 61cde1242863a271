#include "engine/check.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace tandemir {

namespace {

// Reading a stamp is one stat call, a few microseconds even with a warm cache, and a list can
// hold a million pairs. Large lists are therefore split among a few threads; each row is
// written by exactly one of them, and all are joined before Check returns, so callers see one
// plain synchronous call.
constexpr std::size_t kRowsPerThread = 16384;
constexpr unsigned kMaxThreads = 8;

struct Verdict {
  std::int8_t mark;
  std::int8_t direction;
  Comment comment;
};

// The first case that applies: both missing, one missing, one newer, equal. Real stamps are
// ordered with StampEarlier, so a file of 2044 or later still counts as newer than one of 2043.
Verdict Decide(FileStamp s1, FileStamp s2) {
  if (s1 == kNoStamp && s2 == kNoStamp) return {kMarkNone, kDirNone, Comment::kNotFound};
  if (s1 == kNoStamp) return {kMarkCopy, kDirTwoToOne, Comment::kNoFile1};
  if (s2 == kNoStamp) return {kMarkCopy, kDirOneToTwo, Comment::kNoFile2};
  if (StampEarlier(s1, s2)) return {kMarkCopy, kDirTwoToOne, Comment::kTwoNewer};
  if (StampEarlier(s2, s1)) return {kMarkCopy, kDirOneToTwo, Comment::kOneNewer};
  return {kMarkNone, kDirNone, Comment::kIdentical};
}

struct Counts {
  std::size_t to_copy = 0;
  std::size_t identical = 0;
};

void CheckRows(LogList& log, std::size_t begin, std::size_t end, Counts& counts) {
  std::string path1;
  std::string path2;
  for (std::size_t i = begin; i < end; ++i) {
    log.Path1Into(i, path1);
    log.Path2Into(i, path2);
    LogRow& row = log.row(i);
    row.stamp1 = platform::GetFileStamp(path1);
    row.stamp2 = platform::GetFileStamp(path2);
    const Verdict verdict = Decide(row.stamp1, row.stamp2);
    row.mark = verdict.mark;
    row.direction = verdict.direction;
    row.comment = verdict.comment;
    if (verdict.direction != kDirNone) ++counts.to_copy;
    if (verdict.comment == Comment::kIdentical) ++counts.identical;
  }
}

unsigned ThreadsFor(std::size_t rows) {
  const std::size_t wanted = rows / kRowsPerThread;
  if (wanted < 2) return 1;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({wanted, cores, kMaxThreads}));
}

}  // namespace

CheckSummary Check(LogList& log, bool& copy_state, bool auto_run) {
  CheckSummary summary;
  summary.pairs = log.size();
  const unsigned threads = ThreadsFor(log.size());
  std::vector<Counts> counts(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  const std::size_t share = (log.size() + threads - 1) / threads;
  // Slice 0 runs here, after the others have started; a slice whose thread cannot be started
  // runs here too.
  for (unsigned t = 1; t < threads; ++t) {
    const std::size_t begin = std::min(log.size(), t * share);
    const std::size_t end = std::min(log.size(), begin + share);
    try {
      workers.emplace_back(CheckRows, std::ref(log), begin, end, std::ref(counts[t]));
    } catch (const std::system_error&) {
      CheckRows(log, begin, end, counts[t]);
    }
  }
  CheckRows(log, 0, std::min(log.size(), share), counts[0]);
  for (std::thread& worker : workers) worker.join();
  for (const Counts& c : counts) {
    summary.to_copy += c.to_copy;
    summary.identical += c.identical;
  }
  copy_state = summary.to_copy > 0;
  summary.nothing_to_do = !copy_state && !auto_run;
  return summary;
}

}  // namespace tandemir

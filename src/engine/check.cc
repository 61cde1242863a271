#include "engine/check.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace tandemir {

namespace {

// Looking at a file is one stat call, a few microseconds even with a warm cache, and a list can
// hold a million pairs. Large lists are therefore split among a few threads; each row is
// written by exactly one of them, and all are joined before Check returns, so callers see one
// plain synchronous call.
constexpr std::size_t kRowsPerThread = 16384;
constexpr unsigned kMaxThreads = 15;
static_assert(kMaxThreads < LogList::kSeenParts, "each thread keeps its pairs in a part");

struct Verdict {
  std::int8_t mark;
  std::int8_t direction;
  Comment comment;
};

// -1, 0 or 1 as `one` is older than, as old as, or newer than `two`. Stamps are ordered with
// StampEarlier, so a file of 2044 or later still counts as newer than one of 2043.
int Order(const platform::FileId& one, const platform::FileId& two) {
  const FileStamp s1 = platform::StampOf(one);
  const FileStamp s2 = platform::StampOf(two);
  if (s1 != kNoStamp && s2 != kNoStamp) {
    if (StampEarlier(s1, s2)) return -1;
    return StampEarlier(s2, s1) ? 1 : 0;
  }
  const std::int64_t t1 = platform::EvenSeconds(one.mtime);
  const std::int64_t t2 = platform::EvenSeconds(two.mtime);
  return t1 < t2 ? -1 : (t1 > t2 ? 1 : 0);
}

// The first case that applies: both missing, one missing, one newer, equal.
Verdict Decide(const platform::FileId& one, const platform::FileId& two) {
  if (!one.is_file() && !two.is_file()) return {kMarkNone, kDirNone, Comment::kNotFound};
  if (!one.is_file()) return {kMarkCopy, kDirTwoToOne, Comment::kNoFile1};
  if (!two.is_file()) return {kMarkCopy, kDirOneToTwo, Comment::kNoFile2};
  const int order = Order(one, two);
  if (order < 0) return {kMarkCopy, kDirTwoToOne, Comment::kTwoNewer};
  if (order > 0) return {kMarkCopy, kDirOneToTwo, Comment::kOneNewer};
  return {kMarkNone, kDirNone, Comment::kIdentical};
}

// A file a row to copy reaches, as the check looked at it: its device and inode in one key (a
// clash of two files' keys only refuses rows, and is as likely as one of a 64-bit hash).
struct Reached {
  std::uint64_t key;
  std::uint32_t row;
  bool written;  // the row's target
};

std::uint64_t FileKey(const platform::FileId& file) {
  return file.inode ^ (file.device * 0x9E3779B97F4A7C15ull);
}

struct Slice {
  std::size_t to_copy = 0;
  std::size_t identical = 0;
  std::size_t unread = 0;
  std::size_t refused = 0;
  LogList::SeenPart seen;        // in the order of the thread's rows, indexed by their seen
  std::vector<Reached> reached;  // the files of the rows that got a direction
};

// The verdict the scan's times give without looking again: for a pair with nothing to do (both
// files there with equal stamps, or neither there); nothing otherwise.
std::optional<Verdict> FromScan(const ScanTimes& times) {
  if (times.one == kNoTime && times.two == kNoTime) {
    return Verdict{kMarkNone, kDirNone, Comment::kNotFound};
  }
  if (times.one == kNoTime || times.two == kNoTime || times.one == kOddTime ||
      times.two == kOddTime) {
    return std::nullopt;
  }
  const FileStamp one = platform::StampFromTime(static_cast<std::time_t>(times.one));
  if (one != kNoStamp && one == platform::StampFromTime(static_cast<std::time_t>(times.two))) {
    return Verdict{kMarkNone, kDirNone, Comment::kIdentical};
  }
  return std::nullopt;
}

// A side as the scan saw it, for a check that copies nothing: its kind and time, but not which
// file it was, so a copy would take it for changed.
platform::FileId ScannedSide(ScanSeconds time) {
  platform::FileId file;
  if (time != kNoTime) {
    file.kind = platform::FileId::Kind::kFile;
    file.mtime = time;
  }
  return file;
}

void CheckRows(LogList& log, std::size_t begin, std::size_t end, ScanUse scan, std::uint32_t part,
               Slice& slice) {
  platform::TreeCursor tree1;
  platform::TreeCursor tree2;
  for (std::size_t i = begin; i < end; ++i) {
    // The scan's times of a block of rows are dropped once this thread is done with it.
    if (i % LogList::kRowBlock == 0 && i > begin)
      log.DropScanTimesOfBlock(i / LogList::kRowBlock - 1);
    LogRow& row = log.row(i);
    row.mark = kMarkNone;
    row.direction = kDirNone;
    if (row.flags & (kUnread1 | kUnread2)) {
      row.comment = Comment::kFolderUnread;
      ++slice.unread;
      continue;
    }
    if (row.flags & kCaseTwin) {
      row.comment = Comment::kCaseTwins;
      ++slice.refused;
      continue;
    }
    // What the scan saw decides a pair that needs nothing. One that needs a copy is looked at
    // again, and that look decides, so that a copy never rests on the scan alone; unless no copy
    // follows, and the scan's times decide it too.
    const ScanTimes* times = scan != ScanUse::kNone ? log.ScanTimesOf(i) : nullptr;
    if (times != nullptr) {
      if (const std::optional<Verdict> verdict = FromScan(*times)) {
        row.comment = verdict->comment;
        if (verdict->comment == Comment::kIdentical) ++slice.identical;
        continue;
      }
    }
    const bool scanned = times != nullptr && scan == ScanUse::kAll && times->one != kOddTime &&
                         times->two != kOddTime;
    const platform::FileId one = scanned ? ScannedSide(times->one) : tree1.Stat(log.Ref1(i));
    const platform::FileId two = scanned ? ScannedSide(times->two) : tree2.Stat(log.Ref2(i));
    const Verdict verdict = Decide(one, two);
    row.mark = verdict.mark;
    row.direction = verdict.direction;
    row.comment = verdict.comment;
    if (verdict.direction != kDirNone) {
      for (const platform::FileId* side : {&one, &two}) {
        // A side taken from the scan names no file.
        if (!side->is_file() || side->inode == 0) continue;
        const bool written = (side == &two) == (verdict.direction == kDirOneToTwo);
        slice.reached.push_back({FileKey(*side), static_cast<std::uint32_t>(i), written});
      }
      ++slice.to_copy;
      log.SetSeenInPart(i, part, static_cast<std::uint32_t>(slice.seen.size()));
      slice.seen.push_back(SeenPair{platform::Seen(one), platform::Seen(two)});
    }
    if (verdict.comment == Comment::kIdentical) ++slice.identical;
  }
  if (end > begin) log.DropScanTimesOfBlock((end - 1) / LogList::kRowBlock);
}

// Two rows to copy that reach one file (the same device and inode) under two names would write
// it twice, or read what the other wrote: a file system that folds case where the pairing does
// not (Cyrillic on some), or a hard link. Such rows get no direction, unless they are one copy
// twice over (the same two files, the same way), which a second entry naming the same folders
// makes. Returns how many rows were refused.
std::size_t RefuseSharedFiles(LogList& log, std::vector<Slice>& slices) {
  std::vector<Reached> sides;
  for (Slice& slice : slices) {
    if (sides.empty()) {
      sides = std::move(slice.reached);
    } else {
      sides.insert(sides.end(), slice.reached.begin(), slice.reached.end());
    }
  }
  std::sort(sides.begin(), sides.end(),
            [](const Reached& a, const Reached& b) { return a.key < b.key; });
  // The same two files seen the same way: what the check kept of both rows is the same.
  const auto same_copy = [&log](std::size_t a, std::size_t b) {
    const SeenPair* x = log.Seen(a);
    const SeenPair* y = log.Seen(b);
    return log.row(a).direction == log.row(b).direction && x != nullptr && y != nullptr &&
           x->one.fingerprint == y->one.fingerprint && x->two.fingerprint == y->two.fingerprint &&
           x->one.kind == y->one.kind && x->two.kind == y->two.kind;
  };
  std::vector<std::size_t> refused;
  for (std::size_t begin = 0, end = 0; begin < sides.size(); begin = end) {
    bool written = false;
    bool one_copy = true;
    for (end = begin; end < sides.size() && sides[end].key == sides[begin].key; ++end) {
      written = written || sides[end].written;
      one_copy = one_copy && same_copy(sides[end].row, sides[begin].row);
    }
    if (end - begin < 2 || !written || one_copy) continue;
    for (std::size_t k = begin; k < end; ++k) refused.push_back(sides[k].row);
  }
  std::sort(refused.begin(), refused.end());
  refused.erase(std::unique(refused.begin(), refused.end()), refused.end());
  for (const std::size_t i : refused) {
    LogRow& row = log.row(i);
    row.mark = kMarkNone;
    row.direction = kDirNone;
    row.comment = Comment::kSameFile;
  }
  return refused.size();
}

unsigned ThreadsFor(std::size_t rows) {
  const std::size_t wanted = rows / kRowsPerThread;
  if (wanted < 2) return 1;
  const unsigned cores = platform::UsableCpus();
  return static_cast<unsigned>(std::min<std::size_t>({wanted, cores, kMaxThreads}));
}

}  // namespace

CheckSummary Check(LogList& log, bool& copy_state, bool auto_run, ScanUse scan) {
  CheckSummary summary;
  summary.pairs = log.size();
  log.ClearSeen();
  const unsigned threads = ThreadsFor(log.size());
  std::vector<Slice> slices(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  // Each thread's rows start at a block of the log's rows (see DropScanTimesOfBlock).
  const std::size_t blocks = (log.size() + LogList::kRowBlock - 1) / LogList::kRowBlock;
  const std::size_t share = (blocks + threads - 1) / threads * LogList::kRowBlock;
  // Slice 0 runs here, after the others have started; a slice whose thread cannot be started
  // runs here too.
  for (unsigned t = 1; t < threads; ++t) {
    const std::size_t begin = std::min(log.size(), t * share);
    const std::size_t end = std::min(log.size(), begin + share);
    try {
      workers.emplace_back(CheckRows, std::ref(log), begin, end, scan, t, std::ref(slices[t]));
    } catch (const std::system_error&) {
      CheckRows(log, begin, end, scan, t, slices[t]);
    }
  }
  CheckRows(log, 0, std::min(log.size(), share), scan, 0, slices[0]);
  for (std::thread& worker : workers) worker.join();
  for (unsigned t = 0; t < threads; ++t) {
    Slice& slice = slices[t];
    summary.to_copy += slice.to_copy;
    summary.identical += slice.identical;
    summary.unread += slice.unread;
    summary.refused += slice.refused;
    log.AdoptSeenPart(t, std::move(slice.seen));  // taken whole: the pairs are never copied
  }
  const std::size_t shared = RefuseSharedFiles(log, slices);
  summary.to_copy -= shared;
  summary.refused += shared;
  log.DropScanTimes();
  copy_state = summary.to_copy > 0;
  // "All files are identical" is not said of a tree that could not be read whole.
  summary.nothing_to_do =
      !copy_state && !auto_run && log.unread_folders().empty() && summary.refused == 0;
  return summary;
}

}  // namespace tandemir

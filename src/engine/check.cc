#include "engine/check.h"

#include <string>

#include "platform/fs.h"

namespace tandemir {

namespace {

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

}  // namespace

CheckSummary Check(LogList& log, bool& copy_state, bool auto_run) {
  CheckSummary summary;
  summary.pairs = log.size();
  std::string path1;
  std::string path2;
  for (std::size_t i = 0; i < log.size(); ++i) {
    log.Path1Into(i, path1);
    log.Path2Into(i, path2);
    LogRow& row = log.row(i);
    row.stamp1 = platform::GetFileStamp(path1);
    row.stamp2 = platform::GetFileStamp(path2);
    const Verdict verdict = Decide(row.stamp1, row.stamp2);
    row.mark = verdict.mark;
    row.direction = verdict.direction;
    row.comment = verdict.comment;
    if (verdict.direction != kDirNone) ++summary.to_copy;
    if (verdict.comment == Comment::kIdentical) ++summary.identical;
  }
  copy_state = summary.to_copy > 0;
  summary.nothing_to_do = !copy_state && !auto_run;
  return summary;
}

}  // namespace tandemir

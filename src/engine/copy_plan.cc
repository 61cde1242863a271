#include "engine/copy_plan.h"

#include <algorithm>

namespace tandemir::engine {

namespace {

bool HasDirection(const LogRow& row) {
  return row.direction == kDirOneToTwo || row.direction == kDirTwoToOne;
}

}  // namespace

std::uint64_t CopyBytes(const LogList& log, std::size_t row) {
  const SeenPair* seen = log.Seen(row);
  if (seen == nullptr) return 0;
  return (log.row(row).direction == kDirOneToTwo ? seen->one : seen->two).size;
}

bool WillCopy(const LogRow& row) {
  return row.mark == kMarkCopy && HasDirection(row) && row.comment != Comment::kOk;
}

void CopyPlan::Count(const LogList& log, std::size_t i, int sign) {
  const LogRow& row = log.row(i);
  if (!WillCopy(row)) return;
  const std::uint64_t bytes = CopyBytes(log, i);
  const bool to_two = row.direction == kDirOneToTwo;
  std::size_t& rows = to_two ? rows_to_two : rows_to_one;
  std::uint64_t& sum = to_two ? bytes_to_two : bytes_to_one;
  if (sign >= 0) {
    ++rows;
    sum += bytes;
  } else {
    rows -= std::min<std::size_t>(rows, 1);
    sum -= std::min(sum, bytes);
  }
}

CopyPlan PlanCopy(const LogList& log) {
  CopyPlan plan;
  for (std::size_t i = 0; i < log.size(); ++i) plan.Count(log, i);
  return plan;
}

bool MayTurn(const LogList& log, std::size_t i) {
  if (i >= log.size() || !HasDirection(log.row(i))) return false;
  const SeenPair* seen = log.Seen(i);
  return seen != nullptr && seen->one.is_file() && seen->two.is_file();
}

bool TurnDirection(LogList& log, std::size_t i) {
  if (!MayTurn(log, i)) return false;
  LogRow& row = log.row(i);
  row.direction = row.direction == kDirOneToTwo ? kDirTwoToOne : kDirOneToTwo;
  row.flags ^= kTurned;
  return true;
}

void CopyMeter::Start(const LogList& log) {
  bytes_before_row_.assign(log.size(), 0);
  bytes_after_rows_.assign(1, 0);
  total_bytes_ = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    bytes_before_row_[i] = total_bytes_;
    if (!HasDirection(log.row(i))) continue;
    total_bytes_ += CopyBytes(log, i);
    bytes_after_rows_.push_back(total_bytes_);
  }
}

std::uint64_t CopyMeter::BytesAfterRows(std::size_t rows_done) const {
  if (bytes_after_rows_.empty()) return 0;
  return bytes_after_rows_[std::min(rows_done, bytes_after_rows_.size() - 1)];
}

std::uint64_t CopyMeter::BytesInRow(const LogList& log, std::size_t row,
                                    std::uint64_t bytes_done) const {
  const std::uint64_t before = row < bytes_before_row_.size() ? bytes_before_row_[row] : 0;
  return before + std::min(bytes_done, CopyBytes(log, row));
}

double CopyMeter::Share(std::uint64_t bytes, std::size_t rows_done, std::size_t rows_total) const {
  if (total_bytes_ > 0) {
    return std::min(1.0, static_cast<double>(bytes) / static_cast<double>(total_bytes_));
  }
  if (rows_total == 0) return 0;
  return std::min(1.0, static_cast<double>(rows_done) / static_cast<double>(rows_total));
}

std::optional<double> Rate(std::uint64_t bytes, double seconds) {
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(bytes) / seconds;
}

std::optional<double> SecondsLeft(double share, double seconds) {
  if (share <= 0 || share >= 1 || seconds <= 0) return std::nullopt;
  return seconds * (1 - share) / share;
}

}  // namespace tandemir::engine

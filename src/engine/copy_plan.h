// What the next copy run of a log list will write, in rows and bytes per direction; how far a
// running copy is in bytes and how long it has left at its rate so far (the window's status bar
// and the console's progress line show the same figures); and a user's turn of a row's direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/log_list.h"

namespace tandemir::engine {

// The bytes a row's copy writes: the size of its source as the check saw it; 0 when the check
// kept nothing of the row.
std::uint64_t CopyBytes(const LogList& log, std::size_t row);

// A row the next copy run will write that it has not written yet: marked, with a direction, not
// "Ok".
bool WillCopy(const LogRow& row);

struct CopyPlan {
  std::size_t rows_to_two = 0;  // Path I over Path II
  std::size_t rows_to_one = 0;  // Path II over Path I
  std::uint64_t bytes_to_two = 0;
  std::uint64_t bytes_to_one = 0;

  // Adds row i when it is one to copy (`sign` +1), or takes it off again (-1), so that a front
  // end can keep the plan as marks change without going over the list.
  void Count(const LogList& log, std::size_t i, int sign = 1);
  bool operator==(const CopyPlan&) const = default;
};
CopyPlan PlanCopy(const LogList& log);

// Whether row i may be turned: it has a direction and the check saw a file on both sides (a
// copy into the side where a file is missing has nothing to send back).
bool MayTurn(const LogList& log, std::size_t i);
// Sends row i the other way, Path I over Path II or back, and flags it kTurned (a second turn
// takes the flag off). False, changing nothing, when MayTurn says no. The copy run treats the
// turned row as any other: it goes ahead only while the new source and the new target are what
// the check saw.
bool TurnDirection(LogList& log, std::size_t i);

// The bytes of a running copy: from the rows with a direction when it starts, the share of their
// bytes done after some rows, or part way into one of them. The rows done are taken to be the
// first ones in list order: where they are not, the share is an estimate.
class CopyMeter {
 public:
  void Start(const LogList& log);
  std::uint64_t total_bytes() const { return total_bytes_; }
  std::size_t rows() const { return bytes_after_rows_.empty() ? 0 : bytes_after_rows_.size() - 1; }
  // The bytes done once `rows_done` rows are.
  std::uint64_t BytesAfterRows(std::size_t rows_done) const;
  // The bytes done once row `row` is `bytes_done` into its data (at most its size).
  std::uint64_t BytesInRow(const LogList& log, std::size_t row, std::uint64_t bytes_done) const;
  // The share done, 0 to 1: by bytes, or by rows (`rows_done` of `rows_total`) when every file is
  // empty.
  double Share(std::uint64_t bytes, std::size_t rows_done, std::size_t rows_total) const;

 private:
  std::vector<std::uint64_t> bytes_before_row_;  // of the rows with a direction before each row
  std::vector<std::uint64_t> bytes_after_rows_;  // after each of them in list order
  std::uint64_t total_bytes_ = 0;
};

// Bytes a second, or nullopt before any time has passed.
std::optional<double> Rate(std::uint64_t bytes, double seconds);
// The seconds left at the rate so far, or nullopt while nothing or everything is done.
std::optional<double> SecondsLeft(double share, double seconds);

}  // namespace tandemir::engine

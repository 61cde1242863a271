/*
 * Redraws one status line in place: each redraw starts with a carriage return and ends by erasing
 * to the line's end, so a shorter text leaves no tail of a longer one. The hooks ask `stop_`
 * first, even when nothing is shown, and then draw if the shared redraw clock allows it.
 * OnProgress stores the counts that OnData later shows beside the bytes of the row under way. Both
 * hooks hold `this`, so the object must outlive them.
 */
#include "cli/progress_line.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

#include "cli/output.h"

namespace tandemir::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kNameBytes = 60;  // longer names show their end

std::string Bytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  // The bound on `unit` leaves huge values in TiB; 1536 becomes 1.5 KiB.
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// The end of a long name, cut at the start of a UTF-8 character.
std::string ShortName(std::string name) {
  if (name.size() <= kNameBytes) return name;
  // Stepping over continuation bytes (10xxxxxx) only shortens the tail, so at most kNameBytes
  // bytes of the name remain.
  std::size_t cut = name.size() - kNameBytes;
  while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
  return "…" + name.substr(cut);
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& err, bool show, std::function<bool()> stop)
    : err_(err), show_(show), stop_(std::move(stop)) {}

ProgressLine::~ProgressLine() { Clear(); }

Pump ProgressLine::AsPump() {
  return [this](const Progress& progress) { return OnProgress(progress); };
}

std::function<bool(std::size_t, std::uint64_t)> ProgressLine::AsDataHook(const LogList& log) {
  return [this, &log](std::size_t row, std::uint64_t bytes_done) {
    return OnData(log, row, bytes_done);
  };
}

void ProgressLine::StartCopy(std::size_t total) {
  progress_ = {Progress::Phase::kCopy, 0, total};
  row_start_ = Clock::now();
}

void ProgressLine::Clear() {
  if (shown_) err_ << "\r\x1b[K" << std::flush;
  shown_ = false;
}

// A true result also starts the next interval, so ask only when a redraw will follow.
bool ProgressLine::Due() {
  const Clock::time_point now = Clock::now();
  if (now - last_ < kRedrawInterval) return false;
  last_ = now;
  return true;
}

bool ProgressLine::OnProgress(const Progress& progress) {
  if (stop_ && stop_()) return false;
  progress_ = progress;
  if (progress.phase == Progress::Phase::kCopy && show_) row_start_ = Clock::now();
  // A scan calls for every directory item: the clock is read only now and then.
  if (!show_ || (progress.phase == Progress::Phase::kScan && (++calls_ & 63) != 0) || !Due()) {
    return true;
  }
  if (progress.phase == Progress::Phase::kScan) {
    err_ << "\rscanning: " << progress.done << " files\x1b[K";
  } else {
    err_ << "\rcopying: " << progress.done << " of " << progress.total << "\x1b[K";
  }
  err_.flush();
  shown_ = true;
  return true;
}

bool ProgressLine::OnData(const LogList& log, std::size_t row, std::uint64_t bytes_done) {
  if (stop_ && stop_()) return false;
  if (!show_ || !Due()) return true;
  const SeenPair* seen = log.Seen(row);
  const bool forward = log.row(row).direction == kDirOneToTwo;
  // The size is that of the side copied from; without a seen pair it shows as 0.
  const std::uint64_t size = seen == nullptr ? 0 : (forward ? seen->one : seen->two).size;
  const double seconds = std::chrono::duration<double>(Clock::now() - row_start_).count();
  // `done` counts finished rows, so the row under way is one more.
  err_ << "\rcopying " << progress_.done + 1 << " of " << progress_.total << ": "
       << Bytes(static_cast<double>(bytes_done)) << " of " << Bytes(static_cast<double>(size));
  if (seconds > 0) err_ << ", " << Bytes(static_cast<double>(bytes_done) / seconds) << "/s";
  err_ << ", " << ShortName(Printable(log.Name(row))) << "\x1b[K";
  err_.flush();
  shown_ = true;
  return true;
}

}  // namespace tandemir::cli

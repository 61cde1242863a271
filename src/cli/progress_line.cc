#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <optional>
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

// "42 s", "3 min 5 s", "2 h 10 min".
std::string Duration(double seconds) {
  const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) {
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  }
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& err, bool show, std::function<bool()> stop,
                           std::function<Clock::time_point()> now)
    : err_(err), show_(show), stop_(std::move(stop)), now_(std::move(now)) {}

ProgressLine::~ProgressLine() { Clear(); }

engine::Pump ProgressLine::AsPump() {
  return [this](const engine::Progress& progress) { return OnProgress(progress); };
}

std::function<bool(std::size_t, std::uint64_t)> ProgressLine::AsDataHook(
    const engine::LogList& log) {
  return [this, &log](std::size_t row, std::uint64_t bytes_done) {
    return OnData(log, row, bytes_done);
  };
}

void ProgressLine::StartCopy(const engine::LogList& log) {
  meter_.Start(log);
  progress_ = {engine::Progress::Phase::kCopy, 0, meter_.rows()};
  copy_start_ = row_start_ = now_();
}

std::string ProgressLine::Overall(std::uint64_t bytes) const {
  if (progress_.phase != engine::Progress::Phase::kCopy || progress_.total == 0) return "";
  const double share = meter_.Share(bytes, progress_.done, progress_.total);
  std::string text = ", " + std::to_string(static_cast<int>(share * 100)) + "%";
  const double seconds = std::chrono::duration<double>(now_() - copy_start_).count();
  if (const std::optional<double> left = engine::SecondsLeft(share, seconds)) {
    text += ", about " + Duration(*left) + " left";
  }
  return text;
}

void ProgressLine::Clear() {
  if (shown_) err_ << "\r\x1b[K" << std::flush;
  shown_ = false;
}

bool ProgressLine::Due() {
  const Clock::time_point now = now_();
  if (now - last_ < kRedrawInterval) return false;
  last_ = now;
  return true;
}

bool ProgressLine::OnProgress(const engine::Progress& progress) {
  if (stop_ && stop_()) return false;
  progress_ = progress;
  if (progress.phase == engine::Progress::Phase::kCopy && show_) row_start_ = now_();
  // A scan calls for every directory item: the clock is read only now and then.
  if (!show_ || (progress.phase == engine::Progress::Phase::kScan && (++calls_ & 63) != 0) ||
      !Due()) {
    return true;
  }
  if (progress.phase == engine::Progress::Phase::kScan) {
    err_ << "\rscanning: " << progress.done << " files\x1b[K";
  } else {
    err_ << "\rcopying: " << progress.done << " of " << progress.total
         << Overall(meter_.BytesAfterRows(progress.done)) << "\x1b[K";
  }
  err_.flush();
  shown_ = true;
  return true;
}

bool ProgressLine::OnData(const engine::LogList& log, std::size_t row, std::uint64_t bytes_done) {
  if (stop_ && stop_()) return false;
  if (!show_ || !Due()) return true;
  const std::uint64_t size = CopyBytes(log, row);
  const double seconds = std::chrono::duration<double>(now_() - row_start_).count();
  err_ << "\rcopying " << progress_.done + 1 << " of " << progress_.total << ": "
       << Bytes(static_cast<double>(bytes_done)) << " of " << Bytes(static_cast<double>(size));
  if (const std::optional<double> rate = engine::Rate(bytes_done, seconds)) {
    err_ << ", " << Bytes(*rate) << "/s";
  }
  err_ << Overall(meter_.BytesInRow(log, row, bytes_done)) << ", "
       << ShortName(Printable(log.Name(row))) << "\x1b[K";
  err_.flush();
  shown_ = true;
  return true;
}

}  // namespace tandemir::cli

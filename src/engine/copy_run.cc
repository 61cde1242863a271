#include "engine/copy_run.h"

#include <string>
#include <vector>

#include "platform/fs.h"

namespace tandemir {

namespace {

// Copies are prepared in batches and flushed together: one wait for the disk per batch instead
// of one per file. A row's comment says "Ok" only after its data is on disk and renamed.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = std::uint64_t{64} << 20;

// Makes sure the folder `folder` exists, creating missing levels parent first. Failures are
// silent: the copy that follows fails and says so. Only an empty path at the top level is an
// error, and the caller checks that before calling.
void EnsureFolder(std::string_view folder) {
  if (folder.empty()) return;
  std::string_view path = folder;
  if (platform::IsFolderDelimiter(path.back())) path.remove_suffix(1);
  if (path.empty()) return;  // the root
  const std::string level(path);
  if (platform::IsDirectory(level)) return;
  const std::string_view parent = FolderPart(path);
  if (parent == path) return;
  EnsureFolder(parent);
  platform::MakeDirectory(level);
}

struct Pending {
  std::size_t row = 0;
  platform::PreparedCopy copy;
};

class Runner {
 public:
  Runner(LogList& log, const Pump& pump) : log_(log), pump_(pump) {}

  CopySummary Run() {
    progress_.phase = Progress::Phase::kCopy;
    for (std::size_t i = 0; i < log_.size(); ++i) {
      const LogRow& row = log_.row(i);
      if (row.mark == kMarkCopy && IsCopyDirection(row.direction)) ++progress_.total;
    }
    pending_.reserve(kBatchFiles);
    try {
      // The list is re-measured on every pass: a pump that rebuilt it must not make the loop read
      // past its end.
      for (std::size_t i = 0; i < log_.size() && !summary_.stopped; ++i) HandleRow(i);
    } catch (...) {
      Finish();
      throw;
    }
    Finish();
    return summary_;
  }

 private:
  static bool IsCopyDirection(std::int8_t direction) {
    return direction == kDirOneToTwo || direction == kDirTwoToOne;
  }

  void HandleRow(std::size_t i) {
    LogRow& row = log_.row(i);
    if (row.mark != kMarkCopy) return;
    if (!IsCopyDirection(row.direction)) {
      CallPump();
      return;
    }
    log_.Path1Into(i, path1_);
    log_.Path2Into(i, path2_);
    const bool forward = row.direction == kDirOneToTwo;
    const std::string& source = forward ? path1_ : path2_;
    const std::string& target = forward ? path2_ : path1_;
    const std::string_view source_folder = FolderPart(source);
    const std::string_view target_folder = FolderPart(target);
    if (source_folder.empty() || target_folder.empty()) {
      throw CopyRunError(kUnableToCreateDirectory);
    }

    // The files must still be as the check saw them: a file changed since then (edited, deleted,
    // replaced) is left alone rather than overwritten on the strength of an outdated decision.
    if (platform::GetFileStamp(path1_) != row.stamp1 ||
        platform::GetFileStamp(path2_) != row.stamp2) {
      SetResult(row, Comment::kChangedSince);
    } else {
      EnsureFolder(source_folder);
      EnsureFolder(target_folder);
      Pending pending{i, platform::PrepareCopy(source, target)};
      if (pending.copy.status == platform::CopyStatus::kOk) {
        batch_bytes_ += pending.copy.size;
        pending_.push_back(std::move(pending));
        if (pending_.size() >= kBatchFiles || batch_bytes_ >= kBatchBytes) CommitBatch();
      } else {
        SetResult(row, ResultOf(pending.copy.status));
      }
    }
    ++progress_.done;
    CallPump();
  }

  static Comment ResultOf(platform::CopyStatus status) {
    switch (status) {
      case platform::CopyStatus::kOk:
        return Comment::kOk;
      case platform::CopyStatus::kSourceChanged:
        return Comment::kChangedSince;
      case platform::CopyStatus::kFailed:
      case platform::CopyStatus::kTargetRefused:
        break;
    }
    return Comment::kCopyFailed;
  }

  void SetResult(LogRow& row, Comment comment) {
    row.comment = comment;
    if (comment == Comment::kOk) {
      ++summary_.copied;
    } else if (comment == Comment::kChangedSince) {
      ++summary_.changed;
    } else {
      ++summary_.failed;
    }
  }

  void CommitBatch() {
    if (pending_.empty()) return;
    std::vector<platform::PreparedCopy*> copies;
    copies.reserve(pending_.size());
    for (Pending& pending : pending_) copies.push_back(&pending.copy);
    platform::FlushCopies(copies);
    for (Pending& pending : pending_) platform::CommitCopy(pending.copy);
    copies.clear();
    platform::FlushCopies(copies);  // the renames' folders
    for (Pending& pending : pending_) {
      if (pending.row >= log_.size()) continue;  // the list was rebuilt under the run
      LogRow& row = log_.row(pending.row);
      SetResult(row, ResultOf(pending.copy.status));
      if (pending.copy.status == platform::CopyStatus::kOk) {
        row.stamp1 = pending.copy.stamp;
        row.stamp2 = pending.copy.stamp;
      }
    }
    pending_.clear();
    batch_bytes_ = 0;
  }

  // Commits what is prepared, so that a stop or an error leaves no copy half done.
  void Finish() {
    const bool had_pending = !pending_.empty();
    CommitBatch();
    if (had_pending && !summary_.stopped && pump_) pump_(progress_);
  }

  void CallPump() {
    if (pump_ && !pump_(progress_)) summary_.stopped = true;
  }

  LogList& log_;
  const Pump& pump_;
  CopySummary summary_;
  Progress progress_;
  std::vector<Pending> pending_;
  std::uint64_t batch_bytes_ = 0;
  std::string path1_;
  std::string path2_;
};

}  // namespace

CopySummary CopyRun(LogList& log, const Pump& pump) { return Runner(log, pump).Run(); }

AutoRunSummary RunAutomatic(LogList& log, bool& copy_state, const Pump& pump) {
  AutoRunSummary summary;
  summary.check = Check(log, copy_state, /*auto_run=*/true);
  const Progress after_check{Progress::Phase::kCopy, 0, summary.check.to_copy};
  if (pump && !pump(after_check)) return summary;
  if (copy_state) {
    summary.copy = CopyRun(log, pump);
    const Progress after_copy{Progress::Phase::kCopy, summary.check.to_copy, summary.check.to_copy};
    if (pump && !summary.copy->stopped) pump(after_copy);
  }
  return summary;
}

}  // namespace tandemir

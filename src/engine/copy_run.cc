#include "engine/copy_run.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace tandemir {

namespace {

// Copies are prepared in batches and flushed together: one wait for the disk per batch instead
// of one per file. A row's comment says "Ok" only after its data is on disk and renamed. Each
// prepared copy holds two descriptors until its batch is committed, so a low limit on open files
// makes the batches smaller rather than failing the copies.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = std::uint64_t{64} << 20;
constexpr std::size_t kSpareDescriptors = 64;

std::size_t BatchFiles() {
  const std::size_t limit = platform::OpenFileLimit();
  if (limit <= kSpareDescriptors + 4) return 1;
  return std::min(kBatchFiles, (limit - kSpareDescriptors) / 4);
}

// Makes sure the folder `folder` exists, creating missing levels parent first; `created` is set
// when a level was made. Failures are silent: the copy that follows fails and says so. Only an
// empty path at the top level is an error, and the caller checks that before calling.
void EnsureFolder(std::string_view folder, bool& created) {
  if (folder.empty()) return;
  std::string_view path = folder;
  if (platform::IsFolderDelimiter(path.back())) path.remove_suffix(1);
  if (path.empty()) return;  // the root
  const std::string level(path);
  if (platform::IsDirectory(level)) return;
  const std::string_view parent = FolderPart(path);
  if (parent == path) return;
  EnsureFolder(parent, created);
  if (platform::MakeDirectory(level)) created = true;
}

// The folder a file reached through `ref` is written into, up to its root: the root itself, or
// a file entry's folder.
std::string_view RootFolder(const platform::FileRef& ref) {
  return ref.rel.empty() ? FolderPart(ref.root) : ref.root;
}

struct Pending {
  std::size_t row = 0;
  bool forward = true;
  platform::PreparedCopy copy;
};

class Runner {
 public:
  Runner(LogList& log, const Pump& pump, const CopyHooks& hooks)
      : log_(log), pump_(pump), hooks_(hooks), batch_files_(BatchFiles()) {}

  CopySummary Run() {
    progress_.phase = Progress::Phase::kCopy;
    for (std::size_t i = 0; i < log_.size(); ++i) {
      const LogRow& row = log_.row(i);
      if (row.mark == kMarkCopy && IsCopyDirection(row.direction)) ++progress_.total;
    }
    pending_.reserve(batch_files_);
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
    if (FolderPart(source).empty() || FolderPart(target).empty()) {
      throw CopyRunError(kUnableToCreateDirectory);
    }

    // The check's view of both files: the copy goes ahead only while they are still so. A row
    // given a direction by other means is taken as its files are now.
    const SeenPair seen = log_.Seen(i) != nullptr
                              ? *log_.Seen(i)
                              : SeenPair{platform::Seen(tree1_.Stat(log_.Ref1(i))),
                                         platform::Seen(tree2_.Stat(log_.Ref2(i)))};
    const platform::FileRef source_ref = forward ? log_.Ref1(i) : log_.Ref2(i);
    const platform::FileRef target_ref = forward ? log_.Ref2(i) : log_.Ref1(i);
    platform::TreeCursor& source_tree = forward ? tree1_ : tree2_;
    platform::TreeCursor& target_tree = forward ? tree2_ : tree1_;
    EnsureRoot(RootFolder(target_ref));

    std::function<void()> after_data;
    if (hooks_.after_data) after_data = [this, i] { hooks_.after_data(i); };
    platform::CopyProgress data_progress;
    if (hooks_.data_progress) {
      data_progress = [this, i](std::uint64_t done) { return hooks_.data_progress(i, done); };
    }
    Pending pending{i, forward,
                    platform::PrepareCopy(source_tree, source_ref, forward ? seen.one : seen.two,
                                          target_tree, target_ref, forward ? seen.two : seen.one,
                                          after_data, data_progress)};
    if (pending.copy.status == platform::CopyStatus::kCancelled) {
      summary_.stopped = true;
      return;
    }
    if (pending.copy.status == platform::CopyStatus::kOk) {
      batch_bytes_ += pending.copy.size;
      pending_.push_back(std::move(pending));
      if (pending_.size() >= batch_files_ || batch_bytes_ >= kBatchBytes) CommitBatch();
    } else {
      SetResult(i, pending.copy);
    }
    ++progress_.done;
    CallPump();
  }

  // A root that does not exist is made as the user named it (it may lie anywhere); the folders
  // below it are made by the copy itself, never through a link.
  void EnsureRoot(std::string_view root) {
    bool created = false;
    EnsureFolder(root, created);
    if (!created) return;
    std::string path(root);
    auto& roots = summary_.created_roots;
    if (std::find(roots.begin(), roots.end(), path) == roots.end()) roots.push_back(path);
  }

  static Comment ResultOf(platform::CopyStatus status) {
    switch (status) {
      case platform::CopyStatus::kOk:
        return Comment::kOk;
      case platform::CopyStatus::kSourceChanged:
      case platform::CopyStatus::kTargetChanged:
        return Comment::kChangedSince;
      case platform::CopyStatus::kFailed:
      case platform::CopyStatus::kTargetRefused:
      case platform::CopyStatus::kCancelled:  // not reached: a cancelled row keeps its comment
        break;
    }
    return Comment::kCopyFailed;
  }

  // The row's comment from the copy's outcome, with the reason kept when it was not made.
  void SetResult(std::size_t i, const platform::PreparedCopy& copy) {
    const Comment comment = ResultOf(copy.status);
    if (comment == Comment::kOk) {
      log_.ClearFailure(i);
    } else {
      log_.SetFailure(i, {copy.step, copy.error});
    }
    SetResult(log_.row(i), comment);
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
    for (Pending& pending : pending_) {
      if (hooks_.before_commit && pending.copy.status == platform::CopyStatus::kOk) {
        hooks_.before_commit(pending.row);
      }
      platform::CommitCopy(pending.copy);
    }
    copies.clear();
    platform::FlushCopies(copies);  // the renames' folders
    for (Pending& pending : pending_) {
      if (pending.row >= log_.size()) continue;  // the list was rebuilt under the run
      SetResult(pending.row, pending.copy);
      if (pending.copy.status == platform::CopyStatus::kOk) {
        // Both files as they now are: a second Copy copies them again, as before the check.
        const platform::SeenFile source = platform::Seen(pending.copy.source);
        const platform::SeenFile target = platform::Seen(pending.copy.written);
        log_.SetSeen(pending.row,
                     pending.forward ? SeenPair{source, target} : SeenPair{target, source});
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
  const CopyHooks& hooks_;
  const std::size_t batch_files_;
  CopySummary summary_;
  Progress progress_;
  platform::TreeCursor tree1_;
  platform::TreeCursor tree2_;
  std::vector<Pending> pending_;
  std::uint64_t batch_bytes_ = 0;
  std::string path1_;
  std::string path2_;
};

}  // namespace

CopySummary CopyRun(LogList& log, const Pump& pump, const CopyHooks& hooks) {
  return Runner(log, pump, hooks).Run();
}

AutoRunSummary RunAutomatic(LogList& log, bool& copy_state, const Pump& pump, bool from_scan) {
  AutoRunSummary summary;
  summary.check = Check(log, copy_state, /*auto_run=*/true, from_scan);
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

#include "engine/copy_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/versions.h"
#include "engine/workers.h"
#include "platform/fs.h"

namespace tandemir::engine {

namespace {

// Waiting for the disk is most of a small file's copy, so copies are prepared, flushed and
// renamed by several workers at once, each in groups whose flushes share the disk's waits. The
// run's own thread still takes the rows in list order: it hands them out ahead, reports each row
// once its temporary is on disk (the pump's call, as on one thread), and only then lets the
// worker rename it, so a stop leaves exactly the rows reported so far copied; copies handed out
// past a stop are dropped before their rename, and their data is not flushed. Rows that could
// touch one file are renamed in list order. A large file, and every row when a test's seam is
// set, is copied on the run's thread at its turn, so that the data hook is called from there.
//
// A row's comment says "Ok" only after its data is on disk, it is renamed, and the rename is
// flushed. Its outcome is the worker's last word on it, taken once the worker is done.
//
// Who owns a handed-out Job, by its state. Every change of state is made under mutex_; a thread
// reads what the other wrote only after it has seen, under mutex_, the state that publishes it.
//
//   state      run's thread                           worker
//   ---------  -------------------------------------  -------------------------------------
//   kQueued    wrote the inputs (paths, seen files,   reads the inputs; owns `copy`
//              seq, after) before queueing it; now
//              only `dropped` (under mutex_)
//   kFlushed   reads `ready` and `cancelled`, which   owns `copy`, `committed`, `same_as`:
//              this state publishes; may permit the   renames it once permitted (or drops
//              rename (permitted_) or drop it         it); its folder flush may still fail it
//   kDone      owns everything: `copy` is the row's   nothing
//              outcome, `committed` whether it was
//              renamed
//
// `dropped`, permitted_, renamed_ and written_ are shared, and read and written under mutex_ only.
constexpr std::size_t kGroupFiles = 64;
constexpr std::uint64_t kGroupBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kLargeFile = std::uint64_t{4} << 20;  // copied on the run's thread
constexpr unsigned kMinWorkers = 8;
constexpr unsigned kMaxWorkers = 16;
constexpr std::size_t kNone = SIZE_MAX;
constexpr std::size_t kSpareDescriptors = 64;
constexpr std::size_t kFoldersPerWorker = 16;
constexpr std::size_t kMinGroupFiles = 4;

// A worker holds the folders of its two cursors and its group's temporaries until they are
// flushed; a low limit on open files makes fewer workers and smaller groups, down to none (every
// row is then copied on the run's thread).
struct Crew {
  unsigned workers = 0;
  std::size_t group_files = 0;
};
Crew CrewFor(unsigned wanted) {
  const std::size_t limit = platform::OpenFileLimit();
  if (limit <= kSpareDescriptors) return {};
  const std::size_t budget = limit - kSpareDescriptors;
  const std::size_t per_worker = kFoldersPerWorker + kMinGroupFiles;
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(wanted, budget / per_worker));
  if (workers == 0) return {};
  const std::size_t group = (budget - workers * kFoldersPerWorker) / workers;
  return {workers, std::min(group, kGroupFiles)};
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
  const std::string_view parent = base::FolderPart(path);
  if (parent == path) return;
  EnsureFolder(parent, created);
  if (platform::MakeDirectory(level)) created = true;
}

// The folder a file reached through `ref` is written into, up to its root: the root itself, or
// a file entry's folder.
std::string_view RootFolder(const platform::FileRef& ref) {
  return ref.rel.empty() ? base::FolderPart(ref.root) : ref.root;
}

// One row's copy, with its own copies of the paths: a list rebuilt under the run (by the pump)
// cannot pull them away from a worker.
struct Job {
  enum class State : std::uint8_t { kQueued, kFlushed, kDone };

  std::size_t row = 0;
  std::size_t seq = 0;           // the order the rows were handed out in
  std::size_t after = SIZE_MAX;  // the last job before it with the same file name, if any
  std::uint64_t generation = 0;  // of the list it was handed out from
  bool forward = true;
  std::string source_root, source_rel, target_root, target_rel;
  platform::SeenFile seen_source, seen_target;
  std::uint64_t size = 0;       // the source's size as the check saw it
  platform::KeepReplaced keep;  // where the replaced target is kept, if it is
  State state = State::kQueued;
  bool dropped = false;  // not reported (handed out past a stop, or passed by): never renamed
  std::string name;      // its file name, folded: the key in last_of_name_

  // The worker's, published with kFlushed: whether the data is on disk and the row may be
  // renamed at its turn, and whether its flush was left for a stop.
  bool ready = false;
  bool cancelled = false;
  // The worker's until kDone.
  platform::PreparedCopy copy;
  bool committed = false;  // renamed over the target
  // An earlier job whose write of this row's target from this row's source stands for this
  // row's copy (kNone: none, or one copied at its turn); its outcome becomes this row's.
  std::size_t same_as = SIZE_MAX;

  // The folders the roots led to at the scan, when known (see FileRef).
  std::optional<platform::FolderId> source_id, target_id;

  platform::FileRef source() const {
    return {source_root, source_rel, source_id ? &*source_id : nullptr};
  }
  platform::FileRef target() const {
    return {target_root, target_rel, target_id ? &*target_id : nullptr};
  }
};

// A target this run wrote, and the source as it was read for it.
struct Written {
  platform::FileId target;
  platform::FileId source;
  std::size_t seq = SIZE_MAX;  // the job that wrote it; kNone when copied at its turn
  RowFailure failure;          // of a write at its turn whose folder flush failed
};

class Runner {
 public:
  Runner(LogList& log, const Pump& pump, const CopyHooks& hooks)
      : log_(log), pump_(pump), hooks_(hooks) {}

  ~Runner() { StopWorkers(); }

  CopySummary Run() {
    progress_.phase = Progress::Phase::kCopy;
    for (std::size_t i = 0; i < log_.size(); ++i) {
      const LogRow& row = log_.row(i);
      if (row.mark == kMarkCopy && IsCopyDirection(row.direction)) ++progress_.total;
    }
    // The seams are for a race at one row's copy: with them every row is copied at its turn.
    generation_ = log_.generation();
    const bool seams = hooks_.after_data || hooks_.before_commit;
    if (!seams) StartWorkers();
    try {
      // The list is re-measured on every pass: a pump that rebuilt it must not make the loop read
      // past its end.
      for (std::size_t i = 0; i < log_.size() && !summary_.stopped; ++i) HandleRow(i);
    } catch (...) {
      Finish();
      throw;
    }
    Finish();
    summary_.removed_temporaries = sweep_.removed();
    return summary_;
  }

 private:
  static bool IsCopyDirection(std::int8_t direction) {
    return direction == kDirOneToTwo || direction == kDirTwoToOne;
  }

  // --- The run's thread --------------------------------------------------------------------

  void HandleRow(std::size_t i) {
    const LogRow& row = log_.row(i);
    if (row.mark != kMarkCopy) return;
    if (!IsCopyDirection(row.direction)) {
      CallPump();
      return;
    }
    if (handed_ <= i) HandOutFrom(i);
    // A row handed out whose mark or direction changed by its turn (through the pump) is passed
    // by: it is dropped, never renamed.
    while (!jobs_.empty() && (jobs_.front()->row < i ||
                              (jobs_.front()->row == i &&
                               jobs_.front()->forward != (row.direction == kDirOneToTwo)))) {
      DropFront();
    }
    Job* job = jobs_.empty() ? nullptr : jobs_.front().get();
    if (job == nullptr || job->row != i) {
      CopyAtTurn(i);
    } else {
      // A stop heard while the row's data is being flushed, or one that left the flush undone,
      // drops it with the rest.
      if (!WaitFlushed(*job) || job->cancelled) {
        summary_.stopped = true;
        return;
      }
      if (job->ready) Permit(job->seq);
      reported_.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
      ++progress_.done;
      CollectDone();
      CallPump();
    }
    if (log_.generation() != generation_) {
      DropUnreported();  // the pump rebuilt the list: the rows handed out are other rows now
      generation_ = log_.generation();
      handed_ = i + 1;
    }
    if (!summary_.stopped && log_.size() > i + 1) HandOutFrom(std::max(handed_, i + 1));
  }

  // The row's paths, and the rule that a folder path must not be empty.
  struct RowFiles {
    bool forward;
    platform::FileRef source, target;
  };
  RowFiles FilesOf(std::size_t i) {
    log_.Path1Into(i, path1_);
    log_.Path2Into(i, path2_);
    const bool forward = log_.row(i).direction == kDirOneToTwo;
    const std::string& source = forward ? path1_ : path2_;
    const std::string& target = forward ? path2_ : path1_;
    if (base::FolderPart(source).empty() || base::FolderPart(target).empty()) {
      throw CopyRunError(kUnableToCreateDirectory);
    }
    return {forward, forward ? log_.Ref1(i) : log_.Ref2(i), forward ? log_.Ref2(i) : log_.Ref1(i)};
  }

  // The check's view of both files: the copy goes ahead only while they are still so. A row
  // given a direction by other means is taken as its files are now.
  SeenPair SeenOf(std::size_t i) {
    if (const SeenPair* seen = log_.Seen(i)) return *seen;
    return {platform::Seen(tree1_.Stat(log_.Ref1(i))), platform::Seen(tree2_.Stat(log_.Ref2(i)))};
  }

  // Hands rows from `from` on to the workers, as far as the window allows, up to a row that must
  // wait for its turn: one whose folder path is empty or whose root is missing (a stop before it
  // must leave both as they are), and a large file.
  enum class HandOut { kAll, kWindowFull, kAtTurn };
  HandOut HandOutFrom(std::size_t from) {
    handed_ = from;
    if (workers_.size() == 0) return HandOut::kAtTurn;
    while (handed_ < log_.size()) {
      if (jobs_.size() >= max_in_flight_) return HandOut::kWindowFull;
      const std::size_t i = handed_;
      const LogRow& row = log_.row(i);
      if (row.mark != kMarkCopy || !IsCopyDirection(row.direction)) {
        ++handed_;
        continue;
      }
      const bool forward = row.direction == kDirOneToTwo;
      const platform::FileRef source = forward ? log_.Ref1(i) : log_.Ref2(i);
      const platform::FileRef target = forward ? log_.Ref2(i) : log_.Ref1(i);
      log_.Path1Into(i, path1_);
      log_.Path2Into(i, path2_);
      if (base::FolderPart(path1_).empty() || base::FolderPart(path2_).empty())
        return HandOut::kAtTurn;
      if (!RootExists(RootFolder(target))) return HandOut::kAtTurn;
      const SeenPair seen = SeenOf(i);
      const platform::SeenFile& seen_source = forward ? seen.one : seen.two;
      if (seen_source.size >= kLargeFile) return HandOut::kAtTurn;
      sweep_.SweepFolderOf(forward ? tree2_ : tree1_, target);
      auto job = std::make_unique<Job>();
      job->row = i;
      job->forward = forward;
      job->source_root.assign(source.root);
      job->source_rel.assign(source.rel);
      job->target_root.assign(target.root);
      job->target_rel.assign(target.rel);
      if (source.root_id != nullptr) job->source_id = *source.root_id;
      if (target.root_id != nullptr) job->target_id = *target.root_id;
      job->seen_source = seen_source;
      job->seen_target = forward ? seen.two : seen.one;
      job->size = seen_source.size;
      job->keep = KeepOf(i, target);
      job->generation = generation_;
      // Two rows can touch one file only through the same file name (in ASCII case folding, as
      // names pair); such rows are renamed in list order.
      std::string key = base::AsciiFold(
          base::FileNamePart(job->target_rel.empty() ? job->target_root : job->target_rel));
      {
        std::lock_guard lock(mutex_);
        job->seq = next_seq_++;
        renamed_.push_back(false);
        const auto [last, fresh] = last_of_name_.try_emplace(key, job->seq);
        if (!fresh) {
          job->after = last->second;
          last->second = job->seq;
        }
        job->name = std::move(key);
        queue_.push_back(job.get());
      }
      work_.notify_one();
      jobs_.push_back(std::move(job));
      ++handed_;
    }
    return HandOut::kAll;
  }

  // True when the root folder is there; the last one found is remembered.
  bool RootExists(std::string_view root) {
    if (root.empty() || root == known_root_) return true;
    std::string path(root);
    if (platform::IsFolderDelimiter(path.back()) && path.size() > 1) path.pop_back();
    if (!platform::IsDirectory(path)) return false;
    known_root_.assign(root);
    return true;
  }

  // A row copied on this thread, start to end, with the data hook and the seams.
  void CopyAtTurn(std::size_t i) {
    // Rows after this one may be handed out already (their marks were set before this row's):
    // only the rows before it are waited for.
    std::size_t first_unreported = 0;
    {
      std::lock_guard lock(mutex_);
      first_unreported = jobs_.empty() ? next_seq_ : jobs_.front()->seq;
    }
    const RowFiles files = FilesOf(i);
    const SeenPair seen = SeenOf(i);
    platform::TreeCursor& source_tree = files.forward ? tree1_ : tree2_;
    platform::TreeCursor& target_tree = files.forward ? tree2_ : tree1_;
    EnsureRoot(RootFolder(files.target));
    sweep_.SweepFolderOf(target_tree, files.target);

    std::function<void()> after_data;
    if (hooks_.after_data) after_data = [this, i] { hooks_.after_data(i); };
    platform::CopyProgress data_progress;
    if (hooks_.data_progress) {
      data_progress = [this, i](std::uint64_t done) { return hooks_.data_progress(i, done); };
    }
    platform::PreparedCopy copy = platform::PrepareCopy(
        source_tree, files.source, files.forward ? seen.one : seen.two, target_tree, files.target,
        files.forward ? seen.two : seen.one, after_data, data_progress);
    copy.keep = KeepOf(i, files.target);
    if (copy.status == platform::CopyStatus::kOk) {
      std::vector<platform::PreparedCopy*> copies{&copy};
      platform::FlushCopies(copies, {}, [this](std::size_t) { return !StopAsked(); });
    }
    if (copy.status == platform::CopyStatus::kCancelled) {
      summary_.stopped = true;
      return;
    }
    if (copy.status == platform::CopyStatus::kOk) {
      WaitRenamed(first_unreported);  // the rows before it are renamed first
      if (hooks_.before_commit && copy.status == platform::CopyStatus::kOk) hooks_.before_commit(i);
      platform::CommitCopy(copy);
      std::vector<platform::PreparedCopy*> none;
      const bool committed = copy.status == platform::CopyStatus::kOk;
      platform::FlushCopies(none, {&copy});  // the rename's folder
      if (committed) Remember(copy);
    }
    if (copy.status == platform::CopyStatus::kTargetChanged) {
      const std::size_t same_as =
          WrittenBefore(source_tree, files.source, target_tree, files.target, copy);
      // An earlier row's write stands for this one: its outcome, once known, is this row's.
      if (same_as != kNone) {
        while (!reported_.empty() && reported_.front()->seq <= same_as) CollectOldest();
        FollowEarlier(same_as, copy);
      }
    }
    if (copy.status == platform::CopyStatus::kOk) KeepSeen(i, files.forward, copy);
    SetResult(i, copy);
    ++progress_.done;
    CallPump();
  }

  // True when the run is ending, or the caller asks it to stop (from any thread).
  bool StopAsked() const {
    return stopping_.load(std::memory_order_relaxed) ||
           (hooks_.stop_requested && hooks_.stop_requested());
  }

  // The write of `copy`'s target at its turn, from its source, for a later row of the same file.
  void Remember(const platform::PreparedCopy& copy) {
    RowFailure failure;
    if (copy.status != platform::CopyStatus::kOk) failure = {copy.step, copy.error};
    std::lock_guard lock(mutex_);
    written_[{copy.written.device, copy.written.inode}] = {copy.written, copy.source, kNone,
                                                           failure};
  }

  // For a row whose target is not what its check saw: when an earlier row of this run wrote it
  // from the file this row copies, and both are still as they were then, that write is this
  // row's copy, and its outcome this row's. `copy` then says so, and the earlier row's seq is
  // returned (kNone for a row copied at its turn, whose outcome was final); otherwise kNone and
  // `copy` is left.
  std::size_t WrittenBefore(platform::TreeCursor& from, platform::FileRef source,
                            platform::TreeCursor& to, platform::FileRef target,
                            platform::PreparedCopy& copy) {
    const platform::FileId target_now = to.Stat(target);
    if (!target_now.is_file()) return kNone;
    const platform::FileId source_now = from.Stat(source);
    std::lock_guard lock(mutex_);
    const auto write = written_.find({target_now.device, target_now.inode});
    if (write == written_.end() || !platform::SameState(target_now, write->second.target) ||
        !platform::SameState(source_now, write->second.source)) {
      return kNone;
    }
    copy.status = platform::CopyStatus::kOk;
    copy.error = 0;
    copy.step = {};
    copy.source = source_now;
    copy.written = target_now;
    if (!write->second.failure.step.empty()) {
      copy.status = platform::CopyStatus::kFailed;
      copy.step = write->second.failure.step;
      copy.error = write->second.failure.error;
    }
    return write->second.seq;
  }

  // A copy that stands on an earlier job's write fails as that write did after its rename.
  void FollowEarlier(std::size_t seq, platform::PreparedCopy& copy) const {
    const auto failed = failed_writes_.find(seq);
    if (failed == failed_writes_.end()) return;
    copy.status = platform::CopyStatus::kFailed;
    copy.step = failed->second.step;
    copy.error = failed->second.error;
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

  // Where row i's copy keeps the target it replaces: nowhere unless the project keeps them or
  // both its files were edited since the last complete sync.
  platform::KeepReplaced KeepOf(std::size_t i, const platform::FileRef& target) const {
    if (!log_.keep().on && log_.Note(i) != RowNote::kBothChanged) return {};
    return KeepPlace(log_.keep(), target);
  }

  // Both files as they now are: a second Copy copies them again, as before the check.
  void KeepSeen(std::size_t i, bool forward, const platform::PreparedCopy& copy) {
    const platform::SeenFile source = platform::Seen(copy.source);
    const platform::SeenFile target = platform::Seen(copy.written);
    log_.SetSeen(i, forward ? SeenPair{source, target} : SeenPair{target, source});
  }

  // Takes the outcome of the oldest reported row from its worker, now done with it.
  void TakeOldest() {
    Job& job = *reported_.front();
    if (const auto last = last_of_name_.find(job.name);
        last != last_of_name_.end() && last->second == job.seq) {
      last_of_name_.erase(last);
    }
    if (job.same_as != kNone) FollowEarlier(job.same_as, job.copy);
    if (job.committed && job.copy.status != platform::CopyStatus::kOk) {
      failed_writes_[job.seq] = {job.copy.step, job.copy.error};
    }
    // A row of a list rebuilt since is another row now: it is counted, not written into.
    if (job.generation == log_.generation()) {
      SetResult(job.row, job.copy);
      if (job.copy.status == platform::CopyStatus::kOk && job.row < log_.size()) {
        KeepSeen(job.row, job.forward, job.copy);
      }
    } else {
      Count(ResultOf(job.copy.status));
    }
    reported_.pop_front();
  }

  // Takes the outcomes of the reported rows whose workers are done, in order, without waiting.
  void CollectDone() {
    while (!reported_.empty()) {
      {
        std::lock_guard lock(mutex_);
        if (reported_.front()->state != Job::State::kDone) return;
      }
      TakeOldest();
    }
  }

  void CollectOldest() {
    if (reported_.empty()) return;
    WaitFor(*reported_.front(), Job::State::kDone);
    TakeOldest();
  }

  void DropFront() {
    {
      std::lock_guard lock(mutex_);
      jobs_.front()->dropped = true;
      for (const std::unique_ptr<std::condition_variable>& turn : turns_) turn->notify_all();
    }
    dropped_.push_back(std::move(jobs_.front()));
    jobs_.pop_front();
  }

  // The rows handed out but not reported are dropped: the workers remove their temporaries.
  void DropUnreported() {
    {
      std::lock_guard lock(mutex_);
      for (const std::unique_ptr<Job>& job : jobs_) job->dropped = true;
      for (const std::unique_ptr<std::condition_variable>& turn : turns_) turn->notify_all();
    }
    for (std::unique_ptr<Job>& job : jobs_) dropped_.push_back(std::move(job));
    jobs_.clear();
  }

  // Waits until the jobs before `limit` are renamed (or done without a rename).
  void WaitRenamed(std::size_t limit) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return renamed_prefix_ >= limit; });
  }

  void WaitFor(const Job& job, Job::State state) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return job.state >= state; });
  }

  // Waits until the job's data is flushed (or its preparation failed), asking the caller's stop
  // hook now and then meanwhile; false when it asked to stop.
  bool WaitFlushed(const Job& job) {
    constexpr auto kAskEvery = std::chrono::milliseconds(50);
    const auto flushed = [&] { return job.state >= Job::State::kFlushed; };
    std::unique_lock lock(mutex_);
    if (!hooks_.stop_requested) {
      done_.wait(lock, flushed);
      return true;
    }
    while (!done_.wait_for(lock, kAskEvery, flushed)) {
      lock.unlock();
      const bool stop = hooks_.stop_requested();
      lock.lock();
      if (stop) return false;
    }
    return true;
  }

  void Permit(std::size_t seq) {
    std::lock_guard lock(mutex_);
    permitted_ = seq + 1;
    Wake(owners_, seq);
  }

  // Drops what was handed out but not reported, and takes the outcomes of what was, so that a
  // stop or an error leaves no copy half done.
  void Finish() {
    stopping_.store(true, std::memory_order_relaxed);  // the workers flush no more data
    DropUnreported();
    const bool had_pending = !reported_.empty();
    while (!reported_.empty()) CollectOldest();
    for (const std::unique_ptr<Job>& job : dropped_) WaitFor(*job, Job::State::kDone);
    dropped_.clear();
    if (had_pending && !summary_.stopped && pump_) pump_(progress_);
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
    if (i >= log_.size()) return Count(comment);  // the list was rebuilt under the run
    if (comment == Comment::kOk) {
      log_.ClearFailure(i);
      if (!copy.kept.empty()) {
        log_.SetKept(i, copy.kept);
        ++summary_.kept;
      }
    } else {
      log_.SetFailure(i, {copy.step, copy.error});
    }
    log_.row(i).comment = comment;
    Count(comment);
  }

  void Count(Comment comment) {
    if (comment == Comment::kOk) {
      ++summary_.copied;
    } else if (comment == Comment::kChangedSince) {
      ++summary_.changed;
    } else {
      ++summary_.failed;
    }
  }

  void CallPump() {
    if ((pump_ && !pump_(progress_)) || (hooks_.stop_requested && hooks_.stop_requested())) {
      summary_.stopped = true;
    }
  }

  // --- The workers ---------------------------------------------------------------------------

  void StartWorkers() {
    // The workers wait for the disk far more than they run: more of them than cores keep more
    // flushes in flight.
    const Crew crew = CrewFor(std::clamp(4 * platform::UsableCpus(), kMinWorkers, kMaxWorkers));
    group_files_ = crew.group_files;
    // Every worker's wake-up is made before any worker runs, so that none moves under another.
    for (unsigned w = 0; w < crew.workers; ++w) {
      turns_.push_back(std::make_unique<std::condition_variable>());
    }
    // With none started, every row is copied at its turn.
    workers_.Start(crew.workers, [this](std::stop_token stop, unsigned w) { Work(w, stop); });
    // Rows handed out but not yet taken by a worker hold nothing; enough are queued that every
    // worker finds a whole group.
    max_in_flight_ = std::max<std::size_t>(1, 2 * workers_.size() * group_files_);
  }

  // The workers' stop: every wait of theirs ends, and they take no more jobs.
  void WakeWorkers() {
    std::lock_guard lock(mutex_);
    for (const std::unique_ptr<std::condition_variable>& turn : turns_) turn->notify_all();
    work_.notify_all();
  }

  void StopWorkers() {
    workers_.RequestStop();
    workers_.Join();
  }

  // Wakes the worker that `workers` names for `seq`, if any (under mutex_).
  void Wake(const std::unordered_map<std::size_t, unsigned>& workers, std::size_t seq) {
    const auto worker = workers.find(seq);
    if (worker != workers.end()) turns_[worker->second]->notify_one();
  }

  // Takes a group of jobs, prepares them, flushes their data, and renames each once its row is
  // reported and the rows before it that could touch the same file are renamed: those go in
  // list order, as on one thread, so a row whose target another row just wrote still finds it
  // changed (or finds its own copy made, see WrittenBefore). Each job is published as flushed as
  // soon as its own data is on disk; a stop leaves the rest of the group unflushed. The renames'
  // folders are flushed with the next group's data, which rides on the same wait for the disk,
  // or before the worker waits for more; only then are the jobs done.
  void Work(unsigned self, std::stop_token stop) {
    platform::TreeCursor side1, side2;
    std::vector<Job*> group, renamed, flushing;
    std::vector<platform::PreparedCopy*> copies, committed;
    std::condition_variable& turn = *turns_[self];
    const auto finish_renamed = [&] {
      for (Job* job : renamed) SetState(*job, Job::State::kDone);
      renamed.clear();
      committed.clear();
    };
    while (true) {
      group.clear();
      {
        std::unique_lock lock(mutex_);
        if (queue_.empty() && !renamed.empty()) {
          lock.unlock();
          copies.clear();
          platform::FlushCopies(copies, committed);
          finish_renamed();
          continue;
        }
        work_.wait(lock, [&] { return stop.stop_requested() || !queue_.empty(); });
        if (queue_.empty()) return;
        std::uint64_t bytes = 0;
        while (!queue_.empty() && group.size() < group_files_ && bytes < kGroupBytes) {
          group.push_back(queue_.front());
          owners_[queue_.front()->seq] = self;
          bytes += queue_.front()->size;
          queue_.pop_front();
        }
      }
      copies.clear();
      flushing.clear();
      for (Job* job : group) {
        if (!Dropped(*job) && !StopAsked()) {
          platform::TreeCursor& from = job->forward ? side1 : side2;
          platform::TreeCursor& to = job->forward ? side2 : side1;
          job->copy = platform::PrepareCopy(from, job->source(), job->seen_source, to,
                                            job->target(), job->seen_target);
          job->copy.keep = std::move(job->keep);
          if (job->copy.status == platform::CopyStatus::kOk) {
            copies.push_back(&job->copy);
            flushing.push_back(job);
            continue;
          }
        } else {
          job->cancelled = true;
        }
        SetState(*job, Job::State::kFlushed);  // failed, or not to be copied: nothing to flush
      }
      // Also the folders of the last group's renames. Each job is published once its data is
      // flushed, so that its row is reported without waiting for the rest of the group.
      std::size_t published = 0;
      const auto publish = [&](std::size_t done) {
        for (; published < done; ++published) Publish(*flushing[published]);
      };
      platform::FlushCopies(copies, committed, [&](std::size_t done) {
        publish(done);
        return !StopAsked();
      });
      publish(flushing.size());
      finish_renamed();
      for (Job* job : group) {
        bool commit = false;
        bool dropped = false;
        {
          std::unique_lock lock(mutex_);
          if (job->after != kNone) waiters_[job->after] = self;
          turn.wait(lock, [&] {
            return stop.stop_requested() ||
                   ((job->after == kNone || renamed_[job->after]) &&
                    (!job->ready || job->dropped || permitted_ > job->seq));
          });
          if (job->after != kNone) waiters_.erase(job->after);
          commit = job->ready && !job->dropped && permitted_ > job->seq;
          dropped = job->dropped;
        }
        if (commit) {
          platform::CommitCopy(job->copy);
          job->committed = job->copy.status == platform::CopyStatus::kOk;
          if (job->committed) committed.push_back(&job->copy);
        } else if (job->ready) {
          platform::AbortCopy(job->copy);  // handed out past a stop
        }
        if (!dropped && job->copy.status == platform::CopyStatus::kTargetChanged) {
          platform::TreeCursor& from = job->forward ? side1 : side2;
          platform::TreeCursor& to = job->forward ? side2 : side1;
          job->same_as = WrittenBefore(from, job->source(), to, job->target(), job->copy);
        }
        {
          std::lock_guard lock(mutex_);
          if (job->committed) {
            const platform::PreparedCopy& copy = job->copy;
            written_[{copy.written.device, copy.written.inode}] = {
                copy.written, copy.source, job->seq, {}};
          }
          owners_.erase(job->seq);
          renamed_[job->seq] = true;
          Wake(waiters_, job->seq);
          const std::size_t before = renamed_prefix_;
          while (renamed_prefix_ < renamed_.size() && renamed_[renamed_prefix_]) ++renamed_prefix_;
          if (renamed_prefix_ != before) done_.notify_all();
        }
        renamed.push_back(job);
      }
    }
  }

  // A job whose flush is over: ready to be renamed at its turn if its data is on disk.
  void Publish(Job& job) {
    {
      std::lock_guard lock(mutex_);
      job.ready = job.copy.status == platform::CopyStatus::kOk;
      job.cancelled = job.copy.status == platform::CopyStatus::kCancelled;
      job.state = Job::State::kFlushed;
    }
    done_.notify_all();
  }

  bool Dropped(const Job& job) {
    std::lock_guard lock(mutex_);
    return job.dropped;
  }

  void SetState(Job& job, Job::State state) {
    {
      std::lock_guard lock(mutex_);
      job.state = state;
    }
    done_.notify_all();
  }

  LogList& log_;
  const Pump& pump_;
  const CopyHooks& hooks_;
  CopySummary summary_;
  Progress progress_;
  platform::TreeCursor tree1_;
  platform::TreeCursor tree2_;
  std::string path1_;
  std::string path2_;
  std::string known_root_;
  platform::LeftoverSweep sweep_;  // the run's thread only

  std::size_t handed_ = 0;    // the rows before this one were looked at for handing out
  std::size_t next_seq_ = 0;  // of the next job handed out (under mutex_)
  std::deque<std::unique_ptr<Job>> jobs_;      // handed out, not yet reported, in row order
  std::deque<std::unique_ptr<Job>> reported_;  // reported, the worker's outcome not yet taken
  std::deque<std::unique_ptr<Job>> dropped_;   // dropped, the worker not yet done with them
  // Each file name's last job handed out and not yet taken back (main thread only).
  std::unordered_map<std::string, std::size_t> last_of_name_;
  std::uint64_t generation_ = 0;
  std::size_t max_in_flight_ = 1;
  std::size_t group_files_ = 0;

  std::mutex mutex_;
  std::condition_variable work_;  // a job is queued, or the run ends
  std::condition_variable done_;  // a job was prepared, renamed or finished
  std::vector<std::unique_ptr<std::condition_variable>> turns_;  // a worker's job may go on
  std::unordered_map<std::size_t, unsigned> owners_;             // a taken job's seq -> its worker
  std::deque<Job*> queue_;
  std::size_t permitted_ = 0;                          // jobs with a smaller seq may be renamed
  std::deque<bool> renamed_;                           // by seq: renamed, or done without a rename
  std::size_t renamed_prefix_ = 0;                     // the jobs before it are all renamed
  std::unordered_map<std::size_t, unsigned> waiters_;  // seq -> the worker waiting for it
  // The targets this run wrote, by device and inode, for a later row of the same file.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Written> written_;
  // Why the writes of jobs renamed and then failed did not hold (run's thread only).
  std::unordered_map<std::size_t, RowFailure> failed_writes_;
  std::atomic<bool> stopping_{false};  // the run is ending: no more data is flushed
  // Last, so that it is joined before the rest goes.
  WorkerGroup workers_{"copy", [this] { WakeWorkers(); }};
};

}  // namespace

CopySummary CopyRun(LogList& log, const Pump& pump, const CopyHooks& hooks) {
  return Runner(log, pump, hooks).Run();
}

AutoRunSummary RunAutomatic(LogList& log, bool& copy_state, const Pump& pump, bool from_scan,
                            std::int64_t now, const CopyHooks& hooks) {
  AutoRunSummary summary;
  summary.check =
      Check(log, copy_state,
            CheckOptions{/*auto_run=*/true, from_scan ? ScanUse::kIdentical : ScanUse::kNone,
                         FutureDated::kHold, now});
  const Progress after_check{Progress::Phase::kCopy, 0, summary.check.to_copy};
  if (pump && !pump(after_check)) return summary;
  if (copy_state) {
    summary.copy = CopyRun(log, pump, hooks);
    const Progress after_copy{Progress::Phase::kCopy, summary.check.to_copy, summary.check.to_copy};
    if (pump && !summary.copy->stopped) pump(after_copy);
  }
  return summary;
}

}  // namespace tandemir::engine

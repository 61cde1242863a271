// The safe whole-file copy, the same on every system. The data never goes into the target
// itself: it is written to a temporary beside it, flushed to disk, and renamed over the target
// only then, so at any moment the target is either the old file, whole, or the new one, whole.
//
// The flush is what makes this sound. Without it a power cut after the rename can leave a target
// that carries the source's time but lost its data (an empty or short file): the next check would
// then call the pair identical, and never copy it again.
//
// Once the temporary is renamed over the target the copy is done: the target holds the copy's
// data, flushed, and its time. What follows the rename (reading the copy back, on Windows giving
// it its final attributes) fails no row: a failed row says the target was left as it was, and a
// second run would find the pair equal and have nothing to redo.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/copy_common.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "platform/fs_common.h"
#include "platform/leftovers.h"

namespace tandemir::platform {

std::string TemporaryName() {
  static const std::uint64_t seed = TemporarySeed();
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name(kTempPrefix);
  for (std::size_t i = 0; i < kTempSuffixSize; ++i) {
    name += kDigits[x % 36];
    x /= 36;
  }
  return name;
}

std::optional<Refusal> TargetUnfit(const TargetLook& look, const SeenFile& seen) {
  if (!SameState(look.now, seen)) {
    return Refusal{CopyStatus::kTargetChanged, 0, "compare the target with the check"};
  }
  if (look.exists && look.refusal != 0) {
    return Refusal{CopyStatus::kTargetRefused, look.refusal, "replace the target"};
  }
  return std::nullopt;
}

void Fail(PreparedCopy& copy, CopyStatus status, int error, std::string_view step) {
  Discard(copy);
  copy.status = status;
  copy.error = error;
  copy.step = step;
}

void Fail(PreparedCopy& copy, const Refusal& why) { Fail(copy, why.status, why.error, why.step); }

PreparedCopy::PreparedCopy() = default;
PreparedCopy::~PreparedCopy() { Discard(*this); }
PreparedCopy::PreparedCopy(PreparedCopy&& other) noexcept = default;
PreparedCopy& PreparedCopy::operator=(PreparedCopy&& other) noexcept {
  if (this != &other) {
    Discard(*this);
    status = other.status;
    error = other.error;
    step = other.step;
    size = other.size;
    source = other.source;
    written = other.written;
    created = std::move(other.created);
    keep = std::move(other.keep);
    kept = std::move(other.kept);
    handles = std::move(other.handles);
  }
  return *this;
}

bool PreparedCopy::holds_temporary() const {
  return handles != nullptr && (TemporaryOpen(handles->own) || !handles->temp_name.empty());
}

namespace {

// The source side, then the target side, then the data: each returns false having filled in
// `copy` with the reason.
class Preparer {
 public:
  explicit Preparer(PreparedCopy& copy) : copy_(copy), h_(*copy.handles) {}
  ~Preparer() {
    if (!keep_source_) CloseSource(h_.own);
  }

  bool OpenSourceAsSeen(TreeCursor& tree, FileRef source, const SeenFile& seen) {
    int error =
        faults::At(faults::Point::kOpenSource, source.rel.empty() ? source.root : source.rel);
    if (error == 0) error = OpenSourceFile(h_.own, tree, source);
    if (error == kRootMoved) {
      return Refuse(CopyStatus::kSourceChanged, 0, "find the source's root as the scan found it");
    }
    // Gone since the check: it changed. A link or anything else put in its place is refused.
    if (error == ENOENT && seen.is_file()) {
      return Refuse(CopyStatus::kSourceChanged, error, "open the source");
    }
    if (error != 0) return Refuse(CopyStatus::kFailed, error, "open the source");
    bool folder = false;
    if (const int e = ReadOpenSource(h_.own, copy_.source, folder)) {
      return Refuse(CopyStatus::kFailed, e, "read the source");
    }
    if (!copy_.source.is_file()) {
      return Refuse(CopyStatus::kFailed, folder ? EISDIR : EINVAL, "open the source");
    }
    if (!SameState(copy_.source, seen)) {
      return Refuse(CopyStatus::kSourceChanged, 0, "compare the source with the check");
    }
    return true;
  }

  bool OpenTargetAsSeen(TreeCursor& tree, FileRef target, const SeenFile& seen) {
    // A folder on the way the medium would store under another name is not made.
    if (const auto why = MediumRefusesName(h_.own, target, {})) return Refuse(*why);
    std::string_view name;
    const int error = OpenTargetFolder(h_.own, tree, target, name, &copy_.created);
    if (error == kRootMoved) {
      return Refuse(CopyStatus::kTargetChanged, 0, "find the target's root as the scan found it");
    }
    if (error != 0) return Refuse(CopyStatus::kFailed, error, "open the target folder");
    if (const auto why = MediumRefusesName(h_.own, target, name)) return Refuse(*why);
    h_.target_name.assign(name);
    h_.seen_target = seen;

    // Where the check saw nothing below the root, the publish itself refuses a name taken since
    // (MoveToFreeName replaces nothing), so a look would only repeat what the check saw. A file
    // entry's own path was looked at through a link, which such a rename would not see through.
    h_.seen_free = seen.kind == FileId::Kind::kMissing && !target.rel.empty();
    if (h_.seen_free) return true;
    if (const auto why = LookAtTarget(h_, target_)) return Refuse(*why);
    // A file entry's own path was looked at as named, a link followed: it is compared the same
    // way, so that a link the check saw through is refused below rather than taken for a change.
    if (target.rel.empty() && target_.exists && target_.link) target_.now = tree.Stat(target);
    if (const auto why = TargetUnfit(target_, seen)) return Refuse(*why);
    h_.target_exists = target_.exists;
    return true;
  }

  bool WriteTemporary(const std::function<void()>& after_data, const CopyProgress& progress) {
    if (!CreateTemporaryFile()) return false;
    std::uint64_t copied = 0;
    bool cancelled = false;
    int error = 0;
    if (!CopySourceData(h_.own, progress, copied, cancelled, error)) {
      if (cancelled) return Refuse(CopyStatus::kCancelled, 0, "copy the data");
      return DataRefusal(error);
    }
    if (!DataWritten(copied)) return false;
    if (after_data) after_data();
    if (!FinishTemporary()) return false;

    // A source written to while it was read gives a copy that matches no state of it.
    FileId after;
    bool folder = false;
    const bool stable = ReadOpenSource(h_.own, after, folder) == 0 &&
                        SameState(after, copy_.source) && copied == copy_.source.size;
    if (!stable) return Refuse(CopyStatus::kSourceChanged, 0, "read the source unchanged");
    return Ready();
  }

  bool CreateTemporaryFile() {
    if (const int error = CreateTemporary(h_)) {
      return Refuse(CopyStatus::kFailed, error, "create the temporary file");
    }
    return true;
  }

  // The data is in the temporary: what a test injects there, and its size.
  bool DataWritten(std::uint64_t copied) {
    if (const int injected = faults::At(faults::Point::kWriteData, h_.target_name)) {
      return DataRefusal(injected);
    }
    copy_.size = copied;
    return true;
  }

  bool FinishTemporary() {
    // The source's time rounded down to the even second, so that the next check finds both sides
    // equal. It is read back: a file system that cannot hold it would have the next check copy
    // the file again. FAT holds 1980 to 2107 in local time, and a FUSE driver's cache may show
    // a time it did not store until the medium is mounted again: there the date is refused
    // before it is set.
    const std::int64_t time = base::EvenSeconds(copy_.source.mtime);
    if (StampFromTime(static_cast<std::time_t>(time)) == base::kNoStamp &&
        Medium{TargetMedium(h_.own)}.fat_clock()) {
      return Refuse(CopyStatus::kFailed, 0, DateRefusal(TargetMedium(h_.own)));
    }
    std::int64_t back = 0;
    if (const int e = SetTemporaryTime(h_.own, time, back)) {
      if (e == EOVERFLOW || e == EINVAL) {
        return Refuse(CopyStatus::kFailed, 0, DateRefusal(TargetMedium(h_.own)));
      }
      return Refuse(CopyStatus::kFailed, e, "set the modification time");
    }
    if (EvenSeconds(back) != time) {
      return Refuse(CopyStatus::kFailed, 0, DateRefusal(TargetMedium(h_.own)));
    }
    // After the time, whose read-back shows what the temporary has already (POSIX).
    if (const auto why = GiveTemporaryAttributes(h_.own, h_.target_exists)) return Refuse(*why);
    return true;
  }

  bool Ready() {
    copy_.status = CopyStatus::kOk;
    copy_.error = 0;
    copy_.step = {};
    return true;
  }

  // A file entry's own path, or one below a root, opened to be read piece by piece: it stays
  // open past this preparer.
  void KeepSourceOpen() { keep_source_ = true; }

  bool Refuse(CopyStatus status, int error, std::string_view step) {
    Fail(copy_, status, error, step);
    return false;
  }
  bool Refuse(const Refusal& why) { return Refuse(why.status, why.error, why.step); }
  // A file too large for the medium (FAT32's 4 GiB) is named as such.
  bool DataRefusal(int error) {
    if (error == EFBIG) return Refuse(CopyStatus::kFailed, 0, SizeRefusal(TargetMedium(h_.own)));
    return Refuse(CopyStatus::kFailed, error, "copy the data");
  }

 private:
  PreparedCopy& copy_;
  PreparedCopy::Handles& h_;
  TargetLook target_;
  bool keep_source_ = false;
};

}  // namespace

PreparedCopy PrepareCopy(TreeCursor& source_tree, FileRef source, const SeenFile& seen_source,
                         TreeCursor& target_tree, FileRef target, const SeenFile& seen_target,
                         const std::function<void()>& after_data, const CopyProgress& progress) {
  PreparedCopy copy;
  copy.handles = std::make_unique<PreparedCopy::Handles>();
  {
    Preparer preparer(copy);
    if (preparer.OpenSourceAsSeen(source_tree, source, seen_source) &&
        preparer.OpenTargetAsSeen(target_tree, target, seen_target)) {
      preparer.WriteTemporary(after_data, progress);
    }
  }
  return copy;
}

// A streamed copy takes the same steps as PrepareCopy's on its target side, with the data and
// the source's fields coming from the caller: the size it announced stands for the source's
// unchanged read, and a copy still waiting for data is neither flushed nor committed.
PreparedCopy BeginStreamedCopy(TreeCursor& target_tree, FileRef target, const SeenFile& seen_target,
                               const StreamedFile& file) {
  PreparedCopy copy;
  copy.handles = std::make_unique<PreparedCopy::Handles>();
  PreparedCopy::Handles& h = *copy.handles;
  copy.source.kind = FileId::Kind::kFile;
  copy.source.size = file.size;
  copy.source.mtime = file.mtime;
  copy.source.mtime_nsec = file.mtime_nsec;
  Preparer preparer(copy);
  if (const int error = AdoptStreamedSource(h.own, file)) {
    preparer.Refuse(CopyStatus::kFailed, error, "take the data");
    return copy;
  }
  if (!preparer.OpenTargetAsSeen(target_tree, target, seen_target) ||
      !preparer.CreateTemporaryFile()) {
    return copy;
  }
  h.streaming = true;
  preparer.Ready();
  return copy;
}

bool GiveStreamedData(PreparedCopy& copy, std::string_view bytes) {
  if (copy.status != CopyStatus::kOk || !copy.handles || !copy.handles->streaming) return false;
  PreparedCopy::Handles& h = *copy.handles;
  Preparer preparer(copy);
  if (bytes.size() > copy.source.size - h.streamed) {
    return preparer.Refuse(CopyStatus::kSourceChanged, 0, "read the source unchanged");
  }
  if (const int error = WriteTemporaryData(h.own, bytes, h.streamed)) {
    return preparer.DataRefusal(error);
  }
  h.streamed += bytes.size();
  return true;
}

void EndStreamedCopy(PreparedCopy& copy) {
  if (copy.status != CopyStatus::kOk || !copy.handles || !copy.handles->streaming) return;
  PreparedCopy::Handles& h = *copy.handles;
  Preparer preparer(copy);
  h.streaming = false;
  if (h.streamed != copy.source.size) {
    preparer.Refuse(CopyStatus::kSourceChanged, 0, "read the source unchanged");
    return;
  }
  if (preparer.DataWritten(h.streamed) && preparer.FinishTemporary()) preparer.Ready();
}

SourceStream::SourceStream(TreeCursor& tree, FileRef source, const SeenFile& seen) {
  state_.handles = std::make_unique<PreparedCopy::Handles>();
  Preparer preparer(state_);
  if (preparer.OpenSourceAsSeen(tree, source, seen)) {
    preparer.KeepSourceOpen();
    preparer.Ready();
  }
}

SourceStream::~SourceStream() {
  if (state_.handles) CloseSource(state_.handles->own);
}

std::uint32_t SourceStream::mode() const {
  return state_.handles ? SourceMode(state_.handles->own) : 0;
}

long SourceStream::Read(char* data, std::size_t size) {
  if (state_.status != CopyStatus::kOk) return -1;
  int error = 0;
  const long got = ReadSourceData(state_.handles->own, data, size, offset_, error);
  if (got < 0) {
    Preparer(state_).Refuse(CopyStatus::kFailed, error, "read the source");
    return -1;
  }
  offset_ += static_cast<std::uint64_t>(got);
  return got;
}

bool SourceStream::Finish() {
  if (state_.status != CopyStatus::kOk) return false;
  FileId after;
  bool folder = false;
  const bool stable = ReadOpenSource(state_.handles->own, after, folder) == 0 &&
                      SameState(after, state_.source) && offset_ == state_.source.size;
  CloseSource(state_.handles->own);
  if (stable) return true;
  Preparer(state_).Refuse(CopyStatus::kSourceChanged, 0, "read the source unchanged");
  return false;
}

namespace {

bool Unflushed(const PreparedCopy& copy) {
  return copy.status == CopyStatus::kOk && copy.handles && !copy.handles->streaming &&
         TemporaryOpen(copy.handles->own);
}

// Waits for one temporary's data to be on disk, then closes it; a failure fails the copy.
void Flush(PreparedCopy& copy) {
  PreparedCopy::Handles& h = *copy.handles;
  int error = faults::At(faults::Point::kFlushTemporary, h.target_name);
  if (error == 0) error = SyncTemporary(h.own);
  if (error != 0) return Fail(copy, CopyStatus::kFailed, error, "write the data to disk");
  KeepLock(h.own);
  error = CloseTemporary(h.own);
  if (error == 0) error = faults::At(faults::Point::kCloseTemporary, h.target_name);
  if (error != 0) Fail(copy, CopyStatus::kFailed, error, "write the data to disk");
}

}  // namespace

void FlushCopies(std::vector<PreparedCopy*>& copies, const std::vector<PreparedCopy*>& committed,
                 const FlushProgress& progress) {
  // Start the write-back of every file first, so the disk sees the whole batch at once, then
  // wait for each, which also reports each file's own write errors. A copy left unflushed by a
  // stop is dropped rather than flushed after it.
  for (PreparedCopy* copy : copies) {
    if (Unflushed(*copy)) StartWriteBack(copy->handles->own);
  }
  std::size_t done = 0;
  for (; done < copies.size(); ++done) {
    if (progress && !progress(done)) break;
    if (Unflushed(*copies[done])) Flush(*copies[done]);
  }
  if (done == copies.size()) {
    if (progress) progress(done);
  } else {
    for (std::size_t i = done; i < copies.size(); ++i) {
      if (Unflushed(*copies[i])) {
        Fail(*copies[i], CopyStatus::kCancelled, 0, "write the data to disk");
      }
    }
  }
  SyncFolders(committed);
}

void CommitCopy(PreparedCopy& copy) {
  if (copy.status != CopyStatus::kOk || !copy.handles) {
    Discard(copy);
    return;
  }
  PreparedCopy::Handles& h = *copy.handles;
  // A streamed copy whose data did not all arrive holds no whole file.
  if (h.streaming) return Fail(copy, CopyStatus::kFailed, 0, "receive the whole data");
  if (TemporaryOpen(h.own)) {
    // Not flushed: that is a caller's mistake, and renaming unflushed data is what must not
    // happen, so flush it here.
    std::vector<PreparedCopy*> one{&copy};
    FlushCopies(one);
    if (copy.status != CopyStatus::kOk) return;
  }

  // The last look: the target must still be what the check saw. Where it saw nothing, the
  // rename that replaces nothing is that look.
  TargetLook looked;
  if (!h.seen_free) {
    std::optional<Refusal> why = LookAtTarget(h, looked);
    if (!why) why = TargetUnfit(looked, h.seen_target);
    if (why) return Fail(copy, *why);
  }
  if (const int e = faults::At(faults::Point::kRename, h.target_name)) {
    return Fail(copy, CopyStatus::kFailed, e, "rename the temporary file");
  }
  if (looked.exists) {
    faults::At(faults::Point::kAfterLastLook, h.target_name);
    if (!ReplaceTarget(copy, looked)) return;
  } else if (const int error = MoveToFreeName(h)) {
    // Where the check saw no target, the rename may not replace one that appeared since.
    if (error == EEXIST) {
      return Fail(copy, CopyStatus::kTargetChanged, 0, "compare the target with the check");
    }
    return Fail(copy, CopyStatus::kFailed, error, "rename the temporary file");
  }
  h.temp_name.clear();
  FinishCommit(copy, faults::At(faults::Point::kAfterRename, h.target_name));
}

void AbortCopy(PreparedCopy& copy) { Discard(copy); }

PreparedCopy CopyFileSafely(const std::string& source, const std::string& target) {
  const std::string_view folder = FolderOfPath(target);
  const FileRef from{source, {}};
  const FileRef to{folder, std::string_view(target).substr(folder.size())};
  TreeCursor source_tree;
  TreeCursor target_tree;
  const SeenFile seen_source = Seen(source_tree.Stat(from));
  const SeenFile seen_target = Seen(target_tree.Stat(to));
  PreparedCopy copy = PrepareCopy(source_tree, from, seen_source, target_tree, to, seen_target);
  if (copy.status != CopyStatus::kOk) return copy;
  std::vector<PreparedCopy*> one{&copy};
  FlushCopies(one);
  CommitCopy(copy);
  std::vector<PreparedCopy*> none;
  FlushCopies(none, {&copy});  // makes the rename durable
  return copy;
}

}  // namespace tandemir::platform

// The safe whole-file copy on Windows. The data never goes into the target itself: it is written
// to a hidden temporary beside it, flushed to disk, and renamed over the target only then, so at
// any moment the target is either the old file, whole, or the new one, whole.
//
// The flush is what makes this sound. Without it a power cut after the rename can leave a target
// that carries the source's time but lost its data: the next check would then call the pair
// identical, and never copy it again. The rename is written through, so it is durable when it
// returns and no folder needs flushing.
//
// A read-only target is refused here by its attribute, not left to the rename: not every
// implementation of the system refuses to replace one.
//
// An existing target is replaced while it is held: opened without write or delete sharing, so
// that nobody can write, rename or remove it, compared through that handle with what the check
// saw, then renamed aside through it, the temporary renamed into its place, and the old file
// deleted through the handle. A file written up to the hold is found changed and left alone; once
// held, none can be. The system has no exchange of two names, so for a moment between the two
// renames the target's name is free; a file another writer puts there then is kept as well.
//
// Each temporary is held the same way, open without sharing, from its creation until just before
// its rename or until it is deleted (see leftovers.h); a duplicate of the handle keeps it held past
// the flush's close.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "platform/copy_common.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "platform/leftovers.h"
#include "platform/tree_win.h"
#include "platform/versions_win.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

struct PreparedCopy::Handles {
  HANDLE temp = INVALID_HANDLE_VALUE;
  HANDLE lock = INVALID_HANDLE_VALUE;    // holds the temporary once `temp` is closed
  HANDLE folder = INVALID_HANDLE_VALUE;  // the target's folder, held so that it stays where it is
  std::wstring folder_path;
  std::string temp_name;  // empty once the temporary is gone or renamed
  std::string target_name;
  SeenFile seen_target;
  FileId temp_id;        // the temporary as flushed, to know it after its rename
  DWORD attributes = 0;  // what the copy is left with after the rename
};

namespace {

constexpr int kTempAttempts = 64;
// Read and written this much at a time; the caller's hook is asked after each.
constexpr DWORD kChunkSize = DWORD{4} << 20;

void CloseQuietly(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

// A short, hard-to-guess suffix: a random seed drawn once per process, mixed with a counter so
// that names never repeat within the process.
std::string TempSuffix() {
  static const std::uint64_t seed = [] {
    std::uint64_t value = 0;
    try {
      std::random_device random;
      value = static_cast<std::uint64_t>(random()) << 32 | random();
    } catch (...) {
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return value ^ static_cast<std::uint64_t>(counter.QuadPart) ^
           static_cast<std::uint64_t>(GetCurrentProcessId()) * 0x9E3779B97F4A7C15ull;
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix(8, '0');
  for (char& c : suffix) {
    c = kDigits[x % 36];
    x /= 36;
  }
  return suffix;
}

// Creates the temporary exclusively (CREATE_NEW never follows a reparse point) and hidden, open
// to no one else while it is written.
HANDLE CreateTemp(const std::wstring& folder, std::string& name, int& error) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    name = kTempPrefix;
    name += TempSuffix();
    HANDLE handle = CreateFileW(Child(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = ErrnoFromWin32(code);
      break;
    }
    error = EEXIST;
  }
  name.clear();
  return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Copies `in` from its start to its end; false with `cancelled` when the hook asked to stop,
// else with the errno in `error`. The buffer is the copy's own, sized to the file as it was
// seen (`size`) up to a chunk: a buffer kept per thread would be freed a second time when a
// worker ends, as the runtime destroys thread_local objects after freeing their storage.
bool CopyData(HANDLE in, HANDLE out, std::uint64_t size, std::uint64_t& copied,
              const CopyProgress& progress, bool& cancelled, int& error) {
  constexpr DWORD kLeast = DWORD{64} << 10;
  const auto capacity = static_cast<DWORD>(std::clamp<std::uint64_t>(size, kLeast, kChunkSize));
  const std::unique_ptr<char[]> buffer(new char[capacity]);
  while (true) {
    DWORD read = 0;
    if (!ReadFile(in, buffer.get(), capacity, &read, nullptr)) {
      error = LastErrno();
      return false;
    }
    if (read == 0) return true;
    if (!WriteAll(out, buffer.get(), read)) {
      error = LastErrno();
      return false;
    }
    copied += read;
    if (progress && !progress(copied)) {
      cancelled = true;
      return false;
    }
  }
}

// Why a copy stops: its status, the errno and the step.
struct Refusal {
  CopyStatus status;
  int error;
  std::string_view step;
};

// What is at the target's name now, a reparse point not followed: `exists` says whether there
// is anything. Fails only when it cannot be looked at.
std::optional<Refusal> ReadTarget(const std::wstring& path, FileId& now, DWORD& attributes,
                                  bool& exists) {
  now = FileId{};
  attributes = 0;
  exists = false;
  HANDLE handle = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = LastErrno();
    if (error == ENOENT) return std::nullopt;
    return Refusal{CopyStatus::kFailed, error, "read the target"};
  }
  int error = 0;
  const bool read = IdFromHandle(handle, now, attributes, error);
  CloseHandle(handle);
  if (!read) return Refusal{CopyStatus::kFailed, error, "read the target"};
  exists = true;
  return std::nullopt;
}

// Why an existing target may not be replaced: it is a directory, a reparse point or a device, or
// it is read-only. 0 when it may be replaced, else an errno.
int TargetRefusal(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return EEXIST;
  if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
  return 0;
}

// Why the target may not be replaced now: it is not what the check saw (`now`), or, being there,
// it is not ours to replace.
std::optional<Refusal> TargetUnfit(const FileId& now, const SeenFile& seen, bool exists,
                                   DWORD attributes) {
  if (!SameState(now, seen)) {
    return Refusal{CopyStatus::kTargetChanged, 0, "compare the target with the check"};
  }
  if (exists) {
    if (const int refusal = TargetRefusal(attributes)) {
      return Refusal{CopyStatus::kTargetRefused, refusal, "replace the target"};
    }
  }
  return std::nullopt;
}

// Deletes the file open as `handle` when its last handle closes; false when it cannot.
bool DeleteOnClose(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// A held temporary is deleted through its handle: nobody else could open it to delete it, and it
// is never unheld while it is there.
void Discard(PreparedCopy& copy) {
  PreparedCopy::Handles* h = copy.handles.get();
  if (h == nullptr) return;
  bool deleted = false;
  if (!h->temp_name.empty()) {
    for (HANDLE handle : {h->temp, h->lock}) {
      if (!deleted && handle != INVALID_HANDLE_VALUE) deleted = DeleteOnClose(handle);
    }
  }
  CloseQuietly(h->temp);
  CloseQuietly(h->lock);
  if (!h->temp_name.empty() && !deleted) {
    DeleteFileW(Child(h->folder_path, h->temp_name).c_str());
  }
  h->temp_name.clear();
  CloseQuietly(h->folder);
}

void Fail(PreparedCopy& copy, CopyStatus status, int error, std::string_view step) {
  Discard(copy);
  copy.status = status;
  copy.error = error;
  copy.step = step;
}

// Opens the source to read; below its root a reparse point is refused, a file entry's own path
// (no rel) is the user's choice and followed.
HANDLE OpenSource(TreeCursor& tree, FileRef source, int& error) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  error = faults::At(faults::Point::kOpenSource, source.rel.empty() ? source.root : source.rel);
  if (error != 0) return INVALID_HANDLE_VALUE;
  std::wstring path;
  DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS;
  if (source.rel.empty()) {
    if (!Passable(source.root)) {
      error = EINVAL;
      return INVALID_HANDLE_VALUE;
    }
    path = WidePath(source.root);
  } else {
    std::string_view name;
    const TreeCursor::Impl::Level* folder =
        tree.impl().FolderOf(source, /*create=*/false, name, error);
    if (folder == nullptr) return INVALID_HANDLE_VALUE;
    path = Child(folder->path, name);
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) error = LastErrno();
  return handle;
}

// The source side, then the target side, then the data: each returns false having filled in
// `copy` with the reason.
class Preparer {
 public:
  explicit Preparer(PreparedCopy& copy) : copy_(copy) {}
  ~Preparer() { CloseQuietly(in_); }

  bool OpenSourceAsSeen(TreeCursor& tree, FileRef source, const SeenFile& seen) {
    int error = 0;
    in_ = OpenSource(tree, source, error);
    if (in_ == INVALID_HANDLE_VALUE && error == kRootMoved) {
      return Refuse(CopyStatus::kSourceChanged, 0, "find the source's root as the scan found it");
    }
    // Gone since the check: it changed.
    if (in_ == INVALID_HANDLE_VALUE && error == ENOENT && seen.is_file()) {
      return Refuse(CopyStatus::kSourceChanged, error, "open the source");
    }
    if (in_ == INVALID_HANDLE_VALUE) return Refuse(CopyStatus::kFailed, error, "open the source");
    if (!IdFromHandle(in_, copy_.source, source_attributes_, error)) {
      return Refuse(CopyStatus::kFailed, error, "read the source");
    }
    if (!copy_.source.is_file()) {
      const bool folder = (source_attributes_ & FILE_ATTRIBUTE_DIRECTORY) != 0;
      return Refuse(CopyStatus::kFailed, folder ? EISDIR : EINVAL, "open the source");
    }
    if (!SameState(copy_.source, seen)) {
      return Refuse(CopyStatus::kSourceChanged, 0, "compare the source with the check");
    }
    return true;
  }

  bool OpenTargetAsSeen(TreeCursor& tree, FileRef target, const SeenFile& seen) {
    auto handles = std::make_unique<PreparedCopy::Handles>();
    int error = 0;
    std::string_view name;
    const TreeCursor::Impl::Level* folder =
        tree.impl().FolderOf(target, /*create=*/true, name, error, &copy_.created);
    if (folder == nullptr && error == kRootMoved) {
      return Refuse(CopyStatus::kTargetChanged, 0, "find the target's root as the scan found it");
    }
    if (folder == nullptr) return Refuse(CopyStatus::kFailed, error, "open the target folder");
    if (!DuplicateHandle(GetCurrentProcess(), folder->handle, GetCurrentProcess(), &handles->folder,
                         0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return Refuse(CopyStatus::kFailed, LastErrno(), "open the target folder");
    }
    handles->folder_path = folder->path;
    handles->target_name.assign(name);
    handles->seen_target = seen;
    copy_.handles = std::move(handles);
    PreparedCopy::Handles& h = *copy_.handles;

    FileId now;
    DWORD attributes = 0;
    if (const auto why =
            ReadTarget(Child(h.folder_path, h.target_name), now, attributes, target_exists_)) {
      return Refuse(*why);
    }
    // A file entry's own path was looked at as named, a link followed: it is compared the same
    // way, so that a link the check saw through is refused below rather than taken for a change.
    if (target.rel.empty() && target_exists_ && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      now = tree.Stat(target);
    }
    if (const auto why = TargetUnfit(now, seen, target_exists_, attributes)) return Refuse(*why);
    return true;
  }

  bool WriteTemporary(const std::function<void()>& after_data, const CopyProgress& progress) {
    PreparedCopy::Handles& h = *copy_.handles;
    int error = 0;
    h.temp = CreateTemp(h.folder_path, h.temp_name, error);
    if (h.temp == INVALID_HANDLE_VALUE) {
      return Refuse(CopyStatus::kFailed, error, "create the temporary file");
    }

    std::uint64_t copied = 0;
    bool cancelled = false;
    if (!CopyData(in_, h.temp, copy_.source.size, copied, progress, cancelled, error)) {
      if (cancelled) return Refuse(CopyStatus::kCancelled, 0, "copy the data");
      return Refuse(CopyStatus::kFailed, error, "copy the data");
    }
    if (const int injected = faults::At(faults::Point::kWriteData, h.target_name)) {
      return Refuse(CopyStatus::kFailed, injected, "copy the data");
    }
    copy_.size = copied;
    if (after_data) after_data();

    // The source's time rounded down to the even second, so that the next check finds both
    // sides equal. It is read back: a file system that cannot hold it would have the next check
    // copy the file again.
    const std::int64_t time = EvenSeconds(copy_.source.mtime);
    const FILETIME written_time = FileTimeOf(time);
    if (!SetFileTime(h.temp, nullptr, nullptr, &written_time)) {
      return Refuse(CopyStatus::kFailed, LastErrno(), "set the modification time");
    }
    FILETIME back;
    if (!GetFileTime(h.temp, nullptr, nullptr, &back)) {
      return Refuse(CopyStatus::kFailed, LastErrno(), "set the modification time");
    }
    if (EvenSeconds(SecondsOf(back)) != time) {
      return Refuse(CopyStatus::kFailed, EOVERFLOW, "set the modification time");
    }
    // The copy keeps the source's read-only attribute, as the system's own copy does; it loses
    // the temporary's hidden one after the rename.
    h.attributes = source_attributes_ & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    if (h.attributes == 0) h.attributes = FILE_ATTRIBUTE_NORMAL;

    // A source written to while it was read gives a copy that matches no state of it.
    FileId after;
    DWORD attributes = 0;
    const bool stable = IdFromHandle(in_, after, attributes, error) &&
                        SameState(after, copy_.source) && copied == copy_.source.size;
    if (!stable) return Refuse(CopyStatus::kSourceChanged, 0, "read the source unchanged");
    copy_.status = CopyStatus::kOk;
    copy_.error = 0;
    copy_.step = {};
    return true;
  }

 private:
  bool Refuse(CopyStatus status, int error, std::string_view step) {
    Fail(copy_, status, error, step);
    return false;
  }
  bool Refuse(const Refusal& why) { return Refuse(why.status, why.error, why.step); }

  PreparedCopy& copy_;
  HANDLE in_ = INVALID_HANDLE_VALUE;
  DWORD source_attributes_ = 0;
  bool target_exists_ = false;
};

}  // namespace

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
  return handles != nullptr &&
         (handles->temp != INVALID_HANDLE_VALUE || !handles->temp_name.empty());
}

PreparedCopy PrepareCopy(TreeCursor& source_tree, FileRef source, const SeenFile& seen_source,
                         TreeCursor& target_tree, FileRef target, const SeenFile& seen_target,
                         const std::function<void()>& after_data, const CopyProgress& progress) {
  PreparedCopy copy;
  Preparer preparer(copy);
  if (preparer.OpenSourceAsSeen(source_tree, source, seen_source) &&
      preparer.OpenTargetAsSeen(target_tree, target, seen_target)) {
    preparer.WriteTemporary(after_data, progress);
  }
  return copy;
}

namespace {

// Keeps the temporary held past the close of its handle, which the flush does.
void KeepLock(PreparedCopy::Handles& h) {
  if (h.lock == INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), h.temp, GetCurrentProcess(), &h.lock, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    h.lock = INVALID_HANDLE_VALUE;
  }
}

// Waits for one temporary's data to be on disk, then closes it; a failure fails the copy.
void Flush(PreparedCopy& copy) {
  PreparedCopy::Handles& h = *copy.handles;
  DWORD attributes = 0;
  int error = faults::At(faults::Point::kFlushTemporary, h.target_name);
  if (error == 0 && !FlushFileBuffers(h.temp)) error = LastErrno();
  if (error == 0) IdFromHandle(h.temp, h.temp_id, attributes, error);
  if (error != 0) return Fail(copy, CopyStatus::kFailed, error, "write the data to disk");
  KeepLock(h);
  const bool closed = CloseHandle(h.temp) != 0;
  h.temp = INVALID_HANDLE_VALUE;
  error = !closed ? LastErrno() : faults::At(faults::Point::kCloseTemporary, h.target_name);
  if (error != 0) Fail(copy, CopyStatus::kFailed, error, "write the data to disk");
}

bool Unflushed(const PreparedCopy& copy) {
  return copy.status == CopyStatus::kOk && copy.handles &&
         copy.handles->temp != INVALID_HANDLE_VALUE;
}

// Gives the renamed copy its final attributes, through a handle that is checked to be the file
// renamed, and reads what it now is.
bool Finish(PreparedCopy& copy, const std::wstring& target_path) {
  PreparedCopy::Handles& h = *copy.handles;
  HANDLE handle = CreateFileW(target_path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    copy.status = CopyStatus::kFailed;
    copy.error = LastErrno();
    copy.step = "show the copy";
    return false;
  }
  FileId now;
  DWORD attributes = 0;
  int error = 0;
  bool done = IdFromHandle(handle, now, attributes, error) && now.device == h.temp_id.device &&
              now.inode == h.temp_id.inode;
  if (done) {
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = h.attributes;
    done = SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
    if (!done) error = LastErrno();
    done = done && IdFromHandle(handle, copy.written, attributes, error);
  } else if (error == 0) {
    error = EBUSY;  // another file took the name at once
  }
  CloseHandle(handle);
  if (!done) {
    copy.status = CopyStatus::kFailed;
    copy.error = error;
    copy.step = "show the copy";
  }
  return done;
}

}  // namespace

// The renames are written through (MOVEFILE_WRITE_THROUGH): a rename whose folder cannot be made
// durable fails there, and there is no folder left to flush here.
void FlushCopies(std::vector<PreparedCopy*>& copies, const std::vector<PreparedCopy*>&,
                 const FlushProgress& progress) {
  FlushInOrder(copies, progress, Unflushed, Flush, [](PreparedCopy& copy) {
    Fail(copy, CopyStatus::kCancelled, 0, "write the data to disk");
  });
}

namespace {

// Renames the file open as `handle` to `path`, replacing nothing.
bool RenameOpenFile(HANDLE handle, const std::wstring& path) {
  const std::size_t bytes = path.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, path.data(), bytes);
  return SetFileInformationByHandle(handle, FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

// Renames the held file `held` to a fresh name of the temporaries' pattern beside it; the path, or
// empty with `error`.
std::wstring RenameAside(HANDLE held, const std::wstring& folder, int& error) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name(kTempPrefix);
    name += TempSuffix();
    std::wstring path = Child(folder, name);
    if (RenameOpenFile(held, path)) return path;
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = ErrnoFromWin32(code);
      return {};
    }
  }
  error = EEXIST;
  return {};
}

// Moves the flushed temporary to the target's name, replacing nothing; its hold ends just before,
// as the move opens it anew.
bool MoveIn(PreparedCopy::Handles& h, const std::wstring& target_path, DWORD& code) {
  CloseQuietly(h.lock);
  const std::wstring temp_path = Child(h.folder_path, h.temp_name);
  if (MoveFileExW(temp_path.c_str(), target_path.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  code = GetLastError();
  return false;
}

bool NameTaken(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

// Replaces the existing target while it is held. Returns false having failed the copy.
bool ReplaceHeld(PreparedCopy& copy, const std::wstring& target_path) {
  PreparedCopy::Handles& h = *copy.handles;
  HANDLE held = CreateFileW(target_path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    const int error = LastErrno();
    if (error == ENOENT) {
      Fail(copy, CopyStatus::kTargetChanged, 0, "compare the target with the check");
    } else {
      Fail(copy, CopyStatus::kFailed, error, "replace the target");  // in use by another
    }
    return false;
  }
  FileId now;
  DWORD attributes = 0;
  int error = 0;
  std::optional<Refusal> why;
  if (!IdFromHandle(held, now, attributes, error)) {
    why = Refusal{CopyStatus::kFailed, error, "read the target"};
  } else {
    why = TargetUnfit(now, h.seen_target, /*exists=*/true, attributes);
  }
  std::wstring aside;
  KeptHow kept = KeptHow::kNone;
  if (!why && copy.keep.wanted()) {
    kept = KeepHeld(held, target_path, now.mtime, copy.keep, copy.kept, error);
    if (kept == KeptHow::kNone) why = Refusal{CopyStatus::kFailed, error, "keep the replaced file"};
    if (kept == KeptHow::kMoved) aside = Wide(copy.kept);
  }
  if (!why && kept != KeptHow::kMoved) {
    aside = RenameAside(held, h.folder_path, error);
    if (aside.empty()) why = Refusal{CopyStatus::kFailed, error, "rename the target aside"};
  }
  if (why) {
    CloseHandle(held);
    Fail(copy, why->status, why->error, why->step);
    return false;
  }
  if (kept == KeptHow::kMoved) faults::At(faults::Point::kAfterKeep, h.target_name);
  DWORD code = 0;
  if (!MoveIn(h, target_path, code)) {
    // Another writer's file took the free name: it stays, and the old one, superseded, goes.
    // Otherwise the old one is put back (or, failing that, left aside).
    if (NameTaken(code)) {
      if (kept != KeptHow::kMoved) DeleteOnClose(held);
    } else {
      RenameOpenFile(held, target_path);
    }
    if (kept == KeptHow::kCopied || (kept == KeptHow::kMoved && !NameTaken(code))) {
      if (kept == KeptHow::kCopied) DeleteFileW(WidePath(copy.kept).c_str());
      copy.kept.clear();
    }
    CloseHandle(held);
    if (NameTaken(code)) {
      Fail(copy, CopyStatus::kTargetChanged, 0, "compare the target with the check");
    } else {
      Fail(copy, CopyStatus::kFailed, ErrnoFromWin32(code), "rename the temporary file");
    }
    return false;
  }
  if (kept != KeptHow::kMoved) DeleteOnClose(held);  // a failure leaves a leftover, not a fault
  CloseHandle(held);
  return true;
}

}  // namespace

void CommitCopy(PreparedCopy& copy) {
  if (copy.status != CopyStatus::kOk || !copy.handles) {
    Discard(copy);
    return;
  }
  PreparedCopy::Handles& h = *copy.handles;
  if (h.temp != INVALID_HANDLE_VALUE) {
    // Not flushed: that is a caller's mistake, and renaming unflushed data is what must not
    // happen, so flush it here.
    std::vector<PreparedCopy*> one{&copy};
    FlushCopies(one);
    if (copy.status != CopyStatus::kOk) return;
  }

  // The last look before the hold: the target must still be what the check saw.
  const std::wstring target_path = Child(h.folder_path, h.target_name);
  FileId now;
  DWORD attributes = 0;
  bool exists = false;
  std::optional<Refusal> why = ReadTarget(target_path, now, attributes, exists);
  if (!why) why = TargetUnfit(now, h.seen_target, exists, attributes);
  if (why) return Fail(copy, why->status, why->error, why->step);
  if (const int e = faults::At(faults::Point::kRename, h.target_name)) {
    return Fail(copy, CopyStatus::kFailed, e, "rename the temporary file");
  }
  if (exists) {
    faults::At(faults::Point::kAfterLastLook, h.target_name);
    if (!ReplaceHeld(copy, target_path)) return;
  } else {
    // Where the check saw no target, the move may not replace one that appeared since.
    DWORD code = 0;
    if (!MoveIn(h, target_path, code)) {
      if (NameTaken(code)) {
        return Fail(copy, CopyStatus::kTargetChanged, 0, "compare the target with the check");
      }
      return Fail(copy, CopyStatus::kFailed, ErrnoFromWin32(code), "rename the temporary file");
    }
  }
  h.temp_name.clear();
  Finish(copy, target_path);
  CloseQuietly(h.folder);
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
  return copy;
}

}  // namespace tandemir::platform

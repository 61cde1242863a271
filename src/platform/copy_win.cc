// The safe copy's Windows calls (see copy_common.cc for the steps they serve). The temporary is
// hidden while it is written, and the copy loses that attribute after its rename. The rename is
// written through, so it is durable when it returns and no folder needs flushing.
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
// its rename or until it is deleted (see leftovers.h); after the flush the handle it was written
// through goes on holding it.
#include <windows.h>

#include <algorithm>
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
#include "platform/fs_common.h"
#include "platform/leftovers.h"
#include "platform/media.h"
#include "platform/media_internal.h"
#include "platform/tree_win.h"
#include "platform/versions_win.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

// Read and written this much at a time; the caller's hook is asked after each.
constexpr DWORD kChunkSize = DWORD{4} << 20;

void CloseQuietly(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

bool NameTaken(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

bool WriteAll(HANDLE file, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Why an existing target may not be replaced: it is a directory, a reparse point or a device, or
// it is read-only. 0 when it may be replaced, else an errno.
int TargetRefusal(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return EEXIST;
  if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
  return 0;
}

// What is at the target's name now, a reparse point not followed. Fails only when it cannot be
// looked at.
std::optional<Refusal> ReadTarget(const std::wstring& path, std::uint64_t volume, TargetLook& look,
                                  DWORD& attributes) {
  look = {};
  attributes = 0;
  HANDLE handle = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = LastErrno();
    if (error == ENOENT) return std::nullopt;
    return Refusal{CopyStatus::kFailed, error, "read the target"};
  }
  int error = 0;
  const bool read = IdFromHandle(handle, look.now, attributes, error, volume);
  CloseHandle(handle);
  if (!read) return Refusal{CopyStatus::kFailed, error, "read the target"};
  look.exists = true;
  look.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  look.refusal = TargetRefusal(attributes);
  return std::nullopt;
}

// Deletes the file open as `handle` when its last handle closes; false when it cannot.
bool DeleteOnClose(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

}  // namespace

// A held temporary is deleted through its handle: nobody else could open it to delete it, and it
// is never unheld while it is there.
void Discard(PreparedCopy& copy) {
  PreparedCopy::Handles* h = copy.handles.get();
  if (h == nullptr) return;
  bool deleted = false;
  if (!h->temp_name.empty()) {
    for (HANDLE handle : {h->own.temp, h->own.lock}) {
      if (!deleted && handle != INVALID_HANDLE_VALUE) deleted = DeleteOnClose(handle);
    }
  }
  CloseQuietly(h->own.temp);
  CloseQuietly(h->own.lock);
  if (!h->temp_name.empty() && !deleted) {
    DeleteFileW(Child(h->own.folder_path, h->temp_name).c_str());
  }
  h->temp_name.clear();
  h->own.folder.reset();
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
  std::string name;
  std::wstring path;
  error = UnderTemporaryName(name, [&](const std::string& fresh) {
    path = Child(folder, fresh);
    if (RenameOpenFile(held, path)) return 0;
    const DWORD code = GetLastError();
    return NameTaken(code) ? EEXIST : ErrnoFromWin32(code);
  });
  return error == 0 ? path : std::wstring();
}

// Moves the flushed temporary to the target's name, replacing nothing; its hold ends just before,
// as the move opens it anew.
bool MoveIn(PreparedCopy::Handles& h, const std::wstring& target_path, DWORD& code) {
  CloseQuietly(h.own.lock);
  const std::wstring temp_path = Child(h.own.folder_path, h.temp_name);
  if (MoveFileExW(temp_path.c_str(), target_path.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  code = GetLastError();
  return false;
}

}  // namespace

std::uint64_t TemporarySeed() {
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
}

int OpenSourceFile(SystemHandles& h, TreeCursor& tree, FileRef source) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  std::wstring path;
  DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS;
  if (source.rel.empty()) {
    if (!Passable(source.root)) return EINVAL;
    path = WidePath(source.root);
  } else {
    int error = 0;
    std::string_view name;
    const TreeCursor::Impl::Level* folder =
        tree.impl().FolderOf(source, /*create=*/false, name, error);
    if (folder == nullptr) return error;
    path = Child(folder->path, name);
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    h.source_volume = folder->id.device;
  }
  h.source =
      CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, flags, nullptr);
  return h.source == INVALID_HANDLE_VALUE ? LastErrno() : 0;
}

int ReadOpenSource(SystemHandles& h, FileId& id, bool& folder) {
  int error = 0;
  if (!IdFromHandle(h.source, id, h.source_attributes, error, h.source_volume)) return error;
  h.source_size = id.size;
  folder = (h.source_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return 0;
}

void CloseSource(SystemHandles& h) { CloseQuietly(h.source); }

std::optional<Refusal> MediumRefusesName(const SystemHandles&, FileRef, std::string_view) {
  return std::nullopt;
}

MediumKind TargetMedium(const SystemHandles& h) { return MediumOfFolder(h.folder_path).kind; }

int OpenTargetFolder(SystemHandles& h, TreeCursor& tree, FileRef target, std::string_view& name,
                     std::vector<std::string>* created) {
  int error = 0;
  const TreeCursor::Impl::Level* folder =
      tree.impl().FolderOf(target, /*create=*/true, name, error, created);
  if (folder == nullptr) return error;
  h.folder = folder->owner;
  h.folder_path = folder->path;
  h.folder_volume = folder->id.device;
  return 0;
}

std::optional<Refusal> LookAtTarget(PreparedCopy::Handles& h, TargetLook& look) {
  return ReadTarget(Child(h.own.folder_path, h.target_name), h.own.folder_volume, look,
                    h.own.target_attributes);
}

// Created exclusively (CREATE_NEW never follows a reparse point) and hidden, open to no one else
// while it is written.
int CreateTemporary(PreparedCopy::Handles& h) {
  return UnderTemporaryName(h.temp_name, [&h](const std::string& name) {
    h.own.temp =
        CreateFileW(Child(h.own.folder_path, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h.own.temp != INVALID_HANDLE_VALUE) return 0;
    const DWORD code = GetLastError();
    return NameTaken(code) ? EEXIST : ErrnoFromWin32(code);
  });
}

// The buffer is the copy's own, sized to the file as it was seen up to a chunk: a buffer kept per
// thread would be freed a second time when a worker ends, as the runtime destroys thread_local
// objects after freeing their storage.
bool CopySourceData(SystemHandles& h, const CopyProgress& progress, std::uint64_t& copied,
                    bool& cancelled, int& error) {
  constexpr DWORD kLeast = DWORD{64} << 10;
  const auto capacity =
      static_cast<DWORD>(std::clamp<std::uint64_t>(h.source_size, kLeast, kChunkSize));
  const std::unique_ptr<char[]> buffer(new char[capacity]);
  while (true) {
    DWORD read = 0;
    if (!ReadFile(h.source, buffer.get(), capacity, &read, nullptr)) {
      error = LastErrno();
      return false;
    }
    if (read == 0) return true;
    if (!WriteAll(h.temp, buffer.get(), read)) {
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

// The copy keeps the source's read-only attribute, as the system's own copy does; it loses the
// temporary's hidden one after the rename.
int AdoptStreamedSource(SystemHandles& h, const StreamedFile& file) {
  h.source_size = file.size;
  h.source_attributes = (file.mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : 0;
  return 0;
}

// The temporary is written from its start on, one piece after another: its file position is
// where the next piece goes.
int WriteTemporaryData(SystemHandles& h, std::string_view bytes, std::uint64_t) {
  while (!bytes.empty()) {
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunkSize));
    DWORD written = 0;
    if (!WriteFile(h.temp, bytes.data(), piece, &written, nullptr)) return LastErrno();
    bytes.remove_prefix(written);
  }
  return 0;
}

long ReadSourceData(SystemHandles& h, char* data, std::size_t size, std::uint64_t, int& error) {
  DWORD read = 0;
  const auto asked = static_cast<DWORD>(std::min<std::size_t>(size, kChunkSize));
  if (!ReadFile(h.source, data, asked, &read, nullptr)) {
    error = LastErrno();
    return -1;
  }
  return static_cast<long>(read);
}

std::uint32_t SourceMode(const SystemHandles& h) {
  return (h.source_attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
}

std::optional<Refusal> GiveTemporaryAttributes(SystemHandles& h, bool) {
  h.attributes = h.source_attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  if (h.attributes == 0) h.attributes = FILE_ATTRIBUTE_NORMAL;
  return std::nullopt;
}

int SetTemporaryTime(SystemHandles& h, std::int64_t time, std::int64_t& back) {
  const FILETIME written_time = FileTimeOf(time);
  FILETIME read_back;
  if (!SetFileTime(h.temp, nullptr, nullptr, &written_time) ||
      !GetFileTime(h.temp, nullptr, nullptr, &read_back)) {
    return LastErrno();
  }
  back = SecondsOf(read_back);
  return 0;
}

bool TemporaryOpen(const SystemHandles& h) { return h.temp != INVALID_HANDLE_VALUE; }

void StartWriteBack(SystemHandles&) {}

int SyncTemporary(SystemHandles& h) {
  if (!FlushFileBuffers(h.temp)) return LastErrno();
  DWORD attributes = 0;
  int error = 0;
  IdFromHandle(h.temp, h.temp_id, attributes, error, h.folder_volume);
  return error;
}

// The flushed temporary's own handle goes on holding it: closing it would report nothing more on
// this system, and a duplicate would cost a call to the system for each file.
void KeepLock(SystemHandles& h) {
  if (h.lock == INVALID_HANDLE_VALUE) h.lock = std::exchange(h.temp, INVALID_HANDLE_VALUE);
}

int CloseTemporary(SystemHandles& h) {
  if (h.temp == INVALID_HANDLE_VALUE) return 0;  // it holds the temporary as the lock
  const bool closed = CloseHandle(h.temp) != 0;
  h.temp = INVALID_HANDLE_VALUE;
  return closed ? 0 : LastErrno();
}

// The renames are written through (MOVEFILE_WRITE_THROUGH): a rename whose folder cannot be made
// durable fails there, and there is no folder left to flush here.
void SyncFolders(const std::vector<PreparedCopy*>&) {}

// Replaces the existing target while it is held.
bool ReplaceTarget(PreparedCopy& copy, const TargetLook&) {
  PreparedCopy::Handles& h = *copy.handles;
  const std::wstring target_path = Child(h.own.folder_path, h.target_name);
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
  TargetLook now;
  DWORD attributes = 0;
  int error = 0;
  std::optional<Refusal> why;
  if (!IdFromHandle(held, now.now, attributes, error, h.own.folder_volume)) {
    why = Refusal{CopyStatus::kFailed, error, "read the target"};
  } else {
    now.exists = true;
    now.refusal = TargetRefusal(attributes);
    why = TargetUnfit(now, h.seen_target);
  }
  std::wstring aside;
  KeptHow kept = KeptHow::kNone;
  if (!why && copy.keep.wanted()) {
    kept = KeepHeld(held, target_path, now.now.mtime, copy.keep, copy.kept, error);
    if (kept == KeptHow::kNone) why = Refusal{CopyStatus::kFailed, error, "keep the replaced file"};
    if (kept == KeptHow::kMoved) aside = Wide(copy.kept);
  }
  if (!why && kept != KeptHow::kMoved) {
    aside = RenameAside(held, h.own.folder_path, error);
    if (aside.empty()) why = Refusal{CopyStatus::kFailed, error, "rename the target aside"};
  }
  if (why) {
    CloseHandle(held);
    Fail(copy, *why);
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

int MoveToFreeName(PreparedCopy::Handles& h) {
  DWORD code = 0;
  if (MoveIn(h, Child(h.own.folder_path, h.target_name), code)) return 0;
  return NameTaken(code) ? EEXIST : ErrnoFromWin32(code);
}

// Gives the renamed copy its final attributes, through a handle that is checked to be the file
// renamed, and reads what it now is. Another file that took the name at once keeps its own.
void FinishCommit(PreparedCopy& copy, int injected) {
  SystemHandles& h = copy.handles->own;
  const std::wstring target_path = Child(h.folder_path, copy.handles->target_name);
  HANDLE handle = CreateFileW(target_path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    FileId now;
    DWORD attributes = 0;
    int error = 0;
    if (IdFromHandle(handle, now, attributes, error, h.folder_volume) &&
        now.device == h.temp_id.device && now.inode == h.temp_id.inode && injected == 0) {
      FILE_BASIC_INFO basic{};  // zero times: left as they are
      basic.FileAttributes = h.attributes;
      SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    IdFromHandle(handle, copy.written, attributes, error, h.folder_volume);
    CloseHandle(handle);
  }
  h.folder.reset();
}

}  // namespace tandemir::platform

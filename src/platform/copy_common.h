// Inside the platform layer only: the safe copy's steps and the order of their checks, written
// once (copy_common.cc) over the small set of calls below that each system gives
// (copy_posix.cc, copy_win.cc) on the handles it keeps (SystemHandles).
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/media.h"

#ifdef _WIN32
#include "platform/copy_win.h"
#else
#include "platform/copy_posix.h"
#endif

namespace tandemir::platform {

struct PreparedCopy::Handles {
  std::string temp_name;  // empty once the temporary is gone or renamed
  std::string target_name;
  SeenFile seen_target;
  // The check found nothing at the name itself (no link it looked through): the rename that
  // replaces nothing stands for the looks at it.
  bool seen_free = false;
  bool target_exists = false;  // the last look before the data found a target to replace
  // A streamed copy waiting for its data (see BeginStreamedCopy), and how much has come.
  bool streaming = false;
  std::uint64_t streamed = 0;
  SystemHandles own;
};

// Why a copy stops: its status, the errno and the step.
struct Refusal {
  CopyStatus status;
  int error;
  std::string_view step;
};

// What a look found at the target's name, a link not followed.
struct TargetLook {
  FileId now;  // kMissing when nothing is there
  bool exists = false;
  bool link = false;  // a link (a reparse point on Windows)
  int refusal = 0;    // why an existing target may not be replaced (an errno), 0 when it may
};

// Why the target may not be replaced now: it is not what the check saw, or, being there, it is
// not ours to replace.
std::optional<Refusal> TargetUnfit(const TargetLook& look, const SeenFile& seen);

// Ends the copy with a reason, its temporary removed.
void Fail(PreparedCopy& copy, CopyStatus status, int error, std::string_view step);
void Fail(PreparedCopy& copy, const Refusal& why);

// kTempPrefix and a short, hard-to-guess suffix that never repeats within the process.
std::string TemporaryName();

// Gives `name` fresh temporary names (kTempPrefix and a suffix) until `create(name)` answers 0;
// EEXIST tries the next name, any other errno ends. 0, or the errno with `name` cleared.
template <typename Create>
int UnderTemporaryName(std::string& name, const Create& create) {
  constexpr int kAttempts = 64;
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    name = TemporaryName();
    error = create(name);
  }
  if (error != 0) name.clear();
  return error;
}

// The calls of each system. Each returns 0 or an errno unless it says otherwise.

// A random seed, drawn once per process.
std::uint64_t TemporarySeed();
// Opens the source to read; below its root a link is refused, a file entry's own path (no rel)
// is the user's choice and followed.
int OpenSourceFile(SystemHandles& h, TreeCursor& tree, FileRef source);
// What the open source is; `folder` when it is a directory.
int ReadOpenSource(SystemHandles& h, FileId& id, bool& folder);
void CloseSource(SystemHandles& h);
// Refuses a target whose name, or a folder on the way below its root, the medium would store
// under another name (see NameFitsMedium): asked with an empty `name` before any folder is made,
// then with the target's own name once its folder is held. (The Windows system refuses such
// names itself.)
std::optional<Refusal> MediumRefusesName(const SystemHandles& h, FileRef target,
                                         std::string_view name);
// The medium the held target folder is on, for the reason a size or a date is refused.
MediumKind TargetMedium(const SystemHandles& h);
// Opens the folder of the target (making missing levels, listed in `created`) and holds it.
int OpenTargetFolder(SystemHandles& h, TreeCursor& tree, FileRef target, std::string_view& name,
                     std::vector<std::string>* created);
// Looks at the target's name in its held folder; fails only when it cannot be looked at.
std::optional<Refusal> LookAtTarget(PreparedCopy::Handles& h, TargetLook& look);
// Creates the temporary exclusively in the held folder, held as this run's (see leftovers.h).
int CreateTemporary(PreparedCopy::Handles& h);
// Copies the source's data into the temporary; false with `cancelled` when `progress` asked to
// stop, else with the errno in `error`.
bool CopySourceData(SystemHandles& h, const CopyProgress& progress, std::uint64_t& copied,
                    bool& cancelled, int& error);
// Takes what a streamed copy's data is said to be in place of an open source's fields.
int AdoptStreamedSource(SystemHandles& h, const StreamedFile& file);
// Writes `bytes` into the temporary at `offset`.
int WriteTemporaryData(SystemHandles& h, std::string_view bytes, std::uint64_t offset);
// Reads the open source at `offset`: the bytes read, 0 at its end, -1 with `error`.
long ReadSourceData(SystemHandles& h, char* data, std::size_t size, std::uint64_t offset,
                    int& error);
// The open source's permission bits (on Windows 0444 for a read-only file, else 0644).
std::uint32_t SourceMode(const SystemHandles& h);
// Sets the temporary's modification time and reads it back into `back` (UTC seconds).
int SetTemporaryTime(SystemHandles& h, std::int64_t time, std::int64_t& back);
// Gives the temporary what it keeps of the source and of an existing old target, once its time
// is set and read back; the time stays as it was read.
std::optional<Refusal> GiveTemporaryAttributes(SystemHandles& h, bool target_exists);
// True while the temporary's data is not flushed (its handle is open).
bool TemporaryOpen(const SystemHandles& h);
// Starts writing a temporary's data back, before the batch is waited for.
void StartWriteBack(SystemHandles& h);
// Waits for the temporary's data to be on disk.
int SyncTemporary(SystemHandles& h);
// Keeps the temporary held past the close of its handle (on POSIX the handle itself becomes the
// lock's, and CloseTemporary then has nothing to close).
void KeepLock(SystemHandles& h);
int CloseTemporary(SystemHandles& h);
// Makes durable the renames of this thread's commits and of `committed`, failing the copies of
// `committed` whose folder cannot be flushed.
void SyncFolders(const std::vector<PreparedCopy*>& committed);
// Removes the temporary and lets go of what the copy holds.
void Discard(PreparedCopy& copy);
// Replaces the existing target the last look found as `looked`; false having failed the copy.
bool ReplaceTarget(PreparedCopy& copy, const TargetLook& looked);
// Renames the temporary to the target's name, replacing nothing: EEXIST when the name is taken.
int MoveToFreeName(PreparedCopy::Handles& h);
// After the rename: reads the copy back into `written` and lets go of its folder. `injected`
// (from the fault seam) stands for that step failing, which leaves the copy done all the same.
void FinishCommit(PreparedCopy& copy, int injected);

}  // namespace tandemir::platform

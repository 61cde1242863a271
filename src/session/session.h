// One working session on one project, behind both front ends: the store, the project's sync
// lock, load and save, and the runs (pair list, check, copy, automatic run). Plain C++: the
// window adds widgets and an event pump, the console options and printing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/log_list.h"
#include "engine/progress.h"
#include "engine/since_sync.h"
#include "engine/types.h"
#include "engine/versions.h"
#include "platform/lock.h"
#include "session/settings_change.h"
#include "store/project_store.h"
#include "store/registry.h"

namespace tandemir::session {

// Opens the store: the one place that chooses the backend. A file elsewhere; on Windows the
// system registry for "", or the private tree of a key "HKEY_CURRENT_USER\<path>" ("HKCU\..."),
// and RegistryError for anything else. Throws store::RegistryError.
std::unique_ptr<store::Registry> OpenRegistry(const std::string& file);

// The sync lock file of a project of a store: a short name in a private folder of the user's
// (the runtime folder, else one below the temporary folder), the same for every spelling of the
// project that the store takes for one, and whatever the store's folder allows.
std::string SyncLockPath(const std::string& store_file, const std::string& project);

// The file that holds when the project's last complete sync ended: below the program's state
// folder (platform::StateFolder), one per store and project as SyncLockPath tells them apart;
// "" when no state folder is known.
std::string LastSyncPath(const std::string& store_file, const std::string& project);

// Why a run leaves an entry's root alone: kRelative, a path that is not absolute (it would be
// read from whatever folder the program was started in); kMissing, a root that does not exist
// (an unplugged disk, whose empty mount point a copy would fill).
enum class RootFault { kRelative, kMissing };

struct UnusableRoot {
  std::size_t entry = 0;
  int side = 1;      // 1: Path I, 2: Path II
  std::string path;  // a directory entry's Path I, a file entry's folder, or Path II
  RootFault fault = RootFault::kRelative;
};

// The roots of `entries` that a run must not use: every one that is not absolute, and, unless
// `create_missing`, every one that does not exist. Folders below a root are not looked at: the
// copy creates those.
std::vector<UnusableRoot> UnusableRoots(const std::vector<base::SettingsEntry>& entries,
                                        bool create_missing);

// Leaves the rows of those entries out of a copy: each marked row with a direction is unmarked
// and becomes a failed row whose reason names the root. Returns how many rows were held.
std::size_t HoldRows(engine::LogList& log, const std::vector<UnusableRoot>& roots);

// How a run ended. kBusy: another run holds the project's sync lock, and nothing was copied.
enum class RunEnd { kDone, kStopped, kBusy };

struct CopyOutcome {
  RunEnd end = RunEnd::kDone;
  engine::CopySummary summary;
  std::optional<std::string> error;      // the error that abandoned the run
  std::vector<UnusableRoot> held_roots;  // whose entries' rows the run left out
  engine::RetentionReport retention;     // the versions the project's rule removed at the end
};

struct AutoOutcome {
  RunEnd end = RunEnd::kDone;
  engine::CheckSummary check;
  std::optional<engine::CopySummary> copy;  // present when the check found work and the copy ran
  std::optional<std::string> error;
  std::vector<UnusableRoot> held_roots;  // whose entries' rows the copy left out
  engine::RetentionReport retention;     // the versions the project's rule removed at the end
};

// The lock could not be taken for a reason other than another run holding it.
class LockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An edit refused because the last load failed part way: saving would shorten the project.
class EditRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Session {
 public:
  Session(std::string store_file, std::string project);
  ~Session();

  const std::string& store_file() const { return store_file_; }
  const std::string& project() const { return project_; }
  void set_project(std::string project) { project_ = std::move(project); }

  // The working state the front ends show. The settings list changes only through Load and the
  // edits below.
  const std::vector<base::SettingsEntry>& settings() const { return settings_; }
  engine::LogList& log() { return log_; }
  const engine::LogList& log() const { return log_; }
  bool copy_state() const { return copy_state_; }

  // Asked between phases and after the check, which cannot stop in the middle: true when the
  // user or a signal asked to stop. The runs' pumps stop the loops themselves; a copy run also
  // asks it while it waits for the disk, from its worker threads too: it must be thread-safe.
  void set_interrupted(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

  // The stored project names; throws store::StoreError when the store cannot be read.
  std::vector<std::string> ListProjects();
  // True when the store holds the project (names compare as the store compares them).
  bool ProjectExists();

  // Fills the settings list from the store (a project not stored is empty). Throws
  // store::StoreError; the list then holds the entries read before the fault, and edits are
  // refused until a load succeeds.
  void Load();
  bool editable() const { return editable_; }
  // The project's options as the last Load read them (all off before one).
  const store::ProjectOptions& options() const { return options_; }
  // Reads the options again, and the same in one transaction with a change (see
  // store::ProjectStore::UpdateOptions); afterwards options() is the stored result.
  void LoadOptions();
  void UpdateOptions(const std::function<void(store::ProjectOptions&)>& change);

  // Patterns this run leaves out besides the project's own (the console's --exclude); the next
  // pair list honours both.
  void set_run_excludes(std::vector<std::string> patterns);

  // When the project's last complete sync ended (UTC seconds), or nullopt when none is known.
  std::optional<std::int64_t> LastSync() const;
  // Ends a sync: a complete one (see SyncComplete) records its end as the last complete sync,
  // any other forgets the one recorded, so that the next check notes nothing it cannot know.
  // A copy run records this itself; a sync that found nothing to copy calls it.
  void EndSync(const engine::CopySummary* copy, bool stopped);
  // After a check, rows noted as probably deleted on one side are left alone (unmarked, keeping
  // their comment) when this is set: the console's --skip-deleted.
  void set_skip_deleted(bool skip) { skip_deleted_ = skip; }
  // What the last check noted against the last complete sync.
  const engine::SinceSyncCounts& since_sync() const { return since_sync_; }

  // One change applied to the project as it is stored now, in one transaction, so that entries
  // another process stored since the load are kept; afterwards the settings list is the stored
  // one, which Apply returns. Throw store::StoreError (the store then keeps what it had, and the
  // settings list shows the change anyway) or EditRefused (nothing changes).
  const std::vector<base::SettingsEntry>& Apply(const SettingsChange& change);
  void Append(const std::vector<base::SettingsEntry>& entries);
  // Removes the entry the settings list shows at `index`: the stored entry equal to it, the
  // one at that index if several are; none when another process removed it already.
  void Remove(std::size_t index);
  // The same for an entry already taken off the list shown, which was at `index`.
  void RemoveEntry(const base::SettingsEntry& entry, std::size_t index);

  // Holds the project's sync lock until Unlock or the end of the session; false when another
  // run holds it. Throws LockError when the lock file cannot be made. Copy and RunAutomatic take
  // the lock themselves when it is not held.
  bool TryLock();
  void Unlock();
  bool locked() const { return lock_.locked(); }

  // Rebuilds the log list from the settings list; false when stopped.
  bool Build(const engine::Pump& pump = {});
  // Checks every row; `stopped` is set when an interrupt came in meanwhile. Without `fresh`, a
  // check that follows the pair list in the same run takes the pairs the scan saw equal as they
  // were (see tandemir::Check); the window's Check button looks at every file again. With
  // `report_only` (the list is reported and nothing copied) the scan's view decides every pair
  // whose two files it saw, and a copy of this check's rows would find them changed. `future`
  // says what a file dated in the future does: kHold for an unattended run and for a report of
  // what such a run would do, kFlag when the user decides.
  engine::CheckSummary Check(bool auto_run, bool& stopped, bool fresh = true,
                             bool report_only = false,
                             engine::FutureDated future = engine::FutureDated::kFlag);
  CopyOutcome Copy(const engine::Pump& pump = {}, const engine::CopyHooks& hooks = {});
  // Check, then copy when there is work, under the sync lock; a file dated in the future holds
  // its row. `hooks` go to the copy run, as with Copy.
  AutoOutcome RunAutomatic(const engine::Pump& pump = {}, const engine::CopyHooks& hooks = {});

  // Whether a copy creates a root that does not exist, as the window's Check and Copy do (the
  // default), or leaves that entry's rows out, as an unattended console run does. A root that is
  // not absolute is left out either way.
  void set_create_roots(bool create) { create_roots_ = create; }
  bool create_roots() const { return create_roots_; }
  // The roots of the pair list's entries that the next copy leaves out.
  std::vector<UnusableRoot> UnusableRoots() const;

  // The clock the checks measure future dates by (UTC seconds); the system's unless set.
  void set_clock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
  // Whether the checks take whole-hour offsets on FAT for no change (CheckOptions); on unless
  // the console's --exact-hours turns it off.
  void set_fat_hours_identical(bool identical) { fat_hours_identical_ = identical; }

 private:
  // The store, its own failures raised as store::StoreError.
  std::unique_ptr<store::Registry> OpenStore() const;
  // Applies `change` to the project as stored, in one transaction, and shows the result.
  void Change(const std::function<void(std::vector<base::SettingsEntry>&)>& change);
  bool Interrupted() const { return interrupted_ && interrupted_(); }
  // `pump`, stopping too once an interrupt came in.
  engine::Pump Guarded(const engine::Pump& pump) const;
  // `hooks` with the interrupt as the copy run's stop hook, unless they have one.
  engine::CopyHooks WithStop(engine::CopyHooks hooks) const;
  // Takes the lock for one run unless held; false when busy.
  bool LockForRun(bool& took);

  std::string store_file_;
  std::string project_;
  std::vector<base::SettingsEntry> settings_;
  engine::LogList log_;
  bool copy_state_ = true;  // on as designed, until the first pair list
  bool editable_ = true;
  bool just_built_ = false;
  bool create_roots_ = true;  // the pair list was built and not checked since
  platform::FileLock lock_;
  std::function<bool()> interrupted_;
  std::function<std::int64_t()> clock_ = &engine::SystemNow;
  bool fat_hours_identical_ = true;
  store::ProjectOptions options_;
  std::vector<std::string> run_excludes_;
  bool skip_deleted_ = false;
  // Hands the options to the log list: what its copies keep, and the patterns it leaves out.
  void ApplyOptions();
  engine::SinceSyncCounts since_sync_;
  // Notes the rows against the last complete sync, leaving probably deleted ones alone when
  // asked to.
  void NoteRows();
  // Applies the retention rule after a copy run and ends the sync.
  engine::RetentionReport FinishCopy(const engine::CopySummary& copy, bool stopped);
};

// True when a sync that left `log` so ended with every row done: no folder unread, no row
// failed, changed, refused or held, every marked row with a direction copied; `copy` (when a
// copy ran) not stopped.
bool SyncComplete(const engine::LogList& log, const engine::CopySummary* copy, bool stopped);

}  // namespace tandemir::session

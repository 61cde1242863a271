#include "session/session.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/hash.h"
#include "engine/pair_list.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/state_file.h"
#include "store/project_store.h"
#ifdef _WIN32
#include "store/windows_registry.h"
#else
#include "store/sqlite_registry.h"
#endif

namespace tandemir::session {

namespace {

// The store as one text for every spelling of it: a file's real path; on Windows a registry key,
// which names no file, folded as the registry folds names, its root spelt out.
std::string CanonicalStoreFile(const std::string& file) {
#ifdef _WIN32
  std::string key = base::AsciiFold(file);
  if (key.starts_with("hkcu\\")) key.replace(0, 4, "hkey_current_user");
  return key;
#else
  std::error_code error;
  const std::filesystem::path path = std::filesystem::weakly_canonical(
      std::filesystem::absolute(std::u8string(file.begin(), file.end()), error), error);
  if (error) return file;
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#endif
}

}  // namespace

std::unique_ptr<store::Registry> OpenRegistry(const std::string& file) {
#ifdef _WIN32
  return std::make_unique<store::WindowsRegistry>(file);
#else
  return std::make_unique<store::SqliteRegistry>(file);
#endif
}

namespace {

// FNV-1a over the store's real path and the folded project name: a short file name for any
// project name, one name for the names the store takes for one project, and separate names for
// the same project name in two stores.
std::string ProjectHash(const std::string& store_file, const std::string& project) {
  std::uint64_t hash = base::Fnv1a(CanonicalStoreFile(store_file));
  hash = base::Fnv1a(std::string_view("\0", 1), hash);
  hash = base::Fnv1aAsciiFolded(project, hash);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 15];
  return name;
}

}  // namespace

std::string SyncLockPath(const std::string& store_file, const std::string& project) {
  const std::string name = "sync-" + ProjectHash(store_file, project);
  int error = 0;
  const std::string folder = platform::PrivateRuntimeFolder(error);
  if (folder.empty()) return {};
  return folder + platform::kSeparator + name + ".lock";
}

std::string LastSyncPath(const std::string& store_file, const std::string& project) {
  const std::string folder = platform::StateFolder();
  if (folder.empty()) return {};
  return folder + platform::kSeparator + "synced" + platform::kSeparator +
         ProjectHash(store_file, project);
}

Session::Session(std::string store_file, std::string project)
    : store_file_(std::move(store_file)), project_(std::move(project)) {}

Session::~Session() = default;

std::unique_ptr<store::Registry> Session::OpenStore() const {
  try {
    return OpenRegistry(store_file_);
  } catch (const store::RegistryError& error) {
    throw store::StoreError(error.what());
  }
}

std::vector<std::string> Session::ListProjects() {
  // The registry is a temporary that lives to the end of this statement, as long as the
  // ProjectStore working on it.
  return store::ProjectStore(*OpenStore()).ListProjects();
}

bool Session::ProjectExists() {
  const std::vector<std::string> names = ListProjects();
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return base::AsciiEqualNoCase(name, project_);
  });
}

void Session::Load() {
  editable_ = false;
  settings_.clear();
  store::ProjectStore(*OpenStore()).LoadSettings(project_, settings_);
  editable_ = true;
  LoadOptions();
}

void Session::LoadOptions() {
  options_ = store::ProjectStore(*OpenStore()).LoadOptions(project_);
  ApplyOptions();
}

void Session::set_run_excludes(std::vector<std::string> patterns) {
  run_excludes_ = std::move(patterns);
  ApplyOptions();
}

void Session::ApplyOptions() {
  log_.set_keep(options_.keep);
  std::vector<std::string> excludes = options_.excludes;
  excludes.insert(excludes.end(), run_excludes_.begin(), run_excludes_.end());
  log_.set_excludes(excludes);
}

void Session::UpdateOptions(const std::function<void(store::ProjectOptions&)>& change) {
  store::ProjectOptions result;
  store::ProjectStore(*OpenStore()).UpdateOptions(project_, [&](store::ProjectOptions& options) {
    change(options);
    result = options;
  });
  options_ = result;
  ApplyOptions();
}

std::optional<std::int64_t> Session::LastSync() const {
  const std::string path = LastSyncPath(store_file_, project_);
  if (path.empty()) return std::nullopt;
  const std::optional<std::string> text = platform::ReadStateFile(path);
  if (!text) return std::nullopt;
  std::int64_t time = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, time);
  if (error != std::errc() || stop == text->data() || (stop != end && *stop != '\n')) {
    return std::nullopt;
  }
  return time;
}

bool SyncComplete(const engine::LogList& log, const engine::CopySummary* copy, bool stopped) {
  if (stopped || !log.unread_folders().empty()) return false;
  if (copy != nullptr && (copy->stopped || copy->failed > 0 || copy->changed > 0)) return false;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const engine::LogRow& row = log.row(i);
    switch (row.comment) {
      case engine::Comment::kCopyFailed:
      case engine::Comment::kChangedSince:
      case engine::Comment::kFolderUnread:
      case engine::Comment::kUnreachable:
      case engine::Comment::kFutureDated:
      case engine::Comment::kCaseTwins:
      case engine::Comment::kSameFile:
        return false;
      default:
        break;
    }
    const bool to_copy = row.mark == engine::kMarkCopy && (row.direction == engine::kDirOneToTwo ||
                                                           row.direction == engine::kDirTwoToOne);
    if (to_copy && row.comment != engine::Comment::kOk) return false;
  }
  return true;
}

void Session::EndSync(const engine::CopySummary* copy, bool stopped) {
  const std::string path = LastSyncPath(store_file_, project_);
  if (path.empty()) return;
  // Neither can fail the sync whose copies are made: at worst the next one notes less.
  if (SyncComplete(log_, copy, stopped)) {
    platform::WriteStateFile(path, std::to_string(clock_()) + "\n");
  } else {
    platform::RemoveStateFile(path);
  }
}

void Session::NoteRows() {
  since_sync_ = NoteSinceLastSync(log_, LastSync());
  if (!skip_deleted_ || since_sync_.deleted == 0) return;
  for (std::size_t i = 0; i < log_.size(); ++i) {
    const engine::RowNote note = log_.Note(i);
    if (note != engine::RowNote::kDeleted1 && note != engine::RowNote::kDeleted2) continue;
    log_.row(i).mark = engine::kMarkNone;
    log_.row(i).direction = engine::kDirNone;
  }
}

engine::RetentionReport Session::FinishCopy(const engine::CopySummary& copy, bool stopped) {
  engine::RetentionReport report;
  if (!stopped && options_.retention.any()) {
    report =
        engine::ApplyRetention(VersionsFolders(options_.keep, log_), options_.retention, clock_());
  }
  EndSync(&copy, stopped);
  return report;
}

const std::vector<base::SettingsEntry>& Session::Apply(const SettingsChange& change) {
  if (change.removed) {
    RemoveEntry(change.removed->entry, change.removed->index);
  } else {
    Append(change.appended);
  }
  return settings_;
}

void Session::Append(const std::vector<base::SettingsEntry>& entries) {
  Change([&](std::vector<base::SettingsEntry>& stored) {
    stored.insert(stored.end(), entries.begin(), entries.end());
  });
}

void Session::Remove(std::size_t index) {
  if (index >= settings_.size()) return;
  const base::SettingsEntry entry = settings_[index];
  RemoveEntry(entry, index);
}

void Session::RemoveEntry(const base::SettingsEntry& removed, std::size_t index) {
  Change([&](std::vector<base::SettingsEntry>& stored) {
    // The entry at the same index if it is still there, else the first equal one.
    auto it = index < stored.size() && stored[index] == removed
                  ? stored.begin() + static_cast<std::ptrdiff_t>(index)
                  : std::find(stored.begin(), stored.end(), removed);
    if (it != stored.end()) stored.erase(it);
  });
}

void Session::Change(const std::function<void(std::vector<base::SettingsEntry>&)>& change) {
  if (!editable_) {
    throw EditRefused("the project could not be read whole; it is not saved");
  }
  std::vector<base::SettingsEntry> stored;
  try {
    store::ProjectStore(*OpenStore())
        .UpdateSettings(project_, [&](std::vector<base::SettingsEntry>& now) {
          change(now);
          stored = now;
        });
  } catch (const store::StoreError&) {
    // The list on screen goes on without the store: the user sees what was asked, and the
    // error says it is not saved.
    change(settings_);
    throw;
  }
  settings_ = std::move(stored);
}

bool Session::TryLock() {
  if (lock_.locked()) return true;
  const std::string path = SyncLockPath(store_file_, project_);
  if (path.empty()) {
    throw LockError(std::string("cannot make a private folder for the sync lock: ") +
                    std::strerror(errno));
  }
  switch (lock_.TryLock(path)) {
    case platform::FileLock::Result::kLocked:
      return true;
    case platform::FileLock::Result::kBusy:
      return false;
    case platform::FileLock::Result::kFailed:
      break;
  }
  throw LockError("cannot create the lock file " + path + ": " + std::strerror(errno));
}

void Session::Unlock() { lock_ = platform::FileLock(); }

// `took` tells the run whether to unlock at its end: a lock held since an earlier TryLock must
// outlast the run.
bool Session::LockForRun(bool& took) {
  took = false;
  if (lock_.locked()) return true;
  if (!TryLock()) return false;
  took = true;
  return true;
}

engine::Pump Session::Guarded(const engine::Pump& pump) const {
  if (!interrupted_) return pump;
  return [this, pump](const engine::Progress& progress) {
    return !Interrupted() && (!pump || pump(progress));
  };
}

engine::CopyHooks Session::WithStop(engine::CopyHooks hooks) const {
  if (!hooks.stop_requested && interrupted_) hooks.stop_requested = interrupted_;
  return hooks;
}

bool Session::Build(const engine::Pump& pump) {
  just_built_ = BuildLog(settings_, log_, copy_state_, Guarded(pump)) && !Interrupted();
  return just_built_;
}

engine::CheckSummary Session::Check(bool auto_run, bool& stopped, bool fresh, bool report_only,
                                    engine::FutureDated future) {
  engine::ScanUse scan = engine::ScanUse::kNone;
  if (just_built_ && !fresh)
    scan = report_only ? engine::ScanUse::kAll : engine::ScanUse::kIdentical;
  // Only a stop reaches the check: it runs no events.
  const engine::CheckSummary summary = tandemir::engine::Check(
      log_, copy_state_,
      engine::CheckOptions{auto_run, scan, future, clock_(), fat_hours_identical_, Guarded({})});
  just_built_ = false;
  NoteRows();
  stopped = summary.stopped || Interrupted();
  return summary;
}

std::vector<UnusableRoot> UnusableRoots(const std::vector<base::SettingsEntry>& entries,
                                        bool create_missing) {
  std::vector<UnusableRoot> roots;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const base::SettingsEntry& entry = entries[i];
    const std::string root1 =
        base::IsDirEntry(entry.path1) ? entry.path1 : std::string(base::FolderPart(entry.path1));
    const std::pair<int, const std::string*> sides[] = {{1, &root1}, {2, &entry.path2}};
    for (const auto& [side, root] : sides) {
      // An empty folder path is the copy run's own error, which stops it.
      if (root->empty()) continue;
      if (!platform::IsAbsolutePath(*root)) {
        roots.push_back({i, side, *root, RootFault::kRelative});
        continue;
      }
      if (create_missing) continue;
      std::string path = *root;
      while (path.size() > 1 && platform::IsFolderDelimiter(path.back())) path.pop_back();
      // Something else in its place is no unplugged disk: the scan and the copy name it.
      if (!platform::IsDirectory(path) && platform::GetFileStamp(path) == base::kNoStamp) {
        roots.push_back({i, side, *root, RootFault::kMissing});
      }
    }
  }
  return roots;
}

std::size_t HoldRows(engine::LogList& log, const std::vector<UnusableRoot>& roots) {
  if (roots.empty()) return 0;
  // The reason names the side; a failure's step is kept as a view, so it is a constant.
  std::vector<std::string_view> reasons(log.entries().size());
  for (const UnusableRoot& root : roots) {
    if (root.entry >= reasons.size() || !reasons[root.entry].empty()) continue;
    const bool relative = root.fault == RootFault::kRelative;
    if (root.side == 1) {
      reasons[root.entry] = relative ? "the entry's Path I root is not an absolute path"
                                     : "the entry's Path I root does not exist";
    } else {
      reasons[root.entry] = relative ? "the entry's Path II root is not an absolute path"
                                     : "the entry's Path II root does not exist";
    }
  }
  std::size_t held = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    engine::LogRow& row = log.row(i);
    if (row.entry >= reasons.size() || reasons[row.entry].empty()) continue;
    if (row.mark != engine::kMarkCopy ||
        (row.direction != engine::kDirOneToTwo && row.direction != engine::kDirTwoToOne)) {
      continue;
    }
    row.mark = engine::kMarkNone;
    row.comment = engine::Comment::kCopyFailed;
    log.SetFailure(i, engine::RowFailure{reasons[row.entry], 0});
    ++held;
  }
  return held;
}

std::vector<UnusableRoot> Session::UnusableRoots() const {
  return session::UnusableRoots(log_.entries(), create_roots_);
}

CopyOutcome Session::Copy(const engine::Pump& pump, const engine::CopyHooks& hooks) {
  CopyOutcome outcome;
  bool took = false;
  if (!LockForRun(took)) {
    outcome.end = RunEnd::kBusy;
    return outcome;
  }
  if (Interrupted()) {
    if (took) Unlock();
    outcome.end = RunEnd::kStopped;
    return outcome;
  }
  outcome.held_roots = UnusableRoots();
  HoldRows(log_, outcome.held_roots);
  try {
    outcome.summary = CopyRun(log_, Guarded(pump), WithStop(hooks));
  } catch (const engine::CopyRunError& error) {
    outcome.error = error.what();
    for (std::size_t i = 0; i < log_.size(); ++i) {
      if (log_.row(i).comment == engine::Comment::kOk) ++outcome.summary.copied;
    }
  }
  if (outcome.summary.stopped || Interrupted()) outcome.end = RunEnd::kStopped;
  outcome.retention = FinishCopy(outcome.summary, outcome.end == RunEnd::kStopped ||
                                                      outcome.error || !outcome.held_roots.empty());
  if (took) Unlock();
  return outcome;
}

AutoOutcome Session::RunAutomatic(const engine::Pump& pump, const engine::CopyHooks& hooks) {
  AutoOutcome outcome;
  bool took = false;
  if (!LockForRun(took)) {
    outcome.end = RunEnd::kBusy;
    return outcome;
  }
  try {
    // The check, then the copy with the rows of unusable roots held.
    engine::AutoRunSummary summary;
    const engine::Pump guarded = Guarded(pump);
    summary.check = tandemir::engine::Check(
        log_, copy_state_,
        engine::CheckOptions{
            /*auto_run=*/true, just_built_ ? engine::ScanUse::kIdentical : engine::ScanUse::kNone,
            engine::FutureDated::kHold, clock_(), fat_hours_identical_, Guarded({})});
    just_built_ = false;
    NoteRows();
    const engine::Progress after_check{engine::Progress::Phase::kCopy, 0, summary.check.to_copy};
    const bool go_on = !guarded || guarded(after_check);
    if (go_on && copy_state_) {
      outcome.held_roots = UnusableRoots();
      HoldRows(log_, outcome.held_roots);
      summary.copy = CopyRun(log_, guarded, WithStop(hooks));
      const engine::Progress after_copy{engine::Progress::Phase::kCopy, summary.check.to_copy,
                                        summary.check.to_copy};
      if (guarded && !summary.copy->stopped) guarded(after_copy);
    }
    outcome.check = summary.check;
    outcome.copy = summary.copy;
    // A stop right after the check leaves the copy undone although there was work.
    if ((copy_state_ && !summary.copy) || (summary.copy && summary.copy->stopped)) {
      outcome.end = RunEnd::kStopped;
    }
  } catch (const engine::CopyRunError& error) {
    outcome.error = error.what();
  }
  if (Interrupted()) outcome.end = RunEnd::kStopped;
  const bool failed = outcome.end != RunEnd::kDone || outcome.error || !outcome.held_roots.empty();
  if (outcome.copy) {
    outcome.retention = FinishCopy(*outcome.copy, failed);
  } else {
    EndSync(nullptr, failed);
  }
  if (took) Unlock();
  return outcome;
}

}  // namespace tandemir::session

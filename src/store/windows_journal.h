// The undo journal of WindowsRegistry (its header tells how a change uses it), and the keys both
// name: a Place and the calls on it that fail as RegistryError. The caller holds the store's mutex
// around every call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system_registry.h"

namespace tandemir::store {

// A key of the system registry.
struct Place {
  platform::SystemRoot root = platform::SystemRoot::kCurrentUser;
  bool view_32bit = false;
  std::string path;  // "" for the root itself

  Place Child(std::string_view relative) const {
    Place child = *this;
    if (!relative.empty()) {
      if (!child.path.empty()) child.path += '\\';
      child.path += relative;
    }
    return child;
  }
  Place Parent() const {
    Place parent = *this;
    const std::size_t slash = path.rfind('\\');
    parent.path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    return parent;
  }
  std::string Name() const {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  std::string Text() const {
    std::string text(root == platform::SystemRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE"
                                                                 : "HKEY_CURRENT_USER");
    if (!path.empty()) text += "\\" + path;
    return text;
  }
};

// "0", "1", ... "10": the names a save gives the entries, and the journal its records, without
// leading zeros.
bool IsIndexName(std::string_view name);

bool StartsWithNoCase(std::string_view text, std::string_view prefix);

[[noreturn]] void Fail(const std::string& what, const Place& place, long code);

long OpenPlace(const Place& place, bool write, platform::SystemKey& key);
long CreatePlace(const Place& place, platform::SystemKey& key);

// Opens `place`; false when it does not exist, and a RegistryError for any other failure.
bool OpenIfExists(const Place& place, bool write, platform::SystemKey& key);

// Copies the values of `from` (not its subkeys) into `to`.
long CopyValues(const platform::SystemKey& from, const platform::SystemKey& to);

// The journal at `place`: values "state" ("open" while a change is under way) and, for each key
// about to change first, a subkey "N" holding "root", "view", "path", "kind" ("absent", or "tree"
// with its old content below "tree") and last "done". Its records are numbered from 0 for each
// change; records from the savepoint on are those of the innermost part under way.
class UndoJournal {
 public:
  explicit UndoJournal(Place place) : place_(std::move(place)) {}

  // Puts back what a change that never ended left (a journal with its state), then deletes the
  // journal. Called as the mutex is taken, before anything else.
  void Recover();
  // Forgets the change under way without touching the registry.
  void Reset();
  // Ends the change: from here on it stands. The journal is deleted, or by the next change when
  // that fails.
  void Close();

  // Records, unless a record from the savepoint on covers it, that `place` is about to be made
  // (RecordAbsent) or to change (RecordTree: its content is copied first).
  void RecordAbsent(const Place& place);
  void RecordTree(const Place& place);

  // Undoes the changes from record `from` on, the last first, and drops their records; the whole
  // change, and the journal closed, from 0. Nothing when no record was written. Keys the caller
  // holds open may be stale afterwards.
  void Undo(std::size_t from);

  // True once the change under way has written its first record.
  bool open() const { return key_.valid(); }
  std::size_t size() const { return records_.size(); }
  std::size_t savepoint() const { return savepoint_; }
  void set_savepoint(std::size_t savepoint) { savepoint_ = savepoint; }

 private:
  void Delete();
  bool Covered(const Place& place) const;
  void AddRecord(Place place, std::string_view kind);
  void RestoreRecords(const platform::SystemKey& journal, std::size_t from);
  void RestoreRecord(const platform::SystemKey& record, const Place& where);

  Place place_;
  platform::SystemKey key_;
  std::vector<Place> records_;
  std::size_t savepoint_ = 0;
};

}  // namespace tandemir::store

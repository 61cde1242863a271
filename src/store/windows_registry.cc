#include "store/windows_registry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "engine/types.h"
#include "platform/paths.h"
#include "platform/system_registry.h"

namespace tandemir::store {

namespace {

using platform::kSystemAccessDenied;
using platform::kSystemNotFound;
using platform::kSystemOk;
using platform::SystemKey;
using platform::SystemRoot;
using platform::SystemValue;

// Where the system's virtualization put a 32-bit program's writes to HKLM\Software.
constexpr std::string_view kVirtualStore =
    "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node";
constexpr std::string_view kSystemJournal = "Software\\Brenvik\\Tandemir Journal";
constexpr std::string_view kJournalState = "state";
constexpr unsigned long kRegSz = 1;
constexpr unsigned long kRegDword = 4;

// A key of the system registry.
struct Place {
  SystemRoot root = SystemRoot::kCurrentUser;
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
    std::string text(root == SystemRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE"
                                                       : "HKEY_CURRENT_USER");
    if (!path.empty()) text += "\\" + path;
    return text;
  }
};

// "0", "1", ... "10": the names a save gives the entries, without leading zeros.
bool IsIndexName(std::string_view name) {
  if (name.empty() || name.size() > 18 || (name.size() > 1 && name[0] == '0')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiEqualNoCase(text.substr(0, prefix.size()), prefix);
}

// True when `below` is `place` or a key under it. ASCII folding only: a pair the registry takes
// for one that this misses costs one more copy in the journal, never a wrong undo.
bool SameOrBelow(const Place& below, const Place& place) {
  if (below.root != place.root || below.view_32bit != place.view_32bit) return false;
  if (place.path.empty()) return true;
  if (!StartsWithNoCase(below.path, place.path)) return false;
  return below.path.size() == place.path.size() || below.path[place.path.size()] == '\\';
}

[[noreturn]] void Fail(const std::string& what, const Place& place, long code) {
  throw RegistryError(what + " " + place.Text() + ": " + platform::SystemErrorText(code));
}

long OpenPlace(const Place& place, bool write, SystemKey& key) {
  return SystemKey::Open(place.root, place.path, {write, place.view_32bit}, key);
}

long CreatePlace(const Place& place, SystemKey& key) {
  return SystemKey::Create(place.root, place.path, {true, place.view_32bit}, key);
}

long CopyValues(const SystemKey& from, const SystemKey& to) {
  std::vector<std::string> names;
  if (const long rc = from.ValueNames(names); rc != kSystemOk) return rc;
  for (const std::string& name : names) {
    SystemValue value;
    long rc = from.Read(name, value);
    if (rc == kSystemNotFound) continue;
    if (rc == kSystemOk) rc = to.Write(name, value);
    if (rc != kSystemOk) return rc;
  }
  return kSystemOk;
}

// Copies the values and subkeys of `from` into `to`.
long CopyContent(const SystemKey& from, const SystemKey& to) {
  if (const long rc = CopyValues(from, to); rc != kSystemOk) return rc;
  std::vector<std::string> names;
  if (const long rc = from.SubKeyNames(names); rc != kSystemOk) return rc;
  for (const std::string& name : names) {
    SystemKey source, target;
    long rc = from.OpenSub(name, false, source);
    if (rc == kSystemNotFound) continue;
    if (rc == kSystemOk) rc = to.CreateSub(name, target);
    if (rc == kSystemOk) rc = CopyContent(source, target);
    if (rc != kSystemOk) return rc;
  }
  return kSystemOk;
}

std::string Hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
  return text;
}

std::string DwordBytes(unsigned value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

unsigned DwordOf(const std::string& bytes) {
  unsigned value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
    value |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

}  // namespace

class WindowsRegistry::Impl {
 public:
  Impl(const std::string& location, const Options& options) : options_(options) {
    const bool system = location.empty();
    if (system) {
      machine_ = {SystemRoot::kLocalMachine, true, ""};
      user_ = {SystemRoot::kCurrentUser, false, ""};
      virtual_store_ = user_.Child(kVirtualStore);
    } else {
      std::string_view tree(location);
      for (std::string_view prefix : {"HKEY_CURRENT_USER\\", "HKCU\\"}) {
        if (StartsWithNoCase(tree, prefix)) {
          tree.remove_prefix(prefix.size());
          break;
        }
      }
      const auto levels = SplitKeyPath(tree);
      if (tree.size() == location.size() || !levels || levels->empty()) {
        throw RegistryError("Cannot open the store " + location +
                            ": a store on Windows is a registry key: HKEY_CURRENT_USER\\...");
      }
      const Place base{SystemRoot::kCurrentUser, false, std::string(tree)};
      machine_ = base.Child("HKEY_LOCAL_MACHINE");
      user_ = base.Child("HKEY_CURRENT_USER");
      virtual_store_ = user_.Child(kVirtualStore);
      journal_ = base.Child("Journal");
    }
    virtualized_ = options.machine_key_denied;
    if (system && !virtualized_) {
      SystemKey software;
      virtualized_ = OpenPlace(machine_.Child("Software"), true, software) == kSystemAccessDenied;
    }
    if (system) journal_ = WritePlace(Root::kLocalMachine, kSystemJournal);
    // One mutex per store for every process, whether the machine key lets it in or not (one
    // writes the machine key that the other reads): the tree's key, folded as the registry folds.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : AsciiFold(system ? std::string("system") : machine_.Parent().Text())) {
      hash = (hash ^ c) * 1099511628211ull;
    }
    shared_ = SharedState("Global\\Tandemir registry " + Hex(hash), KeyId(journal_));
    // Puts back what a process that died in the middle of a change left.
    Transaction([] {});
  }

  bool virtualized() const { return virtualized_; }

  // Runs `work` holding the store's mutex, as one change that the journal can undo. Inside
  // another one of this thread's, on any WindowsRegistry of the same store, it is a part of that
  // one; a `savepoint` part (Atomically) is undone on its own when it fails, one call of the
  // registry's own is not, and when it changed something the whole change is undone.
  template <typename Work>
  void Transaction(Work&& work, bool savepoint = false) {
    Shared& s = *shared_;
    const bool outermost = s.owner.load() != std::this_thread::get_id();
    if (outermost) Lock();
    const std::size_t mark = s.records.size();
    const int changes = s.changes;
    // A part undone on its own needs a record of its own of a key the outer part changed
    // already.
    const std::size_t outer_savepoint = savepoint ? std::exchange(s.savepoint, mark) : s.savepoint;
    ++s.depth;
    try {
      work();
    } catch (...) {
      --s.depth;
      s.savepoint = outer_savepoint;
      try {
        if (outermost || savepoint) {
          Undo(outermost ? 0 : mark);
        } else if (s.changes != changes) {
          s.broken = true;
        }
      } catch (...) {
        // The journal stays, and the next call or open puts it back: the change under way can
        // only be undone whole now.
        s.broken = true;
      }
      if (outermost) Unlock();
      throw;
    }
    --s.depth;
    s.savepoint = outer_savepoint;
    if (!outermost) return;
    try {
      if (s.broken) {
        throw RegistryError("Cannot undo a failed part of a change in " + journal_.Text());
      }
      CloseJournal();
    } catch (...) {
      try {
        Undo(0);
      } catch (...) {
      }
      Unlock();
      throw;
    }
    Unlock();
  }

  // The key a read of `path` finds: for the machine root of a user whom it refuses, the
  // VirtualStore copy when there is one, else the machine key. Null when neither exists.
  const SystemKey* Find(Root root, std::string_view path) {
    if (!SplitKeyPath(path)) return nullptr;
    const std::string id = KeyId(ReadPlace(root, path)) + (virtualized_ ? "*virtual" : "");
    if (const auto it = shared_->read_keys.find(id); it != shared_->read_keys.end()) {
      return &it->second;
    }
    SystemKey key;
    bool found = false;
    if (const std::optional<Place> copy = VirtualCopy(root, path)) found = Open(*copy, false, key);
    if (!found) found = Open(ReadPlace(root, path), false, key);
    if (!found) return nullptr;
    return &(shared_->read_keys[id] = std::move(key));
  }

  bool Exists(Root root, std::string_view path) { return Find(root, path) != nullptr; }

  std::vector<std::string> SubKeys(Root root, std::string_view path) {
    std::vector<std::string> names;
    if (!SplitKeyPath(path)) return names;
    std::vector<Place> places;
    if (const std::optional<Place> copy = VirtualCopy(root, path)) places.push_back(*copy);
    places.push_back(ReadPlace(root, path));
    for (const Place& place : places) {
      SystemKey key;
      if (!Open(place, false, key)) continue;
      std::vector<std::string> found;
      if (const long rc = key.SubKeyNames(found); rc != kSystemOk) {
        Fail("Cannot list the subkeys of", place, rc);
      }
      for (std::string& name : found) {
        const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
          return platform::SameSystemName(n, name);
        });
        if (!known) names.push_back(std::move(name));
      }
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return AsciiFold(a) < AsciiFold(b);
    });
    return names;
  }

  // The registry keeps no order of values (wine lists them sorted): the entries' numbers give it.
  std::vector<std::string> ValueNames(Root root, std::string_view path) {
    std::vector<std::string> names;
    const SystemKey* key = Find(root, path);
    if (key == nullptr) return names;
    if (const long rc = key->ValueNames(names); rc != kSystemOk) {
      Fail("Cannot list the values of", ReadPlace(root, path), rc);
    }
    std::stable_partition(names.begin(), names.end(), IsIndexName);
    const auto end = std::find_if_not(names.begin(), names.end(), IsIndexName);
    std::stable_sort(names.begin(), end, [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
  }

  std::optional<Value> ReadValue(Root root, std::string_view path, std::string_view name) {
    const SystemKey* key = Find(root, path);
    if (key == nullptr) return std::nullopt;
    SystemValue value;
    const long rc = key->Read(name, value);
    if (rc == kSystemNotFound) return std::nullopt;
    if (rc != kSystemOk) {
      Fail("Cannot read the value '" + std::string(name) + "' of", ReadPlace(root, path), rc);
    }
    return Value{static_cast<ValueType>(value.type), std::move(value.data)};
  }

  void CreateKey(Root root, std::string_view path) {
    if (!SplitKeyPath(path)) Fail("Cannot create the key", ReadPlace(root, path), 87);
    Writable(root, path);
  }

  void DeleteKey(Root root, std::string_view path) {
    const auto levels = SplitKeyPath(path);
    // A path with an empty level could otherwise be taken for its parent; a root stays.
    if (!levels || levels->empty()) Fail("Refused to delete the key", ReadPlace(root, path), 87);
    const Place place = WritePlace(root, path);
    if (virtualized_ && root == Root::kLocalMachine) {
      SystemKey machine;
      if (Open(machine_.Child(path), false, machine)) {
        Fail("Cannot delete the key", machine_.Child(path), kSystemAccessDenied);
      }
    }
    SystemKey key;
    if (!Open(place, false, key)) return;
    key = SystemKey();
    RecordTree(place);
    Change();
    ForgetKeys();
    SystemKey parent;
    long rc = OpenPlace(place.Parent(), true, parent);
    if (rc == kSystemOk) rc = parent.DeleteTree(place.Name());
    if (rc != kSystemOk && rc != kSystemNotFound) Fail("Cannot delete the key", place, rc);
  }

  void WriteValue(Root root, std::string_view path, std::string_view name, const Value& value) {
    if (!SplitKeyPath(path) || !Exists(root, path)) {
      throw RegistryError("Cannot write the value '" + std::string(name) + "': the key " +
                          ReadPlace(root, path).Text() + " does not exist");
    }
    const Place place = WritePlace(root, path);
    if (place.path.empty()) Fail("Refused to write to the key", place, kSystemAccessDenied);
    const SystemKey& key = Writable(root, path);
    if (!Alone()) RecordTree(place);
    Change();
    const long rc = key.Write(name, {static_cast<unsigned long>(value.type), value.data});
    if (rc != kSystemOk) Fail("Cannot write the value '" + std::string(name) + "' of", place, rc);
  }

  void DeleteValue(Root root, std::string_view path, std::string_view name) {
    if (!ReadValue(root, path, name)) return;
    const Place place = WritePlace(root, path);
    if (place.path.empty()) Fail("Refused to write to the key", place, kSystemAccessDenied);
    const SystemKey& key = Writable(root, path);
    if (!Alone()) RecordTree(place);
    Change();
    const long rc = key.DeleteValue(name);
    if (rc != kSystemOk && rc != kSystemNotFound) {
      Fail("Cannot delete the value '" + std::string(name) + "' of", place, rc);
    }
  }

 private:
  // Opens `place`; false when it does not exist, and a RegistryError for any other failure.
  static bool Open(const Place& place, bool write, SystemKey& key) {
    const long rc = OpenPlace(place, write, key);
    if (rc == kSystemNotFound) return false;
    if (rc != kSystemOk) Fail("Cannot open the key", place, rc);
    return true;
  }

  // The VirtualStore copy of a machine key below Software, for a user whom the machine key
  // refuses.
  std::optional<Place> VirtualCopy(Root root, std::string_view path) const {
    if (!virtualized_ || root != Root::kLocalMachine) return std::nullopt;
    if (AsciiEqualNoCase(path, "Software")) return virtual_store_;
    if (!StartsWithNoCase(path, "Software\\")) return std::nullopt;
    return virtual_store_.Child(path.substr(9));
  }

  Place ReadPlace(Root root, std::string_view path) const {
    return (root == Root::kLocalMachine ? machine_ : user_).Child(path);
  }

  Place WritePlace(Root root, std::string_view path) const {
    if (const std::optional<Place> copy = VirtualCopy(root, path)) return *copy;
    return ReadPlace(root, path);
  }

  // Keys stay open while the mutex is held, as a save reads and writes one key many times; a
  // key deleted or made anew, or an undo, closes them all.
  static std::string KeyId(const Place& place) {
    return AsciiFold(place.Text()) + (place.view_32bit ? "*32" : "");
  }

  void ForgetKeys() {
    shared_->read_keys.clear();
    shared_->write_keys.clear();
  }

  // The key where writes to `path` go, made with every missing level; a VirtualStore copy made
  // here starts with the machine key's values, so that reads see the same until it changes.
  const SystemKey& Writable(Root root, std::string_view path) {
    const Place place = WritePlace(root, path);
    if (virtualized_ && root == Root::kLocalMachine && !VirtualCopy(root, path)) {
      Fail("Cannot write to the key", place, kSystemAccessDenied);
    }
    const std::string id = KeyId(place);
    if (const auto it = shared_->write_keys.find(id); it != shared_->write_keys.end()) {
      return it->second;
    }
    SystemKey key;
    // A root itself is never written: a copy of it in the journal could be the whole registry.
    if (place.path.empty()) {
      if (!Open(place, false, key)) Fail("Cannot open the key", place, kSystemNotFound);
      return shared_->write_keys[id] = std::move(key);
    }
    if (Open(place, true, key)) return shared_->write_keys[id] = std::move(key);
    // The levels to make, the top one last.
    std::vector<Place> missing{place};
    for (Place up = place.Parent(); !up.path.empty(); up = up.Parent()) {
      SystemKey probe;
      if (Open(up, false, probe)) break;
      missing.push_back(up);
    }
    RecordAbsent(missing.back());
    Change();
    ForgetKeys();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (const long rc = CreatePlace(*it, key); rc != kSystemOk) {
        Fail("Cannot create the key", *it, rc);
      }
      if (!virtualized_ || root != Root::kLocalMachine) continue;
      if (it->path.size() < virtual_store_.path.size()) continue;
      const std::string_view below = std::string_view(it->path).substr(virtual_store_.path.size());
      SystemKey machine;
      if (Open(machine_.Child("Software" + std::string(below)), false, machine)) {
        if (const long rc = CopyValues(machine, key); rc != kSystemOk) {
          Fail("Cannot copy the values of the machine key to", *it, rc);
        }
      }
    }
    return shared_->write_keys[id] = std::move(key);
  }

  // True for a call outside Atomically: one write of a value is whole by itself.
  bool Alone() const { return shared_->depth == 1; }

  void Change() {
    if (options_.before_change) options_.before_change(shared_->changes);
    ++shared_->changes;
  }

  // The undo journal: values "state" ("open" while a change is under way) and, for each key
  // about to change first, a subkey "N" holding "root", "view", "path", "kind" ("absent", or
  // "tree" with its old content below "tree") and last "done".
  void Lock() {
    Shared& s = *shared_;
    bool abandoned = false;
    long error = 0;
    if (!s.mutex.Lock(abandoned, error)) {
      throw RegistryError("Cannot take the lock of the registry " + journal_.Text() + ": " +
                          platform::SystemErrorText(error));
    }
    s.owner = std::this_thread::get_id();
    s.depth = 0;
    s.changes = 0;
    s.broken = false;
    s.records.clear();
    s.savepoint = 0;
    s.journal_key = SystemKey();
    ForgetKeys();
    try {
      SystemKey journal;
      if (Open(journal_, true, journal)) {
        SystemValue state;
        if (journal.Read(kJournalState, state) == kSystemOk) RestoreRecords(journal, 0);
        journal = SystemKey();
        DeleteJournal();
      }
    } catch (...) {
      Unlock();
      throw;
    }
  }

  void Unlock() {
    Shared& s = *shared_;
    ForgetKeys();
    s.journal_key = SystemKey();
    s.records.clear();
    s.owner = std::thread::id();
    s.mutex.Unlock();
  }

  void DeleteJournal() {
    SystemKey parent;
    long rc = OpenPlace(journal_.Parent(), true, parent);
    if (rc == kSystemOk) rc = parent.DeleteTree(journal_.Name());
    if (rc != kSystemOk && rc != kSystemNotFound) Fail("Cannot delete the journal", journal_, rc);
  }

  void CloseJournal() {
    if (!shared_->journal_key.valid()) return;
    // Without its state the journal is void: from here on the change stands.
    const long rc = shared_->journal_key.DeleteValue(kJournalState);
    if (rc != kSystemOk && rc != kSystemNotFound) Fail("Cannot close the journal", journal_, rc);
    shared_->journal_key = SystemKey();
    shared_->records.clear();
    // A journal without its state that stays is deleted by the next change; the change itself
    // is done, and is not to be reported as failed.
    try {
      DeleteJournal();
    } catch (const RegistryError&) {
    }
  }

  bool Covered(const Place& place) const {
    return std::any_of(shared_->records.begin() + static_cast<std::ptrdiff_t>(shared_->savepoint),
                       shared_->records.end(),
                       [&](const Place& record) { return SameOrBelow(place, record); });
  }

  void RecordAbsent(const Place& place) {
    if (!Covered(place)) AddRecord(place, "absent");
  }

  void RecordTree(const Place& place) {
    if (!Covered(place)) AddRecord(place, "tree");
  }

  void AddRecord(Place place, std::string_view kind) {
    if (!shared_->journal_key.valid()) {
      SystemKey stale;
      if (Open(journal_, false, stale)) {
        stale = SystemKey();
        DeleteJournal();
      }
      if (const long rc = CreatePlace(journal_, shared_->journal_key); rc != kSystemOk) {
        Fail("Cannot create the journal", journal_, rc);
      }
      if (const long rc = shared_->journal_key.Write(kJournalState, {kRegSz, "open"});
          rc != kSystemOk) {
        shared_->journal_key = SystemKey();
        Fail("Cannot write the journal", journal_, rc);
      }
    }
    const bool tree = kind == "tree";
    // A key made again on undo keeps the name it has now.
    if (tree) place.path = place.Parent().Child(StoredName(place)).path;
    const std::string index = std::to_string(shared_->records.size());
    SystemKey record;
    long rc = shared_->journal_key.CreateSub(index, record);
    if (rc == kSystemOk) {
      rc = record.Write("root", {kRegDword, DwordBytes(place.root == SystemRoot::kLocalMachine)});
    }
    if (rc == kSystemOk) rc = record.Write("view", {kRegDword, DwordBytes(place.view_32bit)});
    if (rc == kSystemOk) rc = record.Write("path", {kRegSz, place.path});
    if (rc == kSystemOk) rc = record.Write("kind", {kRegSz, std::string(kind)});
    if (rc == kSystemOk && tree) {
      SystemKey source, copy;
      rc = OpenPlace(place, false, source);
      if (rc == kSystemOk) rc = record.CreateSub("tree", copy);
      if (rc == kSystemOk) rc = CopyContent(source, copy);
    }
    if (rc == kSystemOk) rc = record.Write("done", {kRegSz, "1"});
    if (rc != kSystemOk) Fail("Cannot write the journal", journal_.Child(index), rc);
    shared_->records.push_back(std::move(place));
  }

  std::string StoredName(const Place& place) {
    SystemKey parent;
    std::vector<std::string> names;
    const std::string name = place.Name();
    if (OpenPlace(place.Parent(), false, parent) != kSystemOk ||
        parent.SubKeyNames(names) != kSystemOk) {
      return name;
    }
    for (const std::string& stored : names) {
      if (platform::SameSystemName(stored, name)) return stored;
    }
    return name;
  }

  // Undoes the changes from record `from` on, the last first, and drops their records.
  void Undo(std::size_t from) {
    if (!shared_->journal_key.valid()) return;
    RestoreRecords(shared_->journal_key, from);
    if (from == 0) {
      CloseJournal();
      return;
    }
    for (std::size_t i = from; i < shared_->records.size(); ++i) {
      const long rc = shared_->journal_key.DeleteTree(std::to_string(i));
      if (rc != kSystemOk && rc != kSystemNotFound) Fail("Cannot write the journal", journal_, rc);
    }
    shared_->records.resize(from);
  }

  // Puts back, the last first, every whole record numbered `from` or more; a record cut short
  // was written before its change, which therefore never happened.
  void RestoreRecords(const SystemKey& journal, std::size_t from) {
    ForgetKeys();
    std::vector<std::string> names;
    if (const long rc = journal.SubKeyNames(names); rc != kSystemOk) {
      Fail("Cannot read the journal", journal_, rc);
    }
    std::vector<std::size_t> indexes;
    for (const std::string& name : names) {
      if (!IsIndexName(name)) continue;
      const std::size_t index = std::stoull(name);
      if (index >= from) indexes.push_back(index);
    }
    std::sort(indexes.rbegin(), indexes.rend());
    for (const std::size_t index : indexes) {
      SystemKey record;
      if (!Open(journal_.Child(std::to_string(index)), false, record)) continue;
      RestoreRecord(record, journal_.Child(std::to_string(index)));
    }
  }

  void RestoreRecord(const SystemKey& record, const Place& where) {
    SystemValue done, root, view, path, kind;
    if (record.Read("done", done) != kSystemOk) return;
    for (auto [name, value] : {std::pair{"root", &root}, std::pair{"view", &view},
                               std::pair{"path", &path}, std::pair{"kind", &kind}}) {
      if (const long rc = record.Read(name, *value); rc != kSystemOk) {
        Fail("Cannot read the journal", where, rc);
      }
    }
    const Place place{DwordOf(root.data) ? SystemRoot::kLocalMachine : SystemRoot::kCurrentUser,
                      DwordOf(view.data) != 0, path.data};
    if (place.path.empty()) return;
    SystemKey parent;
    long rc = OpenPlace(place.Parent(), true, parent);
    if (kind.data != "tree") {
      if (rc == kSystemNotFound) return;
      if (rc == kSystemOk) rc = parent.DeleteTree(place.Name());
      if (rc != kSystemOk && rc != kSystemNotFound) Fail("Cannot undo the change of", place, rc);
      return;
    }
    if (rc == kSystemNotFound) rc = CreatePlace(place.Parent(), parent);
    if (rc == kSystemOk) {
      rc = parent.DeleteTree(place.Name());
      if (rc == kSystemNotFound) rc = kSystemOk;
    }
    SystemKey target, saved;
    if (rc == kSystemOk) rc = parent.CreateSub(place.Name(), target);
    if (rc == kSystemOk) rc = record.OpenSub("tree", false, saved);
    if (rc == kSystemOk) rc = CopyContent(saved, target);
    if (rc != kSystemOk) Fail("Cannot undo the change of", place, rc);
  }

  // What every WindowsRegistry of one store in this process shares: the mutex (which a thread
  // that holds it would take again without waiting) and the change under way.
  struct Shared {
    explicit Shared(const std::string& name) : mutex(name) {}
    platform::NamedMutex mutex;
    std::atomic<std::thread::id> owner;  // the thread holding the mutex
    int depth = 0;                       // the calls under way on the owner's stack
    std::size_t savepoint = 0;           // the first record of the innermost part under way
    int changes = 0;
    bool broken = false;
    SystemKey journal_key;
    std::vector<Place> records;
    std::map<std::string, SystemKey> read_keys, write_keys;
  };

  // One per mutex and journal in the process.
  static std::shared_ptr<Shared> SharedState(const std::string& mutex, const std::string& journal) {
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<Shared>> states;
    const std::lock_guard<std::mutex> lock(guard);
    std::weak_ptr<Shared>& known = states[mutex + "|" + journal];
    std::shared_ptr<Shared> state = known.lock();
    if (!state) {
      state = std::make_shared<Shared>(mutex);
      known = state;
    }
    return state;
  }

  Options options_;
  Place machine_, user_, virtual_store_, journal_;
  bool virtualized_ = false;
  std::shared_ptr<Shared> shared_;
};

WindowsRegistry::WindowsRegistry(const std::string& location)
    : WindowsRegistry(location, Options{}) {}

WindowsRegistry::WindowsRegistry(const std::string& location, const Options& options)
    : impl_(std::make_unique<Impl>(location, options)) {}

WindowsRegistry::~WindowsRegistry() = default;

void WindowsRegistry::CreateKey(Root root, std::string_view path) {
  impl_->Transaction([&] { impl_->CreateKey(root, path); });
}

bool WindowsRegistry::KeyExists(Root root, std::string_view path) {
  bool exists = false;
  impl_->Transaction([&] { exists = impl_->Exists(root, path); });
  return exists;
}

void WindowsRegistry::DeleteKey(Root root, std::string_view path) {
  impl_->Transaction([&] { impl_->DeleteKey(root, path); });
}

std::vector<std::string> WindowsRegistry::SubKeys(Root root, std::string_view path) {
  std::vector<std::string> names;
  impl_->Transaction([&] { names = impl_->SubKeys(root, path); });
  return names;
}

std::vector<std::string> WindowsRegistry::ValueNames(Root root, std::string_view path) {
  std::vector<std::string> names;
  impl_->Transaction([&] { names = impl_->ValueNames(root, path); });
  return names;
}

std::optional<Value> WindowsRegistry::ReadValue(Root root, std::string_view path,
                                                std::string_view name) {
  std::optional<Value> value;
  impl_->Transaction([&] { value = impl_->ReadValue(root, path, name); });
  return value;
}

void WindowsRegistry::WriteValue(Root root, std::string_view path, std::string_view name,
                                 const Value& value) {
  impl_->Transaction([&] { impl_->WriteValue(root, path, name, value); });
}

void WindowsRegistry::DeleteValue(Root root, std::string_view path, std::string_view name) {
  impl_->Transaction([&] { impl_->DeleteValue(root, path, name); });
}

void WindowsRegistry::Atomically(const std::function<void()>& work) {
  impl_->Transaction(work, /*savepoint=*/true);
}

bool WindowsRegistry::virtualized() const { return impl_->virtualized(); }

std::string DefaultRegistryFile() { return platform::EnvironmentVariable("TANDEMIR_REGISTRY"); }

}  // namespace tandemir::store

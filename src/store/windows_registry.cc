#include "store/windows_registry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/ascii.h"
#include "base/hash.h"
#include "platform/paths.h"
#include "platform/system_registry.h"
#include "store/windows_journal.h"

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

std::string Hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
  return text;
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
    const std::uint64_t hash =
        base::Fnv1aAsciiFolded(system ? std::string("system") : machine_.Parent().Text());
    shared_ = SharedState("Global\\Tandemir registry " + Hex(hash), journal_);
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
    const std::size_t mark = s.journal.size();
    const int changes = s.changes;
    // A part undone on its own needs a record of its own of a key the outer part changed
    // already.
    const std::size_t outer_savepoint = s.journal.savepoint();
    if (savepoint) s.journal.set_savepoint(mark);
    ++s.depth;
    try {
      work();
    } catch (...) {
      --s.depth;
      s.journal.set_savepoint(outer_savepoint);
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
    s.journal.set_savepoint(outer_savepoint);
    if (!outermost) return;
    try {
      if (s.broken) {
        throw RegistryError("Cannot undo a failed part of a change in " + journal_.Text());
      }
      s.journal.Close();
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
    if (const std::optional<Place> copy = VirtualCopy(root, path))
      found = OpenIfExists(*copy, false, key);
    if (!found) found = OpenIfExists(ReadPlace(root, path), false, key);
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
      if (!OpenIfExists(place, false, key)) continue;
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
      return base::AsciiFold(a) < base::AsciiFold(b);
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
      if (OpenIfExists(machine_.Child(path), false, machine)) {
        Fail("Cannot delete the key", machine_.Child(path), kSystemAccessDenied);
      }
    }
    SystemKey key;
    if (!OpenIfExists(place, false, key)) return;
    key = SystemKey();
    shared_->journal.RecordTree(place);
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
    if (!Alone()) shared_->journal.RecordTree(place);
    Change();
    const long rc = key.Write(name, {static_cast<unsigned long>(value.type), value.data});
    if (rc != kSystemOk) Fail("Cannot write the value '" + std::string(name) + "' of", place, rc);
  }

  void DeleteValue(Root root, std::string_view path, std::string_view name) {
    if (!ReadValue(root, path, name)) return;
    const Place place = WritePlace(root, path);
    if (place.path.empty()) Fail("Refused to write to the key", place, kSystemAccessDenied);
    const SystemKey& key = Writable(root, path);
    if (!Alone()) shared_->journal.RecordTree(place);
    Change();
    const long rc = key.DeleteValue(name);
    if (rc != kSystemOk && rc != kSystemNotFound) {
      Fail("Cannot delete the value '" + std::string(name) + "' of", place, rc);
    }
  }

 private:
  // The VirtualStore copy of a machine key below Software, for a user whom the machine key
  // refuses.
  std::optional<Place> VirtualCopy(Root root, std::string_view path) const {
    if (!virtualized_ || root != Root::kLocalMachine) return std::nullopt;
    if (base::AsciiEqualNoCase(path, "Software")) return virtual_store_;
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
    return base::AsciiFold(place.Text()) + (place.view_32bit ? "*32" : "");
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
      if (!OpenIfExists(place, false, key)) Fail("Cannot open the key", place, kSystemNotFound);
      return shared_->write_keys[id] = std::move(key);
    }
    if (OpenIfExists(place, true, key)) return shared_->write_keys[id] = std::move(key);
    // The levels to make, the top one last.
    std::vector<Place> missing{place};
    for (Place up = place.Parent(); !up.path.empty(); up = up.Parent()) {
      SystemKey probe;
      if (OpenIfExists(up, false, probe)) break;
      missing.push_back(up);
    }
    shared_->journal.RecordAbsent(missing.back());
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
      if (OpenIfExists(machine_.Child("Software" + std::string(below)), false, machine)) {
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

  void Lock() {
    Shared& s = *shared_;
    bool abandoned = false;
    long error = 0;
    if (!s.mutex.Lock(abandoned, error, options_.before_wait)) {
      throw RegistryError("Cannot take the lock of the registry " + journal_.Text() + ": " +
                          platform::SystemErrorText(error));
    }
    s.owner = std::this_thread::get_id();
    s.depth = 0;
    s.changes = 0;
    s.broken = false;
    s.journal.Reset();
    ForgetKeys();
    try {
      s.journal.Recover();
    } catch (...) {
      Unlock();
      throw;
    }
  }

  void Unlock() {
    Shared& s = *shared_;
    ForgetKeys();
    s.journal.Reset();
    s.owner = std::thread::id();
    s.mutex.Unlock();
  }

  // Undoes the changes from record `from` on, the last first, and drops their records.
  void Undo(std::size_t from) {
    if (!shared_->journal.open()) return;
    ForgetKeys();
    shared_->journal.Undo(from);
  }

  // What every WindowsRegistry of one store in this process shares: the mutex (which a thread
  // that holds it would take again without waiting) and the change under way.
  struct Shared {
    Shared(const std::string& name, const Place& journal_place)
        : mutex(name), journal(journal_place) {}
    platform::NamedMutex mutex;
    std::atomic<std::thread::id> owner;  // the thread holding the mutex
    int depth = 0;                       // the calls under way on the owner's stack
    int changes = 0;
    bool broken = false;
    UndoJournal journal;
    std::map<std::string, SystemKey> read_keys, write_keys;
  };

  // One per mutex and journal in the process.
  static std::shared_ptr<Shared> SharedState(const std::string& mutex, const Place& journal) {
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<Shared>> states;
    const std::lock_guard<std::mutex> lock(guard);
    std::weak_ptr<Shared>& known = states[mutex + "|" + KeyId(journal)];
    std::shared_ptr<Shared> state = known.lock();
    if (!state) {
      state = std::make_shared<Shared>(mutex, journal);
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

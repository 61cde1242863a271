// A small registry: keys below roots, subkeys, and ordered typed values. Key and value names
// compare without case: under ASCII folding only in the SQLite file (sqlite_registry.h, the
// backend elsewhere), as the system folds them in the Windows registry (windows_registry.h),
// where names and string data are also UTF-8 that UTF-16 carries exactly.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandemir::store {

enum class Root { kLocalMachine, kCurrentUser };
// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER".
std::string_view RootName(Root root);

// The registry's value types, numbered as the Windows ones.
enum class ValueType : int {
  kNone = 0,
  kString = 1,        // REG_SZ
  kExpandString = 2,  // REG_EXPAND_SZ
  kBinary = 3,        // REG_BINARY
  kDword = 4,         // REG_DWORD
  kMultiString = 7,   // REG_MULTI_SZ
  kQword = 11,        // REG_QWORD
};

struct Value {
  ValueType type = ValueType::kNone;
  std::string data;  // raw bytes; a string value without its terminating NUL
};

// The levels of a key path; nullopt when a level is empty (a leading, trailing or doubled
// separator), which names no key. An empty path is the root itself.
std::optional<std::vector<std::string_view>> SplitKeyPath(std::string_view path);

// A failure of the registry itself: the medium cannot be opened or read, is not a registry, or
// refused a write. The project store turns write failures into its own texts.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Key paths are relative to a root, with "\" between levels ("Software\Brenvik\Tandemir").
class Registry {
 public:
  virtual ~Registry() = default;

  // Opens the key, creating it and every missing level. Throws RegistryError on failure.
  virtual void CreateKey(Root root, std::string_view path) = 0;
  virtual bool KeyExists(Root root, std::string_view path) = 0;
  // Deletes the key with everything below it; nothing happens when it does not exist.
  virtual void DeleteKey(Root root, std::string_view path) = 0;
  // Direct subkey names as written, in case-insensitive name order; empty for a missing key.
  virtual std::vector<std::string> SubKeys(Root root, std::string_view path) = 0;
  // Value names in the order they were first written where the medium keeps one (the SQLite
  // file); the Windows registry keeps none, so there the decimal names ("0", "1", ... "10")
  // come first in numeric order and the others after them. Empty for a missing key.
  virtual std::vector<std::string> ValueNames(Root root, std::string_view path) = 0;
  // The value with its type, or nullopt when the key or the value does not exist.
  virtual std::optional<Value> ReadValue(Root root, std::string_view path,
                                         std::string_view name) = 0;
  // Writes a value in an existing key; overwriting keeps the value's place in the order.
  // Throws RegistryError when the key is missing or the write fails.
  virtual void WriteValue(Root root, std::string_view path, std::string_view name,
                          const Value& value) = 0;
  void WriteString(Root root, std::string_view path, std::string_view name, std::string_view data) {
    WriteValue(root, path, name, Value{ValueType::kString, std::string(data)});
  }
  // Deletes one value of the key; nothing happens when the key or the value does not exist.
  // Throws RegistryError when the write fails.
  virtual void DeleteValue(Root root, std::string_view path, std::string_view name) = 0;

  // Runs `work` so that its writes land together or not at all, and no other process writes in
  // between. When `work` throws, its writes are undone and the exception goes on.
  virtual void Atomically(const std::function<void()>& work) = 0;
};

// Where the store is when none is named. Elsewhere: $TANDEMIR_REGISTRY when set and not empty,
// else $XDG_CONFIG_HOME/tandemir/registry.db when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/tandemir/registry.db. On Windows: $TANDEMIR_REGISTRY, else "" (the system
// registry).
std::string DefaultRegistryFile();

}  // namespace tandemir::store

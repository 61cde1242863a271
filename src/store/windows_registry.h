// The registry on Windows: the system registry itself. The machine root is its 32-bit view, where
// the earlier 32-bit program keeps its projects. A user who may not write the machine key reads
// and writes the per-user VirtualStore copy as the system's virtualization gave it to that
// program: reads there first, else in the machine key; writes there.
//
// Atomically keeps an undo journal in the registry (wine has no registry transactions): before a
// key is first changed, its old content is copied to the journal; a failure, or the next open
// after a process died halfway, puts the journal back. A named mutex keeps other processes out
// meanwhile, and every call takes it, so nobody reads half a change of this program's.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "store/registry.h"

namespace tandemir::store {

class WindowsRegistry final : public Registry {
 public:
  struct Options {
    // Acts as for a user without administrator rights, whom the machine key refuses (wine lets
    // every user write there): the VirtualStore copy is read first and written.
    bool machine_key_denied = false;
    // Called inside Atomically before each change of the registry, with the number of changes
    // made so far; a test ends the process there to interrupt a save.
    std::function<void(int)> before_change;
    // Called when a call finds the store held by another thread or process, just before it
    // waits; a test learns there that a caller is held back, without a sleep.
    std::function<void()> before_wait;
  };

  // `location` "" is the system registry. "HKEY_CURRENT_USER\<path>" (or "HKCU\<path>") is a
  // private tree that stands for both roots: <path>\HKEY_LOCAL_MACHINE\... and
  // <path>\HKEY_CURRENT_USER\.... Anything else throws RegistryError, as does a journal that
  // cannot be put back.
  explicit WindowsRegistry(const std::string& location);
  WindowsRegistry(const std::string& location, const Options& options);
  ~WindowsRegistry() override;
  WindowsRegistry(const WindowsRegistry&) = delete;
  WindowsRegistry& operator=(const WindowsRegistry&) = delete;

  void CreateKey(Root root, std::string_view path) override;
  bool KeyExists(Root root, std::string_view path) override;
  void DeleteKey(Root root, std::string_view path) override;
  std::vector<std::string> SubKeys(Root root, std::string_view path) override;
  std::vector<std::string> ValueNames(Root root, std::string_view path) override;
  std::optional<Value> ReadValue(Root root, std::string_view path, std::string_view name) override;
  void WriteValue(Root root, std::string_view path, std::string_view name,
                  const Value& value) override;
  void DeleteValue(Root root, std::string_view path, std::string_view name) override;
  void Atomically(const std::function<void()>& work) override;

  // True when the machine root is read from and written to the VirtualStore copy.
  bool virtualized() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandemir::store

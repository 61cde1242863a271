// The registry kept in one SQLite database file.
#pragma once

#include <memory>
#include <string>

#include "store/registry.h"

struct sqlite3;

namespace tandemir::store {

class SqliteRegistry final : public Registry {
 public:
  struct Options {
    // Opens the file for reading only: it must exist, and every write throws RegistryError.
    bool read_only = false;
    // How long a call waits for another process's lock before it fails.
    int busy_timeout_ms = 5000;
  };

  // Opens the file, creating it (and its folder) when it does not exist. A file that is not a
  // registry of ours, or is corrupt, throws RegistryError and is left as it is.
  explicit SqliteRegistry(const std::string& file);
  SqliteRegistry(const std::string& file, const Options& options);
  ~SqliteRegistry() override;
  SqliteRegistry(const SqliteRegistry&) = delete;
  SqliteRegistry& operator=(const SqliteRegistry&) = delete;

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

  const std::string& file() const { return file_; }

 private:
  class Impl;
  std::string file_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandemir::store

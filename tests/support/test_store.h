// A fresh store for one test, removed at its end: a file in a temporary folder here, a private
// registry tree on Windows (HKEY_CURRENT_USER\Software\Brenvik\Tandemir Tests\<unique>, which
// stands for both roots). Its location is what Session and OpenRegistry take.
#pragma once

#include <memory>
#include <string>

namespace tandemir::testing {

class TempDir;

class TestStore {
 public:
  TestStore();
  ~TestStore();
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  const std::string& location() const { return location_; }
  // On Windows the tree's path below HKEY_CURRENT_USER; empty elsewhere.
  const std::string& key() const { return key_; }

 private:
  std::unique_ptr<TempDir> dir_;
  std::string location_;
  std::string key_;
};

}  // namespace tandemir::testing

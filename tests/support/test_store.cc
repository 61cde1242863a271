#include "support/test_store.h"

#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#endif

namespace tandemir::testing {

#ifdef _WIN32

namespace {

constexpr const char* kTestsKey = "Software\\Brenvik\\Tandemir Tests";

// The keys here are ASCII.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

TestStore::TestStore() {
  // Unique across the test programs that ctest runs at once, and within one.
  static std::atomic<unsigned> count{0};
  key_ = std::string(kTestsKey) + "\\" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64()) + "-" + std::to_string(count++);
  location_ = "HKEY_CURRENT_USER\\" + key_;
  RegDeleteTreeW(HKEY_CURRENT_USER, Wide(key_).c_str());
}

TestStore::~TestStore() {
  RegDeleteTreeW(HKEY_CURRENT_USER, Wide(key_).c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, Wide(key_).c_str());
  // The folder of the tests' trees stays, empty: deleting it when it looks empty races with a
  // test of another program creating its tree there, whose creation then fails on a deleted key.
}

#else

TestStore::TestStore() : dir_(std::make_unique<TempDir>()) { location_ = *dir_ / "registry.db"; }

TestStore::~TestStore() = default;

#endif

}  // namespace tandemir::testing

// Keys of the Windows system registry, UTF-8 on this side and UTF-16 at every call. String data
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is UTF-8 without its terminating NUL, which a read drops
// when the writer stored one (Windows keeps what was written; wine adds one when it is missing);
// other data is the raw bytes. Calls return a Win32 error code, 0 on success: a name or string
// that UTF-16 cannot carry exactly fails with ERROR_NO_UNICODE_TRANSLATION.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tandemir::platform {

enum class SystemRoot { kLocalMachine, kCurrentUser };

struct SystemKeyOptions {
  bool write = true;        // full access; false: reading only
  bool view_32bit = false;  // KEY_WOW64_32KEY: the view the 32-bit programs have
};

struct SystemValue {
  unsigned long type = 0;  // REG_SZ = 1, REG_DWORD = 4, ...
  std::string data;
};

inline constexpr long kSystemOk = 0;
inline constexpr long kSystemNotFound = 2;          // ERROR_FILE_NOT_FOUND
inline constexpr long kSystemAccessDenied = 5;      // ERROR_ACCESS_DENIED
inline constexpr long kSystemNoTranslation = 1113;  // ERROR_NO_UNICODE_TRANSLATION

class SystemKey {
 public:
  SystemKey() = default;
  ~SystemKey();
  SystemKey(SystemKey&& other) noexcept;
  SystemKey& operator=(SystemKey&& other) noexcept;
  SystemKey(const SystemKey&) = delete;
  SystemKey& operator=(const SystemKey&) = delete;

  bool valid() const { return handle_ != nullptr; }

  // Opens `path` ("A\B", empty for the root itself) below the root, or creates it with every
  // missing level; `created` tells whether the last level was made.
  static long Open(SystemRoot root, std::string_view path, const SystemKeyOptions& options,
                   SystemKey& key);
  static long Create(SystemRoot root, std::string_view path, const SystemKeyOptions& options,
                     SystemKey& key, bool* created = nullptr);
  // The same below this key, with this key's view.
  long OpenSub(std::string_view path, bool write, SystemKey& key) const;
  long CreateSub(std::string_view path, SystemKey& key, bool* created = nullptr) const;

  // Direct subkey names and value names, in the registry's enumeration order.
  long SubKeyNames(std::vector<std::string>& names) const;
  long ValueNames(std::vector<std::string>& names) const;
  // kSystemNotFound when there is no such value.
  long Read(std::string_view name, SystemValue& value) const;
  long Write(std::string_view name, const SystemValue& value) const;
  // kSystemNotFound when there is no such value.
  long DeleteValue(std::string_view name) const;
  // Deletes the subkey `path` with everything below it; kSystemNotFound when it does not exist.
  long DeleteTree(std::string_view path) const;
  // Gives the direct subkey `name` the name `new_name`, in one step; fails when that is taken.
  long Rename(std::string_view name, std::string_view new_name) const;
  // Writes the key's changes through to disk.
  long Flush() const;

 private:
  void* handle_ = nullptr;  // an HKEY
  bool view_32bit_ = false;
};

// True when the registry takes the two names for one: its own case folding, wider than ASCII.
bool SameSystemName(std::string_view a, std::string_view b);

// The system's text for a Win32 error code, in English when the system has it.
std::string SystemErrorText(long code);

// A mutex shared by every process of the machine that names it ("Global\..."; the session's own,
// "Local\...", for a process that may not make a global one), released by the system when its
// holder dies. Lock waits for it; false when it cannot be created or waited for (`error` set).
// A thread that holds it takes it again at once. `before_wait`, when set, is called when another
// thread or process holds it, just before the wait.
class NamedMutex {
 public:
  explicit NamedMutex(std::string_view name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // `abandoned` is set when the last holder died holding it.
  bool Lock(bool& abandoned, long& error, const std::function<void()>& before_wait = {});
  void Unlock();

 private:
  void* handle_ = nullptr;
  long create_error_ = 0;
};

}  // namespace tandemir::platform

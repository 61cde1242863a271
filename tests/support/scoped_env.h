// An environment variable set or removed for a test's length and put back at its end. Names and
// values are UTF-8; on Windows they go to the system's own environment block, which is what the
// program reads there.
#pragma once

#include <optional>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_win.h"
#else
#include <cstdlib>
#endif

namespace tandemir::testing {

class ScopedEnv {
 public:
  // `value` empty (std::nullopt) removes the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    old_ = Get(name_);
    Set(name_, value);
  }
  ~ScopedEnv() { Set(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  static std::optional<std::string> Get(const std::string& name) {
#ifdef _WIN32
    const std::wstring wide = platform::Wide(name);
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    value.resize(length);
    return platform::Utf8(value);
#else
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
#endif
  }

  static void Set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(platform::Wide(name).c_str(),
                            value ? platform::Wide(*value).c_str() : nullptr);
#else
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
#endif
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tandemir::testing

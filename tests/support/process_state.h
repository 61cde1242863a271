// Process-wide settings a test changes for its own length and puts back at its end.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace tandemir::testing {

// The time zone (TZ) of the process. On Windows the conversions to local time follow the
// system's zone, which a process cannot change for itself: there changed() is false and the
// zone stays the system's.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
#ifndef _WIN32
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
    platform::TimeZoneChanged();
    changed_ = true;
#else
    (void)tz;
#endif
  }
  ~ScopedTimeZone() {
#ifndef _WIN32
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    platform::TimeZoneChanged();
#endif
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  bool changed() const { return changed_; }

 private:
  std::optional<std::string> old_;
  bool changed_ = false;
};

// Why a test that needs its own time zone cannot run here, for GTEST_SKIP.
inline constexpr const char* kZoneIsTheSystems =
    "the local time follows the system's time zone, which a process cannot set for itself";

// The soft limit on open files; the hard limit stays. ok() is false when it could not be set,
// and always on Windows, whose handles have no such limit.
class ScopedFileLimit {
 public:
  explicit ScopedFileLimit(std::uint64_t soft) {
#ifndef _WIN32
    if (getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    rlimit lowered = old_;
    lowered.rlim_cur = static_cast<rlim_t>(soft);
    ok_ = soft <= old_.rlim_max && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
#else
    (void)soft;
#endif
  }
  ~ScopedFileLimit() {
#ifndef _WIN32
    if (ok_) setrlimit(RLIMIT_NOFILE, &old_);
#endif
  }
  ScopedFileLimit(const ScopedFileLimit&) = delete;
  ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;

  bool ok() const { return ok_; }

 private:
#ifndef _WIN32
  rlimit old_{};
#endif
  bool ok_ = false;
};

}  // namespace tandemir::testing

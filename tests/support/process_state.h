// Process-wide settings a test changes for its own length and puts back at its end.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace tandemir::testing {

// The time zone (TZ) of the process.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
    platform::TimeZoneChanged();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    platform::TimeZoneChanged();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// The soft limit on open files; the hard limit stays. ok() is false when it could not be set.
class ScopedFileLimit {
 public:
  explicit ScopedFileLimit(rlim_t soft) {
    if (getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    rlimit lowered = old_;
    lowered.rlim_cur = soft;
    ok_ = soft <= old_.rlim_max && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ScopedFileLimit() {
    if (ok_) setrlimit(RLIMIT_NOFILE, &old_);
  }
  ScopedFileLimit(const ScopedFileLimit&) = delete;
  ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

}  // namespace tandemir::testing

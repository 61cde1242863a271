// The user's regional formats for dates and times, as strftime formats (locale_posix.cc here).
#pragma once

#include <string>

namespace tandemir::platform {

// The short date and long time formats; either is empty when the system gives none. On POSIX
// they are those of LC_TIME of the current C locale (a front end calls setlocale at start).
struct DateTimeFormats {
  std::string date;
  std::string time;
};
DateTimeFormats UserDateTimeFormats();

}  // namespace tandemir::platform

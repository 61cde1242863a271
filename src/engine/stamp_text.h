// A stamp as the comment column shows it: the date, then the time unless it is midnight.
#pragma once

#include <ctime>
#include <string>

#include "base/file_stamp.h"

namespace tandemir::engine {

// strftime formats for the date and for the time.
struct StampFormat {
  std::string date = "%d.%m.%Y";
  std::string time = "%H:%M:%S";

  // The user's short date and long time formats (LC_TIME of the current C locale; a front end
  // calls setlocale(LC_ALL, "") at start).
  static StampFormat FromLocale();
};

// "01.05.2004 12:00:00", or "02.05.2004" for a time of exactly 00:00:00.
std::string StampText(base::FileStamp stamp, const StampFormat& format);
// The same for broken-down local fields of any year (a time that does not fit a stamp).
std::string LocalTimeText(const std::tm& local, const StampFormat& format);

}  // namespace tandemir::engine

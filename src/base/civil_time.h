// Dates of the proleptic Gregorian calendar as counts of days since 1970-01-01, for any year
// (before 1970 and before year 0 too), with no time zone and no call to the system.
#pragma once

#include <cstdint>

namespace tandemir::base {

// a / b rounded towards minus infinity; b > 0.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b) < 0 ? 1 : 0);
}

struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1 ... 12
  int day = 1;    // 1 ... 31
  bool operator==(const CivilDate&) const = default;
};

inline constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date (month 1 ... 12, day 1 ... 31), and the date of a day count.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
CivilDate CivilFromDays(std::int64_t days);
// 0 (Sunday) ... 6 (Saturday) of a day count, as struct tm's tm_wday.
int WeekdayOfDays(std::int64_t days);

// A count of seconds since 1970-01-01 00:00 of some clock, as that clock's date and time.
struct CivilTime {
  std::int64_t days = 0;  // since 1970-01-01
  CivilDate date;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
CivilTime CivilFromSeconds(std::int64_t seconds);

}  // namespace tandemir::base

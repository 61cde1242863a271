// The two-second file stamp: a local time packed in the MS-DOS date and time layout.
#pragma once

#include <cstdint>
#include <ctime>

namespace tandemir::base {

// Bits 25-31 year - 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute, 0-4 second / 2.
// kNoStamp marks a path that is missing, is not a regular file, or whose time cannot be packed.
using FileStamp = std::int32_t;
inline constexpr FileStamp kNoStamp = -1;

struct StampFields {
  int year = 1980;  // 1980 ... 2107
  int month = 1;    // 1 ... 12
  int day = 1;      // 1 ... 31
  int hour = 0;
  int minute = 0;
  int second = 0;  // an odd second packs as the even second below it
};

// kNoStamp when a field is out of the packable range (a year before 1980 or after 2107).
FileStamp PackStamp(const StampFields& fields);
StampFields UnpackStamp(FileStamp stamp);

// The same fields as a broken-down time (tm_isdst -1, weekday and day of the year unset), and
// back: kNoStamp when the time cannot be packed.
std::tm StampToTm(FileStamp stamp);
FileStamp StampFromTm(const std::tm& time);

// The stamp of a wall-clock time given as seconds since 1970-01-01 00:00 of the same clock (a
// UTC time plus the zone's offset then); kNoStamp outside 1980 ... 2107.
FileStamp StampFromLocalSeconds(std::int64_t local);

// A file time (UTC seconds) rounded down to the even second: the order of files whose time does
// not fit a stamp, and the time a copy is given.
constexpr std::int64_t EvenSeconds(std::int64_t utc) { return utc - (((utc % 2) + 2) % 2); }

// Orders two real stamps in time. The packed value is compared unsigned, so stamps from 2044 on
// (top bit set) are later than those of 2043. Neither argument may be kNoStamp.
inline bool StampEarlier(FileStamp a, FileStamp b) {
  return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b);
}

}  // namespace tandemir::base

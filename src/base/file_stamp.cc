#include "base/file_stamp.h"

#include <cstdint>

#include "base/civil_time.h"

namespace tandemir::base {

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = kFirstYear + 127;  // seven bits of year

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

FileStamp PackStamp(const StampFields& fields) {
  // A leap second (60) counts as 59, which packs as 58 like any odd second.
  const int second = fields.second == 60 ? 59 : fields.second;
  if (!InRange(fields.year, kFirstYear, kLastYear) || !InRange(fields.month, 1, 12) ||
      !InRange(fields.day, 1, 31) || !InRange(fields.hour, 0, 23) ||
      !InRange(fields.minute, 0, 59) || !InRange(second, 0, 59)) {
    return kNoStamp;
  }
  // Built unsigned: from 2044 on the top bit is set and the stamp is negative as int32. No valid
  // combination of fields reaches 0xFFFFFFFF, so a real stamp never equals kNoStamp.
  const std::uint32_t packed =
      static_cast<std::uint32_t>(fields.year - kFirstYear) << 25 |
      static_cast<std::uint32_t>(fields.month) << 21 |
      static_cast<std::uint32_t>(fields.day) << 16 | static_cast<std::uint32_t>(fields.hour) << 11 |
      static_cast<std::uint32_t>(fields.minute) << 5 | static_cast<std::uint32_t>(second / 2);
  return static_cast<FileStamp>(packed);
}

StampFields UnpackStamp(FileStamp stamp) {
  const auto packed = static_cast<std::uint32_t>(stamp);
  StampFields fields;
  fields.year = kFirstYear + static_cast<int>(packed >> 25);
  fields.month = static_cast<int>((packed >> 21) & 0x0F);
  fields.day = static_cast<int>((packed >> 16) & 0x1F);
  fields.hour = static_cast<int>((packed >> 11) & 0x1F);
  fields.minute = static_cast<int>((packed >> 5) & 0x3F);
  fields.second = static_cast<int>(packed & 0x1F) * 2;
  return fields;
}

std::tm StampToTm(FileStamp stamp) {
  const StampFields fields = UnpackStamp(stamp);
  std::tm time{};
  time.tm_year = fields.year - 1900;
  time.tm_mon = fields.month - 1;
  time.tm_mday = fields.day;
  time.tm_hour = fields.hour;
  time.tm_min = fields.minute;
  time.tm_sec = fields.second;
  time.tm_isdst = -1;
  return time;
}

FileStamp StampFromTm(const std::tm& time) {
  return PackStamp(
      {time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec});
}

FileStamp StampFromLocalSeconds(std::int64_t local) {
  const base::CivilTime time = base::CivilFromSeconds(local);
  if (time.date.year < kFirstYear || time.date.year > kLastYear) return kNoStamp;
  return PackStamp({static_cast<int>(time.date.year), time.date.month, time.date.day, time.hour,
                    time.minute, time.second});
}

}  // namespace tandemir::base

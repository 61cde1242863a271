// Local time of file times without the C library's lock on every call. glibc's localtime_r
// takes a process-wide lock, which the check's and the console's threads would queue on for
// every file. A zone's offset from UTC changes a few times a year at most, so each thread keeps,
// per UTC day, the offset (and summer-time flag and zone name) that holds through the whole day,
// found from the day's two ends, and works the fields out itself. A day whose ends differ (a
// change of offset falls in it) is never kept: each of its times goes to localtime_r.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "base/civil_time.h"
#include "platform/fs.h"

namespace tandemir::platform {

namespace {

// Times further from 1970 than this (about 34,000 years) skip the cache: the day's ends and
// the local seconds stay far from overflow, and localtime_r answers (or refuses) them itself.
constexpr std::int64_t kCachedRange = std::int64_t{1} << 40;

std::atomic<unsigned> zone_generation{0};

// What holds through one UTC day. Plain data only: the thread's copy needs no destructor.
struct DayZone {
  std::int64_t day = INT64_MIN;
  bool uniform = false;  // false: an offset changes within the day
  int isdst = 0;
  long gmtoff = 0;
  const char* zone = nullptr;  // glibc's name, which lives as long as the process's zone data
};

struct ZoneCache {
  static constexpr std::size_t kSlots = 512;
  unsigned generation = 0;
  DayZone days[kSlots];
  void Clear() {
    for (DayZone& d : days) d = DayZone{};
  }
};

thread_local std::uint64_t system_calls = 0;

bool SystemLocal(std::time_t utc, std::tm& local) {
  ++system_calls;
  return localtime_r(&utc, &local) != nullptr;
}

bool SameZone(const std::tm& a, const std::tm& b) {
  if (a.tm_gmtoff != b.tm_gmtoff || a.tm_isdst != b.tm_isdst) return false;
  if (a.tm_zone == b.tm_zone) return true;
  return a.tm_zone != nullptr && b.tm_zone != nullptr && std::strcmp(a.tm_zone, b.tm_zone) == 0;
}

// The zone of the UTC day of `utc`, or nullptr when the day is not uniform or out of range.
const DayZone* ZoneOfDay(std::time_t utc) {
  if (utc < -kCachedRange || utc > kCachedRange) return nullptr;
  thread_local ZoneCache cache;
  const unsigned generation = zone_generation.load(std::memory_order_relaxed);
  if (cache.generation != generation) {
    cache.Clear();
    cache.generation = generation;
  }
  const std::int64_t day = base::FloorDiv(utc, base::kSecondsPerDay);
  DayZone& slot = cache.days[static_cast<std::uint64_t>(day) % ZoneCache::kSlots];
  if (slot.day != day) {
    std::tm first{};
    std::tm last{};
    const std::int64_t start = day * base::kSecondsPerDay;
    slot.day = day;
    slot.uniform = SystemLocal(static_cast<std::time_t>(start), first) &&
                   SystemLocal(static_cast<std::time_t>(start + base::kSecondsPerDay - 1), last) &&
                   SameZone(first, last);
    slot.isdst = first.tm_isdst;
    slot.gmtoff = first.tm_gmtoff;
    slot.zone = first.tm_zone;
  }
  return slot.uniform ? &slot : nullptr;
}

// The fields of local seconds (UTC plus the offset) of a uniform day, as localtime_r fills them.
std::tm FieldsOf(std::int64_t local, const DayZone& zone) {
  const base::CivilTime time = base::CivilFromSeconds(local);
  std::tm fields{};
  fields.tm_year = static_cast<int>(time.date.year - 1900);
  fields.tm_mon = time.date.month - 1;
  fields.tm_mday = time.date.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  fields.tm_wday = base::WeekdayOfDays(time.days);
  fields.tm_yday = static_cast<int>(time.days - base::DaysFromCivil(time.date.year, 1, 1));
  fields.tm_isdst = zone.isdst;
  fields.tm_gmtoff = zone.gmtoff;
  fields.tm_zone = zone.zone;
  return fields;
}

}  // namespace

void TimeZoneChanged() { zone_generation.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t SystemTimeConversions() { return system_calls; }

// Stamps are local wall-clock times, as the packed layout has no time zone. Two files stamped on
// the same machine then compare as their clocks read.
FileStamp StampFromTime(std::time_t utc) {
  if (const DayZone* zone = ZoneOfDay(utc)) {
    return StampFromLocalSeconds(static_cast<std::int64_t>(utc) + zone->gmtoff);
  }
  std::tm local{};
  if (!SystemLocal(utc, local)) return kNoStamp;
  return StampFromTm(local);
}

std::time_t TimeFromStamp(FileStamp stamp) {
  if (stamp == kNoStamp) return -1;
  std::tm local = StampToTm(stamp);  // tm_isdst -1: the zone rules say whether summer time held
  return mktime(&local);
}

bool LocalFields(std::time_t utc, std::tm& local) {
  if (const DayZone* zone = ZoneOfDay(utc)) {
    local = FieldsOf(static_cast<std::int64_t>(utc) + zone->gmtoff, *zone);
    return true;
  }
  return SystemLocal(utc, local);
}

}  // namespace tandemir::platform

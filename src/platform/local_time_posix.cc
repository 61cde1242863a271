// Local time of file times without the C library's lock on every call. glibc's localtime_r
// takes a process-wide lock, which the check's and the console's threads would queue on for
// every file. A zone's offset from UTC changes a few times a year at most, so each thread keeps,
// per UTC day, the offset (and summer-time flag and zone name) that holds through the whole day,
// found from the day's two ends, and works the fields out itself. A day whose ends differ (a
// change of offset falls in it) is never kept: each of its times goes to localtime_r.
#include <time.h>

#include <atomic>
#include <climits>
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

// What holds through one UTC day. All zero is an empty slot, so that a thread's cache starts
// zeroed without being written, and needs no destructor.
struct DayZone {
  std::int32_t key;  // the day + 1; 0: empty
  std::int32_t gmtoff;
  std::int8_t isdst;
  std::uint8_t name;  // 1 + the index of the zone's name in ZoneCache::names
  bool uniform;       // false: the offset, summer time or name changes within the day
};

// Enough days for the files of more than twenty years without two sharing a slot.
struct ZoneCache {
  static constexpr std::size_t kSlots = 8192;
  static constexpr std::size_t kNames = 16;
  unsigned generation;
  const char* names[kNames];  // glibc's names, which live as long as the process's zone data
  DayZone days[kSlots];
};

thread_local ZoneCache cache;
thread_local std::uint64_t system_calls = 0;

bool SystemLocal(std::time_t utc, std::tm& local) {
  ++system_calls;
  return localtime_r(&utc, &local) != nullptr;
}

bool SameName(const char* a, const char* b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

bool SameZone(const std::tm& a, const std::tm& b) {
  return a.tm_gmtoff == b.tm_gmtoff && a.tm_isdst == b.tm_isdst && SameName(a.tm_zone, b.tm_zone);
}

// 1 + the index of `name` among the names this thread keeps, or 0 when there is no room.
std::uint8_t NameIndex(const char* name) {
  for (std::size_t k = 0; k < ZoneCache::kNames; ++k) {
    if (cache.names[k] == nullptr) cache.names[k] = name;
    if (SameName(cache.names[k], name)) return static_cast<std::uint8_t>(k + 1);
  }
  return 0;
}

// The zone of the UTC day of `utc`, or nullptr when the day is not uniform or out of range.
const DayZone* ZoneOfDay(std::time_t utc) {
  if (utc < -kCachedRange || utc > kCachedRange) return nullptr;
  const unsigned generation = zone_generation.load(std::memory_order_relaxed);
  if (cache.generation != generation) {
    std::memset(&cache, 0, sizeof cache);
    cache.generation = generation;
  }
  const std::int64_t day = base::FloorDiv(utc, base::kSecondsPerDay);
  DayZone& slot = cache.days[static_cast<std::uint64_t>(day) % ZoneCache::kSlots];
  const auto key = static_cast<std::int32_t>(day + 1);
  if (slot.key != key) {
    std::tm first{};
    std::tm last{};
    const std::int64_t start = day * base::kSecondsPerDay;
    slot.key = key;
    slot.uniform = SystemLocal(static_cast<std::time_t>(start), first) &&
                   SystemLocal(static_cast<std::time_t>(start + base::kSecondsPerDay - 1), last) &&
                   SameZone(first, last) && first.tm_gmtoff >= INT32_MIN &&
                   first.tm_gmtoff <= INT32_MAX;
    slot.gmtoff = static_cast<std::int32_t>(first.tm_gmtoff);
    slot.isdst = static_cast<std::int8_t>(first.tm_isdst);
    slot.name = slot.uniform ? NameIndex(first.tm_zone) : 0;
    slot.uniform = slot.uniform && slot.name != 0;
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
  fields.tm_zone = cache.names[zone.name - 1];
  return fields;
}

}  // namespace

void TimeZoneChanged() { zone_generation.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t SystemTimeConversions() { return system_calls; }

// Stamps are local wall-clock times, as the packed layout has no time zone. Two files stamped on
// the same machine then compare as their clocks read.
base::FileStamp StampFromTime(std::time_t utc) {
  if (const DayZone* zone = ZoneOfDay(utc)) {
    return base::StampFromLocalSeconds(static_cast<std::int64_t>(utc) + zone->gmtoff);
  }
  std::tm local{};
  if (!SystemLocal(utc, local)) return base::kNoStamp;
  return base::StampFromTm(local);
}

std::time_t TimeFromStamp(base::FileStamp stamp) {
  if (stamp == base::kNoStamp) return -1;
  std::tm local =
      base::StampToTm(stamp);  // tm_isdst -1: the zone rules say whether summer time held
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

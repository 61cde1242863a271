// Local time of file times on Windows: stamps, their way back to UTC, and the fields of a local
// time, all through the system's own conversion of file times.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "base/civil_time.h"
#include "platform/fs.h"
#include "platform/tree_win.h"

namespace tandemir::platform {

namespace {

// The system converts every time with the zone's offset of now (summer or winter), whatever the
// time converted, and reads that offset under a lock of the process on each call, which the
// check's workers would all wait on. Each thread keeps the offset it last read for a second; a
// change of zone (TimeZoneChanged) drops every kept one.
std::atomic<std::uint64_t> zone_generation{0};
constexpr ULONGLONG kOffsetLifeMs = 1000;

struct KeptOffset {
  bool valid = false;
  std::uint64_t generation = 0;
  ULONGLONG taken = 0;     // GetTickCount64 when read
  std::int64_t ticks = 0;  // local minus UTC, in 100-nanosecond ticks
};
thread_local KeptOffset kept_offset;  // trivially destructible: nothing runs at a thread's end

bool LocalOffset(std::int64_t& ticks) {
  const ULONGLONG now = GetTickCount64();
  const std::uint64_t generation = zone_generation.load(std::memory_order_relaxed);
  KeptOffset& kept = kept_offset;
  if (!kept.valid || kept.generation != generation || now - kept.taken >= kOffsetLifeMs) {
    FILETIME utc;
    GetSystemTimeAsFileTime(&utc);
    FILETIME local;
    if (!FileTimeToLocalFileTime(&utc, &local)) return false;
    kept = {true, generation, now, Ticks(local) - Ticks(utc)};
  }
  ticks = kept.ticks;
  return true;
}

FILETIME FromTicks(std::int64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks));
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return time;
}

// `time` moved by the local offset (`sign` 1: UTC to local, -1: back); false outside what a file
// time holds.
bool Shift(const FILETIME& time, int sign, FILETIME& shifted) {
  std::int64_t offset = 0;
  if (!LocalOffset(offset)) return false;
  std::int64_t ticks = 0;
  if (__builtin_add_overflow(Ticks(time), sign * offset, &ticks) || ticks < 0) return false;
  shifted = FromTicks(ticks);
  return true;
}

}  // namespace

// Stamps are local wall-clock times, as the packed layout has no time zone. The system's
// conversion applies the zone's offset of now (summer or winter) to every time, as the stamps
// of this layout always were on this system; two files stamped on one machine compare as its
// clock read. The years are checked here: some implementations pack a year past 2107 as 1980.
base::FileStamp StampFromTime(std::time_t utc) {
  const std::int64_t seconds = utc;
  if (!IsFileTime(seconds)) return base::kNoStamp;
  const FILETIME time = FileTimeOf(seconds);
  FILETIME local;
  SYSTEMTIME fields;
  if (!Shift(time, 1, local) || !FileTimeToSystemTime(&local, &fields) || fields.wYear < 1980 ||
      fields.wYear > 2107) {
    return base::kNoStamp;
  }
  WORD date = 0;
  WORD clock = 0;
  if (!FileTimeToDosDateTime(&local, &date, &clock)) return base::kNoStamp;
  return static_cast<base::FileStamp>(static_cast<std::uint32_t>(date) << 16 | clock);
}

void TimeZoneChanged() { zone_generation.fetch_add(1, std::memory_order_relaxed); }

std::time_t TimeFromStamp(base::FileStamp stamp) {
  if (stamp == base::kNoStamp) return -1;
  const auto packed = static_cast<std::uint32_t>(stamp);
  FILETIME local;
  FILETIME utc;
  if (!DosDateTimeToFileTime(static_cast<WORD>(packed >> 16), static_cast<WORD>(packed & 0xFFFF),
                             &local) ||
      !Shift(local, -1, utc)) {
    return -1;
  }
  return static_cast<std::time_t>(SecondsOf(utc));
}

bool LocalFields(std::time_t utc, std::tm& local) {
  const std::int64_t seconds = utc;
  if (!IsFileTime(seconds)) return false;
  const FILETIME time = FileTimeOf(seconds);
  FILETIME local_time;
  SYSTEMTIME fields;
  if (!Shift(time, 1, local_time) || !FileTimeToSystemTime(&local_time, &fields)) return false;
  local = std::tm{};
  local.tm_year = fields.wYear - 1900;
  local.tm_mon = fields.wMonth - 1;
  local.tm_mday = fields.wDay;
  local.tm_hour = fields.wHour;
  local.tm_min = fields.wMinute;
  local.tm_sec = fields.wSecond;
  local.tm_wday = fields.wDayOfWeek;
  local.tm_yday = static_cast<int>(base::DaysFromCivil(fields.wYear, fields.wMonth, fields.wDay) -
                                   base::DaysFromCivil(fields.wYear, 1, 1));
  local.tm_isdst = -1;
  return true;
}

}  // namespace tandemir::platform

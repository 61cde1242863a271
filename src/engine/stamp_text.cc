#include "engine/stamp_text.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/civil_time.h"
#include "platform/locale.h"

namespace tandemir::engine {

StampFormat StampFormat::FromLocale() {
  StampFormat format;
  const platform::DateTimeFormats user = platform::UserDateTimeFormats();
  if (!user.date.empty()) format.date = user.date;
  if (!user.time.empty()) format.time = user.time;
  return format;
}

namespace {

std::string FormatStamp(base::FileStamp stamp, const StampFormat& format);

// True when a format has only numeric fields, whose text no change of locale alters.
bool Numeric(const std::string& format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i == format.size()) return false;
    if (std::string_view("dmYyHMSeCFTRDj%").find(format[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

void AppendFormatted(std::string& out, const std::string& format, const std::tm& tm) {
  if (format.empty()) return;
  char buffer[128];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
  // strftime gives 0 both for an overlong result and for a format that yields nothing; neither
  // happens with the date and time formats of a real locale.
  out.append(buffer, n);
}

}  // namespace

std::string StampText(base::FileStamp stamp, const StampFormat& format) {
  // A list of many pairs shows few distinct stamps: the last texts are kept per thread, with the
  // formats they were made with. The cache holds no object with a destructor: the Windows
  // runtime runs a thread's destructors of thread_local objects after it has freed their
  // storage, so a string kept here would be freed a second time from freed memory when a
  // formatting thread ends, damaging the heap. A format or text too long for its slot is not
  // kept.
  constexpr std::size_t kSlots = 64;
  constexpr std::size_t kFormatBytes = 32;
  constexpr std::size_t kTextBytes = 96;
  struct Cached {
    base::FileStamp stamp = base::kNoStamp;
    std::uint8_t date_size = 0;
    std::uint8_t time_size = 0;
    std::uint8_t text_size = 0;
    char date[kFormatBytes];
    char time[kFormatBytes];
    char text[kTextBytes];
  };
  thread_local Cached cache[kSlots];
  static_assert(std::is_trivially_destructible_v<Cached>);
  if (!Numeric(format.date) || !Numeric(format.time) || format.date.size() > kFormatBytes ||
      format.time.size() > kFormatBytes) {
    return FormatStamp(stamp, format);
  }
  Cached& slot = cache[static_cast<std::uint32_t>(stamp) % kSlots];
  if (slot.stamp == stamp && stamp != base::kNoStamp &&
      std::string_view(slot.date, slot.date_size) == format.date &&
      std::string_view(slot.time, slot.time_size) == format.time) {
    return std::string(slot.text, slot.text_size);
  }
  std::string text = FormatStamp(stamp, format);
  if (text.size() > kTextBytes) return text;
  slot.stamp = stamp;
  slot.date_size = static_cast<std::uint8_t>(format.date.copy(slot.date, kFormatBytes));
  slot.time_size = static_cast<std::uint8_t>(format.time.copy(slot.time, kFormatBytes));
  slot.text_size = static_cast<std::uint8_t>(text.copy(slot.text, kTextBytes));
  return text;
}

namespace {

std::string FormatStamp(base::FileStamp stamp, const StampFormat& format) {
  std::tm tm = base::StampToTm(stamp);
  // Fill the weekday and the day of the year too, for formats that show them, from the calendar
  // alone, so that no time-zone rule can shift the fields just set.
  const std::int64_t year = tm.tm_year + 1900;
  const std::int64_t days = base::DaysFromCivil(year, tm.tm_mon + 1, tm.tm_mday);
  tm.tm_wday = base::WeekdayOfDays(days);
  tm.tm_yday = static_cast<int>(days - base::DaysFromCivil(year, 1, 1));
  return LocalTimeText(tm, format);
}

}  // namespace

std::string LocalTimeText(const std::tm& tm, const StampFormat& format) {
  std::string text;
  AppendFormatted(text, format.date, tm);
  if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) {
    text += ' ';
    AppendFormatted(text, format.time, tm);
  }
  return text;
}

}  // namespace tandemir::engine

#include "engine/stamp_text.h"

#include <langinfo.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tandemir {

StampFormat StampFormat::FromLocale() {
  StampFormat format;
  const char* date = nl_langinfo(D_FMT);
  const char* time = nl_langinfo(T_FMT);
  if (date != nullptr && *date != '\0') format.date = date;
  if (time != nullptr && *time != '\0') format.time = time;
  return format;
}

namespace {

std::string FormatStamp(FileStamp stamp, const StampFormat& format);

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

std::string StampText(FileStamp stamp, const StampFormat& format) {
  // A list of many pairs shows few distinct stamps: the last texts are kept per thread, with the
  // formats they were made with.
  struct Cached {
    FileStamp stamp = kNoStamp;
    std::string date, time, text;
  };
  constexpr std::size_t kSlots = 64;
  thread_local Cached cache[kSlots];
  if (!Numeric(format.date) || !Numeric(format.time)) return FormatStamp(stamp, format);
  Cached& slot = cache[static_cast<std::uint32_t>(stamp) % kSlots];
  if (slot.stamp == stamp && stamp != kNoStamp && slot.date == format.date &&
      slot.time == format.time) {
    return slot.text;
  }
  std::string text = FormatStamp(stamp, format);
  slot.stamp = stamp;
  slot.date = format.date;
  slot.time = format.time;
  slot.text = text;
  return text;
}

namespace {

std::string FormatStamp(FileStamp stamp, const StampFormat& format) {
  std::tm tm = StampToTm(stamp);
  // Fill the weekday and the day of the year too, for formats that show them; timegm works in
  // UTC, so no time-zone rule can shift the fields just set.
  std::tm normalised = tm;
  timegm(&normalised);
  tm.tm_wday = normalised.tm_wday;
  tm.tm_yday = normalised.tm_yday;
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

}  // namespace tandemir

#include "engine/stamp_text.h"

#include <langinfo.h>

#include <ctime>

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
  std::tm tm = StampToTm(stamp);
  // Fill the weekday and the day of the year too, for formats that show them; timegm works in
  // UTC, so no time-zone rule can shift the fields just set.
  std::tm normalised = tm;
  timegm(&normalised);
  tm.tm_wday = normalised.tm_wday;
  tm.tm_yday = normalised.tm_yday;
  return LocalTimeText(tm, format);
}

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

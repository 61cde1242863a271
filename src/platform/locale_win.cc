// The user's short date and long time formats from the regional settings.
#include <windows.h>

#include "platform/locale.h"
#include "platform/locale_win.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

// The strftime conversion of a run of `count` letters `letter`, or nullptr when the letter is
// not a field; a longer run than the longest form counts as the longest.
const char* Field(wchar_t letter, std::size_t count) {
  switch (letter) {
    case L'd':
      return count == 1 ? "%#d" : count == 2 ? "%d" : count == 3 ? "%a" : "%A";
    case L'M':
      return count == 1 ? "%#m" : count == 2 ? "%m" : count == 3 ? "%b" : "%B";
    case L'y':
      return count == 1 ? "%#y" : count == 2 ? "%y" : "%Y";
    case L'h':
      return count == 1 ? "%#I" : "%I";
    case L'H':
      return count == 1 ? "%#H" : "%H";
    case L'm':
      return count == 1 ? "%#M" : "%M";
    case L's':
      return count == 1 ? "%#S" : "%S";
    case L't':
      return "%p";
    case L'g':
      return "";
    default:
      return nullptr;
  }
}

void AppendLiteral(std::string& out, std::wstring_view text) {
  for (const char c : Utf8(text)) {
    if (c == '%') out += '%';
    out += c;
  }
}

std::string LocaleText(LCTYPE type) {
  wchar_t buffer[128];
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 128);
  if (n <= 1) return {};
  return StrftimeFromPicture(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

}  // namespace

std::string StrftimeFromPicture(std::wstring_view picture) {
  std::string out;
  std::size_t i = 0;
  while (i < picture.size()) {
    const wchar_t c = picture[i];
    if (c == L'\'') {
      // Quoted text up to the next single quote; two quotes in a row stand for one.
      std::wstring literal;
      ++i;
      while (i < picture.size()) {
        if (picture[i] == L'\'') {
          if (i + 1 < picture.size() && picture[i + 1] == L'\'') {
            literal += L'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal += picture[i++];
      }
      if (literal.empty() && i >= 2 && picture[i - 2] == L'\'' && picture[i - 1] == L'\'') {
        literal = L"'";  // '' outside quoted text
      }
      AppendLiteral(out, literal);
      continue;
    }
    std::size_t count = 1;
    while (i + count < picture.size() && picture[i + count] == c) ++count;
    if (const char* field = Field(c, count)) {
      out += field;
    } else {
      AppendLiteral(out, picture.substr(i, count));
    }
    i += count;
  }
  return out;
}

DateTimeFormats UserDateTimeFormats() {
  DateTimeFormats formats;
  formats.date = LocaleText(LOCALE_SSHORTDATE);
  formats.time = LocaleText(LOCALE_STIMEFORMAT);
  return formats;
}

}  // namespace tandemir::platform

#include "copy_test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tandemir::testing {

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
#ifdef _WIN32
  SYSTEMTIME fields{};
  fields.wYear = static_cast<WORD>(year);
  fields.wMonth = static_cast<WORD>(month);
  fields.wDay = static_cast<WORD>(day);
  fields.wHour = static_cast<WORD>(hour);
  fields.wMinute = static_cast<WORD>(minute);
  fields.wSecond = static_cast<WORD>(second);
  FILETIME local;
  FILETIME utc;
  if (!SystemTimeToFileTime(&fields, &local) || !LocalFileTimeToFileTime(&local, &utc)) return -1;
  const long long ticks = static_cast<long long>(utc.dwHighDateTime) << 32 | utc.dwLowDateTime;
  // FILETIME counts 100-nanosecond ticks from 1601, so the start of 1970 is subtracted before
  // dividing down to seconds.
  return static_cast<std::time_t>((ticks - 116444736000000000LL) / 10000000);
#else
  std::tm local{};
  // tm counts years from 1900 and months from 0, so March 2012 becomes 112 and 2. A tm_isdst of -1
  // leaves daylight saving to mktime.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
#endif
}

// Returns 0 for a path that cannot be read, so two missing files compare equal.
unsigned PermissionBits(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(FsPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
#endif
}

std::string Comment(const engine::LogList& log, std::size_t row) {
  return log.CommentText(row, engine::StampFormat{"%d.%m.%Y", "%H:%M:%S"});
}

}  // namespace tandemir::testing

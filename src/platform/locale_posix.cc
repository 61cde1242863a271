/*
 * Takes both formats from the C library, already in strftime form.
 */
#include <langinfo.h>

#include "platform/locale.h"

namespace tandemir::platform {

DateTimeFormats UserDateTimeFormats() {
  DateTimeFormats formats;
  // Copied at once, since a later nl_langinfo or setlocale may overwrite it.
  if (const char* date = nl_langinfo(D_FMT)) formats.date = date;
  if (const char* time = nl_langinfo(T_FMT)) formats.time = time;
  return formats;
}

}  // namespace tandemir::platform

// Inside the Windows layer only: the system's picture formats for dates and times as strftime
// formats, apart from the locale calls so that a table of pictures can test it.
#pragma once

#include <string>
#include <string_view>

namespace tandemir::platform {

// "dd.MM.yyyy" gives "%d.%m.%Y", "H:mm:ss" gives "%#H:%M:%S" (the C runtime's '#' drops the
// leading zero), quoted text is kept as it is and a '%' in it doubled. Eras (g) are dropped.
std::string StrftimeFromPicture(std::wstring_view picture);

}  // namespace tandemir::platform

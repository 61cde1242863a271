// Inside the Windows layer only: the program's UTF-8 text and the system's UTF-16, and paths in
// the form that lifts the system's 260-character limit.
//
// Windows names are sequences of 16-bit units that need not be valid UTF-16: an unpaired
// surrogate is a legal name. Utf8 writes such a unit as UTF-8 would write its code point (the
// WTF-8 form), and Wide reads it back, so every name the system lists makes a round trip.
#pragma once

#include <string>
#include <string_view>

namespace tandemir::platform {

// UTF-8 (unpaired surrogates accepted, as Utf8 writes them) to UTF-16. A byte that begins no
// valid sequence becomes U+FFFD: check with ExactlyWide first where a wrong name would matter.
std::wstring Wide(std::string_view utf8);
// UTF-16, unpaired surrogates included, to UTF-8: lossless.
std::string Utf8(std::wstring_view utf16);
// True when Wide converts `utf8` without replacing any byte, and it holds no NUL.
bool ExactlyWide(std::string_view utf8);

// A path for the W calls. An absolute one ("C:\..." or "\\server\share\...", '/' or '\') comes
// in the "\\?\" form ("\\?\UNC\server\share\..." for a share), with '/' made '\', doubled
// separators and "." dropped and ".." taking away the name before it, since that form hands the
// name to the file system untouched. A path in that form already, or a relative one, is only
// converted.
std::wstring WidePath(std::string_view utf8_path);

}  // namespace tandemir::platform

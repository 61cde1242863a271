// The system's own message for an error, in the user's language, for texts a person reads in the
// window. The console and the logs keep std::strerror's text, which scripts may match.
#pragma once

#include <string>

namespace tandemir::platform {

// The message for errno value `error` in the language the user's environment asks for (the
// locale of LANG/LC_* and LANGUAGE on POSIX; the user's interface language on Windows, through the
// Win32 code that `error` stands for), UTF-8, without a final period or line break. "" for 0.
std::string LocalizedErrorText(int error);

}  // namespace tandemir::platform

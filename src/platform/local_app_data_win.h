// The user's local application data folder, shared by the lock files and the run logs.
#pragma once

#include <string>

namespace tandemir::platform {

// LOCALAPPDATA when it holds an absolute path, else the one the shell knows; "" when neither.
std::wstring LocalAppData();

}  // namespace tandemir::platform

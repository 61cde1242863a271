// Inside the Windows layer only: keeping the file a copy is about to replace (see versions.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/versions.h"

namespace tandemir::platform {

// How the held target was kept: moved into the versions folder under its kept name (it leaves
// the target's name free), or, the folder being on another volume, copied there first.
enum class KeptHow : std::uint8_t { kNone, kMoved, kCopied };

// Keeps the target open as `held` (at `target_path`, last modified at `mtime`). kNone with
// `error` (an errno) when it could not be kept; `kept` gets the kept file's path.
KeptHow KeepHeld(HANDLE held, const std::wstring& target_path, std::int64_t mtime,
                 const KeepReplaced& keep, std::string& kept, int& error);

}  // namespace tandemir::platform

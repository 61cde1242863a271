// Inside the platform layer only: the medium of an open folder, for the copy.
#pragma once

#include <optional>
#include <string>

#include "platform/media.h"

namespace tandemir::platform {

namespace media_internal {
// What SetMediumForTesting set, if anything.
std::optional<MediumKind> MediumForTesting();
}  // namespace media_internal

#ifdef _WIN32
// The medium of the folder at the wide path `folder`; kPlain when it cannot be told.
Medium MediumOfFolder(const std::wstring& folder);
#else
// The medium of the open folder `fd`; kPlain when it cannot be told.
Medium MediumOfFolder(int fd);
#endif

}  // namespace tandemir::platform

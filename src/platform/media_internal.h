// Inside the platform layer only: the medium of an open folder, for the copy.
#pragma once

#include <cstdint>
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
// The medium of the open folder `fd`; kPlain when it cannot be told. `device`, when given, gets
// the folder's device number (0 when it cannot be read).
Medium MediumOfFolder(int fd, std::uint64_t* device = nullptr);
#endif

}  // namespace tandemir::platform

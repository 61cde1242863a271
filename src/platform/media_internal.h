// Inside the platform layer only: the medium of an open folder, for the copy.
#pragma once

#include <optional>

#include "platform/media.h"

namespace tandemir::platform {

namespace media_internal {
// What SetMediumForTesting set, if anything.
std::optional<MediumKind> MediumForTesting();
}  // namespace media_internal

#ifndef _WIN32
// The medium of the open folder `fd`; kPlain when it cannot be told.
Medium MediumOfFolder(int fd);
#endif

}  // namespace tandemir::platform

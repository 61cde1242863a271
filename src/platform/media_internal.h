// Inside the platform layer only: the medium of an open folder, for the copy.
#pragma once

#include <optional>
#include <string>

#include "platform/media.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tandemir::platform {

namespace media_internal {
// What SetMediumForTesting set, if anything.
std::optional<MediumKind> MediumForTesting();
}  // namespace media_internal

#ifdef _WIN32
// The medium of the folder at the wide path `folder`; kPlain when it cannot be told.
Medium MediumOfFolder(const std::wstring& folder);
#else
// The medium of the open folder `fd`; kPlain when it cannot be told. `folder`, when given, gets
// the folder's own stat (left as it was when it cannot be read).
Medium MediumOfFolder(int fd, struct stat* folder = nullptr);
#endif

}  // namespace tandemir::platform

// Helpers for the copy tests: local times, file times and contents, and leftover temporaries.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "engine/log_list.h"
#include "support/temp_dir.h"

namespace tandemir::testing {

// The UTC time of a local wall-clock time, as the platform's conversions read it (on Windows
// with the zone's offset of now, as the system's file time conversions do).
std::time_t LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

// The permission bits of `path`; on Windows, which has none, 0444 for a read-only file and
// 0666 for any other.
unsigned PermissionBits(const std::string& path);

// The rows' comments as the window shows them, with fixed formats.
std::string Comment(const engine::LogList& log, std::size_t row);

}  // namespace tandemir::testing

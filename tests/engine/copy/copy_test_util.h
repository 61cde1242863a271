// Helpers for the copy tests: local times, file times and contents, and leftover temporaries.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "engine/log_list.h"
#include "support/temp_dir.h"

namespace tandemir::testing {

// The UTC time of a local wall-clock time.
std::time_t LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

unsigned PermissionBits(const std::string& path);
void SetModTime(const std::string& path, std::time_t mtime);

// The rows' comments as the window shows them, with fixed formats.
std::string Comment(const LogList& log, std::size_t row);

}  // namespace tandemir::testing

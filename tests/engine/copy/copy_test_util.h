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

std::time_t ModTime(const std::string& path);
unsigned PermissionBits(const std::string& path);
void SetModTime(const std::string& path, std::time_t mtime);

// Every file below `root` whose name begins with the temporaries' prefix.
std::vector<std::string> LeftoverTemps(const std::string& root);

// The rows' comments as the window shows them, with fixed formats.
std::string Comment(const LogList& log, std::size_t row);

}  // namespace tandemir::testing

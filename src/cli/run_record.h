// The record a console sync leaves: where it goes and the name its project's file takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandemir::cli {

// A record file larger than this is moved aside to FILE.1 before the next run appends to it.
inline constexpr std::uint64_t kRunLogRotatePast = std::uint64_t{1} << 20;

// `project` as a file name that stays inside the log folder: letters, digits, "-", "_", " "
// and the bytes of non-ASCII characters as they are, "." too except at the start, every other
// byte (and a trailing "." or " ", and the first byte of a name the Windows shell reserves) as
// %XX; then ".log".
std::string RunLogFileName(std::string_view project);

}  // namespace tandemir::cli

// A test's work done without root's rights, for tests of permissions that root would pass.
// POSIX only: on Windows RunUnprivileged runs nothing and returns kCannotDropRights, and a
// caller skips.
#pragma once

#include <functional>
#include <string>

namespace tandemir::testing {

inline constexpr unsigned kNobodyUid = 65534;
inline constexpr unsigned kNogroupGid = 65534;

// What RunUnprivileged returns when the child could not give up root's rights, or did not end
// normally.
inline constexpr const char* kSetuidFailed = "setuid failed";
inline constexpr const char* kChildFailed = "child failed";

// Runs `body` in a child process and returns what it returned. When the tests run as root, the
// child first becomes nobody:nogroup with no supplementary groups; otherwise it keeps the
// running user. On Windows it returns kSetuidFailed without running `body`.
std::string RunUnprivileged(const std::function<std::string()>& body);

// True when the child of RunUnprivileged may enter `path` and every folder above it: a
// temporary folder below a private one is closed to nobody. False on Windows.
bool ReachableUnprivileged(const std::string& path);

}  // namespace tandemir::testing

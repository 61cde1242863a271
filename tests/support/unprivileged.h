// A test's work done without root's rights, for tests of permissions that root would pass.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tandemir::testing {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNogroupGid = 65534;

// What RunUnprivileged returns when the child could not give up root's rights, or did not end
// normally.
inline constexpr const char* kSetuidFailed = "setuid failed";
inline constexpr const char* kChildFailed = "child failed";

// Runs `body` in a child process and returns what it returned. When the tests run as root, the
// child first becomes nobody:nogroup with no supplementary groups; otherwise it keeps the
// running user.
std::string RunUnprivileged(const std::function<std::string()>& body);

// True when the child of RunUnprivileged may enter `path` and every folder above it: a
// temporary folder below a private one is closed to nobody.
bool ReachableUnprivileged(const std::string& path);

}  // namespace tandemir::testing

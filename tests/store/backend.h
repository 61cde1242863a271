// The registry backend this build has, opened on a TestStore's location, and what its contract
// leaves to the medium: the order of values and which texts it can hold.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#include "store/windows_registry.h"
#else
#include "store/sqlite_registry.h"
#endif

namespace tandemir::store {

#ifdef _WIN32
using TestRegistry = WindowsRegistry;
// Names and string data are UTF-8 there, and names fold as the system folds them.
inline constexpr bool kSystemRegistry = true;
#else
using TestRegistry = SqliteRegistry;
inline constexpr bool kSystemRegistry = false;
#endif

// A text the backend holds: raw Windows-1251 bytes in the file, its UTF-8 spelling in the
// system registry, which holds UTF-16.
inline std::string Text(const std::string& windows_1251, const std::string& utf8) {
  return kSystemRegistry ? utf8 : windows_1251;
}

inline bool IsIndexName(const std::string& name) {
  return !name.empty() && (name.size() == 1 || name[0] != '0') &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the contract fixes of the value names after writes in the order `written`: that order
// in the file; in the system registry the decimal names first by number, then the others in an
// order of the registry's (sorted here, for comparing).
inline std::vector<std::string> ExpectedOrder(std::vector<std::string> written) {
  if (!kSystemRegistry) return written;
  const auto others = std::stable_partition(written.begin(), written.end(), IsIndexName);
  std::sort(written.begin(), others, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::sort(others, written.end());
  return written;
}

// `listed` as ExpectedOrder shows it: the leading decimal names as listed, the rest sorted on
// the system registry.
inline std::vector<std::string> ListedOrder(std::vector<std::string> listed) {
  if (!kSystemRegistry) return listed;
  const auto others = std::find_if_not(listed.begin(), listed.end(), IsIndexName);
  std::sort(others, listed.end());
  return listed;
}

}  // namespace tandemir::store

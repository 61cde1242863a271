// FNV-1a, 64 bits: short stable names for locks and mutexes, and the pairing's name hash. Not a
// guard against a chosen clash.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/ascii.h"

namespace tandemir::base {

inline constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
inline constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// The hash of `bytes` continued from `hash`, so that several pieces hash as their concatenation.
constexpr std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = kFnvOffset) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return hash;
}

// The same over the bytes with ASCII letters folded (as Fnv1a(AsciiFold(bytes)), without a copy).
constexpr std::uint64_t Fnv1aAsciiFolded(std::string_view bytes, std::uint64_t hash = kFnvOffset) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(FoldAscii(c))) * kFnvPrime;
  return hash;
}

}  // namespace tandemir::base

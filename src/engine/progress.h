// The hook through which long loops hand control back to the caller (a window's event pump).
#pragma once

#include <cstddef>
#include <functional>

namespace tandemir::engine {

struct Progress {
  enum class Phase { kScan, kCheck, kCopy };
  Phase phase = Phase::kScan;
  std::size_t done = 0;   // files found so far, or rows handled so far
  std::size_t total = 0;  // rows to handle (check, copy); 0 while scanning
};

// Called where the loops process pending events. Returning false stops the loop at once.
// An empty Pump costs one test per call.
using Pump = std::function<bool(const Progress&)>;

}  // namespace tandemir::engine

// What both systems' copy layers do alike, over each system's own calls.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/fs.h"

namespace tandemir::platform {

// Flushes the copies in their order while `progress` lets it go on; a copy left unflushed by a
// stop is dropped (kCancelled, its temporary removed) rather than flushed after it.
template <typename IsUnflushed, typename FlushOne, typename Drop>
void FlushInOrder(const std::vector<PreparedCopy*>& copies, const FlushProgress& progress,
                  IsUnflushed unflushed, FlushOne flush, Drop drop) {
  std::size_t done = 0;
  for (; done < copies.size(); ++done) {
    if (progress && !progress(done)) break;
    if (unflushed(*copies[done])) flush(*copies[done]);
  }
  if (done == copies.size()) {
    if (progress) progress(done);
    return;
  }
  for (std::size_t i = done; i < copies.size(); ++i) {
    if (unflushed(*copies[i])) drop(*copies[i]);
  }
}

}  // namespace tandemir::platform

// A test's way into CommitCopy at the two moments a real race or a real file system cannot give
// on demand. Unset it costs one atomic load per commit; it is never set outside tests.
#pragma once

#include <functional>

namespace tandemir::platform {

struct CommitSeam {
  // Runs on the committing thread after the last look at an existing target (which found it as
  // the check saw it) and before the target is replaced.
  std::function<void()> after_last_look;
  // When not 0, exchanging the temporary with the target fails with this errno, as on a file
  // system that has no such exchange (POSIX only).
  int exchange_error = 0;
};

// Installs `seam` for every commit in the process until called again with null. The seam must
// outlive every commit that may see it.
void SetCommitSeam(const CommitSeam* seam);

}  // namespace tandemir::platform

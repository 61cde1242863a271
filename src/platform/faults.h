// Faults a test injects where a copy meets the disk: the points of PrepareCopy, FlushCopies and
// CommitCopy below, on whichever thread they run; the start of a loop's worker thread; and the
// opening of a walked folder. Nothing is injected unless a test installs an injector; then each
// point asks it and fails with the errno it returns, as if the system had (kAfterLastLook is a
// moment, not a call: the injector runs there and its answer is not used). With none installed a
// point costs one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tandemir::platform::faults {

enum class Point : std::uint8_t {
  kOpenSource,      // opening the source file ("open the source")
  kWriteData,       // writing the data into the temporary ("copy the data")
  kFlushTemporary,  // fsync of the temporary ("write the data to disk")
  kCloseTemporary,  // its close after the fsync ("write the data to disk")
  kRename,          // the rename over the target ("rename the temporary file")
  kFlushFolder,     // fsync of the target's folder after renames ("flush the folder"; POSIX only)
  kAfterLastLook,   // after the last look found an existing target as the check saw it, before
                    // it is replaced: the injector may write the target here
  kExchange,        // the exchange of the temporary with an existing target; an errno stands
                    // for a file system that refuses it (POSIX only)
  kAfterRename,     // reading the copy back after its rename (on Windows also giving it its
                    // final attributes); an errno stands for that step failing
  kSetPermissions,  // giving the temporary the source's permission bits; ENOSYS or EOPNOTSUPP
                    // stand for a medium that keeps none (POSIX only)
  kKeepLink,        // the hard link that keeps a replaced file; an errno stands for a file
                    // system without links (EPERM) or another one (EXDEV) (POSIX only)
  kAfterKeep,       // after the replaced file is kept, before the new one takes its name: the
                    // injector may end the process here
  kStartThread,     // starting a worker thread of a loop (engine/workers.h), named by its loop
                    // ("scan", "check", "copy", "rows"): an errno stands for a thread that
                    // cannot be started
  kOpenFolder,      // opening a folder below a walk's base (Folder::OpenChild), named by the
                    // folder's own name; the injector may block to make one folder slow (POSIX
                    // only)
  kFreeNameRename,  // the rename onto a name the check found free that replaces nothing; EINVAL
                    // stands for a file system without it (POSIX only)
  kFreeNameLink,    // the hard link that takes such a name where that rename is missing; EPERM
                    // stands for a file system without links (POSIX only)
  kKernelCopy,      // the kernel's copy of the data into the temporary; EXDEV stands for two
                    // file systems it cannot copy between (POSIX only)
};

// Asked at a point with the name of the file concerned (the source's path for kOpenSource, the
// target's file name otherwise; for kFlushFolder the name of a file renamed into the folder):
// an errno to fail with, or 0. Called from several threads at once. It may block
// (to make a point slow) or touch the files, but must not call back into a copy.
using Injector = std::function<int(Point point, std::string_view name)>;

// Installs an injector for its lifetime. No copy may be running while one is installed or
// removed; one at a time.
class Scoped {
 public:
  explicit Scoped(Injector injector);
  ~Scoped();
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  Injector injector_;
};

// A number of its own for the injector installed now, 0 while none is: what a copy learns
// from an injected errno (a file system without a call) is forgotten with its injector.
std::uint64_t Installation();

namespace internal {
int Ask(Point point, std::string_view name);
extern std::atomic<bool> installed;
}  // namespace internal

// The errno to fail with at `point`, or 0.
inline int At(Point point, std::string_view name) {
  if (!internal::installed.load(std::memory_order_relaxed)) return 0;
  return internal::Ask(point, name);
}

}  // namespace tandemir::platform::faults

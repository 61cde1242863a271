/*
 * Forks a child that gives up root, runs the callback there and pipes its string back; failures
 * also come back as plain strings.
 */
#include "support/unprivileged.h"

#ifdef _WIN32

namespace tandemir::testing {

// No child can be made to run as another user here: the callers skip.
std::string RunUnprivileged(const std::function<std::string()>&) { return kSetuidFailed; }
bool ReachableUnprivileged(const std::string&) { return false; }

}  // namespace tandemir::testing

#else

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tandemir::testing {

namespace {

bool DropRoot() {
  if (geteuid() != 0) return true;
  // Groups go first: after setuid the process has lost the right to change them.
  return setgroups(0, nullptr) == 0 && setgid(kNogroupGid) == 0 && setuid(kNobodyUid) == 0;
}

}  // namespace

std::string RunUnprivileged(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string out = DropRoot() ? body() : kSetuidFailed;
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t n = write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // Skips the exit handlers and stdio buffers copied from the parent.
    _exit(0);
  }
  // With this write end open, the loop below would never see end of file.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  // Drained before waitpid, since a child blocked on a full pipe would never exit.
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return kChildFailed;
  }
  return out;
}

bool ReachableUnprivileged(const std::string& path) {
  // access checks the real user id, which setuid also changes when root calls it.
  return RunUnprivileged(
             [&] { return std::string(access(path.c_str(), X_OK) == 0 ? "yes" : "no"); }) == "yes";
}

}  // namespace tandemir::testing

#endif

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/channel.h"

extern char** environ;

namespace tandemir::platform {
namespace {

long ReadFd(int fd, char* data, std::size_t size, int& error) {
  for (;;) {
    ssize_t got = read(fd, data, size);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

bool WriteFd(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// A write to a child that has ended fails with EPIPE instead of ending this process, whatever
// the process's own reaction to SIGPIPE: the signal is held for this thread during the write and
// the one the write raised is taken back.
bool WriteToChild(int fd, std::string_view bytes, int& error) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool written = WriteFd(fd, bytes, error);
  if (!written && error == EPIPE && !sigismember(&before, SIGPIPE)) {
    timespec now{};
    while (sigtimedwait(&pipe_signal, nullptr, &now) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

class StandardStreams : public Channel {
 public:
  long Read(char* data, std::size_t size, int& error) override {
    return ReadFd(STDIN_FILENO, data, size, error);
  }
  bool WriteAll(std::string_view bytes, int& error) override {
    return WriteFd(STDOUT_FILENO, bytes, error);
  }
};

class PosixChild : public ChildProcess {
 public:
  PosixChild(pid_t pid, int to_child, int from_child)
      : pid_(pid), to_child_(to_child), from_child_(from_child) {}
  // Both pipes go first, so that a child still writing ends at once instead of waiting for a
  // reader; then it is waited for.
  ~PosixChild() override {
    if (from_child_ >= 0) close(from_child_);
    from_child_ = -1;
    int error = 0;
    Finish(error);
  }
  long Read(char* data, std::size_t size, int& error) override {
    return ReadFd(from_child_, data, size, error);
  }
  bool WriteAll(std::string_view bytes, int& error) override {
    if (to_child_ < 0) {
      error = EPIPE;
      return false;
    }
    return WriteToChild(to_child_, bytes, error);
  }
  int Finish(int& error) override {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
    if (pid_ > 0) {
      int status = 0;
      pid_t got;
      do {
        got = waitpid(pid_, &status, 0);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        error = errno;
        status_ = -1;
      } else {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pid_ = -1;
    }
    if (from_child_ >= 0) close(from_child_);
    from_child_ = -1;
    return status_;
  }
  void Kill() override {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  int to_child_;
  int from_child_;
  int status_ = -1;
};

}  // namespace

std::unique_ptr<Channel> StandardChannel() { return std::make_unique<StandardStreams>(); }

std::unique_ptr<ChildProcess> StartChild(const std::string& program,
                                         const std::vector<std::string>& arguments, int& error) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    error = errno;
    return nullptr;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = errno;
    close(in[0]);
    close(in[1]);
    return nullptr;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the child's copies; every other pipe end closes at exec.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child starts with the default reaction to a broken pipe, whatever this process chose.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    error = spawned;
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, in[1], out[0]);
}

}  // namespace tandemir::platform

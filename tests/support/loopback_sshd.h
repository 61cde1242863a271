// A real sshd on loopback with keys made for the test, and an ssh that reaches it with them, set
// as TANDEMIR_SSH while it runs: the far side of a remote entry as users reach one. POSIX only;
// it needs root, as sshd does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tandemir::testing {

class LoopbackSshd {
 public:
  LoopbackSshd() = default;
  ~LoopbackSshd() {
    const std::string pid = Read(keys_.path() + "sshd.pid");
    if (!pid.empty()) Shell("kill " + pid);
  }
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;

  // Why this system cannot run one ("" when it can): a test skips on it.
  static std::string Unavailable() {
    if (geteuid() != 0) return "sshd needs root here";
    if (access("/usr/sbin/sshd", X_OK) != 0) return "no /usr/sbin/sshd";
    return {};
  }

  // Starts it and sets TANDEMIR_SSH to ssh() until this ends; "" on success, else what failed.
  std::string Start() {
    if (std::string why = Unavailable(); !why.empty()) return why;
    port_ = FreePort();
    if (port_ == 0) return "no free port on loopback";
    const std::string& d = keys_.path();
    if (Shell("ssh-keygen -q -t ed25519 -N '' -f '" + d + "host_key' && ssh-keygen -q -t ed25519 " +
              "-N '' -f '" + d + "id' && cp '" + d + "id.pub' '" + d +
              "authorized_keys' && mkdir -p /run/sshd") != 0) {
      return "ssh-keygen failed";
    }
    std::ofstream(d + "sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << d << "host_key\n"
        << "PidFile " << d << "sshd.pid\nAuthorizedKeysFile " << d << "authorized_keys\n"
        << "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
        << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n";
    std::ofstream(d + "ssh_config")
        << "Host *\n  IdentityFile " << d << "id\n  IdentitiesOnly yes\n"
        << "  UserKnownHostsFile /dev/null\n  StrictHostKeyChecking no\n  BatchMode yes\n"
        << "  LogLevel ERROR\n";
    // The wrapper notes the pid of the ssh it becomes, so that a test can cut the connection.
    std::ofstream(d + "ssh") << "#!/bin/sh\necho $$ > '" << d << "ssh.pid'\nexec ssh -F '" << d
                             << "ssh_config' \"$@\"\n";
    if (Shell("chmod 700 '" + d + "ssh' && /usr/sbin/sshd -f '" + d + "sshd_config' -E '" + d +
              "sshd.log'") != 0) {
      return "sshd did not start";
    }
    if (!Listening()) return "sshd did not listen; its log: " + Read(d + "sshd.log");
    ssh_env_.emplace("TANDEMIR_SSH", ssh());
    return {};
  }

  int port() const { return port_; }
  // The program for TANDEMIR_SSH.
  std::string ssh() const { return keys_.path() + "ssh"; }
  // "ssh://root@127.0.0.1:PORT", to which an absolute path is appended.
  std::string Prefix() const { return "ssh://root@127.0.0.1:" + std::to_string(port_); }

  // The far program as a script that notes its pid before it becomes `program`.
  std::string NotingFarProgram(const std::string& program) const {
    const std::string path = keys_.path() + "far-program";
    std::ofstream(path) << "#!/bin/sh\necho $$ > '" << keys_.path() << "far.pid'\nexec '" << program
                        << "' \"$@\"\n";
    Shell("chmod 700 '" + path + "'");
    return path;
  }
  // Cuts the connection at once: the last ssh started is killed.
  void KillSsh() const {
    const std::string pid = Read(keys_.path() + "ssh.pid");
    if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
  }
  // Waits, boundedly, for the far program NotingFarProgram started to end.
  bool FarProgramEnded() const {
    const std::string pid = Read(keys_.path() + "far.pid");
    if (pid.empty()) return false;
    for (int i = 0; i < 3000; ++i) {
      if (kill(std::stoi(pid), 0) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A loopback port nothing listens on (one just free).
  static int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    close(s);
    return port;
  }

 private:
  static int Shell(const std::string& command) { return std::system(command.c_str()); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // sshd forks away before it listens: wait, boundedly, for it to say it does.
  bool Listening() const {
    for (int i = 0; i < 200; ++i) {
      if (Read(keys_.path() + "sshd.log").find("Server listening") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  TempDir keys_;
  int port_ = 0;
  std::optional<ScopedEnv> ssh_env_;
};

}  // namespace tandemir::testing

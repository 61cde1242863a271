// A real sshd on loopback with keys made for the test, and an ssh that reaches it with them
// (for TANDEMIR_SSH): the far side of a remote entry as users reach one. POSIX only; it needs
// root, as sshd does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

  // Why this system cannot run one ("" when it can).
  static std::string Unavailable() {
    if (geteuid() != 0) return "sshd needs root here";
    if (access("/usr/sbin/sshd", X_OK) != 0) return "no /usr/sbin/sshd";
    return {};
  }

  // Starts it; "" on success, else what failed.
  std::string Start() {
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
    std::ofstream(d + "ssh") << "#!/bin/sh\nexec ssh -F '" << d << "ssh_config' \"$@\"\n";
    if (Shell("chmod 700 '" + d + "ssh' && /usr/sbin/sshd -f '" + d + "sshd_config' -E '" + d +
              "sshd.log'") != 0) {
      return "sshd did not start";
    }
    // sshd forks away before it listens: wait, boundedly, for it to say it does.
    for (int i = 0; i < 200; ++i) {
      if (Read(d + "sshd.log").find("Server listening") != std::string::npos) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "sshd did not listen; its log: " + Read(d + "sshd.log");
  }

  int port() const { return port_; }
  // The program for TANDEMIR_SSH.
  std::string ssh() const { return keys_.path() + "ssh"; }
  // "ssh://root@127.0.0.1:PORT", to which an absolute path is appended.
  std::string Prefix() const { return "ssh://root@127.0.0.1:" + std::to_string(port_); }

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

  TempDir keys_;
  int port_ = 0;
};

}  // namespace tandemir::testing

// tandemir-cli: the console front end.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

// An interrupt lets the running loop stop at its next item, so a copy in flight finishes or is
// dropped cleanly instead of leaving its temporary behind.
void OnInterrupt(int) { tandemir::cli::Interrupt(); }

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::ios::sync_with_stdio(false);

  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = tandemir::cli::Run(args, {std::cout, std::cerr, isatty(STDERR_FILENO) == 1});
  std::cout.flush();
  return status;
}

// Runs the console front end in process against a store file of its own in a temporary tree.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/temp_dir.h"

namespace tandemir::cli {

struct Result {
  int status;
  std::string out;
  std::string err;
};

class CliFixture : public ::testing::Test {
 protected:
  Result RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", store_});
    std::ostringstream out, err;
    const int status = cli::Run(args, {out, err});
    return {status, out.str(), err.str()};
  }

  testing::TempDir dir_;
  std::string store_ = dir_ / "registry.db";
};

}  // namespace tandemir::cli

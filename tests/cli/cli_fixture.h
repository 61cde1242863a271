// Runs the console front end in process against a store of its own (a file in a temporary tree,
// a private registry tree on Windows) and files in a temporary tree.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "session/session.h"
#include "store/registry.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace tandemir::cli {

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Every key and value of both roots of the store at `location`, one per line in the store's
// order: what a command that must change nothing leaves as it was, on either backend.
inline std::string StoreSnapshot(const std::string& location) {
  const std::unique_ptr<store::Registry> registry = session::OpenRegistry(location);
  std::string text;
  const auto walk = [&](auto& self, store::Root root, const std::string& path) -> void {
    text += std::string(store::RootName(root)) + "\\" + path + "\n";
    for (const std::string& name : registry->ValueNames(root, path)) {
      const std::optional<store::Value> value = registry->ReadValue(root, path, name);
      text += "  " + name + " = " + std::to_string(static_cast<int>(value->type)) + ":" +
              value->data + "\n";
    }
    for (const std::string& sub : registry->SubKeys(root, path)) {
      self(self, root, path.empty() ? sub : path + "\\" + sub);
    }
  };
  for (store::Root root : {store::Root::kLocalMachine, store::Root::kCurrentUser}) {
    if (registry->KeyExists(root, "Software")) walk(walk, root, "Software");
  }
  return text;
}

// How the usage lines name the store option: a file here, a registry key on Windows.
#ifdef _WIN32
inline const std::string kStoreUsage = "[--store KEY]";
#else
inline const std::string kStoreUsage = "[--store FILE]";
#endif

class CliFixture : public ::testing::Test {
 protected:
  Result RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", store_});
    std::ostringstream out, err;
    const int status = cli::Run(args, {out, err});
    return {status, out.str(), err.str()};
  }

  // The system's separator, for a path written with '/' as the program stores it.
  static std::string Sep() { return testing::Native("/"); }

  testing::TempDir dir_;
  testing::TestStore test_store_;
  std::string store_ = test_store_.location();
};

}  // namespace tandemir::cli

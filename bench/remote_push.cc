// Pushes every file below a local folder into an empty folder on a far side, through ssh and
// `tandemir-cli serve` there, with FarSide::Push, and says how long the push took:
//   bench/remote_push HOST PORT LOCAL_DIR/ FAR_DIR/ [REMOTE_PROGRAM]
// The ssh to use is TANDEMIR_SSH's (bench/remote.sh gives one with the run's keys). Exits 1 when
// any file was not committed.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/pair_list.h"
#include "platform/fs.h"
#include "remote/far_side.h"

int main(int argc, char** argv) {
  using namespace tandemir;
  if (argc < 5) {
    std::fprintf(stderr, "usage: remote_push HOST PORT LOCAL_DIR/ FAR_DIR/ [REMOTE_PROGRAM]\n");
    return 2;
  }
  const std::string local = argv[3];
  remote::Location location{"root", argv[1], std::stoi(argv[2]), argv[4]};
  const std::string program = argc > 5 ? argv[5] : "tandemir-cli";
  const auto start = std::chrono::steady_clock::now();
  engine::NameList names;
  engine::Progress progress;
  engine::ScanDir(local, "", true, names, {}, progress);
  platform::TreeCursor tree;
  std::vector<remote::CopyItem> items;
  items.reserve(names.size());
  for (const std::string& name : names) {
    items.push_back({name, platform::Seen(tree.Stat({local, name})), {}});
  }
  std::string why;
  auto far = remote::FarSide::Connect(location, program, "bench", &why);
  if (!far) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  std::size_t failed = 0;
  remote::CopyOptions options;
  options.near_root = local;
  options.far_root.root = location.path;
  options.on_result = [&](const remote::CopyResult& result) {
    if (result.status == platform::CopyStatus::kOk) return;
    if (++failed <= 5) {
      std::fprintf(stderr, "%s: %s (%d)\n", items[result.index].rel.c_str(), result.step.c_str(),
                   result.error);
    }
  };
  const bool pushed = far->Push(items, options, &why);
  const int status = far->Close();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu files, %zu not committed, %.3f s\n", items.size(), failed, seconds);
  if (!pushed) std::fprintf(stderr, "%s\n", why.c_str());
  return pushed && failed == 0 && status == 0 ? 0 : 1;
}

// Faults injected in the disk's work of a console sync: the row says "Ошибка переписи...", its
// reason goes to standard error, and the run ends with status 1.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "platform/faults.h"
#include "support/temp_dir.h"

namespace tandemir::cli {
namespace {

using platform::faults::Point;
using tandemir::testing::LeftoverTemps;
using tandemir::testing::ReadFile;

constexpr long long kNew = 1110621262;  // 2005-03-12 09:54:22 UTC

struct SyncFault {
  const char* name;
  Point point;
  int error;
  const char* step;
};

class SyncFaultTest : public CliFixture, public ::testing::WithParamInterface<SyncFault> {};

TEST_P(SyncFaultTest, TheRowFailsWithItsReasonOnStandardErrorAndStatusOne) {
  const SyncFault& c = GetParam();
#ifdef _WIN32
  if (c.point == Point::kFlushFolder) GTEST_SKIP() << "the rename is written through";
#endif
  dir_.Write("one/good.txt", "good", kNew);
  dir_.Write("one/sub/bad.txt", "bad", kNew);
  dir_.MakeDir("two");
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two", "--subdirs"}).status, kExitOk);
  const platform::faults::Scoped faults([&](Point point, std::string_view name) {
    return point == c.point && name.ends_with("bad.txt") ? c.error : 0;
  });
  const Result sync = RunCli({"sync", "P"});
  EXPECT_EQ(sync.status, kExitFailed);
  EXPECT_NE(sync.out.find("Ошибка переписи..."), std::string::npos) << sync.out;
  EXPECT_NE(sync.out.find("copied: 1, failed: 1"), std::string::npos) << sync.out;
  const std::string reason = std::string(c.step) + ": " + std::strerror(c.error);
  EXPECT_NE(sync.err.find(dir_ / "two/sub/bad.txt"), std::string::npos) << sync.err;
  EXPECT_NE(sync.err.find(reason), std::string::npos) << sync.err;
  EXPECT_EQ(ReadFile(dir_ / "two/good.txt"), "good");
  EXPECT_TRUE(LeftoverTemps(dir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Points, SyncFaultTest,
    ::testing::Values(
        SyncFault{"FlushTemporary", Point::kFlushTemporary, EIO, "write the data to disk"},
        SyncFault{"CloseTemporary", Point::kCloseTemporary, ENOSPC, "write the data to disk"},
        SyncFault{"FlushFolder", Point::kFlushFolder, EIO, "flush the folder"}),
    [](const ::testing::TestParamInfo<SyncFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandemir::cli

// The console on projects with a side on another machine, reached through a real sshd on
// loopback: pairs and check give the rows of the same sides as local ones, add reaches the
// machine before it stores anything, and sync refuses such a project.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "support/loopback_sshd.h"

namespace tandemir::cli {
namespace {

using testing::LoopbackSshd;

// `text` with every `part` taken out.
std::string Without(std::string text, const std::string& part) {
  for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  return text;
}

class RemoteCliTest : public CliFixture {
 protected:
  void SetUp() override {
    if (const std::string why = LoopbackSshd::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string failed = sshd_.Start();
    ASSERT_EQ(failed, "");
    dir_.Write("one/a.txt", "1", 1'600'000'000);
    dir_.Write("one/Read.me", "1", 1'600'000'100);
    dir_.Write("one/sub/b.txt", "1", 1'600'000'200);
    dir_.Write("one/sub/deep/c.txt", "1", 1'600'000'300);
    dir_.Write("one/only1.txt", "1", 1'600'000'400);
    dir_.Write("one/Документы/отчёт.txt", "1", 1'600'000'500);
    dir_.Write("two/a.txt", "2", 1'600'000'010);
    dir_.Write("two/READ.ME", "2", 1'600'000'100);
    dir_.Write("two/sub/b.txt", "2", 1'600'000'100);
    dir_.Write("two/only2/it's $(x).txt", "2", 1'600'000'800);
    dir_.Write("two/Документы/отчёт.txt", "2", 1'600'000'500);
  }

  // The command with the far program named, as a machine without it in PATH needs.
  Result Far(std::vector<std::string> args) {
    args.insert(args.end(), {"--remote-program", TANDEMIR_CLI});
    return RunCli(args);
  }
  std::string Remote(const std::string& path) const { return sshd_.Prefix() + path; }

  LoopbackSshd sshd_;
};

struct RemoteCase {
  const char* name;
  bool far1;
  bool far2;
  bool subdirs;
  std::vector<std::string> command;  // after the project's name
  const char* two = "two/";          // Path II below the tree
};

void PrintTo(const RemoteCase& c, std::ostream* out) { *out << c.name; }

class RemoteRowsTest : public RemoteCliTest, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteRowsTest, ASideOnAnotherMachineGivesTheRowsOfTheSameSideHere) {
  const RemoteCase& c = GetParam();
  const std::string one = dir_ / "one/";
  const std::string two = dir_ / c.two;
  std::vector<std::string> add_here = {"add", "Here", one, two};
  std::vector<std::string> add_far = {"add", "Far", c.far1 ? Remote(one) : one,
                                      c.far2 ? Remote(two) : two};
  if (c.subdirs) {
    add_here.push_back("--subdirs");
    add_far.push_back("--subdirs");
  }
  ASSERT_EQ(RunCli(add_here).status, kExitOk);
  const Result added = Far(add_far);
  ASSERT_EQ(added.status, kExitOk) << added.err;

  std::vector<std::string> here_args = {c.command.front(), "Here"};
  std::vector<std::string> far_args = {c.command.front(), "Far"};
  here_args.insert(here_args.end(), c.command.begin() + 1, c.command.end());
  far_args.insert(far_args.end(), c.command.begin() + 1, c.command.end());
  const Result here = RunCli(here_args);
  const Result far = Far(far_args);
  EXPECT_EQ(far.status, here.status) << far.err;
  EXPECT_FALSE(here.out.empty());
  std::string far_out = Without(far.out, sshd_.Prefix());
  const std::string far_name = "\"project\": \"Far\"";
  if (const std::size_t at = far_out.find(far_name); at != std::string::npos) {
    far_out.replace(at, far_name.size(), "\"project\": \"Here\"");
  }
  EXPECT_EQ(far_out, here.out);
  EXPECT_EQ(Without(far.err, sshd_.Prefix()), here.err);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, RemoteRowsTest,
    ::testing::Values(
        RemoteCase{"PairsOfARemotePathTwo", false, true, true, {"pairs"}},
        RemoteCase{"PairsOfARemotePathOne", true, false, true, {"pairs"}},
        RemoteCase{"PairsOfTwoRemoteSides", true, true, true, {"pairs"}},
        RemoteCase{"PairsWithoutSubdirectories", false, true, false, {"pairs"}},
        RemoteCase{"PairsOfARemoteRootNotThere", false, true, true, {"pairs"}, "none/"},
        RemoteCase{"CheckOfARemotePathTwo", false, true, true, {"check", "--all"}},
        RemoteCase{"CheckOfARemotePathOne", true, false, true, {"check", "--all"}},
        RemoteCase{"CheckOfARemoteRootNotThere", true, false, true, {"check"}, "none/"},
        RemoteCase{"CheckAsJson", false, true, true, {"check", "--json"}},
        RemoteCase{"DryRunOfARemotePathTwo", false, true, true, {"sync", "--dry-run", "--all"}},
        RemoteCase{"CheckExcluding", true, false, true, {"check", "--all", "--exclude", "sub/"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteCliTest, AFileEntryWithARemoteSideChecksAsALocalOne) {
  const std::string file = dir_ / "one/a.txt";
  ASSERT_EQ(RunCli({"add", "Here", file, dir_ / "two/"}).status, kExitOk);
  ASSERT_EQ(Far({"add", "Far", Remote(file), dir_ / "two/"}).status, kExitOk);
  ASSERT_EQ(Far({"add", "Far", file, Remote(dir_ / "two/")}).status, kExitOk);
  const Result here = RunCli({"check", "Here", "--all"});
  const Result far = Far({"check", "Far", "--all"});
  ASSERT_EQ(far.status, kExitOk) << far.err;
  const std::string row = Without(here.out.substr(0, here.out.find('\n') + 1), sshd_.Prefix());
  EXPECT_EQ(Without(far.out, sshd_.Prefix()).find(row + row), 0u) << far.out;
}

// What a path on another machine names is told by its closing '/': a folder there is not looked
// at to tell it.
TEST_F(RemoteCliTest, AddStoresARemotePathAsWrittenOnceItsMachineAnswers) {
  const std::string folder = Remote(dir_ / "one/");
  const std::string file = Remote(dir_ / "one/a.txt");
  const Result added = Far({"add", "P", folder, file, dir_ / "copy", "--subdirs"});
  ASSERT_EQ(added.status, kExitOk) << added.err;
  EXPECT_EQ(RunCli({"show", "P"}).out, "0\t" + folder + "\t" + (dir_ / "copy/") + "\tДа\n" + "1\t" +
                                           file + "\t" + (dir_ / "copy/") + "\t\n");
}

TEST_F(RemoteCliTest, AddRefusesAMachineThatCannotBeReachedOrLacksTheProgram) {
  struct Case {
    const char* name;
    std::string path;
    std::string program;
    std::string says;
  } cases[] = {
      {"host not reached",
       "ssh://root@127.0.0.1:" + std::to_string(LoopbackSshd::FreePort()) + "/x/", TANDEMIR_CLI,
       "cannot reach 127.0.0.1 through"},
      {"program missing", Remote("/x/"), "/no/such/tandemir-cli",
       "/no/such/tandemir-cli was not found on 127.0.0.1 (install it there, or name it with "
       "--remote-program)"},
  };
  for (const Case& c : cases) {
    const Result added = RunCli({"add", "P", dir_ / "one/", c.path, "--remote-program", c.program});
    EXPECT_EQ(added.status, kExitUsage) << c.name;
    EXPECT_TRUE(added.err.starts_with("tandemir-cli: cannot reach '" + c.path + "': "))
        << c.name << ": " << added.err;
    EXPECT_NE(added.err.find(c.says), std::string::npos) << c.name << ": " << added.err;
    EXPECT_NE(added.err.find("; nothing added"), std::string::npos) << c.name << ": " << added.err;
    EXPECT_EQ(RunCli({"list"}).out, "") << c.name;
  }
}

// An entry stored while its machine answered, and run when it does not.
TEST_F(RemoteCliTest, AMachineThatNoLongerAnswersLeavesItsSideUnread) {
  const std::string gone =
      "ssh://root@127.0.0.1:" + std::to_string(LoopbackSshd::FreePort()) + (dir_ / "two/");
  {
    session::Session run(store_, "P");
    run.Load();
    run.Append({{dir_ / "one/", gone, std::string(base::kSubdirsYes)}});
  }
  for (const char* command : {"pairs", "check"}) {
    const Result result = Far({command, "P"});
    EXPECT_EQ(result.status, kExitFailed) << command;
    EXPECT_NE(result.err.find("tandemir-cli: cannot read folder " + gone +
                              ": cannot reach "
                              "127.0.0.1 through "),
              std::string::npos)
        << command << ": " << result.err;
    EXPECT_NE(result.err.find("; nothing below it was compared or copied\n"), std::string::npos)
        << command << ": " << result.err;
  }
  const Result pairs = Far({"pairs", "P"});
  EXPECT_NE(pairs.out.find((dir_ / "one/a.txt") + "\t" + gone + "a.txt\n"), std::string::npos)
      << pairs.out;
}

TEST_F(RemoteCliTest, SyncRefusesAProjectWithARemoteSideAndCopiesNothing) {
  ASSERT_EQ(Far({"add", "P", dir_ / "one/", Remote(dir_ / "two/"), "--subdirs"}).status, kExitOk);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "two/", dir_ / "three/"}).status, kExitOk);
  const Result synced = Far({"sync", "P", "--no-log"});
  EXPECT_EQ(synced.status, kExitFailed);
  EXPECT_EQ(synced.out, "");
  EXPECT_EQ(synced.err,
            "tandemir-cli: project 'P' has a side on another machine, and copying to or from "
            "another machine is not built yet; nothing copied ('tandemir-cli check' compares "
            "it)\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "two/only1.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "three/a.txt"));
}

}  // namespace
}  // namespace tandemir::cli

// The console's add over the shared table of entry cases (support/entry_cases.h), which the
// entry dialog's test runs too: what it stores, or how it refuses and stores nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "support/entry_cases.h"

namespace tandemir::cli {
namespace {

using testing::EntryCase;
using testing::InTree;

class AddRulesTest : public CliFixture, public ::testing::WithParamInterface<EntryCase> {};

// What the console says for each refusal, after the side at fault.
std::string Words(session::EntryFault fault) {
  switch (fault) {
    case session::EntryFault::kEmpty:
      return " is empty";
    case session::EntryFault::kBang:
      return "contains '!', which a project entry cannot hold";
    case session::EntryFault::kNoWorkingFolder:
      return "cannot read the working folder";
    case session::EntryFault::kTargetInsideSource:
    case session::EntryFault::kSourceInsideTarget:
      return ": every sync would nest another copy";
  }
  return {};
}

TEST_P(AddRulesTest, StoresWhatTheRulesMakeOrRefusesAndStoresNothing) {
  const EntryCase& c = GetParam();
  testing::MakeEntryTree(dir_);
  std::vector<std::string> args = {"add", "P"};
  for (const std::string& source : c.sources) args.push_back(InTree(source, dir_.path()));
  args.push_back(InTree(c.target, dir_.path()));
  if (c.subdirs) args.push_back("--subdirs");
  Result added;
  {
    const testing::WorkingFolder working(dir_.path());
    added = RunCli(args);
  }
  if (c.fault) {
    EXPECT_EQ(added.status, kExitUsage);
    const std::string side = c.at_target ? "target" : "source";
    EXPECT_TRUE(added.err.starts_with("tandemir-cli: " + side + " ")) << added.err;
    EXPECT_NE(added.err.find(Words(*c.fault)), std::string::npos) << added.err;
    EXPECT_EQ(RunCli({"list"}).out, "");
    return;
  }
  ASSERT_EQ(added.status, kExitOk) << added.err;
  std::string shown;
  const std::vector<base::SettingsEntry> entries = InTree(c.entries, dir_.path());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    shown += std::to_string(i) + "\t" + entries[i].path1 + "\t" + entries[i].path2 + "\t" +
             entries[i].subdirs + "\n";
  }
  EXPECT_EQ(RunCli({"show", "P"}).out, shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddRulesTest, ::testing::ValuesIn(testing::EntryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandemir::cli

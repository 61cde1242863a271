#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace tandemir {
namespace {

struct Case {
  std::vector<std::string> args;
  std::string project;
  bool auto_run;
};

TEST(CommandLineTest, ReadsProjectAndSwitch) {
  const Case cases[] = {
      {{}, "", false},
      {{"/auto"}, "", true},
      {{"Docs"}, "Docs", false},
      {{"Docs", "/auto"}, "Docs", true},
      {{"alpha", "/AUTO", "beta"}, "beta", true},
      {{"/Auto", "x"}, "x", true},
      {{"/auto2"}, "/auto2", false},
      {{"auto"}, "auto", false},
      {{" Docs "}, " Docs ", false},      // no trimming
      {{"docs", "DOCS"}, "DOCS", false},  // the last name wins, as written
      {{"/АUTO"}, "/АUTO", false},        // a Cyrillic А is not folded
      {{"My Project"}, "My Project", false},
      {{""}, "", false},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    EXPECT_EQ(line.project_name, c.project) << shown;
    EXPECT_EQ(line.auto_run, c.auto_run) << shown;
  }
}

}  // namespace
}  // namespace tandemir

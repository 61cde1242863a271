#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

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
    const shell::CommandLine line = shell::ParseCommandLine(c.args);
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    EXPECT_EQ(line.project_name, c.project) << shown;
    EXPECT_EQ(line.auto_run, c.auto_run) << shown;
  }
}

// The window program reads its command line as ParseCommandLine(DropQtOptions(args)).
struct QtCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters and digits.
  std::string name;
  std::vector<std::string> args;
  std::string project;
  bool auto_run;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of QtCase;
// without it a failing parameter is printed as raw bytes.
void PrintTo(const QtCase& c, std::ostream* out) { *out << c.name; }

class QtOptionsTest : public ::testing::TestWithParam<QtCase> {};

TEST_P(QtOptionsTest, AreNeitherTheProjectNorTheSwitch) {
  const QtCase& c = GetParam();
  const shell::CommandLine line = shell::ParseCommandLine(shell::DropQtOptions(c.args));
  EXPECT_EQ(line.project_name, c.project);
  EXPECT_EQ(line.auto_run, c.auto_run);
}

// An option with a separate value removes two arguments, a joined one such as "-style=Fusion"
// removes one, and a flag removes only itself. Hence {"-platform", "offscreen", "offscreen"} still
// leaves the second "offscreen" as the project.
INSTANTIATE_TEST_SUITE_P(
    Cases, QtOptionsTest,
    ::testing::Values(
        QtCase{"OnlyQt", {"-platform", "offscreen"}, "", false},
        QtCase{"BeforeTheProject", {"-platform", "offscreen", "Docs"}, "Docs", false},
        QtCase{"AfterTheProject", {"Docs", "-platform", "offscreen"}, "Docs", false},
        QtCase{"AfterTheSwitch", {"Docs", "/auto", "-style", "Fusion"}, "Docs", true},
        QtCase{"BetweenProjectAndSwitch", {"Docs", "-style", "Fusion", "/auto"}, "Docs", true},
        QtCase{"BetweenSwitchAndProject", {"/auto", "-reverse", "Docs"}, "Docs", true},
        QtCase{"AllAround",
               {"-reverse", "Docs", "-stylesheet", "a.qss", "/auto", "-widgetcount"},
               "Docs",
               true},
        QtCase{"DoubleDashes",
               {"--platform", "offscreen", "Docs", "--reverse", "/auto"},
               "Docs",
               true},
        QtCase{"JoinedValues",
               {"-style=Fusion", "Docs", "--stylesheet=a.qss", "-qmljsdebugger=port:3768", "/auto"},
               "Docs",
               true},
        QtCase{"WindowingSystemOptions",
               {"-display", ":0", "Docs", "-geometry", "640x480", "-title", "T", "-icon", "i.png",
                "-name", "n", "-visual", "TrueColor", "-sync", "-nograb", "-dograb"},
               "Docs",
               false},
        QtCase{"TheOtherValueOptions",
               {"-platformpluginpath", "/p", "-platformtheme", "t", "-plugin", "evdev",
                "-qwindowgeometry", "1x1", "-qwindowicon", "i", "-qwindowtitle", "t", "-session",
                "s", "-graphicssystem", "raster", "-testability", "Docs"},
               "Docs",
               false},
        // The argument after an option with a value is its value, whatever it is.
        QtCase{"AValueThatLooksLikeTheSwitch", {"-style", "/auto", "Docs"}, "Docs", false},
        QtCase{"AValueThatLooksLikeAnOption", {"-title", "-reverse", "Docs"}, "Docs", false},
        QtCase{
            "AProjectNamedLikeAValue", {"-platform", "offscreen", "offscreen"}, "offscreen", false},
        QtCase{"AValueOptionLastHasNoValue", {"Docs", "-platform"}, "Docs", false},
        // What Qt does not read stays.
        QtCase{"AnUnknownDashedName", {"-notqt"}, "-notqt", false},
        QtCase{"OptionsAreCaseSensitive", {"Docs", "-Reverse"}, "-Reverse", false},
        QtCase{"AFlagTakesNoValue", {"-reverse=1"}, "-reverse=1", false},
        QtCase{"TheDebuggerOnlyJoined", {"Docs", "-qmljsdebugger"}, "-qmljsdebugger", false},
        QtCase{"ThreeDashes", {"---reverse"}, "---reverse", false},
        QtCase{"ALoneDash", {"Docs", "-"}, "-", false},
        QtCase{"APlainProjectAndSwitch", {"My Project", "/AUTO"}, "My Project", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tandemir

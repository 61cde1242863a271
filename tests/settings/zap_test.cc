// How an accepted dialog record becomes settings entries.
#include "settings/zap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sys_path.h"

namespace tandemir::settings {
namespace {

using testing::SysPath;

struct ZapCase {
  const char* name;
  TZap zap;
  std::vector<base::SettingsEntry> expected;
};

// Names the case in test listings (the default prints the struct's raw bytes, pointers included).
void PrintTo(const ZapCase& c, std::ostream* out) { *out << c.name; }

// Holds no state of its own; it only ties the test body to the table of cases.
class EntriesFromZapTest : public ::testing::TestWithParam<ZapCase> {};

// Comparing vectors compares their lengths too, so an empty expected list demands that no entry is
// made.
TEST_P(EntriesFromZapTest, GivesTheEntries) {
  EXPECT_EQ(EntriesFromZap(GetParam().zap), GetParam().expected);
}

const std::string kYes(base::kSubdirsYes);
const std::string kNo(base::kSubdirsNo);

// The paths are written as on POSIX and given in this system's form (testing::SysPath).
INSTANTIATE_TEST_SUITE_P(
    Cases, EntriesFromZapTest,
    ::testing::Values(
        ZapCase{"ThreeFilesInOrderWithoutSubdirText",
                {SysPath("/a/one.txt\r\n/a/two.txt\r\n/b/three\r\n"), SysPath("/backup/"), true},
                {{SysPath("/a/one.txt"), SysPath("/backup/"), ""},
                 {SysPath("/a/two.txt"), SysPath("/backup/"), ""},
                 {SysPath("/b/three"), SysPath("/backup/"), ""}}},
        ZapCase{"DirectoryWithSubdirs",
                {SysPath("/data/"), SysPath("/copy/"), true},
                {{SysPath("/data/"), SysPath("/copy/"), kYes}}},
        ZapCase{"DirectoryWithoutSubdirs",
                {SysPath("/data/"), SysPath("/copy/"), false},
                {{SysPath("/data/"), SysPath("/copy/"), kNo}}},
        ZapCase{"EmptyPath1GivesNothing", {"", SysPath("/copy/"), false}, {}},
        ZapCase{"OnlyLineBreaksGiveNothing", {"\r\n\n\r\r\n", SysPath("/copy/"), true}, {}},
        ZapCase{"LoneCrAndLoneLfEndLinesToo",
                {SysPath("/x\r/y\n/z\r\n"), SysPath("/t/"), false},
                {{SysPath("/x"), SysPath("/t/"), ""},
                 {SysPath("/y"), SysPath("/t/"), ""},
                 {SysPath("/z"), SysPath("/t/"), ""}}},
        ZapCase{"EmptyLinesBetweenAreSkipped",
                {SysPath("/x\r\n\r\n\n/y\r\n"), SysPath("/t/"), false},
                {{SysPath("/x"), SysPath("/t/"), ""}, {SysPath("/y"), SysPath("/t/"), ""}}},
        ZapCase{"LfCrIsTwoLineEnds",
                {SysPath("/x\n\r/y\n"), SysPath("/t/"), false},
                {{SysPath("/x"), SysPath("/t/"), ""}, {SysPath("/y"), SysPath("/t/"), ""}}},
        // The text's end decides, not each line: several lines ending with the separator keep
        // the subdirectory text.
        ZapCase{"WholeTextEndingWithSeparatorKeepsText",
                {SysPath("/x/\r\n/y/"), SysPath("/t/"), true},
                {{SysPath("/x/"), SysPath("/t/"), kYes}, {SysPath("/y/"), SysPath("/t/"), kYes}}},
        ZapCase{"LastLineWithoutBreakIsKept",
                {SysPath("/x\r\n/y"), SysPath("/t/"), false},
                {{SysPath("/x"), SysPath("/t/"), ""}, {SysPath("/y"), SysPath("/t/"), ""}}},
        ZapCase{"BytesAreKeptAsTheyAre",
                {SysPath("/d/\xff\xfe name\r\n"), SysPath("/t/\xc0/"), false},
                {{SysPath("/d/\xff\xfe name"), SysPath("/t/\xc0/"), ""}}},
        ZapCase{"EmptyPath2IsCopied", {SysPath("/x/"), "", false}, {{SysPath("/x/"), "", kNo}}}),
    [](const ::testing::TestParamInfo<ZapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandemir::settings

// How an accepted dialog record becomes settings entries.
#include "settings/zap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandemir {
namespace {

struct ZapCase {
  const char* name;
  TZap zap;
  std::vector<SettingsEntry> expected;
};

// Names the case in test listings (the default prints the struct's raw bytes, pointers included).
void PrintTo(const ZapCase& c, std::ostream* out) { *out << c.name; }

class EntriesFromZapTest : public ::testing::TestWithParam<ZapCase> {};

TEST_P(EntriesFromZapTest, GivesTheEntries) {
  EXPECT_EQ(EntriesFromZap(GetParam().zap), GetParam().expected);
}

const std::string kYes(kSubdirsYes);
const std::string kNo(kSubdirsNo);

INSTANTIATE_TEST_SUITE_P(
    Cases, EntriesFromZapTest,
    ::testing::Values(
        ZapCase{"ThreeFilesInOrderWithoutSubdirText",
                {"/a/one.txt\r\n/a/two.txt\r\n/b/three\r\n", "/backup/", true},
                {{"/a/one.txt", "/backup/", ""},
                 {"/a/two.txt", "/backup/", ""},
                 {"/b/three", "/backup/", ""}}},
        ZapCase{"DirectoryWithSubdirs", {"/data/", "/copy/", true}, {{"/data/", "/copy/", kYes}}},
        ZapCase{
            "DirectoryWithoutSubdirs", {"/data/", "/copy/", false}, {{"/data/", "/copy/", kNo}}},
        ZapCase{"EmptyPath1GivesNothing", {"", "/copy/", false}, {}},
        ZapCase{"OnlyLineBreaksGiveNothing", {"\r\n\n\r\r\n", "/copy/", true}, {}},
        ZapCase{"LoneCrAndLoneLfEndLinesToo",
                {"/x\r/y\n/z\r\n", "/t/", false},
                {{"/x", "/t/", ""}, {"/y", "/t/", ""}, {"/z", "/t/", ""}}},
        ZapCase{"EmptyLinesBetweenAreSkipped",
                {"/x\r\n\r\n\n/y\r\n", "/t/", false},
                {{"/x", "/t/", ""}, {"/y", "/t/", ""}}},
        ZapCase{"LfCrIsTwoLineEnds",
                {"/x\n\r/y\n", "/t/", false},
                {{"/x", "/t/", ""}, {"/y", "/t/", ""}}},
        // The text's end decides, not each line: several lines ending with the separator keep
        // the subdirectory text.
        ZapCase{"WholeTextEndingWithSeparatorKeepsText",
                {"/x/\r\n/y/", "/t/", true},
                {{"/x/", "/t/", kYes}, {"/y/", "/t/", kYes}}},
        ZapCase{"LastLineWithoutBreakIsKept",
                {"/x\r\n/y", "/t/", false},
                {{"/x", "/t/", ""}, {"/y", "/t/", ""}}},
        ZapCase{"BytesAreKeptAsTheyAre",
                {"/d/\xff\xfe name\r\n", "/t/\xc0/", false},
                {{"/d/\xff\xfe name", "/t/\xc0/", ""}}},
        ZapCase{"EmptyPath2IsCopied", {"/x/", "", false}, {{"/x/", "", kNo}}}),
    [](const ::testing::TestParamInfo<ZapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandemir

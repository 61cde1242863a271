#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/civil_time.h"
#include "base/file_stamp.h"
#include "base/hash.h"
#include "base/path_parts.h"
#include "base/utf8.h"

namespace tandemir::base {
namespace {

struct Utf8Case {
  const char* name;
  std::string_view bytes;
  char32_t point;      // what the first sequence decodes to, when strict decoding takes it
  std::size_t strict;  // its size refusing surrogates; 0: refused
  std::size_t loose;   // its size taking them
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, DecodesTheFirstSequenceOrRefusesIt) {
  const Utf8Case& c = GetParam();
  const Utf8Point strict = DecodeUtf8(c.bytes);
  EXPECT_EQ(strict.size, c.strict);
  if (c.strict != 0) {
    EXPECT_EQ(strict.point, c.point);
  }
  const Utf8Point loose = DecodeUtf8(c.bytes, Surrogates::kAccepted);
  EXPECT_EQ(loose.size, c.loose);
  // Whatever decodes is written back as the same bytes.
  if (loose.size != 0) {
    std::string again;
    AppendUtf8(again, loose.point);
    EXPECT_EQ(again, c.bytes.substr(0, loose.size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    ::testing::Values(Utf8Case{"Empty", "", 0, 0, 0}, Utf8Case{"Ascii", "a", 'a', 1, 1},
                      Utf8Case{"Nul", std::string_view("\0x", 2), 0, 1, 1},
                      Utf8Case{"TwoBytes", "\xD0\xAF", 0x42F, 2, 2},
                      Utf8Case{"ThreeBytes", "\xE2\x82\xAC", 0x20AC, 3, 3},
                      Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", 0x1F600, 4, 4},
                      Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 4},
                      Utf8Case{"PastLastCodePoint", "\xF4\x90\x80\x80", 0, 0, 0},
                      Utf8Case{"OverlongSlash", "\xC0\xAF", 0, 0, 0},
                      Utf8Case{"OverlongC1", "\xC1\xBF", 0, 0, 0},
                      Utf8Case{"OverlongThree", "\xE0\x9F\xBF", 0, 0, 0},
                      Utf8Case{"OverlongFour", "\xF0\x8F\xBF\xBF", 0, 0, 0},
                      Utf8Case{"LoneContinuation", "\x80", 0, 0, 0},
                      Utf8Case{"LeadOfFive", "\xF8\x88\x80\x80\x80", 0, 0, 0},
                      Utf8Case{"ByteFF", "\xFF", 0, 0, 0},
                      Utf8Case{"CutShort", "\xE2\x82", 0, 0, 0},
                      Utf8Case{"ContinuationMissing", "\xE2\x28\xA1", 0, 0, 0},
                      Utf8Case{"HighSurrogate", "\xED\xA0\x80", 0xD800, 0, 3},
                      Utf8Case{"LowSurrogate", "\xED\xBF\xBF", 0xDFFF, 0, 3},
                      Utf8Case{"BeforeSurrogates", "\xED\x9F\xBF", 0xD7FF, 3, 3},
                      Utf8Case{"FirstSequenceOnly", "\xD0\xAF\xFF", 0x42F, 2, 2}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(Utf8Test, ValidatesWholeTexts) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("Путь II \xF0\x9F\x98\x80 ok"));
  EXPECT_FALSE(IsValidUtf8("Путь\xFF"));
  EXPECT_FALSE(IsValidUtf8("ends cut \xD0"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80\xED\xB0\x80"));  // a pair's two halves encoded apart
}

struct CivilCase {
  const char* name;
  CivilDate date;
  std::int64_t days;
  int weekday;  // 0 Sunday
};
void PrintTo(const CivilCase& c, std::ostream* os) { *os << c.name; }

class CivilTest : public ::testing::TestWithParam<CivilCase> {};

TEST_P(CivilTest, CountsDaysBothWays) {
  const CivilCase& c = GetParam();
  EXPECT_EQ(DaysFromCivil(c.date.year, c.date.month, c.date.day), c.days);
  EXPECT_EQ(CivilFromDays(c.days), c.date);
  EXPECT_EQ(WeekdayOfDays(c.days), c.weekday);
}

INSTANTIATE_TEST_SUITE_P(Dates, CivilTest,
                         ::testing::Values(CivilCase{"Epoch", {1970, 1, 1}, 0, 4},
                                           CivilCase{"DayBeforeEpoch", {1969, 12, 31}, -1, 3},
                                           CivilCase{"LeapDay2000", {2000, 2, 29}, 11016, 2},
                                           CivilCase{"AfterLeapDay2000", {2000, 3, 1}, 11017, 3},
                                           CivilCase{"NoLeapDay1900", {1900, 2, 28}, -25509, 3},
                                           CivilCase{"March1900", {1900, 3, 1}, -25508, 4},
                                           CivilCase{"NoLeapDay2100", {2100, 2, 28}, 47540, 0},
                                           CivilCase{"March2100", {2100, 3, 1}, 47541, 1},
                                           CivilCase{"LeapDay1600", {1600, 2, 29}, -135081, 2},
                                           CivilCase{"LeapDay2024", {2024, 2, 29}, 19782, 4},
                                           CivilCase{"FirstStampDay", {1980, 1, 1}, 3652, 2},
                                           CivilCase{"LastStampDay", {2107, 12, 31}, 50402, 6},
                                           CivilCase{"YearOne", {1, 1, 1}, -719162, 1},
                                           CivilCase{"YearZeroIsLeap", {0, 2, 29}, -719469, 2},
                                           CivilCase{"YearZeroMarch", {0, 3, 1}, -719468, 3},
                                           CivilCase{"YearBeforeZero", {-1, 12, 31}, -719529, 5}),
                         [](const ::testing::TestParamInfo<CivilCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CivilTest, FloorDivRoundsDown) {
  EXPECT_EQ(FloorDiv(7, 2), 3);
  EXPECT_EQ(FloorDiv(-7, 2), -4);
  EXPECT_EQ(FloorDiv(-8, 2), -4);
  EXPECT_EQ(FloorDiv(-1, 86400), -1);
  EXPECT_EQ(FloorDiv(0, 86400), 0);
}

TEST(CivilTest, SplitsSecondsIntoDateAndTimeOnEitherSideOfTheEpoch) {
  const CivilTime before = CivilFromSeconds(-1);
  EXPECT_EQ(before.days, -1);
  EXPECT_EQ(before.date, (CivilDate{1969, 12, 31}));
  EXPECT_EQ(before.hour * 3600 + before.minute * 60 + before.second, 86399);
  const CivilTime leap = CivilFromSeconds(951868799);  // the last second of 2000-02-29
  EXPECT_EQ(leap.date, (CivilDate{2000, 2, 29}));
  EXPECT_EQ(leap.hour * 3600 + leap.minute * 60 + leap.second, 86399);
  const CivilTime epoch = CivilFromSeconds(0);
  EXPECT_EQ(epoch.date, (CivilDate{1970, 1, 1}));
  EXPECT_EQ(epoch.hour + epoch.minute + epoch.second, 0);
}

// Every day of four centuries: the two directions agree and the weekday steps by one.
TEST(CivilTest, RoundTripsEveryDayAroundTheEpoch) {
  int weekday = WeekdayOfDays(-80000);
  for (std::int64_t days = -80000; days < 80000; ++days) {
    const CivilDate date = CivilFromDays(days);
    ASSERT_EQ(DaysFromCivil(date.year, date.month, date.day), days);
    ASSERT_EQ(WeekdayOfDays(days), weekday) << days;
    weekday = (weekday + 1) % 7;
  }
}

struct LocalSecondsCase {
  const char* name;
  std::int64_t local;
  StampFields fields;  // year 0: no stamp
};
void PrintTo(const LocalSecondsCase& c, std::ostream* os) { *os << c.name; }

class LocalSecondsTest : public ::testing::TestWithParam<LocalSecondsCase> {};

TEST_P(LocalSecondsTest, PacksTheWallClock) {
  const LocalSecondsCase& c = GetParam();
  const FileStamp expected = c.fields.year == 0 ? kNoStamp : PackStamp(c.fields);
  EXPECT_EQ(StampFromLocalSeconds(c.local), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Times, LocalSecondsTest,
    ::testing::Values(LocalSecondsCase{"FirstSecond", 315532800, {1980, 1, 1, 0, 0, 0}},
                      LocalSecondsCase{"SecondBefore", 315532799, {0, 1, 1, 0, 0, 0}},
                      LocalSecondsCase{"OddSecond", 1083402001, {2004, 5, 1, 9, 0, 0}},
                      LocalSecondsCase{"LeapDay", 951868799, {2000, 2, 29, 23, 59, 58}},
                      LocalSecondsCase{"TopBitSet", 2524608000, {2050, 1, 1, 0, 0, 0}},
                      LocalSecondsCase{"LastSecond", 4354819199, {2107, 12, 31, 23, 59, 58}},
                      LocalSecondsCase{"After2107", 4354819200, {0, 1, 1, 0, 0, 0}},
                      LocalSecondsCase{"BeforeEpoch", -1, {0, 1, 1, 0, 0, 0}},
                      LocalSecondsCase{"FarFuture", std::int64_t{1} << 50, {0, 1, 1, 0, 0, 0}},
                      // The year 1980 + 2^32, which a year kept in 32 bits would take for 1980.
                      LocalSecondsCase{
                          "YearThatWrapsTo1980",
                          DaysFromCivil(1980 + (std::int64_t{1} << 32), 1, 1) * kSecondsPerDay,
                          {0, 1, 1, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<LocalSecondsCase>& info) {
      return std::string(info.param.name);
    });

TEST(StampArithmeticTest, EvenSecondsRoundDownOnEitherSideOfTheEpoch) {
  const std::int64_t cases[][2] = {{-3, -4}, {-2, -2}, {-1, -2}, {0, 0},
                                   {1, 0},   {2, 2},   {3, 2},   {4354819199, 4354819198}};
  for (const auto& c : cases) EXPECT_EQ(EvenSeconds(c[0]), c[1]) << c[0];
}

struct SeparatorCase {
  const char* name;
  std::string_view path;
  std::string_view with;
};
void PrintTo(const SeparatorCase& c, std::ostream* os) { *os << c.name; }

class SeparatorTest : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(SeparatorTest, AddsTheClosingSeparatorOnce) {
  const SeparatorCase& c = GetParam();
  EXPECT_EQ(WithClosingSeparator(std::string(c.path)), c.with);
  EXPECT_EQ(WithClosingSeparator(std::string(c.with)), c.with);
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Paths, SeparatorTest,
    ::testing::Values(SeparatorCase{"Empty", "", ""}, SeparatorCase{"DriveRoot", "C:\\", "C:\\"},
                      SeparatorCase{"Drive", "C:", "C:\\"},
                      SeparatorCase{"Folder", "C:\\data", "C:\\data\\"},
                      SeparatorCase{"Closed", "C:\\data\\", "C:\\data\\"},
                      SeparatorCase{"SlashIsNotTheSeparator", "C:/data/", "C:/data/\\"},
                      SeparatorCase{"Share", "\\\\server\\share", "\\\\server\\share\\"}),
    [](const ::testing::TestParamInfo<SeparatorCase>& info) {
      return std::string(info.param.name);
    });
#else
INSTANTIATE_TEST_SUITE_P(Paths, SeparatorTest,
                         ::testing::Values(SeparatorCase{"Empty", "", ""},
                                           SeparatorCase{"Root", "/", "/"},
                                           SeparatorCase{"Folder", "/data", "/data/"},
                                           SeparatorCase{"Closed", "/data/", "/data/"},
                                           SeparatorCase{"Relative", "data", "data/"},
                                           SeparatorCase{"BackslashIsAName", "C:\\", "C:\\/"},
                                           SeparatorCase{"TwoClosingStay", "/data//", "/data//"}),
                         [](const ::testing::TestParamInfo<SeparatorCase>& info) {
                           return std::string(info.param.name);
                         });
#endif

TEST(HashTest, GivesTheKnownFnv1aValues) {
  EXPECT_EQ(Fnv1a(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a("foobar"), 0x85944171f73967e8ull);
  // Pieces hash as their concatenation, so a hash can be built over several texts.
  EXPECT_EQ(Fnv1a("bar", Fnv1a("foo")), Fnv1a("foobar"));
}

TEST(HashTest, FoldsOnlyAsciiLetters) {
  for (const std::string_view text : {"", "Read.ME", "ФАЙЛ.TXT", "\xC0\xE0", "@[`{AZaz"}) {
    EXPECT_EQ(Fnv1aAsciiFolded(text), Fnv1a(AsciiFold(text))) << text;
  }
  EXPECT_EQ(Fnv1aAsciiFolded("README"), Fnv1aAsciiFolded("readme"));
  EXPECT_NE(Fnv1aAsciiFolded("ФАЙЛ"), Fnv1aAsciiFolded("файл"));
}

}  // namespace
}  // namespace tandemir::base

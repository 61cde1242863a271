#include "base/file_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tandemir::base {
namespace {

struct PackCase {
  const char* what;
  StampFields fields;
  std::uint32_t packed;  // as unsigned bits; 0xFFFFFFFF is kNoStamp
};

const std::vector<PackCase>& PackCases() {
  static const std::vector<PackCase> cases = {
      {"first packable second", {1980, 1, 1, 0, 0, 0}, 0x00210000u},
      {"last second before 1980", {1979, 12, 31, 23, 59, 59}, 0xFFFFFFFFu},
      {"even second",
       {2004, 5, 1, 12, 34, 56},
       (24u << 25) | (5u << 21) | (1u << 16) | (12u << 11) | (34u << 5) | 28u},
      {"odd second packs as the even one below",
       {2004, 5, 1, 12, 34, 57},
       (24u << 25) | (5u << 21) | (1u << 16) | (12u << 11) | (34u << 5) | 28u},
      {"second 1 packs as 0",
       {2000, 2, 29, 23, 59, 1},
       (20u << 25) | (2u << 21) | (29u << 16) | (23u << 11) | (59u << 5)},
      {"leap second counts as 59",
       {2016, 12, 31, 23, 59, 60},
       (36u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u},
      {"2043 keeps the top bit clear", {2043, 12, 31, 23, 59, 58}, 0x7F9FBF7Du},
      {"2044 sets the top bit", {2044, 1, 1, 0, 0, 0}, 0x80210000u},
      {"last packable second", {2107, 12, 31, 23, 59, 59}, 0xFF9FBF7Du},
      {"after 2107", {2108, 1, 1, 0, 0, 0}, 0xFFFFFFFFu},
      {"month 0", {2000, 0, 1, 0, 0, 0}, 0xFFFFFFFFu},
      {"month 13", {2000, 13, 1, 0, 0, 0}, 0xFFFFFFFFu},
      {"day 0", {2000, 1, 0, 0, 0, 0}, 0xFFFFFFFFu},
      {"hour 24", {2000, 1, 1, 24, 0, 0}, 0xFFFFFFFFu},
      {"minute 60", {2000, 1, 1, 0, 60, 0}, 0xFFFFFFFFu},
      {"negative second", {2000, 1, 1, 0, 0, -1}, 0xFFFFFFFFu},
  };
  return cases;
}

TEST(FileStampTest, PacksTheDateAndTimeLayout) {
  for (const PackCase& c : PackCases()) {
    EXPECT_EQ(static_cast<std::uint32_t>(PackStamp(c.fields)), c.packed) << c.what;
  }
}

TEST(FileStampTest, UnpacksWhatItPacked) {
  for (const PackCase& c : PackCases()) {
    const FileStamp stamp = PackStamp(c.fields);
    if (stamp == kNoStamp) continue;
    const StampFields back = UnpackStamp(stamp);
    EXPECT_EQ(back.year, c.fields.year) << c.what;
    EXPECT_EQ(back.month, c.fields.month) << c.what;
    EXPECT_EQ(back.day, c.fields.day) << c.what;
    EXPECT_EQ(back.hour, c.fields.hour) << c.what;
    EXPECT_EQ(back.minute, c.fields.minute) << c.what;
    EXPECT_EQ(back.second, (c.fields.second == 60 ? 59 : c.fields.second) / 2 * 2) << c.what;
  }
}

TEST(FileStampTest, StampsFrom2044OnAreNegativeButLater) {
  const FileStamp late2043 = PackStamp({2043, 12, 31, 23, 59, 58});
  const FileStamp early2044 = PackStamp({2044, 1, 1, 0, 0, 0});
  EXPECT_GT(late2043, 0);
  EXPECT_LT(early2044, 0);
  EXPECT_NE(early2044, kNoStamp);
  EXPECT_TRUE(StampEarlier(late2043, early2044));
  EXPECT_FALSE(StampEarlier(early2044, late2043));
  EXPECT_FALSE(StampEarlier(early2044, early2044));
}

TEST(FileStampTest, OrdersByEveryField) {
  const StampFields base{2010, 6, 15, 10, 30, 20};
  const FileStamp earlier = PackStamp(base);
  std::vector<StampFields> later(6, base);
  later[0].year += 1;
  later[1].month += 1;
  later[2].day += 1;
  later[3].hour += 1;
  later[4].minute += 1;
  later[5].second += 2;
  for (std::size_t i = 0; i < later.size(); ++i) {
    EXPECT_TRUE(StampEarlier(earlier, PackStamp(later[i]))) << "field " << i;
  }
  // Within two seconds the stamps are equal.
  StampFields odd = base;
  odd.second += 1;
  EXPECT_EQ(PackStamp(odd), earlier);
}

}  // namespace
}  // namespace tandemir::base

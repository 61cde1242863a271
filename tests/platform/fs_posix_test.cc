#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace tandemir::platform {
namespace {

using tandemir::testing::MakeSocket;
using tandemir::testing::ScopedTimeZone;
using tandemir::testing::TempDir;

// 2004-05-01 09:00:00 UTC.
constexpr std::time_t kMay2004 = 1083402000;

// Sets both access and modification time. AT_SYMLINK_NOFOLLOW makes a link's own time change
// instead of its target's, which the link test relies on.
void SetMtime(const std::string& path, std::time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The count includes ".", ".." and the descriptor that opendir itself holds, so it means something
// only when compared with another call's result. It is -1 where /proc cannot be read.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST(GetFileStampTest, PacksTheLocalTimeOfARegularFile) {
  TempDir dir;
  dir.Write("f.txt", "x", kMay2004 + 1);  // an odd second
  {
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(GetFileStamp(dir / "f.txt"), base::PackStamp({2004, 5, 1, 9, 0, 0}));
  }
  {
    ScopedTimeZone east("XXX-3");  // three hours east of UTC, no summer time
    EXPECT_EQ(GetFileStamp(dir / "f.txt"), base::PackStamp({2004, 5, 1, 12, 0, 0}));
  }
}

TEST(GetFileStampTest, GivesNoStampForWhatIsNotAPackableFile) {
  ScopedTimeZone utc("UTC0");
  TempDir dir;
  dir.MakeDir("folder");
  dir.Write("old.txt", "x", 173448000);  // 1975-07-01
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);

  EXPECT_EQ(GetFileStamp(dir / "missing.txt"), base::kNoStamp);
  EXPECT_EQ(GetFileStamp(dir / "folder"), base::kNoStamp);
  EXPECT_EQ(GetFileStamp(dir / "folder/"), base::kNoStamp);
  EXPECT_EQ(GetFileStamp(dir / "old.txt"), base::kNoStamp);
  EXPECT_EQ(GetFileStamp(dir / "fifo"), base::kNoStamp);  // stat only: a FIFO is never opened
  EXPECT_EQ(GetFileStamp(dir / "dangling"), base::kNoStamp);
  EXPECT_EQ(GetFileStamp(""), base::kNoStamp);
}

TEST(GetFileStampTest, FollowsALinkToAFile) {
  ScopedTimeZone utc("UTC0");
  TempDir dir;
  dir.Write("target.txt", "x", kMay2004);
  ASSERT_EQ(symlink("target.txt", (dir / "link").c_str()), 0);
  SetMtime(dir / "link", kMay2004 + 3600);  // the link's own time must not count
  EXPECT_EQ(GetFileStamp(dir / "link"), base::PackStamp({2004, 5, 1, 9, 0, 0}));
}

TEST(StampTimeTest, RoundTripsAnEvenSecondThroughLocalTime) {
  struct Zone {
    const char* tz;
    std::time_t t;
  };
  // Central European time with summer time: one date in summer, one in winter; and UTC.
  const Zone zones[] = {
      {"UTC0", kMay2004},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kMay2004},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1105000000},  // January 2005
      {"XXX+5", 2524608000},                       // 2050: a stamp with the top bit set
  };
  for (const Zone& z : zones) {
    ScopedTimeZone zone(z.tz);
    const base::FileStamp stamp = StampFromTime(z.t);
    ASSERT_NE(stamp, base::kNoStamp) << z.tz;
    EXPECT_EQ(TimeFromStamp(stamp), z.t) << z.tz << " " << z.t;
    // An odd second comes back as the even second below it.
    EXPECT_EQ(TimeFromStamp(StampFromTime(z.t + 1)), z.t) << z.tz;
  }
}

TEST(StampTimeTest, ConvertsThroughTheLocalWallClock) {
  ScopedTimeZone summer("CET-1CEST,M3.5.0,M10.5.0/3");
  // 09:00 UTC in May is 11:00 summer time.
  EXPECT_EQ(StampFromTime(kMay2004), base::PackStamp({2004, 5, 1, 11, 0, 0}));
  EXPECT_EQ(TimeFromStamp(base::PackStamp({2004, 5, 1, 11, 0, 0})), kMay2004);
}

// The conversion keeps each day's offset instead of asking the C library every time: it
// must give what localtime_r gives, across summer-time changes, zones with odd offsets, the
// range's ends, and on several threads at once.
TEST(StampTimeTest, AgreesWithTheCLibraryEverywhere) {
  const auto reference = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return base::StampFromTm(local);
  };
  for (const char* tz :
       {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
        "<+0545>-5:45", "EST5EDT,M3.2.0,M11.1.0", ":Europe/Berlin", ":Australia/Lord_Howe"}) {
    SCOPED_TRACE(tz);
    ScopedTimeZone zone(tz);
    std::vector<std::time_t> times;
    for (std::time_t t = 1616893200 - 7200; t < 1616893200 + 7200; t += 61) times.push_back(t);
    for (std::time_t t = 1635638400 - 7200; t < 1635638400 + 7200; t += 61) times.push_back(t);
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      times.push_back(static_cast<std::time_t>(x % 4300000000ull) + 300000000);
    }
    times.insert(times.end(), {315532799, 315532800, 4354819199, 4354819200, -1, 0});
    const auto check = [&](std::size_t begin, std::size_t step, int& wrong) {
      for (std::size_t i = begin; i < times.size(); i += step) {
        if (StampFromTime(times[i]) != reference(times[i])) ++wrong;
      }
    };
    int wrong = 0;
    check(0, 1, wrong);
    EXPECT_EQ(wrong, 0);
    int wrong_threads[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(check, t, 4, std::ref(wrong_threads[t]));
    for (std::thread& thread : threads) thread.join();
    for (int w : wrong_threads) EXPECT_EQ(w, 0);
  }
}

struct ZoneChange {
  const char* name;
  const char* tz;
  std::time_t at;  // an instant of the change, or of its day
};
void PrintTo(const ZoneChange& c, std::ostream* os) { *os << c.name; }

class ZoneChangeTest : public ::testing::TestWithParam<ZoneChange> {};

// The conversions keep what holds through a UTC day: on a day the offset, the summer-time flag
// or the zone's name changes, around it and at its ends, they must give what localtime_r gives,
// whichever time of the day comes first.
TEST_P(ZoneChangeTest, GivesWhatTheCLibraryGives) {
  const ZoneChange& c = GetParam();
  const std::time_t day = c.at - ((c.at % 86400) + 86400) % 86400;
  const std::vector<std::time_t> times = {
      c.at - 3601, c.at - 1, c.at,        c.at + 1,    c.at + 3600,      day,
      day + 86399, day - 1,  day + 86400, day + 43200, c.at - 86400 * 2, c.at + 86400 * 2};
  for (const bool backwards : {false, true}) {
    ScopedTimeZone zone(c.tz);  // a fresh cache each way round
    for (std::size_t k = 0; k < times.size(); ++k) {
      const std::time_t t = times[backwards ? times.size() - 1 - k : k];
      SCOPED_TRACE(std::to_string(t) + (backwards ? " backwards" : " forwards"));
      std::tm expected{};
      ASSERT_NE(localtime_r(&t, &expected), nullptr);
      EXPECT_EQ(StampFromTime(t), base::StampFromTm(expected));
      std::tm got{};
      ASSERT_TRUE(LocalFields(t, got));
      EXPECT_EQ(got.tm_year, expected.tm_year);
      EXPECT_EQ(got.tm_mon, expected.tm_mon);
      EXPECT_EQ(got.tm_mday, expected.tm_mday);
      EXPECT_EQ(got.tm_hour, expected.tm_hour);
      EXPECT_EQ(got.tm_min, expected.tm_min);
      EXPECT_EQ(got.tm_sec, expected.tm_sec);
      EXPECT_EQ(got.tm_wday, expected.tm_wday);
      EXPECT_EQ(got.tm_yday, expected.tm_yday);
      EXPECT_EQ(got.tm_isdst, expected.tm_isdst);
      EXPECT_EQ(got.tm_gmtoff, expected.tm_gmtoff);
      EXPECT_STREQ(got.tm_zone, expected.tm_zone);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneChangeTest,
    ::testing::Values(
        ZoneChange{"NewYorkSpringForward", ":America/New_York", 1615705200},  // 2021-03-14
        ZoneChange{"NewYorkFallBack", ":America/New_York", 1636264800},       // 2021-11-07
        ZoneChange{"NewYorkPlainDay", ":America/New_York", 1620000000},       // 2021-05-03
        ZoneChange{"MoscowSummer2010", ":Europe/Moscow", 1269730800},         // 23:00 UTC
        ZoneChange{"MoscowWinter2010", ":Europe/Moscow", 1288479600},
        ZoneChange{"MoscowLastSummerTime", ":Europe/Moscow", 1301180400},  // +4 from 2011
        ZoneChange{"MoscowBackToThree", ":Europe/Moscow", 1414274400},     // 2014, 22:00 UTC
        // 1991: the same offset, but summer time and another name; then two changes that fall
        // on midnight UTC exactly.
        ZoneChange{"MoscowSameOffsetOtherName", ":Europe/Moscow", 670374000},
        ZoneChange{"MoscowChangeAtUtcMidnight", ":Europe/Moscow", 686102400},
        ZoneChange{"MoscowBackAtUtcMidnight", ":Europe/Moscow", 695779200},
        ZoneChange{"RuleAtUtcMidnight", "XXX0YYY-1,M3.5.0/0,M10.5.0/1", 1616889600},  // 2021-03-28
        ZoneChange{"HalfHourZone", ":Australia/Lord_Howe", 1617459000}),              // 2021-04-04
    [](const ::testing::TestParamInfo<ZoneChange>& info) { return std::string(info.param.name); });

// A day without a change costs the C library two calls, at its ends, however many of its
// times are converted; a day with one costs a call for each of its times.
TEST(StampTimeTest, AsksTheCLibraryOncePerDayEnd) {
  ScopedTimeZone zone(":America/New_York");
  const std::time_t plain_day = 1620000000 - 1620000000 % 86400;
  const std::uint64_t before = SystemTimeConversions();
  for (std::time_t t = plain_day; t < plain_day + 86400; t += 7) {
    ASSERT_NE(StampFromTime(t), base::kNoStamp);
    std::tm local{};
    ASSERT_TRUE(LocalFields(t, local));
  }
  EXPECT_EQ(SystemTimeConversions() - before, 2u);

  const std::time_t change_day = 1615705200 - 1615705200 % 86400;
  const std::uint64_t at_change = SystemTimeConversions();
  for (std::time_t t = change_day; t < change_day + 86400; t += 3600) StampFromTime(t);
  EXPECT_EQ(SystemTimeConversions() - at_change, 2u + 24u);
}

// What a check keeps of a file tells the same changes a whole stat does: an untouched file is
// the same, a rewrite that puts the old time back is not, nor a file in another's place.
TEST(SeenFileTest, TellsTheSameChangesAsAWholeLook) {
  TempDir dir;
  dir.Write("f.txt", "first", 1104573600);
  dir.Write("other.txt", "first", 1104573600);
  dir.MakeDir("folder");
  TreeCursor tree;
  const FileRef f{dir.path(), "f.txt"};
  const FileId before = tree.Stat(f);
  const SeenFile kept = Seen(before);
  EXPECT_TRUE(kept.is_file());
  EXPECT_EQ(kept.mtime, 1104573600);
  EXPECT_EQ(kept.size, 5u);
  EXPECT_TRUE(SameState(tree.Stat(f), kept));
  // Size and time match here, so the kept state must also hold something that tells one file from
  // another.
  EXPECT_FALSE(SameState(tree.Stat({dir.path(), "other.txt"}), kept));  // same size and time

  // "fresh" is as long as "first", so neither the size nor the time gives the rewrite away.
  dir.Write("f.txt", "fresh", 1104573600);  // rewritten, the old time put back
  const FileId after = tree.Stat(f);
  EXPECT_FALSE(SameState(after, before));
  EXPECT_FALSE(SameState(after, kept));

  // Two absent files count as the same state whatever their names, while a file or a folder
  // appearing counts as a change.
  const SeenFile missing = Seen(tree.Stat({dir.path(), "none.txt"}));
  EXPECT_TRUE(SameState(tree.Stat({dir.path(), "gone.txt"}), missing));
  EXPECT_FALSE(SameState(tree.Stat(f), missing));
  EXPECT_FALSE(SameState(tree.Stat({dir.path(), "folder"}), missing));
  EXPECT_TRUE(
      SameState(tree.Stat({dir.path(), "folder"}), Seen(tree.Stat({dir.path(), "folder"}))));
}

TEST(StampTimeTest, HandlesTheEndsOfTheRange) {
  ScopedTimeZone utc("UTC0");
  EXPECT_EQ(TimeFromStamp(base::kNoStamp), -1);
  EXPECT_EQ(StampFromTime(315532799), base::kNoStamp);  // 1979-12-31 23:59:59
  EXPECT_EQ(StampFromTime(315532800), base::PackStamp({1980, 1, 1, 0, 0, 0}));
  EXPECT_EQ(TimeFromStamp(base::PackStamp({1980, 1, 1, 0, 0, 0})), 315532800);
}

// From here on this struct hides the function Seen that the SeenFile test calls, so tests that
// need the function have to stay above it.
struct Seen {
  ItemKind kind;
  bool read_only;
  bool hidden;
  bool system;
};

// Collects a listing by name, which loses the order of the visits. The name is copied into a
// string of its own, and the outcome goes to ok only if the caller passed one.
std::map<std::string, Seen> List(const std::string& path, bool* ok = nullptr) {
  std::map<std::string, Seen> seen;
  const bool result = EnumerateDir(path, [&](const DirItem& item) {
    seen[std::string(item.name)] = {item.kind, item.read_only, item.hidden, item.system()};
  });
  if (ok != nullptr) *ok = result;
  return seen;
}

TEST(EnumerateDirTest, ReportsKindsAndAttributes) {
  TempDir dir;
  dir.Write("plain.txt");
  dir.Write("locked.txt");
  ASSERT_EQ(chmod((dir / "locked.txt").c_str(), 0444), 0);
  dir.Write("group-only.txt");
  // Read-only follows the owner's write bit: the group may write to this file, yet it is reported
  // as read-only.
  ASSERT_EQ(chmod((dir / "group-only.txt").c_str(), 0464), 0);  // owner r--, group rw-
  dir.Write(".hidden");
  dir.MakeDir("sub");
  dir.MakeDir(".hidden-dir");
  ASSERT_EQ(symlink("plain.txt", (dir / "to-file").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "to-dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  MakeSocket(dir / "sock");

  bool ok = false;
  const auto seen = List(dir.path(), &ok);
  ASSERT_TRUE(ok);
  // The eleven entries made above and nothing else, so a stray "." or ".." would show in the count
  // too.
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_FALSE(seen.contains("."));
  EXPECT_FALSE(seen.contains(".."));

  struct Expected {
    const char* name;
    ItemKind kind;
    bool read_only;
    bool hidden;
  };
  const Expected expected[] = {
      {"plain.txt", ItemKind::kFile, false, false},
      {"locked.txt", ItemKind::kFile, true, false},
      {"group-only.txt", ItemKind::kFile, true, false},
      {".hidden", ItemKind::kFile, false, true},
      {"sub", ItemKind::kDirectory, false, false},
      {".hidden-dir", ItemKind::kDirectory, false, true},
      {"to-file", ItemKind::kSymlink, false, false},
      {"to-dir", ItemKind::kSymlink, false, false},
      {"dangling", ItemKind::kSymlink, false, false},
      {"fifo", ItemKind::kOther, false, false},
      {"sock", ItemKind::kOther, false, false},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(seen.contains(e.name));
    const Seen& s = seen.at(e.name);
    EXPECT_EQ(s.kind, e.kind);
    EXPECT_EQ(s.read_only, e.read_only);
    EXPECT_EQ(s.hidden, e.hidden);
    EXPECT_EQ(s.system, e.kind == ItemKind::kOther);
  }
}

TEST(EnumerateDirTest, GivesTheOrderOfTheFileSystem) {
  TempDir dir;
  for (int i = 0; i < 50; ++i) dir.Write("f" + std::to_string(i));
  std::vector<std::string> expected;
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  // The expected order is whatever readdir gives, not the order of creation or of the alphabet.
  // The folder must not change between the two readings.
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") expected.push_back(name);
  }
  closedir(d);

  std::vector<std::string> got;
  EnumerateDir(dir.path(), [&](const DirItem& item) { got.emplace_back(item.name); });
  EXPECT_EQ(got, expected);
}

// A visitor that walks into subfolders then holds no descriptor for each level it has entered.
TEST(EnumerateDirTest, ClosesTheDirectoryBeforeVisiting) {
  TempDir dir;
  dir.Write("a");
  dir.Write("b");
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  int visits = 0;
  EnumerateDir(dir.path(), [&](const DirItem&) {
    // Both counts include the descriptor the counting itself opens, so they are equal only if
    // EnumerateDir holds none at this point.
    EXPECT_EQ(OpenDescriptors(), before);
    ++visits;
  });
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(EnumerateDirTest, RefusesWhatIsNotADirectoryWithoutOpeningIt) {
  TempDir dir;
  dir.Write("file.txt");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening it for reading would block
  MakeSocket(dir / "sock");
  dir.MakeDir("empty");

  for (const std::string rel :
       {"missing", "missing/", "file.txt", "file.txt/", "fifo", "fifo/", "sock"}) {
    // Starts as the opposite of what is expected, so a flag that was not written also fails.
    bool ok = true;
    EXPECT_TRUE(List(dir / rel, &ok).empty()) << rel;
    EXPECT_FALSE(ok) << rel;
  }
  bool ok = false;
  EXPECT_TRUE(List(dir / "empty", &ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(List(dir / "empty/", &ok).empty());
  EXPECT_TRUE(ok);
}

TEST(EnumerateDirTest, PassesNamesAsRawBytes) {
  TempDir dir;
  // The bytes 0xff and 0xfe cannot occur in UTF-8. The name has to come back byte for byte,
  // without replacement or rejection.
  const std::string odd = "bad\xff\xfe name\x01.txt";
  const std::string longest(250, 'n');
  dir.Write(odd);
  dir.Write(longest);
  const auto seen = List(dir.path());
  EXPECT_TRUE(seen.contains(odd));
  EXPECT_TRUE(seen.contains(longest));
}

TEST(DirectoryTest, TellsDirectoriesApart) {
  TempDir dir;
  dir.MakeDir("sub");
  dir.Write("file.txt");
  ASSERT_EQ(symlink("sub", (dir / "to-dir").c_str()), 0);
  ASSERT_EQ(symlink("file.txt", (dir / "to-file").c_str()), 0);
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_TRUE(IsDirectory(dir / "sub"));
  EXPECT_TRUE(IsDirectory(dir / "sub/"));
  // IsDirectory follows a link, whereas a listing reports the same entry as kSymlink.
  EXPECT_TRUE(IsDirectory(dir / "to-dir"));
  EXPECT_FALSE(IsDirectory(dir / "file.txt"));
  EXPECT_FALSE(IsDirectory(dir / "to-file"));
  EXPECT_FALSE(IsDirectory(dir / "missing"));
  EXPECT_FALSE(IsDirectory(""));
}

TEST(DirectoryTest, MakesOneLevelWithTheUmask) {
  TempDir dir;
  // The umask belongs to the whole process, so it is put back before the first assertion that
  // could leave the test. With 022 the new folder ends up as 0755.
  const mode_t old_mask = umask(022);
  const bool made = MakeDirectory(dir / "new");
  umask(old_mask);
  ASSERT_TRUE(made);
  struct stat st;
  ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  EXPECT_TRUE(MakeDirectory(dir / "with-separator/"));
  EXPECT_TRUE(IsDirectory(dir / "with-separator"));

  // Cleared first so that the value checked below comes from this call and not from an earlier
  // one.
  errno = 0;
  EXPECT_FALSE(MakeDirectory(dir / "new"));
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_FALSE(MakeDirectory(dir / "missing/child"));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace tandemir::platform

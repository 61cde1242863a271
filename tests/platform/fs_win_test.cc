// What the file layer must do on Windows only: UTF-16 names and long paths, attributes, reparse
// points, the stamp's range through the system's conversions, and read-only targets.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/locale_win.h"
#include "platform/tree_win.h"
#include "platform/wide_win.h"
#include "support/temp_dir.h"

namespace tandemir::platform {
namespace {

using tandemir::testing::LeftoverTemps;
using tandemir::testing::MakeFolderLink;
using tandemir::testing::ReadFile;
using tandemir::testing::RepointFolderLink;
using tandemir::testing::TempDir;

// For a link this gives the attributes of the link itself, not of its target, and
// INVALID_FILE_ATTRIBUTES if the path cannot be looked up. WidePath lets it work on long paths
// too.
DWORD Attributes(const std::string& path) { return GetFileAttributesW(WidePath(path).c_str()); }

void AddAttributes(const std::string& path, DWORD add) {
  const DWORD now = Attributes(path);
  ASSERT_NE(now, INVALID_FILE_ATTRIBUTES) << path;
  // The call replaces the whole set, so the present attributes are kept and the new one is added.
  // FILE_ATTRIBUTE_NORMAL is valid only on its own and has to go first.
  ASSERT_TRUE(SetFileAttributesW(WidePath(path).c_str(), (now & ~FILE_ATTRIBUTE_NORMAL) | add))
      << path;
}

// A symbolic link made by the test, or false where the system or the account cannot make one.
bool MakeLink(const std::string& target, const std::string& link, bool folder) {
  // With this flag an account without the special privilege can make links where the system's
  // developer mode is on.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  // Some implementations report success and make nothing: the link must be there.
  return CreateSymbolicLinkW(WidePath(link).c_str(), WidePath(target).c_str(), flags) != 0 &&
         Attributes(link) != INVALID_FILE_ATTRIBUTES &&
         (Attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

struct WideCase {
  const char* what;
  std::string utf8;
  std::wstring utf16;
};

TEST(WideTest, ConvertsBothWaysWithoutLoss) {
  // The pair D83D DE00 stands for U+1F600, which takes four bytes in UTF-8. A surrogate without
  // its partner is no character, but a Windows name may contain one, so it is written as three
  // bytes of its own: D800 becomes ED A0 80. That keeps such a name reachable after a round trip.
  const WideCase cases[] = {
      {"ASCII", "plain.txt", L"plain.txt"},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82",
       L"\u041F\u0440\u043E\u0435\u043A\u0442"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"unpaired high surrogate", "a\xED\xA0\x80z", std::wstring(L"a") + wchar_t(0xD800) + L"z"},
      {"unpaired low surrogate at the end", "\xED\xBF\xBF", std::wstring(1, wchar_t(0xDFFF))},
      {"empty", "", L""},
  };
  for (const WideCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Wide(c.utf8), c.utf16);
    EXPECT_EQ(Utf8(c.utf16), c.utf8);
    EXPECT_TRUE(ExactlyWide(c.utf8));
  }
}

TEST(WideTest, TellsInputThatWouldNotComeBackTheSame) {
  // Each of these would come back from UTF-16 as other bytes or is refused as a name. In the last
  // row ED A0 BD and ED B8 80 are D83D and DE00: side by side they form one valid pair, which is
  // written back as the four bytes F0 9F 98 80 instead of these six.
  const std::pair<const char*, std::string> inexact[] = {
      {"a lone continuation byte", "a\x80z"},
      {"a cut sequence", "\xD0"},
      {"an overlong slash", "\xC0\xAF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"a NUL byte", std::string("a\0b", 3)},
      {"a pair written as two halves", "\xED\xA0\xBD\xED\xB8\x80"},
  };
  for (const auto& [what, text] : inexact) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(ExactlyWide(text));
  }
  // Wide itself does not fail on bad input but puts U+FFFD in its place. Two different byte
  // strings can thus give one wide name, which is why callers need ExactlyWide to tell.
  EXPECT_EQ(Wide("a\x80z"), L"a\uFFFDz");
}

TEST(WidePathTest, GivesAbsolutePathsTheLongForm) {
  const std::pair<const char*, const wchar_t*> cases[] = {
      {"C:\\Docs\\a.txt", L"\\\\?\\C:\\Docs\\a.txt"},
      {"c:/Docs/sub/", L"\\\\?\\c:\\Docs\\sub\\"},
      {"C:\\", L"\\\\?\\C:\\"},
      {"C:\\a\\.\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
      {"C:\\a\\\\b", L"\\\\?\\C:\\a\\b"},
      {"C:\\..\\a", L"\\\\?\\C:\\a"},
      {"\\\\server\\share\\dir\\f.txt", L"\\\\?\\UNC\\server\\share\\dir\\f.txt"},
      {"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\x\\..\\y"},
      {"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
      {"relative\\x", L"relative\\x"},
      {"C:drive-relative", L"C:drive-relative"},
      {"", L""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(WidePath(path), expected) << path;
}

TEST(PathTextTest, FoldersEndAtBackslashesSlashesAndDrives) {
  EXPECT_EQ(kSeparator, '\\');
  // The colon counts because "C:b.txt" names a file in the current folder of drive C, so its
  // folder part ends at the colon.
  for (const char c : {'\\', '/', ':'}) EXPECT_TRUE(IsFolderDelimiter(c)) << c;
  for (const char c : {'a', '.', ' ', '*'}) EXPECT_FALSE(IsFolderDelimiter(c)) << c;
}

TEST(ErrnoTest, MapsTheSystemsErrors) {
  const std::pair<DWORD, int> cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_SHARING_VIOLATION, EBUSY},
      {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_DIRECTORY, ENOTDIR},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_INVALID_NAME, EINVAL},
      {ERROR_BAD_PATHNAME, EINVAL},
      {ERROR_WRITE_PROTECT, EROFS},
      {ERROR_SUCCESS, 0},
      {ERROR_GEN_FAILURE, EIO},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(ErrnoFromWin32(code), expected) << code;
}

TEST(PictureTest, TurnsRegionalPicturesIntoStrftimeFormats) {
  // The number of equal letters picks the format: "dd" keeps the leading zero as %d, while "d"
  // becomes %#d, whose '#' drops it in the Microsoft C runtime. Quoted text is copied, with two
  // quotes inside it standing for one. A percent sign is doubled because strftime would read it as
  // a format, and the era "gg" gives nothing, which leaves " %Y".
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"dd.MM.yyyy", "%d.%m.%Y"},
      {L"M/d/yyyy", "%#m/%#d/%Y"},
      {L"yyyy-MM-dd", "%Y-%m-%d"},
      {L"dd.MM.yy", "%d.%m.%y"},
      {L"dddd, d MMMM yyyy", "%A, %#d %B %Y"},
      {L"ddd MMM", "%a %b"},
      {L"H:mm:ss", "%#H:%M:%S"},
      {L"HH:mm:ss", "%H:%M:%S"},
      {L"h:mm:ss tt", "%#I:%M:%S %p"},
      {L"hh:mm:ss t", "%I:%M:%S %p"},
      {L"yyyy'\u0433.' d", "%Y\xD0\xB3. %#d"},
      {L"'week' 100%", "week 100%%"},
      {L"HH 'o''clock'", "%H o'clock"},
      {L"gg yyyy", " %Y"},
  };
  for (const auto& [picture, expected] : cases) {
    EXPECT_EQ(StrftimeFromPicture(picture), expected) << Utf8(picture);
  }
}

// The formats come from the system and work with its C runtime, the '#' flag included.
TEST(PictureTest, TheUsersFormatsFormatADate) {
  const DateTimeFormats formats = UserDateTimeFormats();
  ASSERT_FALSE(formats.date.empty());
  ASSERT_FALSE(formats.time.empty());
  // 1 May 2004, 09:05:07. Month, day and hour have one digit each, so the '#' formats below have a
  // zero to drop. tm_mon counts from 0, which makes May 4.
  std::tm tm{};
  tm.tm_year = 2004 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  char buffer[128];
  const std::size_t date = std::strftime(buffer, sizeof buffer, formats.date.c_str(), &tm);
  // strftime returns 0 when the text does not fit, and the buffer's contents are then not to be
  // used.
  ASSERT_GT(date, 0u) << formats.date;
  EXPECT_NE(std::string(buffer, date).find("2004"), std::string::npos) << buffer;
  const std::size_t time = std::strftime(buffer, sizeof buffer, "%#H|%#d|%#m", &tm);
  EXPECT_EQ(std::string(buffer, time), "9|1|5");
}

TEST(StampRangeTest, PacksOnlyTheYearsTheLayoutHolds) {
  const base::FileStamp first = base::PackStamp({1980, 1, 1, 0, 0, 0});
  const base::FileStamp last = base::PackStamp({2107, 12, 31, 23, 59, 58});
  const std::time_t first_time = TimeFromStamp(first);
  const std::time_t last_time = TimeFromStamp(last);
  ASSERT_NE(first_time, -1);
  ASSERT_NE(last_time, -1);
  EXPECT_EQ(StampFromTime(first_time), first);
  EXPECT_EQ(StampFromTime(last_time), last);
  EXPECT_EQ(StampFromTime(last_time + 1), last);  // an odd second packs as the even one below
  EXPECT_EQ(StampFromTime(first_time - 1), base::kNoStamp);  // 1979
  EXPECT_EQ(StampFromTime(last_time + 2), base::kNoStamp);   // 2108, never 1980
  EXPECT_EQ(StampFromTime(last_time + 86400 * 400), base::kNoStamp);
  EXPECT_EQ(StampFromTime(-20000000000LL), base::kNoStamp);  // before the system's epoch
  EXPECT_EQ(StampFromTime(INT64_MAX / 2), base::kNoStamp);   // beyond what a file time holds
  std::tm fields{};
  EXPECT_FALSE(LocalFields(INT64_MAX / 2, fields));
  EXPECT_EQ(TimeFromStamp(base::kNoStamp), -1);
}

TEST(StampRangeTest, RoundTripsThroughTheLocalTime) {
  for (const base::StampFields& fields :
       {base::StampFields{2004, 5, 1, 12, 0, 0}, base::StampFields{2005, 1, 15, 23, 59, 58},
        base::StampFields{2044, 1, 1, 0, 0, 0}, base::StampFields{2000, 2, 29, 6, 30, 10}}) {
    const base::FileStamp stamp = base::PackStamp(fields);
    const std::time_t time = TimeFromStamp(stamp);
    EXPECT_EQ(StampFromTime(time), stamp) << fields.year;
    std::tm local{};
    ASSERT_TRUE(LocalFields(time, local));
    EXPECT_EQ(base::StampFromTm(local), stamp) << fields.year;
  }
  std::tm local{};
  ASSERT_TRUE(LocalFields(TimeFromStamp(base::PackStamp({2024, 3, 1, 0, 0, 0})), local));
  EXPECT_EQ(local.tm_wday, 5);  // a Friday
  EXPECT_EQ(local.tm_yday, 60);
}

// What the system's own conversions give, for comparison with the layer's.
base::FileStamp SystemStamp(std::int64_t utc) {
  const FILETIME time = FileTimeOf(utc);
  FILETIME local;
  SYSTEMTIME fields;
  WORD date = 0;
  WORD clock = 0;
  if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &fields) ||
      fields.wYear < 1980 || fields.wYear > 2107 || !FileTimeToDosDateTime(&local, &date, &clock)) {
    return base::kNoStamp;
  }
  return static_cast<base::FileStamp>(static_cast<std::uint32_t>(date) << 16 | clock);
}

std::int64_t SystemTimeOfStamp(base::FileStamp stamp) {
  const auto packed = static_cast<std::uint32_t>(stamp);
  FILETIME local;
  FILETIME utc;
  if (!DosDateTimeToFileTime(static_cast<WORD>(packed >> 16), static_cast<WORD>(packed & 0xFFFF),
                             &local) ||
      !LocalFileTimeToFileTime(&local, &utc)) {
    return -1;
  }
  return SecondsOf(utc);
}

// The layer keeps the zone's offset per thread; what it gives must stay what the system gives,
// on every thread at once, for times in winter and summer and at the ends of the layout.
TEST(StampRangeTest, ConvertsAsTheSystemDoesOnEveryThread) {
  const std::int64_t times[] = {315532800,  1083402000, 1100000000, 1120000000,
                                1711846800, 2147483647, 4354819198, 4354819199,
                                4354819200, 315532799,  0,          -1000000000};
  const base::FileStamp stamps[] = {
      base::PackStamp({1980, 1, 1, 0, 0, 0}), base::PackStamp({2004, 5, 1, 12, 0, 0}),
      base::PackStamp({2005, 1, 15, 23, 59, 58}), base::PackStamp({2024, 3, 31, 2, 30, 0}),
      base::PackStamp({2107, 12, 31, 23, 59, 58})};
  std::atomic<int> mismatches{0};
  const auto compare = [&] {
    for (int round = 0; round < 50; ++round) {
      for (const std::int64_t utc : times) {
        if (StampFromTime(utc) != SystemStamp(utc)) ++mismatches;
        std::tm fields{};
        const FILETIME time = FileTimeOf(utc);
        FILETIME local;
        SYSTEMTIME expected;
        if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &expected) ||
            !LocalFields(utc, fields) || fields.tm_year != expected.wYear - 1900 ||
            fields.tm_mon != expected.wMonth - 1 || fields.tm_mday != expected.wDay ||
            fields.tm_hour != expected.wHour || fields.tm_min != expected.wMinute ||
            fields.tm_sec != expected.wSecond) {
          ++mismatches;
        }
      }
      for (const base::FileStamp stamp : stamps) {
        if (TimeFromStamp(stamp) != SystemTimeOfStamp(stamp)) ++mismatches;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(compare);
  compare();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Has a name other than Seen because the copy tests further down call the function Seen, which a
// struct of that name would hide.
struct Listed {
  ItemKind kind;
  bool read_only;
  bool hidden;
};

std::map<std::string, Listed> List(const std::string& path, bool* ok = nullptr) {
  std::map<std::string, Listed> seen;
  const bool result = EnumerateDir(path, [&](const DirItem& item) {
    seen[std::string(item.name)] = {item.kind, item.read_only, item.hidden};
  });
  if (ok != nullptr) *ok = result;
  return seen;
}

TEST(ListingTest, ReportsTheAttributesTheScanFiltersOn) {
  TempDir dir;
  dir.Write("plain.txt");
  dir.Write("locked.txt");
  AddAttributes(dir / "locked.txt", FILE_ATTRIBUTE_READONLY);
  dir.Write("secret.txt");
  AddAttributes(dir / "secret.txt", FILE_ATTRIBUTE_HIDDEN);
  dir.Write("boot.ini");
  AddAttributes(dir / "boot.ini", FILE_ATTRIBUTE_SYSTEM);
  dir.Write(".dotted");  // hidden only if the system says so
  dir.MakeDir("sub");
  dir.MakeDir("hidden-dir");
  AddAttributes(dir / "hidden-dir", FILE_ATTRIBUTE_HIDDEN);
  dir.MakeDir("system-dir");
  // The system attribute acts differently on files and folders: boot.ini is expected as kOther,
  // while this folder stays a kDirectory.
  AddAttributes(dir / "system-dir", FILE_ATTRIBUTE_SYSTEM);

  bool ok = false;
  const auto seen = List(dir.path(), &ok);
  ASSERT_TRUE(ok);
  const std::map<std::string, Listed> expected = {
      {"plain.txt", {ItemKind::kFile, false, false}},
      {"locked.txt", {ItemKind::kFile, true, false}},
      {"secret.txt", {ItemKind::kFile, false, true}},
      {"boot.ini", {ItemKind::kOther, false, false}},
      {".dotted",
       {ItemKind::kFile, false, (Attributes(dir / ".dotted") & FILE_ATTRIBUTE_HIDDEN) != 0}},
      {"sub", {ItemKind::kDirectory, false, false}},
      {"hidden-dir", {ItemKind::kDirectory, false, true}},
      {"system-dir", {ItemKind::kDirectory, false, false}},
  };
  // The counts are compared first, because the loop looks only for expected names and would not
  // notice an extra one.
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(seen.contains(name));
    EXPECT_EQ(seen.at(name).kind, want.kind);
    EXPECT_EQ(seen.at(name).read_only, want.read_only);
    EXPECT_EQ(seen.at(name).hidden, want.hidden);
  }
}

TEST(ListingTest, GivesTheWriteTimeInUtcSeconds) {
  TempDir dir;
  // An odd second, which a packed stamp would round down to 1083402000. The listing must give the
  // full time.
  dir.Write("f.txt", "x", 1083402001);
  std::int64_t mtime = 0;
  ASSERT_TRUE(EnumerateDir(dir.path(), [&](const DirItem& item) { mtime = item.mtime; }));
  EXPECT_EQ(mtime, 1083402001);
}

TEST(ListingTest, RefusesWhatIsNotAFolder) {
  TempDir dir;
  dir.Write("file.txt");
  dir.MakeDir("empty");
  for (const std::string rel : {"missing", "missing\\", "file.txt", "file.txt\\"}) {
    // Starts as true so that a listing that fails without writing the flag is noticed.
    bool ok = true;
    EXPECT_TRUE(List(dir / rel, &ok).empty()) << rel;
    EXPECT_FALSE(ok) << rel;
  }
  for (const std::string rel : {"empty", "empty\\", "empty/"}) {
    bool ok = false;
    EXPECT_TRUE(List(dir / rel, &ok).empty()) << rel;
    EXPECT_TRUE(ok) << rel;
  }
}

TEST(ListingTest, KnowsOneFolderByTwoSpellings) {
  TempDir dir;
  dir.MakeDir("Sub");
  Folder a;
  Folder b;
  int error = 0;
  ASSERT_TRUE(a.OpenRoot(dir / "Sub", error));
  // Differs from the first spelling in letter case and, after the loop, in its separators. The id
  // has to come from the folder itself, since comparing path text would take these for two
  // folders.
  std::string other = dir / "SUB/";
  for (char& c : other) {
    if (c == '\\') c = '/';
  }
  ASSERT_TRUE(b.OpenRoot(other, error)) << other;
  EXPECT_EQ(a.id(), b.id());
  Folder root;
  ASSERT_TRUE(root.OpenRoot(dir.path(), error));
  EXPECT_FALSE(root.id() == a.id());
}

TEST(NamesTest, CyrillicNamesAreListedStampedAndCopied) {
  TempDir dir;
  const std::string folder = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";  // Папка
  const std::string name = "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt";        // Файл.txt
  const std::string upper = "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.txt";       // ФАЙЛ.txt
  dir.Write(folder + "/" + name, "data", 1083402000);
  dir.MakeDir("\xD0\x9A\xD1\x83\xD0\xB4\xD0\xB0");  // Куда
  EXPECT_TRUE(List(dir / folder).contains(name));
  EXPECT_FALSE(List(dir / folder).contains(upper));
  EXPECT_NE(GetFileStamp(dir / (folder + "/" + name)), base::kNoStamp);

  TreeCursor tree;
  const FileId id = tree.Stat({dir.path(), folder + "\\" + name});
  EXPECT_TRUE(id.is_file());
  EXPECT_EQ(id.size, 4u);

  const PreparedCopy copy = CopyFileSafely(dir / (folder + "/" + name),
                                           dir / ("\xD0\x9A\xD1\x83\xD0\xB4\xD0\xB0/" + name));
  ASSERT_EQ(copy.status, CopyStatus::kOk) << copy.step << " " << copy.error;
  EXPECT_EQ(ReadFile(dir / ("\xD0\x9A\xD1\x83\xD0\xB4\xD0\xB0/" + name)), "data");
}

TEST(LongPathTest, WorksFarBeyondTheOldLimit) {
  TempDir dir;
  std::string path = dir.path();
  std::string rel;
  // Each level adds 37 or 38 characters with its separator, 446 in all on top of the temporary
  // folder's path. That is well beyond the classic limit of 260, while each single name stays
  // short. MakeDirectory makes one level at a time, so the path has to grow from the top down.
  for (int level = 0; level < 12; ++level) {
    const std::string part = "level" + std::to_string(level) + std::string(30, 'x');
    path += part;
    rel += part + "\\";
    ASSERT_TRUE(MakeDirectory(path)) << path.size() << " errno " << errno;
    path += "\\";
  }
  ASSERT_GT(path.size(), 400u);
  EXPECT_TRUE(IsDirectory(path));

  const std::string source = dir / "source.txt";
  dir.Write("source.txt", "far", 1083402000);
  const PreparedCopy copy = CopyFileSafely(source, path + "copy.txt");
  ASSERT_EQ(copy.status, CopyStatus::kOk) << copy.step << " " << copy.error;
  EXPECT_EQ(GetFileStamp(path + "copy.txt"), GetFileStamp(source));

  bool ok = false;
  const auto seen = List(path, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(seen.contains("copy.txt"));
  // The same file is reached once more from the short root, so the long part is in the relative
  // name alone.
  TreeCursor tree;
  EXPECT_TRUE(tree.Stat({dir.path(), rel + "copy.txt"}).is_file());
}

TEST(SafeCopyTest, RefusesAReadOnlyTargetAndLeavesItWhole) {
  TempDir dir;
  dir.Write("source.txt", "new", 1104573600);
  dir.Write("target.txt", "old", 1083402000);
  AddAttributes(dir / "target.txt", FILE_ATTRIBUTE_READONLY);
  const PreparedCopy copy = CopyFileSafely(dir / "source.txt", dir / "target.txt");
  EXPECT_EQ(copy.status, CopyStatus::kTargetRefused);
  // The attribute is reported as EACCES, and the refusal has to leave both the old content and a
  // folder free of temporaries.
  EXPECT_EQ(copy.error, EACCES);
  EXPECT_EQ(ReadFile(dir / "target.txt"), "old");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

TEST(SafeCopyTest, TheCopyIsVisibleKeepsReadOnlyAndTheEvenSecond) {
  TempDir dir;
  dir.Write("plain.txt", "plain", 1083402001);
  dir.Write("locked.txt", "locked", 1083402000);
  AddAttributes(dir / "locked.txt", FILE_ATTRIBUTE_READONLY);
  dir.Write("two/plain.txt", "old", 1000000000);

  const PreparedCopy plain = CopyFileSafely(dir / "plain.txt", dir / "two/plain.txt");
  ASSERT_EQ(plain.status, CopyStatus::kOk) << plain.step << " " << plain.error;
  const PreparedCopy locked = CopyFileSafely(dir / "locked.txt", dir / "two/locked.txt");
  ASSERT_EQ(locked.status, CopyStatus::kOk) << locked.step << " " << locked.error;

  // The temporary is hidden while it is being written, so the finished file must have lost that
  // attribute. Read-only, by contrast, is carried over from the source, as the next check shows.
  EXPECT_EQ(Attributes(dir / "two/plain.txt") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            0u);
  EXPECT_EQ(Attributes(dir / "two/locked.txt") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            DWORD{FILE_ATTRIBUTE_READONLY});
  EXPECT_EQ(ReadFile(dir / "two/plain.txt"), "plain");
  // The source has the odd second 1083402001, and the copy gets the even one below it. Both then
  // pack to the same stamp.
  EXPECT_EQ(tandemir::testing::ModTime(dir / "two/plain.txt"), 1083402000);
  EXPECT_EQ(plain.written.mtime, 1083402000);
  TreeCursor tree;
  const std::string two = dir / "two/";
  // The state returned with the copy has to equal a fresh look at the file. If it did not, a later
  // comparison would take the program's own copy for a change made by somebody else.
  EXPECT_TRUE(SameState(tree.Stat({two, "plain.txt"}), plain.written));
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

TEST(SafeCopyTest, TheTemporaryIsHiddenWhileItIsWritten) {
  TempDir dir;
  dir.Write("one/a.txt", "data", 1083402000);
  dir.MakeDir("two");
  TreeCursor source_tree;
  TreeCursor target_tree;
  const std::string one = dir / "one/";
  const std::string two = dir / "two/";
  const FileRef source{one, "a.txt"};
  const FileRef target{two, "a.txt"};
  // A copy runs in three steps: PrepareCopy writes the temporary, FlushCopies handles a batch of
  // them, and CommitCopy puts each one in place. The test stops after the first step to look at
  // the temporary. The two Seen values are the states the caller last saw, against which a change
  // is noticed.
  PreparedCopy copy = PrepareCopy(source_tree, source, Seen(source_tree.Stat(source)), target_tree,
                                  target, Seen(target_tree.Stat(target)));
  ASSERT_EQ(copy.status, CopyStatus::kOk) << copy.step << " " << copy.error;
  // The temporary lies in the target's own folder.
  const std::vector<std::string> temps = LeftoverTemps(dir / "two");
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_NE(Attributes(temps[0]) & FILE_ATTRIBUTE_HIDDEN, 0u);
  // The scan leaves it out like any hidden file.
  bool listed_visible = false;
  EnumerateDir(dir / "two", [&](const DirItem& item) { listed_visible |= !item.hidden; });
  EXPECT_FALSE(listed_visible);
  // The batch holds pointers, so the prepared copy must stay alive and in place until it has been
  // committed.
  std::vector<PreparedCopy*> batch{&copy};
  FlushCopies(batch);
  CommitCopy(copy);
  ASSERT_EQ(copy.status, CopyStatus::kOk) << copy.step << " " << copy.error;
  EXPECT_EQ(Attributes(dir / "two/a.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

TEST(SafeCopyTest, ATargetThatAppearsBeforeTheRenameIsNotReplaced) {
  TempDir dir;
  dir.Write("one/a.txt", "new", 1104573600);
  dir.MakeDir("two");
  TreeCursor source_tree;
  TreeCursor target_tree;
  const std::string one = dir / "one/";
  const std::string two = dir / "two/";
  const FileRef source{one, "a.txt"};
  const FileRef target{two, "a.txt"};
  PreparedCopy copy = PrepareCopy(source_tree, source, Seen(source_tree.Stat(source)), target_tree,
                                  target, Seen(target_tree.Stat(target)));
  ASSERT_EQ(copy.status, CopyStatus::kOk);
  // The target was missing when the copy was prepared, so this file belongs to somebody else.
  // CommitCopy has to see that the place is now taken, keep the file, and remove its own
  // temporary.
  dir.Write("two/a.txt", "someone else's");
  std::vector<PreparedCopy*> batch{&copy};
  FlushCopies(batch);
  CommitCopy(copy);
  EXPECT_EQ(copy.status, CopyStatus::kTargetChanged);
  EXPECT_EQ(ReadFile(dir / "two/a.txt"), "someone else's");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

TEST(ReparsePointTest, LinksAreListedAsLinksAndNeverEnteredBelowARoot) {
  TempDir dir;
  dir.Write("outside/secret.txt", "secret");
  dir.MakeDir("root");
  if (!MakeFolderLink(dir / "outside", dir / "root/to-dir")) {
    GTEST_SKIP() << "links to folders cannot be made here (error " << GetLastError() << ")";
  }
  const auto seen = List(dir / "root");
  ASSERT_TRUE(seen.contains("to-dir"));
  EXPECT_EQ(seen.at("to-dir").kind, ItemKind::kSymlink);

  Folder root;
  Folder child;
  int error = 0;
  ASSERT_TRUE(root.OpenRoot(dir / "root", error));
  // A folder below the root is opened only if it is a real one. A link gives ELOOP, so a walk
  // cannot leave the root or run in a circle through it.
  EXPECT_FALSE(child.OpenChild(root, "to-dir", error));
  EXPECT_EQ(error, ELOOP);

  TreeCursor tree;
  const std::string root_path = dir / "root/";
  const std::string link_root = dir / "root/to-dir/";
  // Both the link and a file behind it come back as kOther, not kMissing. The difference matters
  // because a missing target is one a copy may create.
  EXPECT_EQ(tree.Stat({root_path, "to-dir\\secret.txt"}).kind, FileId::Kind::kOther);
  EXPECT_EQ(tree.Stat({root_path, "to-dir"}).kind, FileId::Kind::kOther);
  // A root is taken as named, through its link.
  EXPECT_TRUE(tree.Stat({link_root, "secret.txt"}).is_file());
  EXPECT_TRUE(List(dir / "root/to-dir").contains("secret.txt"));
  EXPECT_TRUE(IsDirectory(dir / "root/to-dir"));

  // A copy below a root never writes through a link to a folder, nor replaces the link.
  dir.Write("src.txt", "x");
  TreeCursor source_tree;
  const FileRef source{dir.path(), "src.txt"};
  // The first target lies behind the link, the second is the link itself. CommitCopy is not
  // called, so the refusal has to come from PrepareCopy already.
  for (const char* rel : {"to-dir\\new.txt", "to-dir"}) {
    SCOPED_TRACE(rel);
    const FileRef target{root_path, rel};
    PreparedCopy copy = PrepareCopy(source_tree, source, Seen(source_tree.Stat(source)), tree,
                                    target, Seen(tree.Stat(target)));
    EXPECT_NE(copy.status, CopyStatus::kOk);
    EXPECT_FALSE(List(dir / "outside").contains("new.txt"));
    EXPECT_NE(Attributes(dir / "root/to-dir") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  }
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());

  // A link to a file, where the system can make one as a reparse point.
  dir.Write("outside/file.txt", "pointed at");
  if (MakeLink(dir / "outside/file.txt", dir / "root/to-file.txt", /*folder=*/false)) {
    EXPECT_EQ(List(dir / "root").at("to-file.txt").kind, ItemKind::kSymlink);
    EXPECT_EQ(tree.Stat({root_path, "to-file.txt"}).kind, FileId::Kind::kOther);
  }
}

// Something else where a folder of the way should be: a file is not a missing folder.
TEST(LookupTest, AFileInAFoldersPlaceIsOtherAndAMissingFolderIsMissing) {
  TempDir dir;
  dir.Write("blocked", "a file");
  TreeCursor tree;
  const std::string root = dir.path();
  // "blocked" is a file, so nothing can lie below it, and the answer must not be kMissing: no
  // folder could be made in its place.
  EXPECT_EQ(tree.Stat({root, "blocked\\x.txt"}).kind, FileId::Kind::kOther);
  EXPECT_EQ(tree.Stat({root, "missing\\x.txt"}).kind, FileId::Kind::kMissing);
  EXPECT_EQ(tree.Stat({root, "blocked"}).kind, FileId::Kind::kFile);
  // A name that would reach another level, or climb, is refused rather than followed.
  for (const char* rel : {"a/b.txt", "..\\blocked", "C:x", ".\\blocked"}) {
    // These names are refused for their form, before it matters whether such a file exists.
    // "blocked" is there, yet "..\blocked" and ".\blocked" are not resolved to it.
    EXPECT_EQ(tree.Stat({root, rel}).kind, FileId::Kind::kUnreachable) << rel;
  }
  const std::string missing_root = dir / "none/";
  // A root that does not exist makes what is below it missing, just like a missing folder further
  // down.
  EXPECT_EQ(tree.Stat({missing_root, "x.txt"}).kind, FileId::Kind::kMissing);
}

// Names the system refuses to open, whether or not anything bears them ('?' and the like, as
// folders on other systems' disks hold): one its folder lists is there and cannot be reached,
// one it does not list is missing, as any other name that is not there.
TEST(LookupTest, ANameTheSystemWillNotOpenIsUnreachableWhereListedAndMissingWhereNot) {
  TempDir dir;
  dir.MakeDir("sub");
  if (!tandemir::testing::MakeOnHost(dir / "q?") ||
      !tandemir::testing::MakeOnHost(dir / "dir?", /*folder=*/true)) {
    GTEST_SKIP() << "no names the system refuses can be made here (only beside an emulator)";
  }
  const std::string root = dir.path();
  struct Case {
    const char* what;
    std::string root;
    std::string rel;
    FileId::Kind kind;
  };
  const Case cases[] = {
      {"a listed file", root, "q?", FileId::Kind::kUnreachable},
      {"a listed folder on the way", root, "dir?\\x.txt", FileId::Kind::kUnreachable},
      {"a file entry's listed path", dir / "q?", "", FileId::Kind::kUnreachable},
      {"a listed root", dir / "dir?\\", "x.txt", FileId::Kind::kUnreachable},
      {"a name not listed", root, "none?", FileId::Kind::kMissing},
      {"a name not listed, deeper", root, "sub\\none?", FileId::Kind::kMissing},
      {"a folder on the way not listed", root, "none?\\x.txt", FileId::Kind::kMissing},
      {"a file entry's path not listed", dir / "none?", "", FileId::Kind::kMissing},
      {"a root not listed", dir / "none?\\", "x.txt", FileId::Kind::kMissing},
  };
  for (const Case& c : cases) {
    TreeCursor tree;
    const FileId id = tree.Stat({c.root, c.rel});
    EXPECT_EQ(id.kind, c.kind) << c.what;
    if (c.kind == FileId::Kind::kUnreachable) {
      EXPECT_EQ(id.error, EINVAL) << c.what;
    }
  }
  EXPECT_EQ(GetFileStamp(dir / "q?"), base::kNoStamp);

  // The scan reports a listed folder it cannot enter, and passes over one gone since.
  Folder parent;
  int error = 0;
  ASSERT_TRUE(parent.OpenRoot(root, error));
  Folder child;
  EXPECT_FALSE(child.OpenChild(parent, "dir?", error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_FALSE(child.OpenChild(parent, "none?", error));
  EXPECT_EQ(error, ENOENT);

  // A copy from or over such a file fails for what it is, never as a file gone since the check.
  dir.Write("a.txt", "data", 1083402000);
  SeenFile seen_file;
  seen_file.kind = FileId::Kind::kFile;
  seen_file.mtime = 1083402000;
  TreeCursor source_tree;
  TreeCursor target_tree;
  const FileRef unopenable{root, "q?"};
  const FileRef plain{root, "a.txt"};
  const FileRef absent{root, "b.txt"};
  PreparedCopy from = PrepareCopy(source_tree, unopenable, seen_file, target_tree, absent, {});
  EXPECT_EQ(from.status, CopyStatus::kFailed);
  EXPECT_EQ(from.error, EINVAL);
  EXPECT_EQ(from.step, "open the source");
  PreparedCopy over = PrepareCopy(source_tree, plain, Seen(source_tree.Stat(plain)), target_tree,
                                  unopenable, seen_file);
  EXPECT_EQ(over.status, CopyStatus::kFailed);
  EXPECT_EQ(over.error, EINVAL);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

// A root reached through a link is held as the folder the link led to when it was opened: once
// the link leads elsewhere, nothing is listed or looked at through the old path any more.
TEST(ReparsePointTest, ARootWhoseLinkIsPointedElsewhereIsNoLongerReadThroughIt) {
  TempDir dir;
  dir.Write("first/sub/a.txt", "first");
  dir.Write("second/sub/a.txt", "second");
  dir.Write("second/other/b.txt", "second");
  if (!MakeFolderLink(dir / "first", dir / "root")) {
    GTEST_SKIP() << "links to folders cannot be made here";
  }
  Folder root;
  int error = 0;
  ASSERT_TRUE(root.OpenRoot(dir / "root", error));
  TreeCursor tree;
  const std::string root_path = dir / "root/";
  // This look makes the cursor open the root while the link still leads to "first". The checks
  // after the change depend on the cursor holding on to that folder.
  ASSERT_TRUE(tree.Stat({root_path, "sub\\a.txt"}).is_file());
  const FileId first = tree.Stat({root_path, "sub\\a.txt"});

  ASSERT_TRUE(RepointFolderLink(dir / "second", dir / "root"));
  bool listed = false;
  // The refusal has to come before the first item, or the visitor would already have been given
  // names from a folder that the path no longer leads to.
  EXPECT_FALSE(root.List([&](const DirItem&) { listed = true; }, error));
  EXPECT_FALSE(listed);
  Folder child;
  // "second" has a "sub" as well, so opening the child by path alone would succeed and give the
  // wrong folder.
  EXPECT_FALSE(child.OpenChild(root, "sub", error));
  // A level the cursor opens below the root it holds is refused once the root's path leads
  // elsewhere, rather than taken from the other folder.
  EXPECT_EQ(tree.Stat({root_path, "other\\b.txt"}).kind, FileId::Kind::kMissing);
  EXPECT_TRUE(first.is_file());
  // Opened afresh, the root is where the link now leads.
  TreeCursor fresh;
  // The size tells the two files apart: "second" has six bytes and "first" has five.
  EXPECT_EQ(fresh.Stat({root_path, "sub\\a.txt"}).size, 6u);
}

// A folder held open by a listing's chain can be neither renamed nor removed, so the path the
// chain goes by keeps naming it.
TEST(LookupTest, AHeldFolderStaysWhereItIs) {
  TempDir dir;
  dir.Write("held/f.txt");
  Folder root;
  Folder held;
  int error = 0;
  ASSERT_TRUE(root.OpenRoot(dir.path(), error));
  // Both levels stay open for the rest of the test, and it is these open handles that must block
  // the rename and the removal.
  ASSERT_TRUE(held.OpenChild(root, "held", error));
  const bool moved =
      MoveFileExW(WidePath(dir / "held").c_str(), WidePath(dir / "moved").c_str(), 0) != 0;
  if (moved) {
    // The folder gets its old name back before the skip, so the temporary folder is left as it was
    // made.
    MoveFileExW(WidePath(dir / "moved").c_str(), WidePath(dir / "held").c_str(), 0);
    GTEST_SKIP() << "this system lets a folder held without delete sharing be renamed (wine)";
  }
  EXPECT_FALSE(RemoveDirectoryW(WidePath(dir / "held").c_str()));
  bool listed = false;
  EXPECT_TRUE(held.List([&](const DirItem& item) { listed |= item.name == "f.txt"; }, error));
  EXPECT_TRUE(listed);
}

// A file below a folder is read without asking its volume again, a file entry's own path by the
// full query: both must give one identity, or the check's look, the copy's comparisons and a file
// entry's source would disagree about one file.
struct IdentityCase {
  const char* name;
  std::string content;
  DWORD attributes;  // added after the write; 0 for none
  bool folder;
};

class IdentityTest : public ::testing::TestWithParam<IdentityCase> {};

void ExpectSameId(const FileId& a, const FileId& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.inode, b.inode);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.mtime, b.mtime);
  EXPECT_EQ(a.mtime_nsec, b.mtime_nsec);
  EXPECT_EQ(a.ctime, b.ctime);
  EXPECT_EQ(a.ctime_nsec, b.ctime_nsec);
  EXPECT_TRUE(SameState(a, b));
}

TEST_P(IdentityTest, AFileReadThroughItsFolderIsTheFileReadAlone) {
  const IdentityCase& c = GetParam();
  TempDir dir;
  const std::string rel = std::string("sub\\") + c.name;
  if (c.folder) {
    dir.MakeDir("sub/" + std::string(c.name));
  } else {
    dir.Write("sub/" + std::string(c.name), c.content, 1083402000);
  }
  if (c.attributes != 0) AddAttributes(dir / rel, c.attributes);

  TreeCursor tree;
  const FileId below = tree.Stat({dir.path(), rel});
  const FileId alone = tree.Stat({dir / rel, ""});
  EXPECT_EQ(below.is_file(), !c.folder);
  EXPECT_EQ(below.size, c.folder ? below.size : c.content.size());
  ExpectSameId(below, alone);

  HANDLE handle = CreateFileW(WidePath(dir / rel).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FileId full;
  FileId own;
  DWORD full_attributes = 0;
  DWORD own_attributes = 0;
  int error = 0;
  EXPECT_TRUE(IdFromHandle(handle, full, full_attributes, error));
  EXPECT_TRUE(IdFromHandle(handle, own, own_attributes, error, full.device));
  CloseHandle(handle);
  ExpectSameId(own, full);
  EXPECT_EQ(own_attributes, full_attributes);
  EXPECT_EQ(own_attributes & c.attributes, c.attributes);
  EXPECT_EQ((own_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IdentityTest,
    ::testing::Values(IdentityCase{"plain.txt", "some data", 0, false},
                      IdentityCase{"empty.txt", "", 0, false},
                      IdentityCase{"readonly.txt", "kept", FILE_ATTRIBUTE_READONLY, false},
                      IdentityCase{"hidden.txt", "unseen", FILE_ATTRIBUTE_HIDDEN, false},
                      IdentityCase{"larger.bin", std::string(300000, 'z'), 0, false},
                      IdentityCase{"folder", "", 0, true}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (c == '.') c = '_';
      }
      return name;
    });

TEST(DirectoryTest, MakesOneLevelAndSaysWhyNot) {
  TempDir dir;
  EXPECT_TRUE(MakeDirectory(dir / "new"));
  EXPECT_TRUE(IsDirectory(dir / "new"));
  EXPECT_TRUE(IsDirectory(dir / "new\\"));
  EXPECT_TRUE(MakeDirectory(dir / "with-separator\\"));
  errno = 0;
  EXPECT_FALSE(MakeDirectory(dir / "new"));
  EXPECT_EQ(errno, EEXIST);
  // Only the last level is made, so a missing parent is reported as ENOENT and is not created on
  // the way.
  errno = 0;
  EXPECT_FALSE(MakeDirectory(dir / "missing\\child"));
  EXPECT_EQ(errno, ENOENT);
  dir.Write("file.txt");
  EXPECT_FALSE(IsDirectory(dir / "file.txt"));
  EXPECT_FALSE(IsDirectory(""));
  // The lone byte 0x80 has no exact UTF-16 form. The answer is no, so a folder whose name holds
  // the replacement character cannot be taken for this one.
  EXPECT_FALSE(IsDirectory(dir / "bad\x80name"));
}

TEST(SystemTest, CountsCpusAndHandles) {
  EXPECT_GE(UsableCpus(), 1u);
  EXPECT_GE(OpenFileLimit(), 4096u);
}

}  // namespace
}  // namespace tandemir::platform

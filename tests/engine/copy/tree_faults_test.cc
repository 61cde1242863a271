// The check and the copy run on real trees that break the easy assumptions: times a stamp cannot
// hold, files of other users, folders that cannot be read, paths longer than the system takes,
// trees deeper than a scan goes, sparse files, a low limit on open files, roots that have to be
// made, an entry nested in itself and a path with a NUL byte.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "copy_test_util.h"
#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "platform/fs.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace tandemir::engine {
namespace {

namespace fs = std::filesystem;
using testing::Comment;
using testing::kNobodyUid;
using testing::kNogroupGid;
using testing::kSetuidFailed;
using testing::LeftoverTemps;
using testing::LocalTime;
using testing::ModTime;
using testing::ReachableUnprivileged;
using testing::ReadFile;
using testing::RunUnprivileged;
using testing::ScopedFileLimit;
using testing::ScopedTimeZone;
using testing::TempDir;

const std::string kYes(base::kSubdirsYes);
const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 12);

constexpr const char* kUnreadText = "Не удалось прочитать папку";
constexpr const char* kFailedText = "Ошибка переписи...";

// One run as the window makes it: build the list, check it, copy what got a direction.
CopySummary SyncOnce(const std::vector<base::SettingsEntry>& settings, LogList& log,
                     CheckSummary* checked = nullptr) {
  bool copy_state = false;
  EXPECT_TRUE(BuildLog(settings, log, copy_state));
  const CheckSummary summary = Check(log, copy_state, /*auto_run=*/false);
  if (checked != nullptr) *checked = summary;
  return CopyRun(log);
}

// Each row's index by its name below Path I.
std::map<std::string, std::size_t> RowsByName(const LogList& log) {
  std::map<std::string, std::size_t> rows;
  for (std::size_t i = 0; i < log.size(); ++i) rows.emplace(log.Name(i), i);
  return rows;
}

[[maybe_unused]] std::vector<std::string> Split(const std::string& text, char delimiter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(delimiter, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) parts.push_back(text.substr(start));
  return parts;
}

#ifndef _WIN32
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}
#endif

// Every item below `root` by its relative name: "folder" for a folder, else the file's content
// and modification time.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string rel = testing::Utf8Path(fs::relative(item.path(), testing::FsPath(root)));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const std::string path = testing::Utf8Path(item.path());
    items[rel] = item.is_directory() ? std::string("folder")
                                     : ReadFile(path) + " @" + std::to_string(ModTime(path));
  }
  return items;
}

// True when both files hold the same bytes, read a block at a time: a sparse file is large.
[[maybe_unused]] bool SameContent(const std::string& a, const std::string& b) {
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::vector<char> block_a(1 << 20);
  std::vector<char> block_b(1 << 20);
  while (in_a && in_b) {
    in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (in_a.gcount() != in_b.gcount() ||
        !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin())) {
      return false;
    }
  }
  return in_a.eof() && in_b.eof();
}

#ifndef _WIN32
// --- Descriptors, for trees whose paths are longer than the system accepts in one call.

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `names` below `root`, opened one level at a time relative to the one above; with
// `make`, missing levels are created on the way.
Fd OpenLevels(const std::string& root, const std::vector<std::string>& names, bool make) {
  Fd folder(open(root.c_str(), kFolderFlags));
  for (const std::string& name : names) {
    if (!folder.ok()) break;
    if (make && mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return Fd();
    folder = Fd(openat(folder.get(), name.c_str(), kFolderFlags));
  }
  return folder;
}

bool WriteAt(int folder, const std::string& name, const std::string& content, std::time_t mtime) {
  Fd file(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.ok()) return false;
  if (write(file.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    return false;
  }
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  return futimens(file.get(), times) == 0;
}

// The content of `name` in `folder`, and its status in `st`; nullopt when it cannot be read.
std::optional<std::string> ReadAt(int folder, const std::string& name, struct stat& st) {
  Fd file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.ok() || fstat(file.get(), &st) != 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  ssize_t n;
  while ((n = read(file.get(), buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (n < 0) return std::nullopt;
  return content;
}

// Removes everything in `folder` through descriptors, however long the paths below it are.
void EmptyFolder(int folder) {
  std::vector<std::pair<std::string, bool>> items;  // name, is a folder
  {
    Fd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.ok()) return;
    DIR* dir = fdopendir(listing.get());
    if (dir == nullptr) return;
    listing.Release();
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      items.emplace_back(name, S_ISDIR(st.st_mode));
    }
    closedir(dir);
  }
  for (const auto& [name, is_folder] : items) {
    if (is_folder) {
      fchmodat(folder, name.c_str(), 0755, 0);
      Fd child(openat(folder, name.c_str(), kFolderFlags));
      if (child.ok()) EmptyFolder(child.get());
    }
    unlinkat(folder, name.c_str(), is_folder ? AT_REMOVEDIR : 0);
  }
}

#endif

// Trees too long or too deep for path-based calls; the test empties its temporary folder through
// descriptors before the folder itself goes.
class DeepTreeTest : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    const Fd root(open(dir_.path().c_str(), kFolderFlags));
    if (root.ok()) EmptyFolder(root.get());
#endif
  }

  TempDir dir_;
};

// --- Times a stamp cannot hold.

// A stamp holds 1980 to 2107 only. A file of 1970 or of 2150 still exists, is still ordered by
// its real time, and is shown with its real date.
TEST(OutOfRangeTimeTest, FilesBefore1980OrAfter2107AreOrderedByTheirRealTimes) {
  ScopedTimeZone utc("UTC0");
  if (!utc.changed()) GTEST_SKIP() << testing::kZoneIsTheSystems;
  const std::time_t y1970 = 43200;       // 1970-01-01 12:00:00
  const std::time_t y2020 = 1591012800;  // 2020-06-01 12:00:00
  const std::time_t y2150 = 5693371200;  // 2150-06-01 12:00:00
  TempDir dir;
  dir.Write("probe");
  bool kept = true;
  try {
    testing::SetModTime(dir / "probe", y2150);
  } catch (const std::exception&) {
    kept = false;
  }
  if (!kept || ModTime(dir / "probe") != y2150) {
    GTEST_SKIP() << "the file system does not keep a time in 2150";
  }

  struct Case {
    const char* name;
    std::optional<std::time_t> time1;  // none: no file
    std::optional<std::time_t> time2;
    std::int8_t direction;
    const char* comment;
  };
  const Case cases[] = {
      {"1970-against-2020", y1970, y2020, kDirTwoToOne,
       "01.01.1970 12:00:00 < 01.06.2020 12:00:00"},
      {"2020-against-1970", y2020, y1970, kDirOneToTwo,
       "01.06.2020 12:00:00 > 01.01.1970 12:00:00"},
      {"2150-against-2020", y2150, y2020, kDirOneToTwo,
       "01.06.2150 12:00:00 > 01.06.2020 12:00:00"},
      {"2020-against-2150", y2020, y2150, kDirTwoToOne,
       "01.06.2020 12:00:00 < 01.06.2150 12:00:00"},
      {"1970-against-2150", y1970, y2150, kDirTwoToOne,
       "01.01.1970 12:00:00 < 01.06.2150 12:00:00"},
      {"1970-alone", y1970, {}, kDirOneToTwo, "Нет файла II"},
      {"2150-alone", {}, y2150, kDirTwoToOne, "Нет файла I"},
      // One second apart, in the same two-second slot.
      {"1970-both", y1970, y1970 + 1, kDirNone, "Файлы идентичны"},
      {"2150-both", y2150 + 1, y2150, kDirNone, "Файлы идентичны"},
  };
  for (const Case& c : cases) {
    // Different contents on the two sides: only the times may decide.
    if (c.time1) dir.Write(std::string("one/") + c.name, "first side", *c.time1);
    if (c.time2) dir.Write(std::string("two/") + c.name, "second, longer side", *c.time2);
  }

  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", kYes}}, log, copy_state));
  ASSERT_EQ(log.size(), std::size(cases));
  Check(log, copy_state, /*auto_run=*/false);
  const auto rows = RowsByName(log);
  for (const Case& c : cases) {
    ASSERT_TRUE(rows.contains(c.name)) << c.name;
    const std::size_t i = rows.at(c.name);
    EXPECT_EQ(log.row(i).direction, c.direction) << c.name;
    EXPECT_EQ(Comment(log, i), c.comment) << c.name;
  }

  const CopySummary copied = CopyRun(log);
  EXPECT_EQ(copied.failed + copied.changed, 0u);
  for (const Case& c : cases) {
    if (c.direction == kDirNone) continue;
    const std::size_t i = rows.at(c.name);
    EXPECT_EQ(Comment(log, i), "Ok") << c.name;
    const bool forward = c.direction == kDirOneToTwo;
    const std::string source = forward ? log.Path1(i) : log.Path2(i);
    const std::string target = forward ? log.Path2(i) : log.Path1(i);
    EXPECT_EQ(ReadFile(target), ReadFile(source)) << c.name;
    EXPECT_EQ(ModTime(target), platform::EvenSeconds(ModTime(source))) << c.name;
  }

  const CheckSummary again = Check(log, copy_state, /*auto_run=*/false);
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(Comment(log, i), "Файлы идентичны") << log.Name(i);
  }
  EXPECT_EQ(again.identical, std::size(cases));
  EXPECT_FALSE(copy_state);
}

// 02:30 came twice in Berlin on 2021-10-31: a copy's time must not go through the local wall
// clock, which cannot tell the two apart.
TEST(CopyTimeTest, ACopyInTheRepeatedHourGetsTheSourcesTimeRoundedToTheEvenSecond) {
  // On Windows the system's zone stays: the copy's time does not go through it at all.
#ifndef _WIN32
  if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
    GTEST_SKIP() << "no time zone data for Europe/Berlin";
  }
  ScopedTimeZone berlin("Europe/Berlin");
#endif
  const std::time_t summer = 1635640213;  // 00:30:13 UTC, 02:30:13 summer time
  const std::time_t winter = 1635643813;  // 01:30:13 UTC, 02:30:13 winter time
  for (const std::time_t source_time : {summer, winter}) {
    SCOPED_TRACE(source_time);
    TempDir dir;
    dir.Write("one/a.txt", "data", source_time);
    dir.MakeDir("two");
    LogList log;
    const CopySummary summary = SyncOnce({{dir / "one/", dir / "two/", kYes}}, log);
    ASSERT_EQ(summary.copied, 1u);
    EXPECT_EQ(ModTime(dir / "two/a.txt"), source_time - 1);
  }
}

// 02:30 came twice in Berlin on 2021-10-31, so two files written an hour apart then have the
// same local stamp. The check orders them by their real times, whatever zone it runs in and
// whatever it takes from the scan, and the comment still shows each file's local stamp.
TEST(RealTimeOrderTest, FilesAnHourApartInTheRepeatedHourGetOneVerdictInEveryZone) {
#ifdef _WIN32
  GTEST_SKIP() << testing::kZoneIsTheSystems;
#else
  // The zone's data where it is installed, else the same rules spelt out.
  const char* const berlin = access("/usr/share/zoneinfo/Europe/Berlin", R_OK) == 0
                                 ? "Europe/Berlin"
                                 : "CET-1CEST,M3.5.0,M10.5.0/3";
  const std::time_t summer = 1635640213;  // 00:30:13 UTC, 02:30:13 summer time
  const std::time_t winter = 1635643813;  // 01:30:13 UTC, 02:30:13 winter time
  TempDir dir;
  dir.Write("one/earlier.txt", "first", summer);
  dir.Write("two/earlier.txt", "an hour later", winter);
  dir.Write("one/later.txt", "an hour later", winter);
  dir.Write("two/later.txt", "first", summer);
  dir.Write("one/same.txt", "one", summer);
  dir.Write("two/same.txt", "the same second pair", summer - 1);  // 02:30:12 both

  struct Zone {
    const char* tz;
    const char* summer_text;
    const char* winter_text;
  };
  const Zone zones[] = {
      {berlin, "31.10.2021 02:30:12", "31.10.2021 02:30:12"},
      {"UTC0", "31.10.2021 00:30:12", "31.10.2021 01:30:12"},
      {"XXX-3", "31.10.2021 03:30:12", "31.10.2021 04:30:12"},
  };
  for (const Zone& zone : zones) {
    ScopedTimeZone scoped(zone.tz);
    for (const ScanUse scan : {ScanUse::kNone, ScanUse::kIdentical, ScanUse::kAll}) {
      SCOPED_TRACE(std::string(zone.tz) + " scan use " + std::to_string(static_cast<int>(scan)));
      LogList log;
      bool copy_state = false;
      ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", kYes}}, log, copy_state));
      const CheckSummary summary = Check(log, copy_state, /*auto_run=*/false, scan);
      const auto rows = RowsByName(log);
      const std::size_t earlier = rows.at("earlier.txt");
      const std::size_t later = rows.at("later.txt");
      EXPECT_EQ(log.row(earlier).direction, kDirTwoToOne);
      EXPECT_EQ(Comment(log, earlier), std::string(zone.summer_text) + " < " + zone.winter_text);
      EXPECT_EQ(log.row(later).direction, kDirOneToTwo);
      EXPECT_EQ(Comment(log, later), std::string(zone.winter_text) + " > " + zone.summer_text);
      EXPECT_EQ(Comment(log, rows.at("same.txt")), "Файлы идентичны");
      EXPECT_EQ(summary.to_copy, 2u);
      EXPECT_EQ(summary.identical, 1u);
    }
  }
#endif
}

// --- Files that cannot be looked at.

// A stat that fails for any reason but "not there" says nothing of the file, which may well be
// there: the row gets no direction, its own comment, and the system's error as its reason.

// A folder that may not be searched hides whether its files are there. A file entry in such a
// folder, and a row whose Path II folder was closed after the list was built, are not missing;
// a file that is really missing still is. Run as nobody, whom the folder's mode stops.
TEST(UnreachableFileTest, AFileInAFolderThatMayNotBeSearchedIsNotMissing) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder is closed by its mode bits here, which Windows does not have";
#else
  TempDir dir;
  dir.Write("shut/entry.txt", "entry", kNew);
  dir.Write("two/entry.txt", "entry", kOld);
  dir.Write("one/sub/a.txt", "a", kNew);
  dir.Write("two/sub/a.txt", "a", kOld);
  dir.Write("one/only.txt", "only", kNew);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "shut").c_str(), 0), 0);
  ASSERT_EQ(chmod((dir / "two/sub").c_str(), 0), 0);
  if (!ReachableUnprivileged(dir.path())) {
    GTEST_SKIP() << "the temporary folder is closed to other users";
  }
  const std::string out = RunUnprivileged([&] {
    LogList log;
    log.Reset({{dir / "shut/entry.txt", dir / "two/", ""}, {dir / "one/", dir / "two/", kYes}});
    log.AddRow(0, "entry.txt");
    log.AddRow(1, "sub/a.txt");
    log.AddRow(1, "only.txt");
    bool copy_state = false;
    const CheckSummary summary = Check(log, copy_state, /*auto_run=*/false);
    std::string text = std::to_string(summary.unreachable) + "\t" +
                       std::to_string(summary.to_copy) + "\t" +
                       (summary.nothing_to_do ? "box" : "no box") + "\n";
    for (std::size_t i = 0; i < log.size(); ++i) {
      text += Comment(log, i) + "\t" + std::to_string(log.row(i).direction) + "\t" +
              log.FailureText(i) + "\n";
    }
    return text;
  });
  ASSERT_EQ(chmod((dir / "shut").c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "two/sub").c_str(), 0755), 0);
  if (out == kSetuidFailed) GTEST_SKIP() << "cannot drop root's rights here";
  const std::string denied = std::string("look at the file: ") + std::strerror(EACCES);
  EXPECT_EQ(out,
            "2\t1\tno box\n"
            "Не удалось прочитать файл\t-1\t" +
                denied + "\n" + "Не удалось прочитать файл\t-1\t" + denied + "\n" +
                "Нет файла II\t2\t\n");
#endif
}

// Out of descriptors, a stat fails with EMFILE: the pair is not taken for one with both files
// missing. Real as root too, with the limit lowered and every descriptor below it taken.
TEST(UnreachableFileTest, AFileLookedAtWithoutAFreeDescriptorIsNotMissing) {
#ifdef _WIN32
  GTEST_SKIP() << "handles have no such limit on Windows";
#else
  TempDir dir;
  dir.Write("one/a.txt", "a", kNew);
  dir.Write("two/a.txt", "a", kOld);
  LogList log;
  log.Reset({{dir / "one/", dir / "two/", kYes}});
  log.AddRow(0, "a.txt");
  bool copy_state = true;
  CheckSummary summary;
  int filled_until = 0;
  {
    ScopedFileLimit limit(64);
    if (!limit.ok()) GTEST_SKIP() << "the limit on open files cannot be lowered here";
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    filled_until = errno;
    summary = Check(log, copy_state, /*auto_run=*/false);
    for (const int fd : taken) close(fd);
  }
  ASSERT_EQ(filled_until, EMFILE);
  EXPECT_EQ(Comment(log, 0), "Не удалось прочитать файл");
  EXPECT_EQ(log.row(0).mark, kMarkNone);
  EXPECT_EQ(log.row(0).direction, kDirNone);
  EXPECT_EQ(log.FailureText(0), std::string("look at the file: ") + std::strerror(EMFILE));
  EXPECT_EQ(summary.unreachable, 1u);
  EXPECT_FALSE(copy_state);
  EXPECT_FALSE(summary.nothing_to_do);
  // With descriptors to spare the same pair is compared.
  Check(log, copy_state, /*auto_run=*/false);
  EXPECT_EQ(log.row(0).direction, kDirOneToTwo);
  EXPECT_EQ(log.Failure(0), nullptr);
#endif
}

// --- Files of other users.

TEST(OtherOwnerTest, AsRootAReplacedFileKeepsItsOwnerAndGroup) {
#ifdef _WIN32
  GTEST_SKIP() << "files have no POSIX owner and group on Windows";
#else
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  struct Owner {
    uid_t uid;
    gid_t gid;
  };
  const Owner owners[] = {{kNobodyUid, kNogroupGid}, {12345, 54321}};
  TempDir dir;
  for (const Owner& owner : owners) {
    const std::string name = std::to_string(owner.uid) + ".txt";
    dir.Write("one/" + name, "new " + name, kNew);
    dir.Write("two/" + name, "old", kOld);
    ASSERT_EQ(chmod((dir / ("one/" + name)).c_str(), 0640), 0);
    ASSERT_EQ(chmod((dir / ("two/" + name)).c_str(), 0644), 0);
    ASSERT_EQ(chown((dir / ("two/" + name)).c_str(), owner.uid, owner.gid), 0);
  }
  LogList log;
  const CopySummary summary = SyncOnce({{dir / "one/", dir / "two/", kYes}}, log);
  EXPECT_EQ(summary.copied, std::size(owners));
  for (const Owner& owner : owners) {
    const std::string name = std::to_string(owner.uid) + ".txt";
    EXPECT_EQ(ReadFile(dir / ("two/" + name)), "new " + name);
    const struct stat st = StatOf(dir / ("two/" + name));
    EXPECT_EQ(st.st_uid, owner.uid) << name;
    EXPECT_EQ(st.st_gid, owner.gid) << name;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
  }
#endif
}

// In a folder anyone may write, a file of another user could be renamed over; it is replaced
// only when the running user may write the file itself and the copy can keep its owner. The
// engine's run and one safe copy of the platform's say so, each for its own reason.
TEST(OtherOwnerTest, WithoutRootAFileOfAnotherUserIsNotReplaced) {
#ifdef _WIN32
  GTEST_SKIP()
      << "files have no POSIX owner and group on Windows, and no child can run as another user";
#else
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* comment;
    platform::CopyStatus status;
    int error;
  };
  const Case cases[] = {
      // May not be written.
      {"root-0644.txt", 0, 0644, kFailedText, platform::CopyStatus::kTargetRefused, EACCES},
      // May be written, but a copy cannot be given to root.
      {"root-0666.txt", 0, 0666, kFailedText, platform::CopyStatus::kTargetRefused, EPERM},
      // The running user's own.
      {"nobody-0644.txt", kNobodyUid, 0644, "Ok", platform::CopyStatus::kOk, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    dir.Write(std::string("one/") + c.name, "new", kNew);
    dir.Write(std::string("two/") + c.name, "old", kOld);
    const std::string target = dir / (std::string("two/") + c.name);
    ASSERT_EQ(chown(target.c_str(), c.owner, c.owner == 0 ? 0 : kNogroupGid), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "one").c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "two").c_str(), 0777), 0);
  if (!ReachableUnprivileged(dir.path())) {
    GTEST_SKIP() << "the temporary folder is closed to other users";
  }

  const std::string out = RunUnprivileged([&] {
    LogList log;
    SyncOnce({{dir / "one/", dir / "two/", kYes}}, log);
    std::string text;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const platform::PreparedCopy copy = platform::CopyFileSafely(log.Path1(i), log.Path2(i));
      text += std::string(log.Name(i)) + "\t" + Comment(log, i) + "\t" +
              std::to_string(static_cast<int>(copy.status)) + "\t" + std::to_string(copy.error) +
              "\n";
    }
    return text;
  });
  if (out == kSetuidFailed) GTEST_SKIP() << "cannot drop root's rights here";

  std::map<std::string, std::vector<std::string>> results;
  for (const std::string& line : Split(out, '\n')) {
    const std::vector<std::string> fields = Split(line, '\t');
    ASSERT_EQ(fields.size(), 4u) << out;
    results[fields[0]] = {fields.begin() + 1, fields.end()};
  }
  ASSERT_EQ(results.size(), std::size(cases)) << out;
  for (const Case& c : cases) {
    const std::string target = dir / (std::string("two/") + c.name);
    EXPECT_EQ(results[c.name],
              (std::vector<std::string>{c.comment, std::to_string(static_cast<int>(c.status)),
                                        std::to_string(c.error)}))
        << c.name;
    const bool replaced = std::string(c.comment) == "Ok";
    EXPECT_EQ(ReadFile(target), replaced ? "new" : "old") << c.name;
    EXPECT_EQ(StatOf(target).st_uid, c.owner) << c.name;
  }
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
#endif
}

// --- Folders that cannot be read.

// A folder whose listing fails may hold anything: no row below it gets a direction, so nothing
// is copied into it (a write-only folder would take the copy) or out of it. The folder is closed
// (0000), may be written but not listed (0333), or listed without its items being looked at
// (0444).
TEST(UnreadFolderTest, AFolderThatCannotBeListedIsNotTakenForAnEmptyOne) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder is closed by its mode bits here, which Windows does not have";
#else
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  if (!ReachableUnprivileged(dir.path())) {
    GTEST_SKIP() << "the temporary folder is closed to other users";
  }
  for (const int locked_side : {1, 2}) {
    for (const bool whole_root : {false, true}) {
      for (const mode_t mode : {mode_t{0000}, mode_t{0333}, mode_t{0444}}) {
        char mode_text[8];
        std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(mode));
        const std::string name =
            "side" + std::to_string(locked_side) + (whole_root ? "-root-" : "-folder-") + mode_text;
        SCOPED_TRACE(name);
        const std::string one = name + "/one/";
        const std::string two = name + "/two/";
        const std::string& locked_root = locked_side == 1 ? one : two;
        const std::string& open_root = locked_side == 1 ? two : one;
        const std::string prefix = whole_root ? "" : "locked/";
        // Both sides hold newer.txt and older.txt; each also has a file of its own.
        dir.Write(open_root + prefix + "only-here.txt", "only here", kNew);
        dir.Write(open_root + prefix + "newer.txt", "newer", kNew);
        dir.Write(open_root + prefix + "older.txt", "older", kOld);
        dir.Write(locked_root + prefix + "newer.txt", "was older", kOld);
        dir.Write(locked_root + prefix + "older.txt", "was newer", kNew);
        dir.Write(locked_root + prefix + "only-there.txt", "only there", kNew);
        if (!whole_root) dir.Write(open_root + "free.txt", "free", kNew);
        ASSERT_EQ(chmod((dir / name).c_str(), 0755), 0);
        ASSERT_EQ(chmod((dir / one).c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir / two).c_str(), 0777), 0);
        const std::map<std::string, std::string> locked_before =
            Snapshot(dir / (locked_root + prefix));
        const std::map<std::string, std::string> open_before = Snapshot(dir / (open_root + prefix));
        const std::string locked = dir / (locked_root + prefix);
        ASSERT_EQ(chmod(locked.c_str(), mode), 0);

        const std::string out = RunUnprivileged([&] {
          LogList log;
          CheckSummary checked;
          SyncOnce({{dir / one, dir / two, kYes}}, log, &checked);
          std::string text = "check\t" + std::to_string(checked.unread) + "\t" +
                             std::to_string(checked.nothing_to_do) + "\n";
          for (std::size_t i = 0; i < log.size(); ++i) {
            text += "row\t" + std::string(log.Name(i)) + "\t" +
                    std::to_string(log.row(i).direction) + "\t" + Comment(log, i) + "\n";
          }
          for (const UnreadFolder& folder : log.unread_folders()) {
            text += "unread\t" + std::to_string(folder.side) + "\t" + folder.path + "\t" +
                    std::to_string(folder.error) + "\n";
          }
          return text;
        });
        ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
        if (out == kSetuidFailed) GTEST_SKIP() << "cannot drop root's rights here";

        std::vector<std::string> rows;
        std::vector<std::string> unread;
        std::string check;
        for (const std::string& line : Split(out, '\n')) {
          if (line.starts_with("row\t")) rows.push_back(line.substr(4));
          if (line.starts_with("unread\t")) unread.push_back(line.substr(7));
          if (line.starts_with("check\t")) check = line.substr(6);
        }
        std::sort(rows.begin(), rows.end());
        const std::string none = std::to_string(kDirNone);
        std::vector<std::string> expected_rows = {
            prefix + "newer.txt\t" + none + "\t" + kUnreadText,
            prefix + "older.txt\t" + none + "\t" + kUnreadText,
            prefix + "only-here.txt\t" + none + "\t" + kUnreadText,
        };
        if (!whole_root) {
          const std::int8_t into_locked = locked_side == 1 ? kDirTwoToOne : kDirOneToTwo;
          expected_rows.push_back("free.txt\t" + std::to_string(into_locked) + "\tOk");
        }
        std::sort(expected_rows.begin(), expected_rows.end());
        EXPECT_EQ(rows, expected_rows) << out;
        EXPECT_EQ(unread, (std::vector<std::string>{std::to_string(locked_side) + "\t" + locked +
                                                    "\t" + std::to_string(EACCES)}))
            << out;
        EXPECT_EQ(check, "3\t0") << out;

        EXPECT_EQ(Snapshot(locked), locked_before);
        EXPECT_EQ(Snapshot(dir / (open_root + prefix)), open_before);
        if (!whole_root) {
          EXPECT_EQ(ReadFile(dir / (locked_root + "free.txt")), "free");
        }
        EXPECT_TRUE(LeftoverTemps(dir / name).empty());
      }
    }
  }
#endif
}

// --- Paths longer and trees deeper than path-based calls reach.

TEST_F(DeepTreeTest, AFileBelowAPathOverTheSystemLimitIsListedCheckedAndCopied) {
#ifdef _WIN32
  GTEST_SKIP() << "the tree is built through descriptors relative to folders, which Windows does "
                  "not have (long paths are tested in the platform tests)";
#else
  // 25 folders of 200 bytes each: every path below the 20th or so is over the limit.
  std::vector<std::string> levels;
  std::string rel;
  for (int i = 0; i < 25; ++i) {
    std::string name = "level" + std::to_string(i) + "-";
    name.resize(200, 'n');
    levels.push_back(name);
    rel += name + "/";
  }
  rel += "deep.txt";
  for (const int from : {1, 2}) {
    SCOPED_TRACE(from);
    const std::string one = dir_ / ("from" + std::to_string(from) + "/one/");
    const std::string two = dir_ / ("from" + std::to_string(from) + "/two/");
    dir_.MakeDir("from" + std::to_string(from) + "/one");
    dir_.MakeDir("from" + std::to_string(from) + "/two");
    const std::string& source_root = from == 1 ? one : two;
    const std::string& target_root = from == 1 ? two : one;
    {
      const Fd deepest = OpenLevels(source_root, levels, /*make=*/true);
      ASSERT_TRUE(deepest.ok());
      ASSERT_TRUE(WriteAt(deepest.get(), "deep.txt", "far down", kNew));
    }
    ASSERT_GT((source_root + rel).size(), std::size_t{PATH_MAX});

    LogList log;
    bool copy_state = false;
    ASSERT_TRUE(BuildLog({{one, two, kYes}}, log, copy_state));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.Name(0), rel);
    EXPECT_TRUE(log.unread_folders().empty());
    Check(log, copy_state, /*auto_run=*/false);
    EXPECT_EQ(log.row(0).direction, from == 1 ? kDirOneToTwo : kDirTwoToOne);
    EXPECT_EQ(Comment(log, 0), from == 1 ? "Нет файла II" : "Нет файла I");

    const CopySummary summary = CopyRun(log);
    EXPECT_EQ(summary.copied, 1u);
    EXPECT_EQ(Comment(log, 0), "Ok");
    {
      const Fd copied = OpenLevels(target_root, levels, /*make=*/false);
      ASSERT_TRUE(copied.ok());
      struct stat st;
      EXPECT_EQ(ReadAt(copied.get(), "deep.txt", st), "far down");
      EXPECT_EQ(st.st_mtime, kNew);
    }
    Check(log, copy_state, /*auto_run=*/false);
    EXPECT_EQ(Comment(log, 0), "Файлы идентичны");
  }
#endif
}

TEST_F(DeepTreeTest, FoldersDeeperThanTheScanGoesAreReportedAsNotRead) {
#ifdef _WIN32
  GTEST_SKIP()
      << "the tree is built through descriptors relative to folders, which Windows does not have";
#else
  const std::vector<std::string> levels(kMaxScanDepth + 40, "d");
  const auto first = [&](std::size_t n) {
    return std::vector<std::string>(levels.begin(), levels.begin() + n);
  };
  const std::string one = dir_ / "one/";
  dir_.MakeDir("two");
  dir_.Write("one/top.txt");
  // A file in the deepest folder a scan reads, one in the folder below it, one at the bottom.
  const std::pair<std::size_t, const char*> files[] = {
      {kMaxScanDepth, "edge.txt"}, {kMaxScanDepth + 1, "below.txt"}, {levels.size(), "bottom.txt"}};
  for (const auto& [depth, name] : files) {
    const Fd folder = OpenLevels(one, first(depth), /*make=*/true);
    ASSERT_TRUE(folder.ok()) << depth;
    ASSERT_TRUE(WriteAt(folder.get(), name, name, kNew));
  }
  std::string edge;
  for (std::size_t i = 0; i < kMaxScanDepth; ++i) edge += "d/";

  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{one, dir_ / "two/", kYes}}, log, copy_state));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < log.size(); ++i) names.emplace_back(log.Name(i));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{edge + "edge.txt", "top.txt"}));
  ASSERT_EQ(log.unread_folders().size(), 1u);
  const UnreadFolder& unread = log.unread_folders().front();
  EXPECT_EQ(unread.entry, 0u);
  EXPECT_EQ(unread.side, 1);
  EXPECT_EQ(unread.path, one + edge + "d/");
  EXPECT_EQ(unread.error, ENAMETOOLONG);

  const CheckSummary summary = Check(log, copy_state, /*auto_run=*/false);
  EXPECT_EQ(summary.to_copy, 2u);
  EXPECT_FALSE(summary.nothing_to_do);
#endif
}

// --- Sparse files.

TEST(SparseCopyTest, HolesStayHolesAndTheDataArrivesWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "the copy keeps no holes on Windows, and the emulator makes no sparse files";
#else
  constexpr off_t kSize = off_t{64} << 20;
  constexpr std::size_t kData = 4096;
  constexpr blkcnt_t kFarBelow = (1 << 20) / 512;  // 1 MiB in blocks of 512 bytes
  struct Layout {
    const char* name;
    std::vector<off_t> data_at;
  };
  const Layout layouts[] = {
      {"both-ends", {0, kSize - static_cast<off_t>(kData)}},
      {"middle", {kSize / 2}},
      {"start-then-hole", {0}},
      {"only-hole", {}},
  };
  TempDir dir;
  dir.MakeDir("one");
  dir.MakeDir("two");
  for (const Layout& layout : layouts) {
    const Fd file(open((dir / (std::string("one/") + layout.name)).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.ok());
    for (const off_t at : layout.data_at) {
      const std::string data(kData, static_cast<char>('a' + at % 23));
      ASSERT_EQ(pwrite(file.get(), data.data(), data.size(), at), static_cast<ssize_t>(kData));
    }
    ASSERT_EQ(ftruncate(file.get(), kSize), 0);
    const struct timespec times[2] = {{kNew, 0}, {kNew, 0}};
    ASSERT_EQ(futimens(file.get(), times), 0);
    struct stat st;
    ASSERT_EQ(fstat(file.get(), &st), 0);
    if (st.st_blocks >= kFarBelow) GTEST_SKIP() << "the file system keeps no holes";
  }

  LogList log;
  const CopySummary summary = SyncOnce({{dir / "one/", dir / "two/", kYes}}, log);
  EXPECT_EQ(summary.copied, std::size(layouts));
  for (const Layout& layout : layouts) {
    const std::string target = dir / (std::string("two/") + layout.name);
    const struct stat st = StatOf(target);
    EXPECT_EQ(st.st_size, kSize) << layout.name;
    EXPECT_LT(st.st_blocks, kFarBelow) << layout.name;
    EXPECT_TRUE(SameContent(target, dir / (std::string("one/") + layout.name))) << layout.name;
  }
#endif
}

// --- A low limit on open files.

// Each copy waiting for its batch's flush holds descriptors: a batch must fit the limit.
TEST(FileLimitTest, ALowLimitOnOpenFilesStillCopiesEveryFile) {
  constexpr int kFiles = 200;
  for (const std::uint64_t limit : {std::uint64_t{48}, std::uint64_t{100}}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    for (int i = 0; i < kFiles; ++i) {
      dir.Write("one/f" + std::to_string(i), "content " + std::to_string(i), kNew);
    }
    LogList log;
    CopySummary summary;
    {
      const ScopedFileLimit lowered(limit);
      if (!lowered.ok()) GTEST_SKIP() << "cannot lower the limit on open files";
      summary = SyncOnce({{dir / "one/", dir / "two/", kYes}}, log);
    }
    EXPECT_EQ(summary.copied, std::size_t{kFiles});
    EXPECT_EQ(summary.failed + summary.changed, 0u);
    ASSERT_EQ(log.size(), std::size_t{kFiles});
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(Comment(log, i), "Ok") << log.Name(i);
      EXPECT_EQ(ReadFile(log.Path2(i)), ReadFile(log.Path1(i))) << log.Name(i);
    }
    EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
  }
}

// --- Roots that have to be made.

TEST(CreatedRootsTest, NamesEachRootTheRunHadToMakeOnceAndNoOther) {
  TempDir dir;
  dir.Write("one/a.txt", "a", kNew);
  dir.Write("one/b.txt", "b", kNew);
  dir.Write("src2/c.txt", "c", kNew);
  dir.Write("src3/d.txt", "d", kNew);
  dir.MakeDir("there");
  const std::vector<base::SettingsEntry> settings = {
      {dir / "one/", dir / "made/deeper/", kYes},     // two levels missing, two files
      {dir / "one/", dir / "there/", kYes},           // exists
      {dir / "one/a.txt", dir / "file-target/", ""},  // a file entry's Path II
      {dir / "made2/", dir / "src2/", kYes},          // a missing Path I
      {dir / "made3/d.txt", dir / "src3/", ""},       // a file entry's missing folder
  };
  LogList log;
  const CopySummary first = SyncOnce(settings, log);
  EXPECT_EQ(first.copied, 7u);
  EXPECT_EQ(first.failed + first.changed, 0u);
  EXPECT_EQ(first.created_roots,
            (std::vector<std::string>{dir / "made/deeper/", dir / "file-target/", dir / "made2/",
                                      dir / "made3/"}));
  EXPECT_EQ(ReadFile(dir / "made/deeper/b.txt"), "b");
  EXPECT_EQ(ReadFile(dir / "made3/d.txt"), "d");

  dir.Write("one/e.txt", "e", kNew);
  const CopySummary second = SyncOnce(settings, log);
  EXPECT_EQ(second.copied, 2u);
  EXPECT_TRUE(second.created_roots.empty());
}

// --- An entry nested in itself.

// With one root inside the other, a walk that went into the inner root would copy the tree into
// itself one level deeper on every run.
TEST(NestedEntryTest, RootsInsideEachOtherNeverCopyTheTreeIntoItself) {
  for (const bool inner_is_path1 : {false, true}) {
    for (const bool inner_exists : {true, false}) {
      SCOPED_TRACE(std::string(inner_is_path1 ? "inner Path I" : "inner Path II") +
                   (inner_exists ? ", there before" : ", made by the copy"));
      TempDir dir;
      dir.Write("A/top.txt", "top", kNew);
      dir.Write("A/sub/c.txt", "c", kNew);
      if (inner_exists) dir.Write("A/b/inner.txt", "inner", kNew);
      const std::string outer = dir / "A/";
      const std::string inner = dir / "A/b/";
      const base::SettingsEntry entry = inner_is_path1 ? base::SettingsEntry{inner, outer, kYes}
                                                       : base::SettingsEntry{outer, inner, kYes};
      for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        LogList log;
        CheckSummary checked;
        const CopySummary copied = SyncOnce({entry}, log, &checked);
        EXPECT_EQ(copied.failed + copied.changed, 0u);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < log.size(); ++i) {
          const std::string outer_path = inner_is_path1 ? log.Path2(i) : log.Path1(i);
          EXPECT_FALSE(outer_path.starts_with(inner)) << outer_path;
          names.emplace_back(log.Name(i));
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {testing::Native("sub/c.txt"), "top.txt"};
        if (inner_exists) expected.insert(expected.begin(), "inner.txt");
        EXPECT_EQ(names, expected);
        if (run == 2) {
          EXPECT_EQ(checked.to_copy, 0u);
          EXPECT_EQ(checked.identical, log.size());
        }
      }
      EXPECT_FALSE(fs::exists(dir / "A/b/b"));
      EXPECT_EQ(ReadFile(dir / "A/b/sub/c.txt"), "c");
      if (inner_exists) {
        EXPECT_EQ(ReadFile(dir / "A/inner.txt"), "inner");
      }
    }
  }
}

// --- A path with a NUL byte.

// The store refuses such records; the engine must still never hand the system a path cut short
// at the NUL, which would name another file.
TEST(NulPathTest, AnEntryPathWithANulByteReachesNothing) {
  TempDir dir;
  // What the paths name when cut at the NUL.
  dir.Write("x/f.txt", "cut short", kOld);
  dir.Write("one/f", "cut short too", kOld);
  dir.Write("one/f.txt", "one", kNew);
  dir.Write("two/g.txt", "two", kNew);
  const std::string nul_folder = dir / std::string("x\0y/", 4);
  const std::string nul_file = dir / std::string("one/f\0.txt", 10);
  const std::map<std::string, std::string> before = Snapshot(dir.path());

  LogList log;
  CheckSummary checked;
  const CopySummary copied = SyncOnce({{nul_folder, dir / "two/", kYes},
                                       {dir / "one/", nul_folder, kYes},
                                       {nul_file, dir / "two/", ""},
                                       {dir / "one/f.txt", nul_folder, ""}},
                                      log, &checked);
  EXPECT_EQ(copied.copied, 0u);
  EXPECT_TRUE(copied.created_roots.empty());
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log.row(i).entry < 2) {
      EXPECT_EQ(Comment(log, i), kUnreadText) << i;
    }
  }
  EXPECT_EQ(checked.unread, 3u);  // g.txt below the first entry, f and f.txt below the second
  ASSERT_EQ(log.unread_folders().size(), 2u);
  EXPECT_EQ(log.unread_folders()[0].path, nul_folder);
  EXPECT_EQ(log.unread_folders()[0].side, 1);
  EXPECT_EQ(log.unread_folders()[1].path, nul_folder);
  EXPECT_EQ(log.unread_folders()[1].side, 2);

  // Rows given a direction by hand, into and out of the folder with the NUL.
  LogList by_hand;
  by_hand.Reset({{nul_folder, dir / "two/", kYes}});
  by_hand.AddRow(0, "f.txt");
  by_hand.AddRow(0, "g.txt");
  for (std::size_t i = 0; i < by_hand.size(); ++i) by_hand.row(i).mark = kMarkCopy;
  by_hand.row(0).direction = kDirOneToTwo;
  by_hand.row(1).direction = kDirTwoToOne;
  const CopySummary forced = CopyRun(by_hand);
  EXPECT_EQ(forced.copied, 0u);
  EXPECT_EQ(Comment(by_hand, 0), kFailedText);
  EXPECT_EQ(Comment(by_hand, 1), kFailedText);

  EXPECT_EQ(Snapshot(dir.path()), before);
}

}  // namespace
}  // namespace tandemir::engine

// The console run onto every medium this machine can mount as root: loop images of xfs and
// btrfs, NTFS through ntfs-3g and exFAT through exfat-fuse, tmpfs and overlay. One table of
// hostile names, dates and sizes goes onto each; then the medium is mounted again (a FUSE
// driver's cache may show what it did not store) and a second check must propose nothing but the
// rows the medium refused, never a copy back. A medium whose tools are missing, or a run without
// root, is skipped with the reason.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/faults.h"
#include "platform/media.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace tandemir::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// How to make, mount and unmount one medium: shell commands, run with $S the scratch folder
// and $M the mount point.
struct Medium {
  const char* name;
  std::vector<const char*> tools;
  const char* make;          // creates the medium under $S (once)
  const char* attach;        // mounts it on $M
  const char* detach;        // unmounts it
  const char* remount = "";  // mounts it again keeping its files ("": detach, then attach)
  const char* cleanup = "";  // after the last detach: ends what `make` started
  bool windows = false;      // refuses the names Windows cannot hold
  bool fat_clock = false;    // keeps 1980 to 2107 only, in local time
  bool fuse = false;
  // The kernel's driver it needs, which not every kernel has (scripts/media-vm.sh boots one that
  // does); nullptr for what every kernel here mounts.
  const char* driver = nullptr;
  // It serves a share on this machine (a server on port 445, the kernel's NFS server), which only
  // a machine of its own may do: the VM says so with TANDEMIR_MEDIA_SHARES=1.
  bool serves = false;
};

const Medium kMedia[] = {
    {.name = "tmpfs",
     .tools = {},
     .make = "mkdir -p $S/keep",
     .attach = "mount -t tmpfs -o size=64m tmpfs $M",
     .detach = "umount $M",
     .remount = "mount -o remount $M"},
    // The upper layer lives on a tmpfs that outlives the overlay's remount.
    {.name = "overlay",
     .tools = {},
     .make = "mkdir -p $S/base && mount -t tmpfs -o size=64m tmpfs $S/base && "
             "mkdir -p $S/base/lower $S/base/upper $S/base/work",
     .attach = "mount -t overlay overlay -o lowerdir=$S/base/lower,upperdir=$S/base/upper,"
               "workdir=$S/base/work $M",
     .detach = "umount $M"},
    {.name = "xfs",
     .tools = {"mkfs.xfs"},
     .make = "truncate -s 300M $S/img && mkfs.xfs -q -m reflink=1 $S/img",
     .attach = "mount -o loop $S/img $M",
     .detach = "umount $M"},
    {.name = "btrfs",
     .tools = {"mkfs.btrfs"},
     .make = "truncate -s 200M $S/img && mkfs.btrfs -q $S/img",
     .attach = "mount -o loop $S/img $M",
     .detach = "umount $M"},
    {.name = "ntfs-3g",
     .tools = {"mkntfs", "ntfs-3g"},
     .make = "truncate -s 48M $S/img && mkntfs -F -Q -q $S/img >/dev/null 2>&1",
     .attach = "losetup -f --show $S/img >$S/dev && ntfs-3g -o windows_names \"$(cat $S/dev)\" $M",
     .detach = "umount $M && losetup -d \"$(cat $S/dev)\"",
     .windows = true,
     .fuse = true},
    {.name = "exfat-fuse",
     .tools = {"mkfs.exfat", "mount.exfat-fuse"},
     .make = "truncate -s 48M $S/img && mkfs.exfat $S/img >/dev/null",
     .attach = "losetup -f --show $S/img >$S/dev && "
               "mount.exfat-fuse -o noatime \"$(cat $S/dev)\" $M >/dev/null",
     .detach = "umount $M && losetup -d \"$(cat $S/dev)\"",
     .windows = true,
     .fat_clock = true,
     .fuse = true},
    // The kernel's own drivers, mounted as a desktop mounts a stick.
    {.name = "vfat",
     .tools = {"mkfs.vfat"},
     .make = "truncate -s 48M $S/img && mkfs.vfat -F 32 $S/img >/dev/null",
     .attach = "mount -t vfat -o loop,uid=0,gid=0,fmask=0022,dmask=0022,shortname=mixed,utf8 "
               "$S/img $M",
     .detach = "umount $M",
     .windows = true,
     .fat_clock = true,
     .driver = "vfat"},
    {.name = "exfat",
     .tools = {"mkfs.exfat"},
     .make = "truncate -s 48M $S/img && mkfs.exfat $S/img >/dev/null",
     .attach = "mount -t exfat -o loop,uid=0,gid=0,fmask=0022,dmask=0022,iocharset=utf8 $S/img $M",
     .detach = "umount $M",
     .windows = true,
     .fat_clock = true,
     .driver = "exfat"},
    // Network folders served on this machine's loopback (share.sh), mounted by the kernel's
    // clients as a desktop mounts a share.
    {.name = "cifs",
     .tools = {"smbd", "smbpasswd", "mount.cifs", "mkfs.ext4"},
     .make = "sh " TANDEMIR_MEDIA_SHARE " smb start $S",
     .attach = "mount -t cifs //127.0.0.1/media $M -o vers=3.1.1,username=root,"
               "password=media-table,uid=0,gid=0,file_mode=0644,dir_mode=0755",
     .detach = "umount $M",
     .cleanup = "sh " TANDEMIR_MEDIA_SHARE " smb stop $S",
     .windows = true,
     .driver = "cifs",
     .serves = true},
    {.name = "nfs",
     .tools = {"rpc.nfsd", "rpc.mountd", "exportfs", "mount.nfs4", "mkfs.ext4"},
     .make = "sh " TANDEMIR_MEDIA_SHARE " nfs start $S",
     .attach = "mount -t nfs4 -o vers=4.2 127.0.0.1:/ $M",
     .detach = "umount $M",
     .cleanup = "sh " TANDEMIR_MEDIA_SHARE " nfs stop $S",
     .driver = "nfs4",
     .serves = true},
};

// Whether the running kernel has the file system `driver`, loading its module if need be.
bool KernelHas(const char* driver) {
  const std::string name(driver);
  const auto listed = [&name] {
    std::ifstream table("/proc/filesystems");
    std::string line;
    while (std::getline(table, line)) {
      if (line.ends_with("\t" + name)) return true;
    }
    return false;
  };
  if (listed()) return true;
  if (std::system(("modprobe -q " + name + " >/dev/null 2>&1").c_str()) != 0) return false;
  return listed();
}

void PrintTo(const Medium& medium, std::ostream* out) { *out << medium.name; }

int Shell(const std::string& command, const std::string& scratch, const std::string& mount) {
  const std::string line = "S='" + scratch + "' M='" + mount + "' sh -ec '" + command + "'";
  return std::system(line.c_str());
}

bool HasTool(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// FNV-1a over a file's bytes.
std::uint64_t Hash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t h = 1469598103934665603ull;
  char c;
  while (in.get(c)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

struct Result {
  int status;
  std::string out, err;
};

struct Row {
  std::string mark, direction, path1, path2, comment;
};

std::vector<Row> Rows(const std::string& out) {
  std::vector<Row> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      f.push_back(line.substr(start, tab - start));
    }
    f.push_back(line.substr(start));
    if (f.size() == 5) rows.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return rows;
}

// What a row of the table comes to on a medium.
enum class Outcome {
  kCopied,   // "Ok", the same bytes on the medium
  kRefused,  // not copied, with a reason that names the medium's limit
  kLeft,     // left alone by the check (names that differ only in case)
};

struct Hostile {
  const char* rel;
  std::string content;
  long long mtime;
  Outcome plain;    // on a medium that keeps every name
  Outcome windows;  // on a Windows medium
  Outcome fat;      // on a FAT-clock medium, where it differs from `windows`
  const char* reason;
};

constexpr long long kWhen = 1589364000;  // 2020-05-13 10:00:00 UTC, an even second
const char* const kName = "does not accept this name";
const char* const kDate = "cannot hold this date";

const std::vector<Hostile>& Table() {
  static const std::vector<Hostile> table = {
      {"plain.txt", "plain", kWhen, Outcome::kCopied, Outcome::kCopied, Outcome::kCopied, ""},
      {"Кириллица/Ёжик.txt", "ёж", kWhen, Outcome::kCopied, Outcome::kCopied, Outcome::kCopied, ""},
      {"odd second", "odd", kWhen + 1, Outcome::kCopied, Outcome::kCopied, Outcome::kCopied, ""},
      {"empty", "", kWhen, Outcome::kCopied, Outcome::kCopied, Outcome::kCopied, ""},
      {"three megabytes", std::string(3 << 20, 'z') + "end", kWhen, Outcome::kCopied,
       Outcome::kCopied, Outcome::kCopied, ""},
      {"trailing.", "dot", kWhen, Outcome::kCopied, Outcome::kRefused, Outcome::kRefused, kName},
      {"space ", "space", kWhen, Outcome::kCopied, Outcome::kRefused, Outcome::kRefused, kName},
      {"dir./in.txt", "in", kWhen, Outcome::kCopied, Outcome::kRefused, Outcome::kRefused, kName},
      {"a:b", "colon", kWhen, Outcome::kCopied, Outcome::kRefused, Outcome::kRefused, kName},
      {"why?.txt", "question", kWhen, Outcome::kCopied, Outcome::kRefused, Outcome::kRefused,
       kName},
      {"CON", "device", kWhen, Outcome::kCopied, Outcome::kRefused, Outcome::kRefused, kName},
      {"aux.txt", "device", kWhen, Outcome::kCopied, Outcome::kRefused, Outcome::kRefused, kName},
      {"Case.txt", "upper", kWhen, Outcome::kLeft, Outcome::kLeft, Outcome::kLeft, ""},
      {"case.txt", "lower", kWhen, Outcome::kLeft, Outcome::kLeft, Outcome::kLeft, ""},
      {"1970", "old", 86400, Outcome::kCopied, Outcome::kCopied, Outcome::kRefused, kDate},
  };
  return table;
}

Outcome OutcomeOn(const Hostile& row, const Medium& medium) {
  if (medium.fat_clock) return row.fat;
  return medium.windows ? row.windows : row.plain;
}

class MediaTest : public ::testing::TestWithParam<Medium> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a medium needs root";
    for (const char* tool : GetParam().tools) {
      if (!HasTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/common.sh lists it)";
    }
    if (GetParam().fuse && access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "no /dev/fuse here";
    }
    if (GetParam().serves && std::getenv("TANDEMIR_MEDIA_SHARES") == nullptr) {
      GTEST_SKIP() << "serving a share here would touch this machine's own servers "
                      "(scripts/media-vm.sh runs it in a VM)";
    }
    if (GetParam().driver != nullptr && !KernelHas(GetParam().driver)) {
      GTEST_SKIP() << "this kernel has no " << GetParam().driver
                   << " driver (scripts/media-vm.sh boots one that has)";
    }
    scratch_ = dir_ / "scratch";
    mount_ = dir_ / "medium";
    fs::create_directories(scratch_);
    fs::create_directories(mount_);
    ASSERT_EQ(Shell(GetParam().make, scratch_, mount_), 0) << "making " << GetParam().name;
    Attach();
  }

  void TearDown() override {
    if (attached_) Detach();
    if (!scratch_.empty() && *GetParam().cleanup != '\0') {
      EXPECT_EQ(Shell(GetParam().cleanup, scratch_, mount_), 0)
          << "cleaning up " << GetParam().name;
    }
    if (!scratch_.empty() && fs::exists(scratch_ + "/base")) {
      Shell("umount $S/base", scratch_, mount_);
    }
  }

  void Attach() {
    ASSERT_EQ(Shell(GetParam().attach, scratch_, mount_), 0) << "mounting " << GetParam().name;
    attached_ = true;
  }
  void Detach() {
    ASSERT_EQ(Shell(GetParam().detach, scratch_, mount_), 0) << "unmounting " << GetParam().name;
    attached_ = false;
  }
  void Remount() {
    if (*GetParam().remount != '\0') {
      ASSERT_EQ(Shell(GetParam().remount, scratch_, mount_), 0);
      return;
    }
    Detach();
    Attach();
  }

  Result Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", store_.location()});
    std::ostringstream out, err;
    const int status = cli::Run(args, {out, err});
    return {status, out.str(), err.str()};
  }

  TempDir dir_;
  testing::TestStore store_;
  std::string scratch_, mount_;
  bool attached_ = false;
};

TEST_P(MediaTest, HostileTreeIsCopiedOnceAndRefusalsNameTheMediumsLimit) {
  const Medium& medium = GetParam();
  const std::string source = dir_ / "one/";
  const std::string target = mount_ + "/two/";
  for (const Hostile& row : Table())
    dir_.Write("one/" + std::string(row.rel), row.content, row.mtime);
  ASSERT_EQ(Cli({"add", "M", source, target, "--subdirs"}).status, 0);

  const Result sync = Cli({"sync", "M", "--all", "--create-roots"});
  std::map<std::string, Row> by_path;
  for (const Row& row : Rows(sync.out)) by_path[row.path1] = row;
  for (const Hostile& row : Table()) {
    SCOPED_TRACE(std::string(medium.name) + ": " + row.rel);
    const std::string from = source + row.rel;
    const std::string to = target + row.rel;
    ASSERT_TRUE(by_path.count(from)) << sync.out;
    const Row& seen = by_path[from];
    switch (OutcomeOn(row, medium)) {
      case Outcome::kCopied:
        EXPECT_EQ(seen.comment, "Ok") << sync.err;
        EXPECT_EQ(Hash(to), Hash(from));
        EXPECT_EQ(testing::ModTime(to), row.mtime & ~1ll);
        break;
      case Outcome::kRefused:
        EXPECT_NE(seen.comment, "Ok");
        EXPECT_NE(sync.err.find(to + ": the target's file system " + row.reason), std::string::npos)
            << sync.err;
        EXPECT_FALSE(fs::exists(to));
        break;
      case Outcome::kLeft:
        EXPECT_EQ(seen.mark, "0");
        EXPECT_FALSE(fs::exists(to));
        break;
    }
  }
  // The names that differ only in case are left for the user on every medium.
  EXPECT_EQ(sync.status, 1) << sync.err;
  EXPECT_TRUE(testing::LeftoverTemps(mount_).empty());

  Remount();
  const Result check = Cli({"check", "M"});
  std::set<std::string> proposed, refused;
  for (const Row& row : Rows(check.out)) {
    if (row.mark != "1") continue;
    EXPECT_EQ(row.direction, "→") << "a copy back: " << row.path1 << " " << row.comment;
    proposed.insert(row.path1);
  }
  for (const Hostile& row : Table()) {
    if (OutcomeOn(row, medium) == Outcome::kRefused) refused.insert(source + row.rel);
  }
  EXPECT_EQ(proposed, refused) << check.out;
  EXPECT_TRUE(testing::LeftoverTemps(mount_).empty());
}

// A stick read under another time offset: the medium's copy shows an hour later than Path I's.
// On FAT and exFAT that is no change, unless --exact-hours; elsewhere the later side wins.
TEST_P(MediaTest, WholeHourOffsetIsNoChangeOnlyOnAFatClock) {
  const Medium& medium = GetParam();
  const std::string source = dir_ / "one/";
  const std::string target = mount_ + "/two/";
  dir_.Write("one/report.odt", "the same bytes", kWhen);
  ASSERT_EQ(Cli({"add", "M", source, target, "--subdirs"}).status, 0);
  ASSERT_EQ(Cli({"sync", "M", "--create-roots"}).status, 0);
  testing::SetModTime(target + "report.odt", kWhen + 3600);
  Remount();
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "--exact-hours" : "by default");
    std::vector<std::string> args = {"check", "M"};
    if (exact) args.push_back("--exact-hours");
    const Result check = Cli(args);
    const std::vector<Row> rows = Rows(check.out);
    if (medium.fat_clock && !exact) {
      EXPECT_TRUE(rows.empty()) << check.out;
    } else {
      ASSERT_EQ(rows.size(), 1u) << check.out;
      EXPECT_EQ(rows[0].direction, "←");
    }
  }
}

std::string MediumName(const ::testing::TestParamInfo<Medium>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Media, MediaTest, ::testing::ValuesIn(kMedia), MediumName);

// The extents of a file, and whether each is shared with another file.
std::vector<bool> SharedExtents(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  constexpr unsigned kMax = 64;
  std::vector<char> buffer(sizeof(fiemap) + kMax * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kMax;
  std::vector<bool> shared;
  if (ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      shared.push_back((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0);
    }
  }
  close(fd);
  return shared;
}

std::uint64_t FreeBytes(const std::string& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

class ReflinkTest : public MediaTest {};

// Both sides on one copy-on-write file system: the copy shares the source's extents and takes
// no room of its own.
TEST_P(ReflinkTest, CopyOnTheSameFileSystemSharesItsExtents) {
  constexpr std::size_t kSize = 16 << 20;
  std::string content(kSize, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : content) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  const std::string source = mount_ + "/one/";
  const std::string target = mount_ + "/two/";
  fs::create_directories(source);
  fs::create_directories(target);
  {
    std::ofstream out(source + "big", std::ios::binary);
    out << content;
  }
  sync();
  const std::uint64_t free_before = FreeBytes(mount_);
  ASSERT_EQ(Cli({"add", "R", source, target, "--subdirs"}).status, 0);
  const Result run = Cli({"sync", "R"});
  ASSERT_EQ(run.status, 0) << run.err;
  sync();
  EXPECT_EQ(Hash(target + "big"), Hash(source + "big"));
  const std::vector<bool> shared = SharedExtents(target + "big");
  ASSERT_FALSE(shared.empty());
  for (const bool one : shared) EXPECT_TRUE(one);
  EXPECT_LT(static_cast<std::int64_t>(free_before) - static_cast<std::int64_t>(FreeBytes(mount_)),
            static_cast<std::int64_t>(kSize / 4));
}

INSTANTIATE_TEST_SUITE_P(CopyOnWrite, ReflinkTest, ::testing::Values(kMedia[2], kMedia[3]),
                         MediumName);

// The rules a medium that changes names is held to, through a stand-in for the medium, on a tree
// any user can write: what kernel vfat, exfat and SMB (which this suite cannot mount) would store
// otherwise is refused before anything is written, and nothing is proposed back.
class MediumStandInTest : public ::testing::Test {
 protected:
  ~MediumStandInTest() override { platform::SetMediumForTesting(std::nullopt); }

  Result Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", store_.location()});
    std::ostringstream out, err;
    const int status = cli::Run(args, {out, err});
    return {status, out.str(), err.str()};
  }

  TempDir dir_;
  testing::TestStore store_;
};

struct StandIn {
  const char* label;
  platform::MediumKind kind;
  const char* reason;  // in the refusal of the names
};

class MediumKindTest : public MediumStandInTest, public ::testing::WithParamInterface<StandIn> {};

TEST_P(MediumKindTest, NamesTheMediumWouldChangeAreRefusedAndNeverCopiedBack) {
  platform::SetMediumForTesting(GetParam().kind);
  const std::vector<std::string> refused = {"trailing.", "space ", "dir./in.txt", "a:b",
                                            "why?.txt",  "CON",    "aux.txt",     "com1"};
  for (const std::string& name : refused) dir_.Write("one/" + name, name, kWhen);
  dir_.Write("one/plain.txt", "plain", kWhen);
  ASSERT_EQ(Cli({"add", "M", dir_ / "one/", dir_ / "two/", "--subdirs"}).status, 0);
  const Result sync = Cli({"sync", "M", "--create-roots"});
  EXPECT_EQ(sync.status, 1);
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_NE(sync.err.find(dir_ / ("two/" + name) + ": " + GetParam().reason), std::string::npos)
        << sync.err;
  }
  EXPECT_TRUE(fs::exists(dir_ / "two/plain.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "two/dir."));
  std::set<std::string> written;
  for (const auto& item : fs::directory_iterator(dir_ / "two")) {
    written.insert(item.path().filename().string());
  }
  EXPECT_EQ(written, std::set<std::string>{"plain.txt"});
  const Result check = Cli({"check", "M"});
  std::size_t proposed = 0;
  for (const Row& row : Rows(check.out)) {
    EXPECT_EQ(row.direction, "→") << row.path1;
    ++proposed;
  }
  EXPECT_EQ(proposed, refused.size()) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    Media, MediumKindTest,
    ::testing::Values(StandIn{"fat", platform::MediumKind::kFat,
                              "the target's file system does not accept this name (FAT and exFAT"},
                      StandIn{"ntfs", platform::MediumKind::kNtfs,
                              "the target's file system does not accept this name (Windows disks"},
                      StandIn{"smb", platform::MediumKind::kSmb,
                              "the target's file system does not accept this name (an SMB share"}),
    [](const auto& info) { return std::string(info.param.label); });

// A stick that already holds names it changed (an older run, another program): "trailing" for
// Path I's "trailing.". The changed name is never copied back into Path I as a new file; a file
// only on the stick under a name of its own still is.
TEST_F(MediumStandInTest, NamesTheMediumChangedAreNeverCopiedBack) {
  platform::SetMediumForTesting(platform::MediumKind::kFat);
  dir_.Write("one/trailing.", "dot", kWhen);
  dir_.Write("one/Dir./in.txt", "in", kWhen);
  dir_.Write("two/trailing", "dot", kWhen);
  dir_.Write("two/dir/in.txt", "in", kWhen);
  dir_.Write("two/new.txt", "only on the stick", kWhen);
  ASSERT_EQ(Cli({"add", "M", dir_ / "one/", dir_ / "two/", "--subdirs"}).status, 0);
  const Result check = Cli({"check", "M", "--all"});
  std::map<std::string, Row> rows;
  for (const Row& row : Rows(check.out)) rows[row.path2] = row;
  for (const char* changed : {"trailing", "dir/in.txt"}) {
    SCOPED_TRACE(changed);
    const Row& row = rows[dir_ / ("two/" + std::string(changed))];
    EXPECT_EQ(row.mark, "0") << check.out;
    EXPECT_EQ(row.comment, "Два имени ведут к одному файлу");
  }
  EXPECT_EQ(rows[dir_ / "two/new.txt"].direction, "←") << check.out;
  const Result sync = Cli({"sync", "M"});
  EXPECT_EQ(sync.status, 1);
  EXPECT_FALSE(fs::exists(dir_ / "one/trailing"));
  EXPECT_FALSE(fs::exists(dir_ / "one/dir"));
  EXPECT_TRUE(fs::exists(dir_ / "one/new.txt"));
}

// A medium that reaches one file under two names: the name Path I gives (`ДОМ.txt`, `CON`) pairs
// with the file the medium lists under another (`дом.txt`, a mangled short name). A hard link in
// the tree stands in for the medium's second name. The listed name is never copied back into
// Path I as a second file; on a medium that keeps names, a hard link's second name is a file of
// its own and is copied as before.
struct TwoNamesCase {
  const char* label;
  platform::MediumKind kind;
  const char* given;   // in Path I and, as the medium finds it, in Path II
  const char* listed;  // the name Path II lists for the same file
  bool refused;
};

class TwoNamesTest : public MediumStandInTest,
                     public ::testing::WithParamInterface<TwoNamesCase> {};

TEST_P(TwoNamesTest, TheListedNameOfAPairedFileIsNeverCopiedBack) {
  const TwoNamesCase& c = GetParam();
  platform::SetMediumForTesting(c.kind);
  dir_.Write(std::string("one/") + c.given, "one file", kWhen);
  dir_.Write(std::string("two/") + c.given, "one file", kWhen);
  fs::create_hard_link(dir_ / (std::string("two/") + c.given),
                       dir_ / (std::string("two/") + c.listed));
  dir_.Write("two/new.txt", "only on the medium", kWhen);
  ASSERT_EQ(Cli({"add", "M", dir_ / "one/", dir_ / "two/", "--subdirs"}).status, 0);
  const Result check = Cli({"check", "M", "--all"});
  std::map<std::string, Row> rows;
  for (const Row& row : Rows(check.out)) rows[row.path2] = row;
  const Row& listed = rows[dir_ / (std::string("two/") + c.listed)];
  if (c.refused) {
    EXPECT_EQ(listed.mark, "0") << check.out;
    EXPECT_EQ(listed.comment, "Два имени ведут к одному файлу") << check.out;
  } else {
    EXPECT_EQ(listed.direction, "←") << check.out;
    EXPECT_EQ(listed.comment, "Нет файла I") << check.out;
  }
  EXPECT_EQ(rows[dir_ / "two/new.txt"].direction, "←") << check.out;
  const Result sync = Cli({"sync", "M"});
  EXPECT_EQ(sync.status, c.refused ? 1 : 0) << sync.err;
  EXPECT_EQ(fs::exists(dir_ / (std::string("one/") + c.listed)), !c.refused);
  EXPECT_TRUE(fs::exists(dir_ / "one/new.txt"));
  EXPECT_EQ(fs::hard_link_count(dir_ / (std::string("one/") + c.given)), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Media, TwoNamesTest,
    ::testing::Values(
        TwoNamesCase{"CyrillicCaseOnExfat", platform::MediumKind::kFat, "ДОМ.txt", "дом.txt", true},
        TwoNamesCase{"CyrillicCaseOnSmb", platform::MediumKind::kSmb, "ДОМ.txt", "дом.txt", true},
        TwoNamesCase{"DeviceNameOnSmb", platform::MediumKind::kSmb, "CON", "CSHOFG~F", true},
        TwoNamesCase{"HardLinkOnAPlainDisk", platform::MediumKind::kPlain, "a.txt", "b.txt",
                     false}),
    [](const auto& info) { return std::string(info.param.label); });

// The same names on a medium that keeps every name are copied as they are.
TEST_F(MediumStandInTest, APlainMediumTakesEveryName) {
  platform::SetMediumForTesting(platform::MediumKind::kPlain);
  for (const char* name : {"trailing.", "a:b", "CON"}) dir_.Write(std::string("one/") + name);
  ASSERT_EQ(Cli({"add", "M", dir_ / "one/", dir_ / "two/", "--subdirs"}).status, 0);
  EXPECT_EQ(Cli({"sync", "M", "--create-roots"}).status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "two/trailing."));
}

struct HourCase {
  const char* label;
  long long shift;  // of Path II's time against Path I's
  bool same_size;
  bool exact_hours;
  bool fat;
  bool proposed;
};

class FatHoursTest : public MediumStandInTest, public ::testing::WithParamInterface<HourCase> {};

TEST_P(FatHoursTest, OnlyWholeHoursOfOneSizeOnFatAreIdentical) {
  const HourCase& c = GetParam();
  platform::SetMediumForTesting(c.fat ? platform::MediumKind::kFat : platform::MediumKind::kPlain);
  dir_.Write("one/f", "twelve bytes", kWhen);
  dir_.Write("two/f", c.same_size ? "twelve bytes" : "thirteen bytes", kWhen + c.shift);
  ASSERT_EQ(Cli({"add", "M", dir_ / "one/", dir_ / "two/", "--subdirs"}).status, 0);
  std::vector<std::string> args = {"check", "M"};
  if (c.exact_hours) args.push_back("--exact-hours");
  const Result check = Cli(args);
  EXPECT_EQ(Rows(check.out).size(), c.proposed ? 1u : 0u) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    Media, FatHoursTest,
    ::testing::Values(HourCase{"OneHourLater", 3600, true, false, true, false},
                      HourCase{"TwoHoursEarlier", -7200, true, false, true, false},
                      HourCase{"FourteenHours", 14 * 3600, true, false, true, false},
                      HourCase{"OddSecondInTheSlot", 3601, true, false, true, false},
                      HourCase{"FifteenHours", 15 * 3600, true, false, true, true},
                      HourCase{"HalfAnHour", 1800, true, false, true, true},
                      HourCase{"HourAndTwoSeconds", 3602, true, false, true, true},
                      HourCase{"OtherSize", 3600, false, false, true, true},
                      HourCase{"ExactHours", 3600, true, true, true, true},
                      HourCase{"NotFat", 3600, true, false, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

// What a FAT32 stick gives a file of 4 GiB or more (EFBIG) is named as its size limit.
TEST_F(MediumStandInTest, AFileTooLargeForTheMediumSaysSo) {
  platform::SetMediumForTesting(platform::MediumKind::kFat);
  dir_.Write("one/big.iso", "stands for 4 GiB", kWhen);
  ASSERT_EQ(Cli({"add", "M", dir_ / "one/", dir_ / "two/", "--subdirs"}).status, 0);
  const platform::faults::Scoped too_large([](platform::faults::Point point, std::string_view) {
    return point == platform::faults::Point::kWriteData ? EFBIG : 0;
  });
  const Result sync = Cli({"sync", "M", "--create-roots"});
  EXPECT_EQ(sync.status, 1);
  EXPECT_NE(sync.err.find(dir_ / "two/big.iso" +
                          ": the target's file system cannot hold a file this large (FAT32"),
            std::string::npos)
      << sync.err;
  EXPECT_FALSE(fs::exists(dir_ / "two/big.iso"));
  EXPECT_TRUE(testing::LeftoverTemps(dir_ / "two").empty());
}

// A medium without permission bits: every copy is made, and the run warns once.
TEST_F(MediumStandInTest, NoPermissionBitsIsOneWarningNotAFailure) {
  for (const char* name : {"a", "b", "c"}) dir_.Write(std::string("one/") + name, name, kWhen);
  ASSERT_EQ(Cli({"add", "M", dir_ / "one/", dir_ / "two/", "--subdirs"}).status, 0);
  const platform::faults::Scoped no_modes([](platform::faults::Point point, std::string_view) {
    return point == platform::faults::Point::kSetPermissions ? EOPNOTSUPP : 0;
  });
  const Result sync = Cli({"sync", "M", "--create-roots"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  const std::string warning = "keeps no permission bits";
  const std::size_t first = sync.err.find(warning);
  EXPECT_NE(first, std::string::npos) << sync.err;
  EXPECT_EQ(sync.err.find(warning, first + 1), std::string::npos) << sync.err;
  for (const char* name : {"a", "b", "c"})
    EXPECT_EQ(testing::ReadFile(dir_ / ("two/" + std::string(name))), name);
}

}  // namespace
}  // namespace tandemir::media

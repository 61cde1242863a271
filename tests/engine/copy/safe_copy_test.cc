#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "copy_test_util.h"
#include "platform/faults.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace tandemir::platform {
namespace {

namespace fs = std::filesystem;
using testing::LeftoverTemps;
using testing::LocalTime;
using testing::MakeReadOnly;
using testing::MakeSymlink;
using testing::ModTime;
using testing::PermissionBits;
using testing::ReadFile;
using testing::TempDir;

const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);

// Prepares a copy of two whole paths against the files as they are now.
PreparedCopy Prepare(const std::string& source, const std::string& target) {
  // Splits after the last separator: "/t/out/0" gives the folder "/t/out/" and the name "0".
  // Without a separator, rfind returns npos, the addition wraps to 0, and the whole string becomes
  // the name.
  const std::size_t folder_end = target.rfind(kSeparator) + 1;
  const FileRef from{source, {}};
  const FileRef to{std::string_view(target).substr(0, folder_end),
                   std::string_view(target).substr(folder_end)};
  // Both cursors end when this function returns, while callers flush and commit later, so the
  // result has to stay usable without them.
  TreeCursor source_tree;
  TreeCursor target_tree;
  // The states are read right here, so they are the baseline for the commit: whatever happens to
  // the target after this call counts as a change.
  return PrepareCopy(source_tree, from, Seen(source_tree.Stat(from)), target_tree, to,
                     Seen(target_tree.Stat(to)));
}
// An odd second, which a stamp in two-second steps cannot hold: 10:11:13 becomes 10:11:12, the
// kNew - 1 expected of copied files below.
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 13);

// What stands at the target path before the copy, and what must be true after it.
TEST(CopyFileSafelyTest, TargetKinds) {
  struct Case {
    const char* name;
    // False when what the case needs cannot be made here.
    std::function<bool(const TempDir&, const std::string&)> make;
    CopyStatus status;
    std::function<void(const TempDir&, const std::string&)> verify;
  };
  const Case cases[] = {
      {"absent", [](const TempDir&, const std::string&) { return true; }, CopyStatus::kOk,
       [](const TempDir&, const std::string& target) { EXPECT_EQ(ReadFile(target), "new data"); }},
      {"writable file",
       [](const TempDir& dir, const std::string&) {
         dir.Write("out/target", "old", kOld);
         return true;
       },
       CopyStatus::kOk,
       [](const TempDir&, const std::string& target) { EXPECT_EQ(ReadFile(target), "new data"); }},
      {"read-only file",
       [](const TempDir& dir, const std::string& target) {
         dir.Write("out/target", "old", kOld);
         MakeReadOnly(target);
         return true;
       },
       CopyStatus::kTargetRefused,
       [](const TempDir&, const std::string& target) {
         // A refusal must leave no trace, so content, time and permissions are all compared with
         // what `make` set up.
         EXPECT_EQ(ReadFile(target), "old");
         EXPECT_EQ(ModTime(target), kOld);
         EXPECT_EQ(PermissionBits(target), 0444u);
       }},
      {"directory",
       [](const TempDir& dir, const std::string&) {
         // The folder has a file in it, so a copy that cleared the folder away to make room would
         // be noticed.
         dir.Write("out/target/keep", "kept");
         return true;
       },
       CopyStatus::kTargetRefused,
       [](const TempDir& dir, const std::string&) {
         EXPECT_EQ(ReadFile(dir / "out/target/keep"), "kept");
       }},
      {"link to a file",
       [](const TempDir& dir, const std::string& target) {
         dir.Write("pointee", "pointed at", kOld);
         return MakeSymlink(dir / "pointee", target);
       },
       CopyStatus::kTargetRefused,
       [](const TempDir& dir, const std::string& target) {
         // Two different mistakes are told apart: replacing the link would leave a plain file
         // here, and writing through it would change the pointee.
         EXPECT_TRUE(fs::is_symlink(target));
         EXPECT_EQ(ReadFile(dir / "pointee"), "pointed at");
       }},
      {"dangling link",
       [](const TempDir& dir, const std::string& target) {
         return MakeSymlink(dir / "nowhere", target);
       },
       CopyStatus::kTargetRefused,
       [](const TempDir& dir, const std::string& target) {
         EXPECT_TRUE(fs::is_symlink(target));
         // Opening the link for writing could create the file it points at, so that file must
         // still be absent.
         EXPECT_FALSE(fs::exists(dir / "nowhere"));
       }},
#ifndef _WIN32
      {"fifo",
       [](const TempDir&, const std::string& target) { return mkfifo(target.c_str(), 0644) == 0; },
       CopyStatus::kTargetRefused,
       [](const TempDir&, const std::string& target) { EXPECT_TRUE(fs::is_fifo(target)); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("source", "new data", kNew);
    // Made before `make` runs, because the links and the fifo need an existing parent folder.
    dir.MakeDir("out");
    const std::string target = dir / "out/target";
    if (!c.make(dir, target)) {
      std::cout << "case \"" << c.name << "\" cannot be made here: left out\n";
      // Goes on to the next kind; GTEST_SKIP would return from the whole test and drop the
      // remaining cases.
      continue;
    }
    const PreparedCopy copy = CopyFileSafely(dir / "source", target);
    EXPECT_EQ(copy.status, c.status);
    EXPECT_FALSE(copy.holds_temporary());
    c.verify(dir, target);
    EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
    EXPECT_EQ(ReadFile(dir / "source"), "new data");
  }
}

TEST(CopyFileSafelyTest, SourcesThatCannotBeCopied) {
  TempDir dir;
  dir.MakeDir("folder");
#ifndef _WIN32
  mkfifo((dir / "fifo").c_str(), 0644);
#endif
  // One target serves all the cases. That works only because none of them may alter it, which the
  // loop checks after each copy.
  dir.Write("out/target", "old", kOld);
  struct Case {
    std::string source;
    CopyStatus status;
  };
  const Case cases[] = {
      {dir / "missing", CopyStatus::kFailed},
      {dir / "folder", CopyStatus::kFailed},
#ifndef _WIN32
      {dir / "fifo", CopyStatus::kFailed},  // refused without waiting for a writer
      // A file whose size says 0 but which reads as text: the data does not match the size.
      {"/proc/self/status", CopyStatus::kSourceChanged},
#endif
  };
  for (const Case& c : cases) {
    const PreparedCopy copy = CopyFileSafely(c.source, dir / "out/target");
    EXPECT_EQ(copy.status, c.status) << c.source;
    EXPECT_EQ(ReadFile(dir / "out/target"), "old") << c.source;
    EXPECT_EQ(ModTime(dir / "out/target"), kOld) << c.source;
  }
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

TEST(CopyFileSafelyTest, TargetTakesTheStampAndPermissionsButNoSetIdBits) {
  TempDir dir;
  std::string data(5 << 20, '\0');
  // The pattern repeats every 251 bytes, a length that does not divide a power of two, so blocks
  // of such a size that were swapped or repeated would not compare equal.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  dir.Write("source", data, kNew);
#ifndef _WIN32
  // Set-user-ID plus 0750. The target must come out as 0750, with the ordinary bits kept and the
  // special one dropped.
  chmod((dir / "source").c_str(), 04750);
#endif
  const PreparedCopy copy = CopyFileSafely(dir / "source", dir / "target");
  ASSERT_EQ(copy.status, CopyStatus::kOk);
  EXPECT_EQ(copy.size, data.size());
  EXPECT_EQ(StampOf(copy.source), StampFromTime(kNew));
  EXPECT_EQ(ReadFile(dir / "target"), data);
  EXPECT_EQ(ModTime(dir / "target"), kNew - 1);  // the two-second stamp
#ifndef _WIN32
  EXPECT_EQ(PermissionBits(dir / "target"), 0750u);
#endif
  // The two modification times differ by a second, yet the stamps are equal, because both times
  // fall into the same two-second step.
  EXPECT_EQ(GetFileStamp(dir / "target"), GetFileStamp(dir / "source"));
}

TEST(CopyFileSafelyTest, ReadOnlySourceGivesReadOnlyTargetWhichIsThenRefused) {
  TempDir dir;
  dir.Write("source", "first", kNew);
  MakeReadOnly(dir / "source");
  ASSERT_EQ(CopyFileSafely(dir / "source", dir / "target").status, CopyStatus::kOk);
  EXPECT_EQ(PermissionBits(dir / "target"), 0444u);
  // The same call as before now fails: the first copy passed 0444 on to the target, and a
  // read-only target is refused.
  EXPECT_EQ(CopyFileSafely(dir / "source", dir / "target").status, CopyStatus::kTargetRefused);
}

TEST(CopyFileSafelyTest, EmptySourceAndLongTargetName) {
  TempDir dir;
  dir.Write("empty", "", kNew);
  // Common file systems allow 255 bytes in a name, so a temporary named after the target with more
  // than five characters added would not fit.
  const std::string long_name(250, 'n');  // the temporary's name stays short
  const PreparedCopy copy = CopyFileSafely(dir / "empty", dir / long_name);
  ASSERT_EQ(copy.status, CopyStatus::kOk);
  EXPECT_EQ(ReadFile(dir / long_name), "");
  EXPECT_EQ(ModTime(dir / long_name), kNew - 1);
}

TEST(PreparedCopyTest, BatchIsInvisibleUntilCommitted) {
  TempDir dir;
  std::vector<PreparedCopy> copies;
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::to_string(i);
    dir.Write("in/" + name, "new " + name, kNew);
    dir.Write("out/" + name, "old " + name, kOld);
    copies.push_back(Prepare(dir / ("in/" + name), dir / ("out/" + name)));
    ASSERT_EQ(copies.back().status, CopyStatus::kOk);
    ASSERT_TRUE(copies.back().holds_temporary());
  }
  ASSERT_EQ(LeftoverTemps(dir.path()).size(), 5u);
  for (const std::string& temp : LeftoverTemps(dir.path())) {
    // Each temporary lies beside its target, not in the source folder or a system-wide one, so
    // both are in the same folder.
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir / "out"));
  }
  std::vector<PreparedCopy*> batch;
  // Pointers are taken only once the vector is full; a push_back that reallocated would leave
  // earlier ones dangling.
  for (PreparedCopy& copy : copies) batch.push_back(&copy);
  FlushCopies(batch);
  for (int i = 0; i < 5; ++i) {
    // Flushing alone must not publish anything: the old contents are still what a reader gets.
    EXPECT_EQ(ReadFile(dir / ("out/" + std::to_string(i))), "old " + std::to_string(i));
  }
  // One is dropped, and one target turns into a folder before its commit: it is no longer what
  // was seen.
  AbortCopy(copies[1]);
  fs::remove(dir / "out/3");
  dir.MakeDir("out/3");
  // Also commits the dropped copy 1, whose target must stay "old 1", and copy 3, whose target is
  // now a folder. Neither may stop the others, and no temporary may remain from either.
  for (PreparedCopy& copy : copies) CommitCopy(copy);
  EXPECT_EQ(copies[0].status, CopyStatus::kOk);
  EXPECT_EQ(copies[3].status, CopyStatus::kTargetChanged);
  EXPECT_EQ(ReadFile(dir / "out/0"), "new 0");
  EXPECT_EQ(ReadFile(dir / "out/1"), "old 1");
  EXPECT_EQ(ReadFile(dir / "out/2"), "new 2");
  EXPECT_TRUE(fs::is_directory(dir / "out/3"));
  EXPECT_EQ(ReadFile(dir / "out/4"), "new 4");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

TEST(PreparedCopyTest, CommitWithoutFlushStillFlushesFirst) {
  TempDir dir;
  dir.Write("in", "data", kNew);
  PreparedCopy copy = Prepare(dir / "in", dir / "out");
  ASSERT_EQ(copy.status, CopyStatus::kOk);
  // A flush of the batch is not a precondition: committing straight after Prepare must succeed and
  // give up the temporary.
  CommitCopy(copy);
  EXPECT_EQ(copy.status, CopyStatus::kOk);
  EXPECT_FALSE(copy.holds_temporary());
  EXPECT_EQ(ReadFile(dir / "out"), "data");
}

TEST(PreparedCopyTest, UnwritableTargetFolderFails) {
  TempDir dir;
  dir.Write("in", "data", kNew);
  dir.Write("blocker", "a file, not a folder");
  // "blocker" is a plain file used as a folder, so the path cannot be resolved and the system
  // reports ENOTDIR. Prepare has to hand that back as a status and error code, with the blocker
  // untouched.
  const PreparedCopy copy = Prepare(dir / "in", dir / "blocker/out");
  EXPECT_EQ(copy.status, CopyStatus::kFailed);
  EXPECT_EQ(copy.error, ENOTDIR);
  EXPECT_EQ(ReadFile(dir / "blocker"), "a file, not a folder");
}

// A cursor holds each root to one folder: the one a scan found, when the reference names it, or
// else the one the cursor itself first found at the root's path. A root's path that leads
// elsewhere later (here another folder renamed into its place) reaches nothing, for a lookup and
// for a copy, which says the file changed and writes nothing.
TEST(RootIdentityTest, ARootIsHeldToTheFolderFirstFoundThere) {
  TempDir dir;
  dir.Write("a/f.txt", "a", kOld);
  dir.Write("b/f.txt", "b", kOld);
  dir.Write("other/f.txt", "other", kOld);
  const std::string a = dir / "a/";
  const std::string b = dir / "b/";
  Folder scanned;
  int error = 0;
  ASSERT_TRUE(scanned.OpenRoot(a, error)) << error;
  const FolderId id = scanned.id();
  scanned = Folder();

  TreeCursor taking;  // no identity given: it takes the first it finds
  EXPECT_TRUE(taking.Stat({a, "f.txt"}).is_file());
  EXPECT_TRUE(taking.Stat({b, "f.txt"}).is_file());  // another root: a's chain is closed
  TreeCursor held;
  EXPECT_TRUE(held.Stat({a, "f.txt", &id}).is_file());
  EXPECT_TRUE(held.Stat({b, "f.txt"}).is_file());

  fs::rename(testing::FsPath(dir / "a"), testing::FsPath(dir / "a.old"));
  fs::rename(testing::FsPath(dir / "other"), testing::FsPath(dir / "a"));
  for (TreeCursor* tree : {&taking, &held}) {
    const FileId now = tree == &taking ? tree->Stat({a, "f.txt"}) : tree->Stat({a, "f.txt", &id});
    EXPECT_EQ(now.kind, FileId::Kind::kUnreachable);
    EXPECT_EQ(now.error, kRootMoved);
  }
  // A fresh cursor given the scan's identity refuses it too, and finds the folder where it went.
  TreeCursor fresh;
  EXPECT_EQ(fresh.Stat({a, "f.txt", &id}).kind, FileId::Kind::kUnreachable);
  EXPECT_TRUE(fresh.Stat({dir / "a.old/", "f.txt", &id}).is_file());
  // Without one it takes what is there now.
  EXPECT_TRUE(TreeCursor().Stat({a, "f.txt"}).is_file());

  const FileRef source{b, "f.txt"};
  for (const bool to_a : {true, false}) {
    SCOPED_TRACE(to_a ? "into the replaced root" : "out of the replaced root");
    TreeCursor source_tree;
    TreeCursor target_tree;
    const FileRef replaced{a, "f.txt", &id};
    const FileRef from = to_a ? source : replaced;
    const FileRef to = to_a ? replaced : FileRef{b, "g.txt"};
    const SeenFile seen_source = Seen(TreeCursor().Stat({from.root, from.rel}));
    const SeenFile seen_target = Seen(TreeCursor().Stat({to.root, to.rel}));
    PreparedCopy copy = PrepareCopy(source_tree, from, seen_source, target_tree, to, seen_target);
    EXPECT_EQ(copy.status, to_a ? CopyStatus::kTargetChanged : CopyStatus::kSourceChanged);
    EXPECT_FALSE(copy.holds_temporary());
  }
  EXPECT_EQ(ReadFile(dir / "a/f.txt"), "other");
  EXPECT_FALSE(fs::exists(testing::FsPath(dir / "b/g.txt")));
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

#ifndef _WIN32
// What the check saw at the target decides how often the copy looks at its name: a name it found
// free is left to the rename that replaces nothing, which still refuses a file put there since,
// whenever it came; a file it saw is looked at before the data and again before the rename.
struct TargetLookCase {
  const char* name;
  bool old_target;             // a file stands at the target when the check looks
  const char* appears_before;  // "", "prepare" or "commit": a file is written there then
  CopyStatus status;
  std::uint64_t looks;
};

class TargetLookTest : public ::testing::TestWithParam<TargetLookCase> {};

TEST_P(TargetLookTest, LooksOnlyWhereTheCheckSawAFile) {
  const TargetLookCase& c = GetParam();
  TempDir dir;
  dir.Write("in/f.txt", "new", kNew);
  dir.MakeDir("out");
  if (c.old_target) dir.Write("out/f.txt", "old", kOld);
  const std::string source = dir / "in/f.txt";
  const std::string folder = dir / "out/";
  const FileRef from{source, {}};
  const FileRef to{folder, "f.txt"};
  TreeCursor source_tree;
  TreeCursor target_tree;
  const SeenFile seen_source = Seen(source_tree.Stat(from));
  const SeenFile seen_target = Seen(target_tree.Stat(to));
  const std::string_view when = c.appears_before;
  if (when == "prepare") dir.Write("out/f.txt", "theirs", kOld);
  const std::uint64_t before = TargetLooks();
  PreparedCopy copy = PrepareCopy(source_tree, from, seen_source, target_tree, to, seen_target);
  if (when == "commit") dir.Write("out/f.txt", "theirs", kOld);
  if (copy.status == CopyStatus::kOk) {
    std::vector<PreparedCopy*> one{&copy};
    FlushCopies(one);
    CommitCopy(copy);
    std::vector<PreparedCopy*> none;
    FlushCopies(none, {&copy});
  }
  EXPECT_EQ(copy.status, c.status);
  EXPECT_EQ(TargetLooks() - before, c.looks);
  const std::string left = ReadFile(dir / "out/f.txt");
  EXPECT_EQ(left, c.status == CopyStatus::kOk ? "new" : "theirs");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetLookTest,
    ::testing::Values(
        TargetLookCase{"FreeName", false, "", CopyStatus::kOk, 0},
        TargetLookCase{"TakenBeforeTheData", false, "prepare", CopyStatus::kTargetChanged, 0},
        TargetLookCase{"TakenBeforeTheRename", false, "commit", CopyStatus::kTargetChanged, 0},
        TargetLookCase{"SeenFile", true, "", CopyStatus::kOk, 2}),
    [](const ::testing::TestParamInfo<TargetLookCase>& info) {
      return std::string(info.param.name);
    });

// Two file systems the kernel's copy call cannot copy between: the first copy learns it and the
// later ones read and write at once; every file arrives whole, an empty one, one larger than the
// read buffer and a sparse one among them.
class KernelCopyRefusedTest : public ::testing::TestWithParam<int> {};

TEST_P(KernelCopyRefusedTest, EveryFileArrivesWhole) {
  TempDir dir;
  dir.MakeDir("in");
  dir.MakeDir("out");
  const std::string large((std::size_t{3} << 20) + 7, 'x');
  dir.Write("in/small", "some data", kOld);
  dir.Write("in/empty", "", kOld);
  dir.Write("in/large", large, kOld);
  {
    std::ofstream sparse(testing::FsPath(dir / "in/sparse"), std::ios::binary);
    sparse.seekp(std::streamoff{1} << 21);
    sparse << "middle";
    sparse.seekp((std::streamoff{1} << 22) - 1);
    sparse << 'e';
  }
  const int error = GetParam();
  const faults::Scoped seam([error](faults::Point point, std::string_view) {
    return point == faults::Point::kKernelCopy ? error : 0;
  });
  for (const char* name : {"small", "empty", "large", "sparse", "small"}) {
    SCOPED_TRACE(name);
    const std::string target = dir / ("out/" + std::string(name));
    fs::remove(testing::FsPath(target));
    const PreparedCopy copy = CopyFileSafely(dir / ("in/" + std::string(name)), target);
    EXPECT_EQ(copy.status, CopyStatus::kOk);
    EXPECT_EQ(ReadFile(target), ReadFile(dir / ("in/" + std::string(name))));
  }
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Refusals, KernelCopyRefusedTest,
                         ::testing::Values(EXDEV, ENOSYS, EOPNOTSUPP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == EXDEV    ? "OtherFileSystem"
                                              : info.param == ENOSYS ? "NotInTheKernel"
                                                                     : "NotBetweenThese");
                         });

// A new file is created with the source's permission bits and is given them only where it did
// not get them: the umask, or bits its owner could not write with, or a file it replaces. Every
// way ends with exactly the source's bits and its time.
struct ModeCase {
  const char* name;
  mode_t umask;
  mode_t source;
  int old_target;   // the mode of a file at the target, or -1 for none
  uid_t old_owner;  // its owner when not the running user's (root only), else 0
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class PermissionBitsTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PermissionBitsTest, TheCopyHasTheSourcesBitsAndTime) {
  const ModeCase& c = GetParam();
  TempDir dir;
  dir.Write("in/f.txt", "new", kOld);
  dir.MakeDir("out");
  ASSERT_EQ(chmod((dir / "in/f.txt").c_str(), c.source), 0);
  if (c.old_target >= 0) {
    dir.Write("out/f.txt", "old", kOld - 3600);
    ASSERT_EQ(chmod((dir / "out/f.txt").c_str(), static_cast<mode_t>(c.old_target)), 0);
  }
  if (c.old_owner != 0) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the old target another owner";
    ASSERT_EQ(chown((dir / "out/f.txt").c_str(), c.old_owner, c.old_owner), 0);
  }
  // While the data is written, the temporary is private unless it is the new file already.
  std::vector<unsigned> modes_while_written;
  const faults::Scoped seam([&](faults::Point point, std::string_view) {
    if (point != faults::Point::kWriteData) return 0;
    for (const std::string& temp : LeftoverTemps(dir / "out")) {
      modes_while_written.push_back(PermissionBits(temp));
    }
    return 0;
  });
  const mode_t before = umask(c.umask);
  const PreparedCopy copy = CopyFileSafely(dir / "in/f.txt", dir / "out/f.txt");
  umask(before);
  EXPECT_EQ(copy.status, CopyStatus::kOk);
  ASSERT_EQ(modes_while_written.size(), 1u);
  // Group and others get no bit the copy will not give them; the owner of another's file none.
  if (c.old_owner != 0) {
    EXPECT_EQ(modes_while_written[0], 0600u);
  }
  EXPECT_EQ(modes_while_written[0] & 077u & ~c.source, 0u) << modes_while_written[0];
  EXPECT_EQ(PermissionBits(dir / "out/f.txt"), c.source);
  if (c.old_owner != 0) {
    struct stat st {};
    ASSERT_EQ(stat((dir / "out/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.old_owner);
  }
  EXPECT_EQ(ModTime(dir / "out/f.txt"), EvenSeconds(kOld));
  EXPECT_EQ(ReadFile(dir / "out/f.txt"), "new");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PermissionBitsTest,
    ::testing::Values(ModeCase{"UsualUmask", 022, 0644, -1, 0},
                      ModeCase{"UmaskTakesGroupAndOthers", 077, 0644, -1, 0},
                      ModeCase{"GroupWritable", 002, 0664, -1, 0},
                      ModeCase{"ReadOnlySource", 022, 0444, -1, 0},
                      ModeCase{"OwnerOnly", 022, 0600, -1, 0},
                      ModeCase{"ReplacesAPrivateFile", 022, 0640, 0600, 0},
                      ModeCase{"ReplacesAnOpenerFile", 022, 0600, 0666, 0},
                      ModeCase{"ReplacesAnotherUsersFile", 022, 0644, 0644, 65534}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// A root that is not there is opened once for any number of files below it, and again once a
// folder is made, so that files put there since are found.
TEST(TreeCursorTest, AMissingRootIsAskedAgainOnlyOnceAFolderIsMade) {
  TempDir dir;
  const std::string root = dir / "out/";
  TreeCursor cursor;
  const std::uint64_t before = RootOpens();
  for (int i = 0; i < 50; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(cursor.Stat({root, name}).kind, FileId::Kind::kMissing);
  }
  EXPECT_EQ(RootOpens() - before, 1u);
  ASSERT_TRUE(MakeDirectory(dir / "out"));
  dir.Write("out/f0", "here", kOld);
  EXPECT_TRUE(cursor.Stat({root, "f0"}).is_file());
  EXPECT_EQ(RootOpens() - before, 2u);
}
#endif

}  // namespace
}  // namespace tandemir::platform

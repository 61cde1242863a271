#include "platform/nesting.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tandemir::platform {

void PrintTo(Nesting nesting, std::ostream* out) {
  switch (nesting) {
    case Nesting::kNone:
      *out << "kNone";
      return;
    case Nesting::kSame:
      *out << "kSame";
      return;
    case Nesting::kSecondInsideFirst:
      *out << "kSecondInsideFirst";
      return;
    case Nesting::kFirstInsideSecond:
      *out << "kFirstInsideSecond";
      return;
  }
  *out << "Nesting(" << static_cast<int>(nesting) << ")";
}

namespace {

namespace fs = std::filesystem;
using tandemir::testing::TempDir;

// The answer with the two paths given the other way round.
Nesting Mirrored(Nesting nesting) {
  switch (nesting) {
    case Nesting::kSecondInsideFirst:
      return Nesting::kFirstInsideSecond;
    case Nesting::kFirstInsideSecond:
      return Nesting::kSecondInsideFirst;
    default:
      return nesting;
  }
}

#ifdef _WIN32
int OpenDescriptors() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) != 0 ? static_cast<int>(count) : -1;
}
#else
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}
#endif

// The root of the file system the tree is on: "/" here, the tree's drive on Windows.
std::string RootOf(const TempDir& tree) {
#ifdef _WIN32
  return tree.path().substr(0, 3);
#else
  (void)tree;
  return "/";
#endif
}

// a/b/c, ab (a longer name beginning with "a"), c, a file, and, where the system has them, links:
//   la     -> the tree's a (absolute)
//   a/b/up -> ..  (so a/b/up is a, which holds a/b; not on Windows)
//   c/deep -> the tree's a/b (so c/deep/.. is a, though by name it reads as c)
class CompareDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.MakeDir("a/b/c");
    tree_.MakeDir("ab");
    tree_.MakeDir("c");
    tree_.Write("file.txt");
  }

  // False when directory links cannot be made or followed here. On Windows there is no "up":
  // under wine the removal of the tree would walk the cycle it makes for ever.
  bool MakeLinks() {
    using testing::FsPath;
    std::error_code error;
#ifdef _WIN32
    using testing::MakeFolderLink;
    if (!MakeFolderLink(tree_ / "a", tree_ / "la") ||
        !MakeFolderLink(tree_ / "a/b", tree_ / "c/deep")) {
      return false;
    }
#else
    fs::create_directory_symlink(FsPath(tree_ / "a"), FsPath(tree_ / "la"), error);
    if (!error) fs::create_directory_symlink("..", FsPath(tree_ / "a/b/up"), error);
    if (!error)
      fs::create_directory_symlink(FsPath(tree_ / "a/b"), FsPath(tree_ / "c/deep"), error);
#endif
    return !error && fs::is_directory(FsPath(tree_ / "la/b"), error) &&
           fs::is_directory(FsPath(tree_ / "c/deep/c"), error);
  }

  void Expect(const struct Case& c);

  TempDir tree_;
};

struct Case {
  const char* what;
  const char* a;  // below the tree; "/" stands for the root of the file system
  const char* b;
  Nesting expected;
};

// Cases where no link is met: the same on every system.
const Case kCases[] = {
    {"inside", "a/", "a/b/", Nesting::kSecondInsideFirst},
    {"two levels inside, no trailing separators", "a", "a/b/c", Nesting::kSecondInsideFirst},
    {"the source inside the target", "a/b/", "a/", Nesting::kFirstInsideSecond},
    {"equal", "a/", "a", Nesting::kSame},
    {"siblings", "a/", "c/", Nesting::kNone},
    {"a longer name with the same beginning", "a/", "ab/", Nesting::kNone},
    {"the same beginning, not there yet", "a/", "ab/new/", Nesting::kNone},
    {"the same beginning, both not there yet", "new/", "newer/x/", Nesting::kNone},
    {"not there yet, inside", "a/", "a/new/deeper/", Nesting::kSecondInsideFirst},
    {"not there yet beside the source", "a/", "new/", Nesting::kNone},
    {"both not there yet, nested", "new/", "new/inner/", Nesting::kSecondInsideFirst},
    {"both not there yet, equal", "new", "new/./", Nesting::kSame},
    {"dot-dot into the source", "a/", "c/../a/b/", Nesting::kSecondInsideFirst},
    {"dot-dot out of the source", "a/", "a/b/../../c/", Nesting::kNone},
    {"dot-dot drops a name not there yet", "a/b/", "a/new/../b/", Nesting::kSame},
    {"dot-dot past names not there yet", "a/", "c/new/../../a/b/c/", Nesting::kSecondInsideFirst},
    {"doubled separators and dots", "a//./", "a///b//", Nesting::kSecondInsideFirst},
    {"trailing separators", "a///", "a", Nesting::kSame},
    {"names behind a file compare by name", "file.txt/x/", "file.txt/x/y/",
     Nesting::kSecondInsideFirst},
    {"the tree holds its folders", "", "a/b/", Nesting::kSecondInsideFirst},
    {"the root holds everything", "/", "a/", Nesting::kSecondInsideFirst},
    {"the root is itself", "/", "/", Nesting::kSame},
};

// Cases through the links: a link leads where it points, and ".." after it goes where the
// system takes it: to the real parent here, by name on Windows.
const Case kLinkCases[] = {
    {"a link to the source", "a/", "la/", Nesting::kSame},
    {"inside through a link", "a/", "la/b/", Nesting::kSecondInsideFirst},
#ifndef _WIN32
    {"a link inside pointing up", "a/b/", "a/b/up/", Nesting::kFirstInsideSecond},
#endif
    {"not there yet, inside through a link", "la/", "a/b/new/", Nesting::kSecondInsideFirst},
#ifdef _WIN32
    {"dot-dot after a link is taken by name", "c/", "c/deep/../x/", Nesting::kSecondInsideFirst},
    {"dot-dot after a link, not the link's real parent", "a/", "c/deep/../x/", Nesting::kNone},
#else
    {"dot-dot after a link is the real parent", "a/", "c/deep/../x/", Nesting::kSecondInsideFirst},
    {"dot-dot after a link, not the named parent", "c/", "c/deep/../x/", Nesting::kNone},
#endif
};

void CompareDirsTest::Expect(const Case& c) {
  auto full = [&](const char* rel) {
    return std::string(rel) == "/" ? RootOf(tree_) : tree_ / rel;
  };
  const std::string a = full(c.a);
  const std::string b = full(c.b);
  EXPECT_EQ(CompareDirs(a, b), c.expected) << c.what << ": " << a << " , " << b;
  EXPECT_EQ(CompareDirs(b, a), Mirrored(c.expected)) << c.what << " (swapped)";
}

TEST_F(CompareDirsTest, TellsWhichLiesInsideWhichEitherWayRound) {
  const int descriptors = OpenDescriptors();
  for (const Case& c : kCases) Expect(c);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
  EXPECT_FALSE(fs::exists(testing::FsPath(tree_ / "new"))) << "nothing is created";
}

TEST_F(CompareDirsTest, LinksLeadWhereTheyPoint) {
  if (!MakeLinks()) GTEST_SKIP() << "directory links cannot be made and followed here";
  const int descriptors = OpenDescriptors();
  for (const Case& c : kLinkCases) Expect(c);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
}

TEST_F(CompareDirsTest, RelativePathsCountFromTheWorkingFolder) {
  const fs::path cwd = fs::current_path();
  fs::current_path(testing::FsPath(tree_.path()));
  const Nesting inside = CompareDirs("a", "a/b/new");
  const Nesting same = CompareDirs("a/b/../", tree_ / "a");
  const Nesting apart = CompareDirs("./c", "a");
  fs::current_path(cwd);
  EXPECT_EQ(inside, Nesting::kSecondInsideFirst);
  EXPECT_EQ(same, Nesting::kSame);
  EXPECT_EQ(apart, Nesting::kNone);
}

TEST_F(CompareDirsTest, RelativePathsThroughLinksCountFromTheWorkingFolder) {
  if (!MakeLinks()) GTEST_SKIP() << "directory links cannot be made and followed here";
  const fs::path cwd = fs::current_path();
  fs::current_path(testing::FsPath(tree_.path()));
  const Nesting inside = CompareDirs("la", "a/b/new");
#ifdef _WIN32
  const Nesting same = CompareDirs("c/deep/", tree_ / "a/b");
#else
  const Nesting same = CompareDirs("a/b/up/", tree_ / "a");
#endif
  fs::current_path(cwd);
  EXPECT_EQ(inside, Nesting::kSecondInsideFirst);
  EXPECT_EQ(same, Nesting::kSame);
}

#ifdef _WIN32

// Windows spellings: either separator, any case (the file system's names ignore it), drive
// letters in either case, the long "\\?\" form, and names relative to a drive's own folder.
TEST_F(CompareDirsTest, WindowsSpellingsOfOneFolderAreOneFolder) {
  const std::string tree = tree_.path();
  std::string lower_drive = tree;
  lower_drive[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(tree[0])));
  std::string upper_drive = tree;
  upper_drive[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tree[0])));
  tree_.MakeDir("Папка/Внутри");
  const struct {
    const char* what;
    std::string a, b;
    Nesting expected;
  } cases[] = {
      {"backslashes", tree + "a\\", tree + "a\\b\\c", Nesting::kSecondInsideFirst},
      {"either separator", tree + "a/b\\", tree + "a\\b/", Nesting::kSame},
      {"another case", tree + "a/", tree + "A/B/", Nesting::kSecondInsideFirst},
      {"another case, not there yet", tree + "new/", tree + "NEW/inner/",
       Nesting::kSecondInsideFirst},
      {"Cyrillic in another case", tree + "Папка/", tree + "ПАПКА/внутри/",
       Nesting::kSecondInsideFirst},
      {"Cyrillic in another case, not there yet", tree + "Новая/", tree + "НОВАЯ", Nesting::kSame},
      {"the drive letter in either case", lower_drive + "a", upper_drive + "a/b",
       Nesting::kSecondInsideFirst},
      {"the long form", "\\\\?\\" + upper_drive + "a", tree + "a\\b", Nesting::kSecondInsideFirst},
      {"the long form, not there yet", "\\\\?\\" + upper_drive + "a\\new", tree + "a\\new\\x",
       Nesting::kSecondInsideFirst},
      {"a drive's root", upper_drive.substr(0, 3), tree + "a", Nesting::kSecondInsideFirst},
      {"a drive's root without its separator", upper_drive.substr(0, 2) + "\\",
       upper_drive.substr(0, 3), Nesting::kSame},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareDirs(c.a, c.b), c.expected) << c.what << ": " << c.a << " , " << c.b;
    EXPECT_EQ(CompareDirs(c.b, c.a), Mirrored(c.expected)) << c.what << " (swapped)";
  }
}

TEST_F(CompareDirsTest, DriveRelativePathsCountFromThatDrivesFolder) {
  const fs::path cwd = fs::current_path();
  fs::current_path(testing::FsPath(tree_ / "c"));
  const std::string drive = tree_.path().substr(0, 2);
  const Nesting below = CompareDirs(tree_ / "c", drive + "new");
  const Nesting above = CompareDirs(drive + "..\\a", tree_ / "a/b");
  const Nesting rooted = CompareDirs("\\", drive + "\\");
  fs::current_path(cwd);
  EXPECT_EQ(below, Nesting::kSecondInsideFirst);
  EXPECT_EQ(above, Nesting::kSecondInsideFirst);
  EXPECT_EQ(rooted, Nesting::kSame);
}

#endif

#ifndef _WIN32

constexpr int kCannotMount = 77;

// Runs in a child with its own mount namespace, so the mounts are seen by nobody else and go
// away with it: a bind mount of a shows a's inside under another name, and a small file system
// mounted inside a is still inside it though its device differs. Returns 0 when all answers are
// right, kCannotMount when the system allows no mount, else how many were wrong.
int CompareAcrossMounts(const TempDir& tree) {
  if (unshare(CLONE_NEWNS) != 0) return kCannotMount;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kCannotMount;
  if (mount((tree / "a").c_str(), (tree / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return kCannotMount;
  }
  if (mount("tmpfs", (tree / "a/b/mnt").c_str(), "tmpfs", 0, "size=64k") != 0) {
    return kCannotMount;
  }
  if (mkdir((tree / "a/b/mnt/sub").c_str(), 0700) != 0) return kCannotMount;

  const struct {
    std::string a, b;
    Nesting expected;
  } cases[] = {
      {tree / "a/", tree / "bound/b/", Nesting::kSecondInsideFirst},
      {tree / "bound/", tree / "a", Nesting::kSame},
      {tree / "a/", tree / "bound/new/", Nesting::kSecondInsideFirst},
      {tree / "bound/b/c/", tree / "a/", Nesting::kFirstInsideSecond},
      {tree / "a/", tree / "a/b/mnt/sub/", Nesting::kSecondInsideFirst},
      {tree / "bound/b/", tree / "a/b/mnt/new/", Nesting::kSecondInsideFirst},
      {tree / "a/b/mnt/sub/", tree / "c/", Nesting::kNone},
  };
  int wrong = 0;
  for (const auto& c : cases) {
    if (CompareDirs(c.a, c.b) != c.expected || CompareDirs(c.b, c.a) != Mirrored(c.expected)) {
      std::fprintf(stderr, "across mounts, wrong for %s , %s\n", c.a.c_str(), c.b.c_str());
      ++wrong;
    }
  }
  return wrong;
}

#endif

TEST_F(CompareDirsTest, SeesThroughBindMountsAndAcrossFileSystems) {
#ifdef _WIN32
  GTEST_SKIP() << "bind mounts and private mount namespaces are Linux's";
#else
  tree_.MakeDir("bound");
  tree_.MakeDir("a/b/mnt");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(CompareAcrossMounts(tree_));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "no private mount allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the messages above";
#endif
}

}  // namespace
}  // namespace tandemir::platform

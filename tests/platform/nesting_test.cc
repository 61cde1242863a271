#include "platform/nesting.h"

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// a/b/c, ab (a longer name beginning with "a"), c, a file, and links:
//   la     -> the tree's a (absolute)
//   a/b/up -> ..  (so a/b/up is a, which holds a/b)
//   c/deep -> the tree's a/b (so c/deep/.. is a, though by name it reads as c)
class CompareDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.MakeDir("a/b/c");
    tree_.MakeDir("ab");
    tree_.MakeDir("c");
    tree_.Write("file.txt");
    fs::create_directory_symlink(tree_ / "a", tree_ / "la");
    fs::create_directory_symlink("..", tree_ / "a/b/up");
    fs::create_directory_symlink(tree_ / "a/b", tree_ / "c/deep");
  }

  TempDir tree_;
};

struct Case {
  const char* what;
  const char* a;  // below the tree; "/" stands for the root of the file system
  const char* b;
  Nesting expected;
};

const Case kCases[] = {
    {"inside", "a/", "a/b/", Nesting::kSecondInsideFirst},
    {"two levels inside, no trailing separators", "a", "a/b/c", Nesting::kSecondInsideFirst},
    {"the source inside the target", "a/b/", "a/", Nesting::kFirstInsideSecond},
    {"equal", "a/", "a", Nesting::kSame},
    {"siblings", "a/", "c/", Nesting::kNone},
    {"a longer name with the same beginning", "a/", "ab/", Nesting::kNone},
    {"the same beginning, not there yet", "a/", "ab/new/", Nesting::kNone},
    {"the same beginning, both not there yet", "new/", "newer/x/", Nesting::kNone},
    {"a link to the source", "a/", "la/", Nesting::kSame},
    {"inside through a link", "a/", "la/b/", Nesting::kSecondInsideFirst},
    {"a link inside pointing up", "a/b/", "a/b/up/", Nesting::kFirstInsideSecond},
    {"not there yet, inside", "a/", "a/new/deeper/", Nesting::kSecondInsideFirst},
    {"not there yet, inside through a link", "la/", "a/b/new/", Nesting::kSecondInsideFirst},
    {"not there yet beside the source", "a/", "new/", Nesting::kNone},
    {"both not there yet, nested", "new/", "new/inner/", Nesting::kSecondInsideFirst},
    {"both not there yet, equal", "new", "new/./", Nesting::kSame},
    {"dot-dot into the source", "a/", "c/../a/b/", Nesting::kSecondInsideFirst},
    {"dot-dot out of the source", "a/", "a/b/../../c/", Nesting::kNone},
    {"dot-dot after a link is the real parent", "a/", "c/deep/../x/", Nesting::kSecondInsideFirst},
    {"dot-dot after a link, not the named parent", "c/", "c/deep/../x/", Nesting::kNone},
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

TEST_F(CompareDirsTest, TellsWhichLiesInsideWhichEitherWayRound) {
  const int descriptors = OpenDescriptors();
  auto full = [&](const char* rel) {
    return std::string(rel) == "/" ? std::string("/") : tree_ / rel;
  };
  for (const Case& c : kCases) {
    const std::string a = full(c.a);
    const std::string b = full(c.b);
    EXPECT_EQ(CompareDirs(a, b), c.expected) << c.what << ": " << a << " , " << b;
    EXPECT_EQ(CompareDirs(b, a), Mirrored(c.expected)) << c.what << " (swapped)";
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
  EXPECT_FALSE(fs::exists(tree_ / "new")) << "nothing is created";
}

TEST_F(CompareDirsTest, RelativePathsCountFromTheWorkingFolder) {
  const fs::path cwd = fs::current_path();
  fs::current_path(tree_.path());
  const Nesting inside = CompareDirs("la", "a/b/new");
  const Nesting same = CompareDirs("a/b/up/", tree_ / "a");
  const Nesting apart = CompareDirs("./c", "a");
  fs::current_path(cwd);
  EXPECT_EQ(inside, Nesting::kSecondInsideFirst);
  EXPECT_EQ(same, Nesting::kSame);
  EXPECT_EQ(apart, Nesting::kNone);
}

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

TEST_F(CompareDirsTest, SeesThroughBindMountsAndAcrossFileSystems) {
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
}

}  // namespace
}  // namespace tandemir::platform

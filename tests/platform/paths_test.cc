#include "platform/paths.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>

#include "platform/wide_win.h"
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tandemir::platform {
namespace {

using testing::ScopedEnv;

#ifndef _WIN32

class AbsolutePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buffer[4096];
    // A fatal failure in SetUp keeps the test body from running, so no test sees an empty cwd_.
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    cwd_ = buffer;
  }

  ScopedEnv home_{"HOME", "/home/typist"};
  std::string cwd_;
};

#else

// The working folder's own spelling, as the system gives it.
std::string SystemWorkingDir() {
  wchar_t buffer[4096];
  // On success the count leaves out the terminating null, so the view covers exactly the path.
  const DWORD length = GetCurrentDirectoryW(4096, buffer);
  return Utf8(std::wstring_view(buffer, length));
}

class AbsolutePathTest : public ::testing::Test {
 protected:
  void SetUp() override { cwd_ = SystemWorkingDir(); }

  ScopedEnv profile_{"USERPROFILE", "C:\\Users\\typist"};
  std::string cwd_;
};

#endif

TEST_F(AbsolutePathTest, TildeIsTheHomeFolder) {
#ifdef _WIN32
  EXPECT_EQ(AbsolutePath("~"), "C:\\Users\\typist");
  EXPECT_EQ(AbsolutePath("~\\"), "C:\\Users\\typist\\");
  EXPECT_EQ(AbsolutePath("~/"), "C:\\Users\\typist\\");
  // The ".." cancels "docs" and the last separator survives: "~\docs\..\copy\" gives the home
  // folder plus "\copy\".
  EXPECT_EQ(AbsolutePath("~\\docs\\..\\copy\\"), "C:\\Users\\typist\\copy\\");
  EXPECT_EQ(AbsolutePath("~/docs/../copy/"), "C:\\Users\\typist\\copy\\");
  EXPECT_EQ(AbsolutePath("~\\a.txt"), "C:\\Users\\typist\\a.txt");
  EXPECT_EQ(HomeDir(), "C:\\Users\\typist");
#else
  EXPECT_EQ(AbsolutePath("~"), "/home/typist");
  EXPECT_EQ(AbsolutePath("~/"), "/home/typist/");
  EXPECT_EQ(AbsolutePath("~/docs/../copy/"), "/home/typist/copy/");
  EXPECT_EQ(AbsolutePath("~/a.txt"), "/home/typist/a.txt");
  EXPECT_EQ(HomeDir(), "/home/typist");
#endif
}

TEST_F(AbsolutePathTest, TildeNameIsThatAccountsHome) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no home folder per account name: \"~name\" is an ordinary name "
                  "there (TildeNameIsAnOrdinaryNameOnWindows)";
#else
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  // A later account lookup may overwrite the storage getpwuid returns, so the folder is copied
  // before AbsolutePath runs.
  const std::string dir = me->pw_dir;
  EXPECT_EQ(AbsolutePath("~" + std::string(me->pw_name) + "/x/"),
            (dir.back() == '/' ? dir : dir + "/") + "x/");
  // An unknown account is no error: the whole "~name" stays as an ordinary name in the working
  // folder.
  EXPECT_EQ(AbsolutePath("~no-such-account-here/x"), cwd_ + "/~no-such-account-here/x");
#endif
}

TEST_F(AbsolutePathTest, WithoutHomeTheAccountsHomeIsUsed) {
#ifdef _WIN32
  GTEST_SKIP() << "no account database on Windows: without USERPROFILE the home is HOMEDRIVE "
                  "and HOMEPATH (WithoutAProfileTheHomeDriveAndPathAreUsed)";
#else
  // Hides the fixture's HOME; declared inside the test, it is destroyed before home_ is.
  const ScopedEnv no_home("HOME", std::nullopt);
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(HomeDir(), std::string(me->pw_dir));
#endif
}

TEST_F(AbsolutePathTest, RelativePathsLieInTheWorkingFolder) {
#ifdef _WIN32
  // A drive's root already ends in a separator: "C:\" is used as it is, while "C:\work" becomes
  // "C:\work\".
  const std::string base = cwd_.back() == '\\' ? cwd_ : cwd_ + "\\";
  EXPECT_EQ(WorkingDir(), cwd_);
  EXPECT_EQ(AbsolutePath("data"), base + "data");
  EXPECT_EQ(AbsolutePath(".\\data\\"), base + "data\\");
  EXPECT_EQ(AbsolutePath("./data/"), base + "data\\");
  // "." is dropped and ".." removes "b", which leaves "a\c.txt".
  EXPECT_EQ(AbsolutePath("a\\.\\b\\..\\c.txt"), base + "a\\c.txt");
  EXPECT_EQ(AbsolutePath("a//b\\\\c"), base + "a\\b\\c");
  EXPECT_EQ(AbsolutePath("a~"), base + "a~");
  // Names as typed: the system would drop the trailing blank and dot, the user typed them.
  EXPECT_EQ(AbsolutePath(" x "), base + " x ");
  EXPECT_EQ(AbsolutePath("name."), base + "name.");
#else
  EXPECT_EQ(WorkingDir(), cwd_);
  EXPECT_EQ(AbsolutePath("data"), cwd_ + "/data");
  EXPECT_EQ(AbsolutePath("./data/"), cwd_ + "/data/");
  EXPECT_EQ(AbsolutePath("a/./b/../c.txt"), cwd_ + "/a/c.txt");
  EXPECT_EQ(AbsolutePath("a~"), cwd_ + "/a~");
  EXPECT_EQ(AbsolutePath(" x "), cwd_ + "/ x ");
  // The byte 0xff is never valid in UTF-8, yet it must come through unchanged.
  EXPECT_EQ(AbsolutePath("bad\xff/"), cwd_ + "/bad\xff/");
#endif
}

TEST_F(AbsolutePathTest, AbsoluteAndEmptyPathsStayAsTyped) {
#ifdef _WIN32
  // Unlike a relative path, one that is already absolute keeps its "..".
  EXPECT_EQ(AbsolutePath("C:\\data\\..\\x\\"), "C:\\data\\..\\x\\");
  EXPECT_EQ(AbsolutePath("c:\\"), "c:\\");
  EXPECT_EQ(AbsolutePath("\\\\server\\share\\x"), "\\\\server\\share\\x");
  EXPECT_EQ(AbsolutePath("\\\\?\\C:\\long\\"), "\\\\?\\C:\\long\\");
  // The other separator reads as the system reads it.
  EXPECT_EQ(AbsolutePath("C:/data/x/"), "C:\\data\\x\\");
#else
  EXPECT_EQ(AbsolutePath("/data/../x/"), "/data/../x/");
  EXPECT_EQ(AbsolutePath("/"), "/");
#endif
  // Empty input stays empty and does not become the working folder.
  EXPECT_EQ(AbsolutePath(""), "");
}

#ifdef _WIN32

TEST_F(AbsolutePathTest, TildeNameIsAnOrdinaryNameOnWindows) {
  const std::string base = cwd_.back() == '\\' ? cwd_ : cwd_ + "\\";
  EXPECT_EQ(AbsolutePath("~typist\\x"), base + "~typist\\x");
}

TEST_F(AbsolutePathTest, WithoutAProfileTheHomeDriveAndPathAreUsed) {
  // The fixture sets USERPROFILE, so it has to go before the fallback can show.
  const ScopedEnv no_profile("USERPROFILE", std::nullopt);
  {
    const ScopedEnv drive("HOMEDRIVE", "D:");
    const ScopedEnv path("HOMEPATH", "\\Users\\Пользователь");
    EXPECT_EQ(HomeDir(), "D:\\Users\\Пользователь");
    EXPECT_EQ(AbsolutePath("~\\Документы\\"), "D:\\Users\\Пользователь\\Документы\\");
  }
  const ScopedEnv no_drive("HOMEDRIVE", std::nullopt);
  EXPECT_EQ(HomeDir(), "");
  // With no home known, "~" is a name in the working folder.
  const std::string base = cwd_.back() == '\\' ? cwd_ : cwd_ + "\\";
  EXPECT_EQ(AbsolutePath("~\\x"), base + "~\\x");
}

// "\name" lies on the working folder's drive; "C:name" below the current folder of drive C,
// which the system keeps per drive (in the "=C:" variable) when C is not the working drive.
TEST_F(AbsolutePathTest, RootAndDriveRelativePathsStartWhereTheSystemWouldStart) {
  // The shortest path with a drive, "C:\", has three characters; this also guards the indexing
  // below.
  ASSERT_GE(cwd_.size(), 3u);
  ASSERT_EQ(cwd_[1], ':') << "the tests run from a drive letter";
  const std::string drive = cwd_.substr(0, 2);
  const std::string base = cwd_.back() == '\\' ? cwd_ : cwd_ + "\\";
  EXPECT_EQ(AbsolutePath("\\data\\x\\"), drive + "\\data\\x\\");
  EXPECT_EQ(AbsolutePath("/data"), drive + "\\data");
  EXPECT_EQ(AbsolutePath(drive + "data\\"), base + "data\\");
  // A bare drive means its current folder, with no separator added.
  EXPECT_EQ(AbsolutePath(drive), cwd_);

  // Must differ from the working drive, whose current folder is the working folder itself.
  const char other = drive[0] == 'Q' ? 'R' : 'Q';
  const std::string other_drive = std::string(1, other) + ":";
  {
    const ScopedEnv current("=" + other_drive, other_drive + "\\Работа\\проект");
    EXPECT_EQ(AbsolutePath(other_drive + "data"), other_drive + "\\Работа\\проект\\data");
    // The ".." removes the last folder of the drive's current one, "проект".
    EXPECT_EQ(AbsolutePath(other_drive + "..\\x\\"), other_drive + "\\Работа\\x\\");
  }
  const ScopedEnv none("=" + other_drive, std::nullopt);
  EXPECT_EQ(AbsolutePath(other_drive + "data"), other_drive + "\\data");
  // With no folder recorded the path starts at the drive's root, and extra ".." steps stop there.
  EXPECT_EQ(AbsolutePath(other_drive + "..\\..\\x"), other_drive + "\\x");
}

// A working folder with a Cyrillic name comes back in UTF-8, and relative paths lie in it.
TEST_F(AbsolutePathTest, AWorkingFolderOutsideTheCodePageReadsBackWhole) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / L"tandemir-папка-путей";
  fs::create_directories(folder);
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  const std::string working = WorkingDir();
  const std::string absolute = AbsolutePath("Копия\\");
  fs::current_path(before);
  fs::remove(folder);
  const std::u8string expected = folder.u8string();
  EXPECT_EQ(working, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(absolute, working + "\\Копия\\");
}

#endif

#ifndef _WIN32

// The store's folder: made level by level for its owner alone; where a level cannot be made, the
// error names that level and the system's reason, and nothing below it is made.
TEST(PrivateFoldersTest, MakesEachMissingLevelOrNamesTheOneThatCannotBeMade) {
  const testing::TempDir dir;
  ASSERT_FALSE(MakePrivateFolders(dir / "a/b"));
  for (const char* level : {"a", "a/b"}) {
    struct stat st;
    ASSERT_EQ(stat((dir / level).c_str(), &st), 0) << level;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
  EXPECT_FALSE(MakePrivateFolders(dir / "a/b"));  // there already

  dir.Write("file");
  const std::optional<FolderError> error = MakePrivateFolders(dir / "file/c/d");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->folder, dir / "file/c");
  EXPECT_EQ(error->reason, std::strerror(ENOTDIR));
}

// Only a path where nothing is counts as free to create: one below a file cannot be told.
TEST(PrivateFoldersTest, NothingAtOnlyWhereNothingIs) {
  const testing::TempDir dir;
  dir.Write("file");
  EXPECT_TRUE(NothingAt(dir / "missing"));
  EXPECT_FALSE(NothingAt(dir / "file"));
  EXPECT_FALSE(NothingAt(dir.path()));
  EXPECT_FALSE(NothingAt(dir / "file/below"));
}

TEST(ConfigDirTest, IsAnAbsoluteXdgConfigHomeElseDotConfigInTheHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  };
  for (const Case& c : {Case{"/cfg", "/cfg"}, Case{"cfg", "/home/u/.config"},
                        Case{"", "/home/u/.config"}, Case{std::nullopt, "/home/u/.config"}}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(ConfigDir(), c.expected) << c.xdg.value_or("(unset)");
  }
}

#endif

// "" for a variable that is not set, and the value as it stands otherwise.
TEST(EnvironmentVariableTest, ReadsTheValueOrNothing) {
  {
    ScopedEnv set("TANDEMIR_TEST_VARIABLE", "Значение 1");
    EXPECT_EQ(EnvironmentVariable("TANDEMIR_TEST_VARIABLE"), "Значение 1");
  }
  ScopedEnv unset("TANDEMIR_TEST_VARIABLE", std::nullopt);
  EXPECT_EQ(EnvironmentVariable("TANDEMIR_TEST_VARIABLE"), "");
}

}  // namespace
}  // namespace tandemir::platform

#include "platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tandemir::platform {
namespace {

class AbsolutePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", "/home/typist", 1);
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    cwd_ = buffer;
  }
  void TearDown() override {
    if (saved_home_.empty()) {
      unsetenv("HOME");
    } else {
      setenv("HOME", saved_home_.c_str(), 1);
    }
  }

  std::string saved_home_;
  std::string cwd_;
};

TEST_F(AbsolutePathTest, TildeIsTheHomeFolder) {
  EXPECT_EQ(AbsolutePath("~"), "/home/typist");
  EXPECT_EQ(AbsolutePath("~/"), "/home/typist/");
  EXPECT_EQ(AbsolutePath("~/docs/../copy/"), "/home/typist/copy/");
  EXPECT_EQ(AbsolutePath("~/a.txt"), "/home/typist/a.txt");
  EXPECT_EQ(HomeDir(), "/home/typist");
}

TEST_F(AbsolutePathTest, TildeNameIsThatAccountsHome) {
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  const std::string dir = me->pw_dir;
  EXPECT_EQ(AbsolutePath("~" + std::string(me->pw_name) + "/x/"),
            (dir.back() == '/' ? dir : dir + "/") + "x/");
  EXPECT_EQ(AbsolutePath("~no-such-account-here/x"), cwd_ + "/~no-such-account-here/x");
}

TEST_F(AbsolutePathTest, WithoutHomeTheAccountsHomeIsUsed) {
  unsetenv("HOME");
  const passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(HomeDir(), std::string(me->pw_dir));
}

TEST_F(AbsolutePathTest, RelativePathsLieInTheWorkingFolder) {
  EXPECT_EQ(WorkingDir(), cwd_);
  EXPECT_EQ(AbsolutePath("data"), cwd_ + "/data");
  EXPECT_EQ(AbsolutePath("./data/"), cwd_ + "/data/");
  EXPECT_EQ(AbsolutePath("a/./b/../c.txt"), cwd_ + "/a/c.txt");
  EXPECT_EQ(AbsolutePath("a~"), cwd_ + "/a~");
  EXPECT_EQ(AbsolutePath(" x "), cwd_ + "/ x ");
  EXPECT_EQ(AbsolutePath("bad\xff/"), cwd_ + "/bad\xff/");
}

TEST_F(AbsolutePathTest, AbsoluteAndEmptyPathsStayAsTyped) {
  EXPECT_EQ(AbsolutePath("/data/../x/"), "/data/../x/");
  EXPECT_EQ(AbsolutePath("/"), "/");
  EXPECT_EQ(AbsolutePath(""), "");
}

}  // namespace
}  // namespace tandemir::platform

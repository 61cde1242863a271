// The system's messages for the window: in the language the user's environment asks for, while
// the program's own C locale (the console's strerror) stays as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "platform/error_text.h"
#include "support/scoped_env.h"

namespace tandemir::platform {
namespace {

using testing::ScopedEnv;

struct ErrorCase {
  const char* name;
  int error;
};

class ErrorTextTest : public ::testing::TestWithParam<ErrorCase> {};

// Each error the copy and the scans record has a message of its own, one line, no final period.
TEST_P(ErrorTextTest, EveryRecordedErrorHasAMessageOfOneLine) {
  const std::string text = LocalizedErrorText(GetParam().error);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), '.') << text;
  EXPECT_NE(text.back(), ' ') << text;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorTextTest,
    ::testing::Values(ErrorCase{"NoEntry", ENOENT}, ErrorCase{"Denied", EACCES},
                      ErrorCase{"Busy", EBUSY}, ErrorCase{"Exists", EEXIST},
                      ErrorCase{"NotADirectory", ENOTDIR}, ErrorCase{"Loop", ELOOP},
                      ErrorCase{"NameTooLong", ENAMETOOLONG}, ErrorCase{"DiskFull", ENOSPC},
                      ErrorCase{"NoMemory", ENOMEM}, ErrorCase{"TooManyOpen", EMFILE},
                      ErrorCase{"ReadOnly", EROFS}, ErrorCase{"CrossDevice", EXDEV},
                      ErrorCase{"NotEmpty", ENOTEMPTY}, ErrorCase{"Invalid", EINVAL},
                      ErrorCase{"NotSupported", ENOTSUP}, ErrorCase{"Cancelled", ECANCELED},
                      ErrorCase{"InputOutput", EIO}, ErrorCase{"Overflow", EOVERFLOW},
                      ErrorCase{"IsADirectory", EISDIR}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(ErrorText, NoErrorHasNoMessage) { EXPECT_EQ(LocalizedErrorText(0), ""); }

#ifndef _WIN32
// The environment asks for Russian; the program's own locale is "C", as a test's or a console's
// may be. Debian's C library carries the Russian messages even where no Russian locale is built.
TEST(ErrorText, TheMessageIsInTheLanguageTheEnvironmentAsksFor) {
  const ScopedEnv all("LC_ALL", "C.UTF-8");
  const ScopedEnv language("LANGUAGE", "ru");
  std::setlocale(LC_ALL, "C");
  const std::string english = std::strerror(EACCES);
  EXPECT_EQ(english, "Permission denied");
  const std::string text = LocalizedErrorText(EACCES);
  if (text == english) GTEST_SKIP() << "this system has no Russian messages of its C library";
  EXPECT_EQ(text, "Отказано в доступе");
  // The program's locale is left as it was.
  EXPECT_EQ(std::string(std::strerror(EACCES)), english);
}

TEST(ErrorText, AnEnvironmentWithoutATranslationGivesTheSystemsOwnText) {
  const ScopedEnv all("LC_ALL", "C");
  const ScopedEnv language("LANGUAGE", std::nullopt);
  EXPECT_EQ(LocalizedErrorText(ENOENT), std::strerror(ENOENT));
}
#endif

}  // namespace
}  // namespace tandemir::platform

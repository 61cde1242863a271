// Remote sides as typed by a user: what is read, what is refused, and that nothing in the text can
// become an ssh option or a command of the far side's shell.
#include "remote/location.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace tandemir::remote {
namespace {

struct ReadCase {
  const char* name;
  const char* text;
  Location expected;
};

class ReadLocationTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLocationTest, ReadsEachPartAndWritesTheSameTextBack) {
  const ReadCase& c = GetParam();
  std::string why;
  auto location = ParseLocation(c.text, &why);
  ASSERT_TRUE(location) << why;
  EXPECT_EQ(*location, c.expected);
  auto again = ParseLocation(FormatLocation(*location));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *location);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadLocationTest,
    ::testing::Values(
        ReadCase{"HostAndFolder", "ssh://nas/srv/backup/", {"", "nas", 0, "/srv/backup/"}},
        ReadCase{"UserPortAndFile",
                 "ssh://anna@nas.local:2222/home/anna/notes.txt",
                 {"anna", "nas.local", 2222, "/home/anna/notes.txt"}},
        ReadCase{"SchemeInCapitals", "SSH://nas/x/", {"", "nas", 0, "/x/"}},
        ReadCase{"Ipv6WithPort", "ssh://[::1]:22/tmp/", {"", "::1", 22, "/tmp/"}},
        ReadCase{"SpacesAndQuotesInThePathStayText",
                 "ssh://nas/My Files/it's $(here)/",
                 {"", "nas", 0, "/My Files/it's $(here)/"}},
        ReadCase{"CyrillicPath", "ssh://nas/Документы/", {"", "nas", 0, "/Документы/"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefuseCase {
  const char* name;
  const char* text;
};

class RefuseLocationTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(RefuseLocationTest, SaysWhatIsWrong) {
  std::string why;
  EXPECT_FALSE(ParseLocation(GetParam().text, &why));
  EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefuseLocationTest,
    ::testing::Values(RefuseCase{"NotRemote", "/srv/backup/"}, RefuseCase{"NoPath", "ssh://nas"},
                      RefuseCase{"NoHost", "ssh:///srv/"},
                      RefuseCase{"HostIsAnOption", "ssh://-oProxyCommand=touch%20x/srv/"},
                      RefuseCase{"UserIsAnOption", "ssh://-lroot@nas/srv/"},
                      RefuseCase{"HostWithASpace", "ssh://nas x/srv/"},
                      RefuseCase{"UserWithASemicolon", "ssh://a;b@nas/srv/"},
                      RefuseCase{"PortNotANumber", "ssh://nas:ssh/srv/"},
                      RefuseCase{"PortZero", "ssh://nas:0/srv/"},
                      RefuseCase{"PortTooLarge", "ssh://nas:65536/srv/"},
                      RefuseCase{"PortMissing", "ssh://nas:/srv/"},
                      RefuseCase{"BracketNotClosed", "ssh://[::1/srv/"},
                      RefuseCase{"BracketsWithoutAnAddress", "ssh://[nas]/srv/"},
                      RefuseCase{"EmptyFolderName", "ssh://nas/srv//backup/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SshArgumentsTest, TheHostComesAfterTheEndOfOptionsAndTheProgramIsOneWord) {
  Location location{"anna", "nas", 2222, "/srv/"};
  auto arguments = SshArguments(location, "/opt/tandemir/bin/tandemir-cli");
  ASSERT_GE(arguments.size(), 3u);
  EXPECT_EQ(arguments[arguments.size() - 3], "--");
  EXPECT_EQ(arguments[arguments.size() - 2], "nas");
  EXPECT_EQ(arguments.back(), "'/opt/tandemir/bin/tandemir-cli' serve");
  auto user = std::find(arguments.begin(), arguments.end(), "-l");
  ASSERT_NE(user, arguments.end());
  EXPECT_EQ(*(user + 1), "anna");
  auto port = std::find(arguments.begin(), arguments.end(), "-p");
  ASSERT_NE(port, arguments.end());
  EXPECT_EQ(*(port + 1), "2222");
}

#ifndef _WIN32
// The quoted word goes through a real shell and comes out as it went in.
TEST(QuoteForShellTest, AShellReadsEveryTextBackAsOneWord) {
  for (std::string text : {"plain", "with space", "it's", "''", "$(touch /tmp/x)", "a\\b", "`id`",
                           "semi;colon", "new\nline", "*", ""}) {
    std::string command = "printf '%s|' " + QuoteForShell(text);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << text;
    EXPECT_EQ(out, text + "|");
  }
}
#endif

}  // namespace
}  // namespace tandemir::remote

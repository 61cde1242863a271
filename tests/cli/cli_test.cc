#include "cli/cli.h"

#include "cli/output.h"
#include "cli_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/lock.h"
#include "store/project_store.h"
#include "store/sqlite_registry.h"
#include "support/temp_dir.h"

namespace tandemir::cli {
namespace {

using tandemir::testing::ReadFile;
using tandemir::testing::TempDir;

class CliTest : public CliFixture {};

TEST_F(CliTest, AddShowRemoveRoundTrip) {
  dir_.MakeDir("docs");
  dir_.Write("notes.txt");
  const std::string docs = dir_ / "docs";  // an existing directory without the trailing "/"
  const std::string notes = dir_ / "notes.txt";
  const std::string backup = dir_ / "backup";

  EXPECT_EQ(RunCli({"add", "Docs", docs, backup, "--subdirs"}).status, kExitOk);
  EXPECT_EQ(RunCli({"add", "Docs", notes, dir_ / "new/", dir_ / "other"}).status, kExitOk);
  EXPECT_EQ(RunCli({"add", "Docs", dir_ / "absent/", backup + "/"}).status, kExitOk);

  Result show = RunCli({"show", "Docs"});
  EXPECT_EQ(show.status, kExitOk);
  EXPECT_EQ(show.out, "0\t" + docs + "/\t" + backup + "/\tДа\n" +  //
                          "1\t" + notes + "\t" + dir_ / "other/" + "\t\n" + "2\t" + dir_ / "new/" +
                          "\t" + dir_ / "other/" + "\tНет\n" + "3\t" + dir_ / "absent/" + "\t" +
                          backup + "/\tНет\n");

  EXPECT_EQ(RunCli({"remove", "Docs", "1"}).status, kExitOk);
  show = RunCli({"show", "Docs"});
  EXPECT_EQ(show.out, "0\t" + docs + "/\t" + backup + "/\tДа\n" +  //
                          "1\t" + dir_ / "new/" + "\t" + dir_ / "other/" + "\tНет\n" + "2\t" +
                          dir_ / "absent/" + "\t" + backup + "/\tНет\n");

  EXPECT_EQ(RunCli({"add", "Music", docs, backup}).status, kExitOk);
  EXPECT_EQ(RunCli({"list"}).out, "Docs\nMusic\n");
}

TEST_F(CliTest, RelativePathsAreStoredAbsolute) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  dir_.MakeDir("src");
  const Result result = RunCli({"add", "P", "src", "./dst"});
  std::filesystem::current_path(cwd);
  ASSERT_EQ(result.status, kExitOk) << result.err;
  EXPECT_EQ(RunCli({"show", "P"}).out, "0\t" + dir_ / "src/" + "\t" + dir_ / "dst/" + "\tНет\n");
}

TEST_F(CliTest, RefusesWhatCannotBeStoredAndSavesNothing) {
  ASSERT_EQ(RunCli({"add", "P", dir_ / "a/", dir_ / "b"}).status, kExitOk);
  const std::vector<std::vector<std::string>> refused = {
      {"add", "P", dir_ / "x!y/", dir_ / "b"},
      {"add", "P", dir_ / "ok/", dir_ / "b!"},
      {"add", "P", dir_ / "ok/", dir_ / "x!y", dir_ / "b"},  // one bad source of two
      {"add", "P", "", dir_ / "b"},
      {"add", "P", dir_ / "ok/", ""},
      {"add", "P", dir_ / "ok/"},
      {"remove", "P", "1"},
      {"remove", "P", "-1"},
      {"remove", "P", "zero"},
      {"remove", "P"},
      {"show"},
      {"frobnicate"},
      {},
      {"list", "--json"},
      {"show", "P", "--subdirs"},
      {"list", "--bogus"},
  };
  for (const auto& args : refused) {
    const Result result = RunCli(args);
    std::string shown;
    for (const std::string& arg : args) shown += "[" + arg + "]";
    EXPECT_EQ(result.status, kExitUsage) << shown;
    EXPECT_TRUE(result.out.empty()) << shown;
    EXPECT_NE(result.err.find("tandemir-cli: "), std::string::npos) << shown;
  }
  EXPECT_EQ(RunCli({"show", "P"}).out, "0\t" + dir_ / "a/" + "\t" + dir_ / "b/" + "\tНет\n");
}

// A directory entry with subdirectories whose one side lies inside the other, however the
// paths spell it, is refused before anything is saved; the message names both paths. The same
// sides without subdirectories, one directory on both sides, or a file source are taken.
TEST_F(CliTest, RefusesNestedDirectoriesWithSubdirectoriesAndSavesNothing) {
  dir_.MakeDir("a/b");
  dir_.MakeDir("c");
  dir_.Write("a/f.txt");
  std::filesystem::create_directory_symlink(dir_ / "a", dir_ / "la");
  ASSERT_EQ(RunCli({"add", "P", dir_ / "a/", dir_ / "c/", "--subdirs"}).status, kExitOk);
  const std::string shown = RunCli({"show", "P"}).out;
  const std::string stored = ReadFile(store_);

  const std::string a = dir_ / "a/";
  const std::string b = dir_ / "a/b/";
  const std::string target_in_source = "' lies inside source '";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"add", "P", a, b, "--subdirs"}, "target '" + b + target_in_source + a + "'"},
      {{"add", "P", dir_ / "a", dir_ / "a/new", "--subdirs"},
       "target '" + a + "new/" + target_in_source + a + "'"},
      {{"add", "P", dir_ / "a/b", dir_ / "a", "--subdirs"},
       "source '" + b + "' lies inside target '" + a + "'"},
      {{"add", "P", dir_ / "la/", b, "--subdirs"},
       "target '" + b + target_in_source + dir_ / "la/" + "'"},
      {{"add", "P", "--subdirs", dir_ / "c/", a, a + "x/"},  // one nested source of two
       "target '" + a + "x/" + target_in_source + a + "'"},
      {{"add", "P", a, dir_ / "c/../a/b", "--subdirs"},
       "target '" + dir_ / "c/../a/b/" + target_in_source + a + "'"},
  };
  for (const auto& [args, message] : refused) {
    const Result result = RunCli(args);
    EXPECT_EQ(result.status, kExitUsage) << message;
    EXPECT_TRUE(result.out.empty()) << message;
    EXPECT_NE(result.err.find("tandemir-cli: " + message + ": every sync would nest another copy"),
              std::string::npos)
        << result.err;
  }

  // Relative paths are made absolute first.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const Result relative = RunCli({"add", "P", "a", "./a/b", "--subdirs"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(relative.status, kExitUsage);
  EXPECT_NE(relative.err.find("target '" + b + target_in_source + a + "'"), std::string::npos)
      << relative.err;

  EXPECT_EQ(RunCli({"show", "P"}).out, shown);
  EXPECT_EQ(ReadFile(store_), stored);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a/new"));

  EXPECT_EQ(RunCli({"add", "P", a, b}).status, kExitOk);
  EXPECT_EQ(RunCli({"add", "P", a, dir_ / "la", "--subdirs"}).status, kExitOk);
  EXPECT_EQ(RunCli({"add", "P", dir_ / "a/f.txt", b, "--subdirs"}).status, kExitOk);
  EXPECT_EQ(RunCli({"show", "P"}).out, shown + "1\t" + a + "\t" + b + "\tНет\n" + "2\t" + a + "\t" +
                                           dir_ / "la/" + "\tДа\n" + "3\t" + dir_ / "a/f.txt" +
                                           "\t" + b + "\t\n");
}

TEST_F(CliTest, StoreOptionGoesBeforeOrAfterTheCommand) {
  const std::string other = dir_ / "other.db";
  std::ostringstream out, err;
  ASSERT_EQ(cli::Run({"add", "P", dir_ / "a/", dir_ / "b/", "--store", other}, {out, err}),
            kExitOk);
  ASSERT_EQ(cli::Run({"--store=" + other, "list"}, {out, err}), kExitOk);
  EXPECT_EQ(out.str(), "P\n");
  EXPECT_EQ(RunCli({"list"}).out, "");  // the default store of this fixture saw nothing
}

TEST_F(CliTest, HelpPrintsUsage) {
  std::ostringstream out, err;
  EXPECT_EQ(cli::Run({"--help"}, {out, err}), kExitOk);
  EXPECT_NE(out.str().find("Usage: tandemir-cli"), std::string::npos);
  EXPECT_NE(out.str().find("\\udcXX"), std::string::npos);
}

TEST_F(CliTest, CorruptStoreIsReportedAndLeftAlone) {
  { std::ofstream(store_) << "this is not a database, but someone's notes"; }
  const std::string before = ReadFile(store_);
  const Result result = RunCli({"list"});
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_NE(result.err.find(store_), std::string::npos) << result.err;
  EXPECT_EQ(ReadFile(store_), before);
}

// A record with a NUL written past the project store, as a damaged file holds it: every command
// on the project fails with the store's text before it scans, copies or saves anything.
TEST_F(CliTest, ADamagedRecordFailsEveryCommandOnTheProjectAndIsLeftAlone) {
  dir_.Write("one/f.txt");
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two", "--subdirs"}).status, kExitOk);
  {
    store::SqliteRegistry registry(store_);
    registry.WriteString(store::kProjectsRoot, std::string(store::kProjectsKey) + "\\P", "1",
                         dir_ / "one/" + std::string(1, '\0') + "/!" + dir_ / "two/!Да");
  }
  const std::string before = ReadFile(store_);
  const std::vector<std::vector<std::string>> commands = {
      {"show", "P"},        {"pairs", "P"},
      {"check", "P"},       {"check", "P", "--json"},
      {"sync", "P"},        {"sync", "P", "--json"},
      {"remove", "P", "0"}, {"add", "P", dir_ / "one", dir_ / "three"},
  };
  for (const auto& args : commands) {
    const Result result = RunCli(args);
    std::string shown;
    for (const std::string& arg : args) shown += "[" + arg + "]";
    EXPECT_EQ(result.status, kExitUsage) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_EQ(result.err, "tandemir-cli: Invalid data type for '1'\n") << shown;
  }
  EXPECT_EQ(ReadFile(store_), before);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "two"));
  EXPECT_EQ(RunCli({"list"}).out, "P\n");
}

// A directory entry with subdirectories, the same kind without, and a file entry: the rows of
// each entry in order, each folder holding one item so the order does not depend on the
// file system's enumeration.
TEST_F(CliTest, PairsFollowEntryOrderAndPairingRules) {
  dir_.Write("src1/deep/f1.txt");
  dir_.Write("dst1/g2.txt");  // only on the Path II side
  dir_.Write("src2/Read.me");
  dir_.Write("src2/sub/ignored.txt");
  dir_.Write("dst2/READ.ME");  // the same name under ASCII case folding
  dir_.Write("dst2/sub/ignored.txt");
  dir_.Write("src3/file.dat");
  ASSERT_EQ(RunCli({"add", "P", dir_ / "src1", dir_ / "dst1", "--subdirs"}).status, kExitOk);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "src2", dir_ / "dst2"}).status, kExitOk);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "src3/file.dat", dir_ / "dst3"}).status, kExitOk);

  const Result result = RunCli({"pairs", "P"});
  EXPECT_EQ(result.status, kExitOk) << result.err;
  EXPECT_EQ(result.out, dir_ / "src1/deep/f1.txt\t" + dir_ / "dst1/deep/f1.txt\n" +
                            dir_ / "src1/g2.txt\t" + dir_ / "dst1/g2.txt\n" +
                            dir_ / "src2/Read.me\t" + dir_ / "dst2/READ.ME\n" +
                            dir_ / "src3/file.dat\t" + dir_ / "dst3/file.dat\n");
  EXPECT_EQ(RunCli({"pairs", "Unknown"}).out, "");
}

TEST(JsonStringTest, EscapesControlsAndInvalidBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r\x01", "\"tab\\tnl\\ncr\\r\\u0001\""},
      {"Файл", "\"Файл\""},
      {"\xff", "\"\\udcff\""},
      {"ok\xd0", "\"ok\\udcd0\""},                    // a sequence cut short at the end
      {"\xc0\x80", "\"\\udcc0\\udc80\""},             // an overlong NUL
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // a UTF-16 surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},   // a valid four-byte character
  };
  for (const auto& [bytes, json] : cases) {
    std::ostringstream out;
    WriteJsonString(out, bytes);
    EXPECT_EQ(out.str(), json);
  }
}

}  // namespace
}  // namespace tandemir::cli

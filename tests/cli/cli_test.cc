#include "cli/cli.h"

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "platform/lock.h"
#include "session/session.h"
#include "store/project_store.h"
#include "support/process_state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_store.h"
#include "support/unprivileged.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tandemir::cli {
namespace {

using tandemir::testing::FsPath;
using tandemir::testing::Native;
using tandemir::testing::ReadFile;
using tandemir::testing::TempDir;

// Adds nothing to the fixture; it gives these tests their suite name, and googletest builds a new
// object, so a new store and a new tree, for each test.
class CliTest : public CliFixture {};

// The last path of an add is the target and those before it are sources, one entry per source. The
// second add therefore makes two entries, and the three commands together make entries 0 to 3.
TEST_F(CliTest, AddShowRemoveRoundTrip) {
  dir_.MakeDir("docs");
  dir_.Write("notes.txt");
  const std::string docs = dir_ / "docs";  // an existing directory without the trailing "/"
  const std::string notes = dir_ / "notes.txt";
  const std::string backup = dir_ / "backup";

  EXPECT_EQ(RunCli({"add", "Docs", docs, backup, "--subdirs"}).status, kExitOk);
  EXPECT_EQ(RunCli({"add", "Docs", notes, dir_ / "new/", dir_ / "other"}).status, kExitOk);
  // Nothing exists at this source, so the trailing separator alone marks it as a directory. The
  // target gets its separator from Sep(), as the stored form uses the system's own.
  EXPECT_EQ(RunCli({"add", "Docs", dir_ / "absent/", backup + Sep()}).status, kExitOk);

  Result show = RunCli({"show", "Docs"});
  EXPECT_EQ(show.status, kExitOk);
  // The last column is "Да" for a directory with subdirectories, "Нет" for one without, and empty
  // for a file, where the choice has no meaning. The target "other" was given without a separator
  // and does not exist, yet it is stored as a directory.
  EXPECT_EQ(show.out, "0\t" + docs + Sep() + "\t" + backup + Sep() + "\tДа\n" +  //
                          "1\t" + notes + "\t" + dir_ / "other/" + "\t\n" + "2\t" + dir_ / "new/" +
                          "\t" + dir_ / "other/" + "\tНет\n" + "3\t" + dir_ / "absent/" + "\t" +
                          backup + Sep() + "\tНет\n");

  // Indexes are positions, not fixed ids: with entry 1 gone, "new/" moves from 2 to 1 and
  // "absent/" from 3 to 2. A second removal must use the new numbers.
  EXPECT_EQ(RunCli({"remove", "Docs", "1"}).status, kExitOk);
  show = RunCli({"show", "Docs"});
  EXPECT_EQ(show.out, "0\t" + docs + Sep() + "\t" + backup + Sep() + "\tДа\n" +  //
                          "1\t" + dir_ / "new/" + "\t" + dir_ / "other/" + "\tНет\n" + "2\t" +
                          dir_ / "absent/" + "\t" + backup + Sep() + "\tНет\n");

  EXPECT_EQ(RunCli({"add", "Music", docs, backup}).status, kExitOk);
  EXPECT_EQ(RunCli({"list"}).out, "Docs\nMusic\n");
}

TEST_F(CliTest, RelativePathsAreStoredAbsolute) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(FsPath(dir_.path()));
  dir_.MakeDir("src");
  const Result result = RunCli({"add", "P", "src", "./dst"});
  // The folder is put back before the assertion, which leaves the test when it fails; otherwise
  // later tests would run inside a temporary tree.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(result.status, kExitOk) << result.err;
  // "src" gains a separator because the directory exists, "dst" because it is a target, and the
  // "./" is gone from the stored path.
  EXPECT_EQ(RunCli({"show", "P"}).out, "0\t" + dir_ / "src/" + "\t" + dir_ / "dst/" + "\tНет\n");
}

// A relative path takes on the working folder, which may hold the record's separator: the
// stored form is what is checked, or the record would split in the wrong place.
TEST_F(CliTest, AWorkingFolderWithTheSeparatorIsRefusedForRelativePaths) {
  // The '!' is in the parent folder alone, so neither "src" nor "dst" as typed holds one. Each
  // command has one relative side and one absolute side, which tests the check of source and
  // target separately.
  dir_.MakeDir("work!here/src");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(FsPath(dir_ / "work!here"));
  const Result source = RunCli({"add", "P", "src", dir_ / "dst"});
  const Result target = RunCli({"add", "P", dir_ / "a/", "dst"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(source.status, kExitUsage);
  EXPECT_NE(source.err.find("contains '!'"), std::string::npos) << source.err;
  EXPECT_EQ(target.status, kExitUsage);
  EXPECT_NE(target.err.find("contains '!'"), std::string::npos) << target.err;
  // Showing a project that is not stored is a usage error, so this status means that neither add
  // created "P", not even as an empty project.
  EXPECT_EQ(RunCli({"show", "P"}).status, kExitUsage);  // nothing was stored
}

TEST_F(CliTest, RefusesWhatCannotBeStoredAndSavesNothing) {
  // One valid entry makes index 0 the sole valid one, so removing "1" below is just out of range,
  // and it gives the last check something that must survive.
  ASSERT_EQ(RunCli({"add", "P", dir_ / "a/", dir_ / "b"}).status, kExitOk);
  // The cases cover the separator in a path, empty paths, a missing target, bad indexes, missing
  // or unknown commands, and options the command does not take. With one good and one bad source,
  // the good one must not be saved either.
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
    // Brackets around each argument keep an empty one visible in a failure message, as in
    // "[add][P][][...]".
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
  // A link stands for its target; where none can be made, the cases through one are left out.
  const bool linked = tandemir::testing::MakeFolderLink(dir_ / "a", dir_ / "la");
  if (!linked)
    std::cout << "no symbolic link can be made here: the cases through one are left out\n";
  // This entry is valid because "a" and "c" lie side by side. It is row 0 in every later listing
  // of this test.
  ASSERT_EQ(RunCli({"add", "P", dir_ / "a/", dir_ / "c/", "--subdirs"}).status, kExitOk);
  const std::string shown = RunCli({"show", "P"}).out;
  // The listing shows what a user sees; the snapshot also catches a change to keys or values that
  // the listing would not show.
  const std::string stored = StoreSnapshot(store_);

  const std::string a = dir_ / "a/";
  const std::string b = dir_ / "a/b/";
  const std::string target_in_source = "' lies inside source '";
  // The check follows the real location while the message keeps the spelling given: "c/../a/b" is
  // found to lie inside "a", yet is reported with its "c/..", and the link "la/" is reported as
  // "la/". A target that does not exist yet, such as "a/new", is judged as well.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"add", "P", a, b, "--subdirs"}, "target '" + b + target_in_source + a + "'"},
      {{"add", "P", dir_ / "a", dir_ / "a/new", "--subdirs"},
       "target '" + a + Native("new/") + target_in_source + a + "'"},
      {{"add", "P", dir_ / "a/b", dir_ / "a", "--subdirs"},
       "source '" + b + "' lies inside target '" + a + "'"},
      {{"add", "P", dir_ / "la/", b, "--subdirs"},
       "target '" + b + target_in_source + dir_ / "la/" + "'"},
      {{"add", "P", "--subdirs", dir_ / "c/", a, a + Native("x/")},  // one nested source of two
       "target '" + a + Native("x/") + target_in_source + a + "'"},
      {{"add", "P", a, dir_ / "c/../a/b", "--subdirs"},
       "target '" + dir_ / "c/../a/b/" + target_in_source + a + "'"},
  };
  for (const auto& [args, message] : refused) {
    // The expected message tells which case goes through the link, so the table needs no extra
    // flag for it.
    if (!linked && message.find(dir_ / "la/") != std::string::npos) continue;
    const Result result = RunCli(args);
    EXPECT_EQ(result.status, kExitUsage) << message;
    EXPECT_TRUE(result.out.empty()) << message;
    EXPECT_NE(result.err.find("tandemir-cli: " + message + ": every sync would nest another copy"),
              std::string::npos)
        << result.err;
  }

  // Relative paths are made absolute first.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(FsPath(dir_.path()));
  const Result relative = RunCli({"add", "P", "a", "./a/b", "--subdirs"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(relative.status, kExitUsage);
  EXPECT_NE(relative.err.find("target '" + b + target_in_source + a + "'"), std::string::npos)
      << relative.err;

  EXPECT_EQ(RunCli({"show", "P"}).out, shown);
  EXPECT_EQ(StoreSnapshot(store_), stored);
  // The refused target was not created on disk either.
  EXPECT_FALSE(std::filesystem::exists(FsPath(dir_ / "a/new")));

  // The same two paths were refused above with --subdirs. Without it the scan does not go down
  // into "a/b", so there is nothing to nest.
  EXPECT_EQ(RunCli({"add", "P", a, b}).status, kExitOk);
  // One directory on both sides, there through a link or else as named.
  const std::string same = linked ? dir_ / "la" : dir_ / "a";
  // Equal sides are not nested sides: "la" leads to "a" itself, and the entry is taken even with
  // --subdirs.
  EXPECT_EQ(RunCli({"add", "P", a, same, "--subdirs"}).status, kExitOk);
  // The target lies in the folder that holds the source file, but a file contains nothing, so
  // --subdirs has no effect and the last column of its row stays empty.
  EXPECT_EQ(RunCli({"add", "P", dir_ / "a/f.txt", b, "--subdirs"}).status, kExitOk);
  // The earlier listing is the prefix here, which shows that the new entries are appended as 1 to
  // 3 and that row 0 has not moved.
  EXPECT_EQ(RunCli({"show", "P"}).out, shown + "1\t" + a + "\t" + b + "\tНет\n" + "2\t" + a + "\t" +
                                           same + Sep() + "\tДа\n" + "3\t" + dir_ / "a/f.txt" +
                                           "\t" + b + "\t\n");
}

TEST_F(CliTest, StoreOptionGoesBeforeOrAfterTheCommand) {
  // These commands call cli::Run directly, because RunCli would put the fixture's own --store in
  // front of the one under test.
  const tandemir::testing::TestStore other_store;
  const std::string& other = other_store.location();
  std::ostringstream out, err;
  ASSERT_EQ(cli::Run({"add", "P", dir_ / "a/", dir_ / "b/", "--store", other}, {out, err}),
            kExitOk);
  ASSERT_EQ(cli::Run({"--store=" + other, "list"}, {out, err}), kExitOk);
  // Both runs write to the same stream, so this text also shows that a successful add prints
  // nothing to it.
  EXPECT_EQ(out.str(), "P\n");
  EXPECT_EQ(RunCli({"list"}).out, "");  // the default store of this fixture saw nothing
}

TEST_F(CliTest, HelpPrintsUsage) {
  std::ostringstream out, err;
  EXPECT_EQ(cli::Run({"--help"}, {out, err}), kExitOk);
  EXPECT_NE(out.str().find("Usage: tandemir-cli"), std::string::npos);
  // The help explains the form in which JSON output carries bytes that are not valid UTF-8;
  // JsonStringTest below has the cases.
  EXPECT_NE(out.str().find("\\udcXX"), std::string::npos);
}

TEST_F(CliTest, CorruptStoreIsReportedAndLeftAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "the store is the system registry here: there is no store file to damage";
#endif
  { std::ofstream(store_) << "this is not a database, but someone's notes"; }
  // The temporary stream above is destroyed at the end of its statement, which flushes and closes
  // the file, so this reads the complete text.
  const std::string before = ReadFile(store_);
  const Result result = RunCli({"list"});
  EXPECT_EQ(result.status, kExitUsage);
  EXPECT_NE(result.err.find(store_), std::string::npos) << result.err;
  // A store that cannot be read must not be replaced with an empty one, even by a command that
  // just lists.
  EXPECT_EQ(ReadFile(store_), before);
}

// A record with a NUL written past the project store, as a damaged file holds it: every command
// on the project fails with the store's text before it scans, copies or saves anything.
TEST_F(CliTest, ADamagedRecordFailsEveryCommandOnTheProjectAndIsLeftAlone) {
  dir_.Write("one/f.txt");
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two", "--subdirs"}).status, kExitOk);
  {
    const std::unique_ptr<store::Registry> registry = session::OpenRegistry(store_);
    registry->WriteString(store::kProjectsRoot, std::string(store::kProjectsKey) + "\\P", "1",
                          dir_ / "one/" + std::string(1, '\0') + Sep() + "!" + dir_ / "two/!Да");
  }
  const std::string before = StoreSnapshot(store_);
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
  EXPECT_FALSE(std::filesystem::exists(FsPath(dir_ / "two")));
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
  // "g2.txt" exists on the second side alone, yet its row names the path it would have under
  // "src1". Both "sub" folders are left out because that entry has no subdirectories. For the file
  // entry, the name of the source is added to the target folder.
  EXPECT_EQ(result.out, dir_ / "src1/deep/f1.txt\t" + dir_ / "dst1/deep/f1.txt\n" +
                            dir_ / "src1/g2.txt\t" + dir_ / "dst1/g2.txt\n" +
                            dir_ / "src2/Read.me\t" + dir_ / "dst2/READ.ME\n" +
                            dir_ / "src3/file.dat\t" + dir_ / "dst3/file.dat\n");
  EXPECT_EQ(RunCli({"pairs", "Unknown"}).out, "");
}

// Every command but add needs a stored project; add creates one.
TEST_F(CliTest, AnUnknownProjectIsAnErrorForEveryCommandButAdd) {
  // With another project stored, the errors below come from the missing name and not from an empty
  // store.
  ASSERT_EQ(RunCli({"add", "Known", dir_ / "a/", dir_ / "b/"}).status, kExitOk);
  // The hint repeats the --store option given, so that the suggested command looks in the same
  // store.
  const std::string message = "tandemir-cli: no project 'Missing' in " + store_ +
                              "; 'tandemir-cli --store " + store_ +
                              " list' shows the stored ones\n";
  const std::vector<std::vector<std::string>> commands = {
      {"show", "Missing"},        {"pairs", "Missing"},           {"check", "Missing"},
      {"sync", "Missing"},        {"check", "Missing", "--json"}, {"sync", "Missing", "--all"},
      {"remove", "Missing", "0"},
  };
  for (const auto& args : commands) {
    std::string shown;
    for (const std::string& arg : args) shown += "[" + arg + "]";
    const Result result = RunCli(args);
    EXPECT_EQ(result.status, kExitUsage) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_EQ(result.err, message) << shown;
  }
  EXPECT_EQ(RunCli({"list"}).out, "Known\n");
  // The commands on the missing project did not touch the entry of "Known", whose target would be
  // this folder.
  EXPECT_FALSE(std::filesystem::exists(FsPath(dir_ / "b")));

  // Names compare as the store compares them; a project emptied of its entries is still stored.
  EXPECT_EQ(RunCli({"show", "KNOWN"}).status, kExitOk);
  // Index 0 is the last entry, so this leaves a project with no entries, which must still differ
  // from an unknown one: status success and no rows.
  ASSERT_EQ(RunCli({"remove", "Known", "0"}).status, kExitOk);
  const Result empty = RunCli({"show", "Known"});
  EXPECT_EQ(empty.status, kExitOk) << empty.err;
  EXPECT_EQ(empty.out, "");

  // Without --store the hint is the plain command.
  {
    // The variable names the store when no option does. The message still gives that location, but
    // the suggested command drops the option, since the same environment would find the store
    // again.
    const tandemir::testing::ScopedEnv registry("TANDEMIR_REGISTRY", store_);
    std::ostringstream out, err;
    EXPECT_EQ(cli::Run({"show", "Missing"}, {out, err}), kExitUsage);
    EXPECT_EQ(err.str(), "tandemir-cli: no project 'Missing' in " + store_ +
                             "; 'tandemir-cli list' shows the stored ones\n");
  }
  ASSERT_EQ(RunCli({"add", "New", dir_ / "a/", dir_ / "b/"}).status, kExitOk);
  EXPECT_EQ(RunCli({"list"}).out, "Known\nNew\n");
}

TEST_F(CliTest, VersionHelpAndEachCommandsUsage) {
  Result version = RunCli({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  EXPECT_EQ(version.out, std::string("tandemir-cli ") + TANDEMIR_VERSION + "\n");
  // The version is printed even after a complete command line, and the project "P", which is not
  // stored, raises no error.
  EXPECT_EQ(RunCli({"sync", "P", "--version"}).out, version.out);

  const Result help = RunCli({"help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_TRUE(help.out.starts_with("Usage: tandemir-cli " + kStoreUsage + " COMMAND [ARGS]\n"));
  EXPECT_EQ(RunCli({"--help"}).out, help.out);
  for (const char* command : {"list", "show", "pairs", "add", "remove", "check", "sync"}) {
    SCOPED_TRACE(command);
    const Result usage = RunCli({"help", command});
    EXPECT_EQ(usage.status, kExitOk);
    // "list" takes no arguments, so its usage line ends right after the name; the others go on
    // with a space and their arguments.
    EXPECT_TRUE(usage.out.starts_with("Usage: tandemir-cli " + kStoreUsage + " " + command +
                                      (std::string_view(command) == "list" ? "\n" : " ")))
        << usage.out;
    EXPECT_NE(usage.out, help.out);
    // The same text after the command, whatever else the line holds.
    EXPECT_EQ(RunCli({command, "--help"}).out, usage.out);
    // "Some Project" is not stored, so help must be answered before the project is looked up.
    EXPECT_EQ(RunCli({command, "Some Project", "-h"}).out, usage.out);
    // The line break and the indent tie the match to the command's own row in the summary, not to
    // a mention of it in running text.
    EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos);
  }
  EXPECT_NE(RunCli({"help", "sync"}).out.find("\"status\""), std::string::npos);
  EXPECT_NE(RunCli({"help", "sync"}).out.find("143"), std::string::npos);
  EXPECT_TRUE(RunCli({"help", "help"}).out.starts_with("Usage: tandemir-cli help [COMMAND]"));

  const Result two = RunCli({"help", "sync", "check"});
  EXPECT_EQ(two.status, kExitUsage);
  EXPECT_EQ(two.err,
            "tandemir-cli: usage: tandemir-cli help [COMMAND]\n"
            "Try 'tandemir-cli help help'.\n");
}

// An unknown command, or an unknown command to help, names the nearest one if any is near.
TEST_F(CliTest, AnUnknownCommandNamesTheClosestOne) {
  // Each word with a suggestion is one edit or one swap of neighbours away: "snyc" swaps two
  // letters, "ad" lacks one, "Sync" differs in one capital. "x" is three edits from "add" and
  // "syncronize" six from "sync", too far to suggest anything.
  const std::pair<std::string, std::string> cases[] = {
      {"snyc", "sync"},  {"sycn", "sync"},   {"chek", "check"}, {"chekc", "check"},
      {"shwo", "show"},  {"lsit", "list"},   {"ad", "add"},     {"remvoe", "remove"},
      {"pair", "pairs"}, {"Sync", "sync"},   {"hepl", "help"},  {"frobnicate", ""},
      {"x", ""},         {"syncronize", ""}, {"", ""},
  };
  for (const auto& [word, closest] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(ClosestCommand(word), closest);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{word, "P"}, std::vector<std::string>{"help", word}}) {
      // The empty word is tried on ClosestCommand alone.
      if (word.empty()) continue;
      const Result result = RunCli(args);
      EXPECT_EQ(result.status, kExitUsage);
      EXPECT_EQ(result.out, "");
      const std::string hint = closest.empty() ? "" : "; did you mean '" + closest + "'?";
      EXPECT_EQ(result.err, "tandemir-cli: unknown command '" + word + "'" + hint +
                                "\nTry 'tandemir-cli --help'.\n");
    }
  }
}

// Each command as its row has it: its usage line in the program's usage and in its own, the
// options its usage line names taken and every other one refused before anything is done,
// naming the commands whose usage names it, and a wrong count of words answered with its usage.
class CommandRowTest : public CliFixture, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(CommandRowTest, TakesWhatItsUsageNamesAndRefusesTheRest) {
  const Command& command = *FindCommand(GetParam());
  const std::string name(command.name), usage(command.usage);
  const std::string program = RunCli({"--help"}).out;
  EXPECT_TRUE(program.find("\n  " + usage + " ") != std::string::npos ||
              program.find("\n  " + usage + "\n") != std::string::npos)
      << program;
  const std::string own = RunCli({name, "--help"}).out;
  const bool no_store = command.kind == CommandKind::kNoStore;
  EXPECT_TRUE(
      own.starts_with("Usage: tandemir-cli " + (no_store ? "" : kStoreUsage + " ") + usage + "\n"))
      << own;

  for (const CommandOption& option : kCommandOptions) {
    const std::string flag(option.name);
    SCOPED_TRACE(flag);
    std::string takers;
    for (const Command& other : Commands()) {
      if (RunCli({"help", std::string(other.name)}).out.find("[" + flag) == std::string::npos) {
        continue;
      }
      takers += (takers.empty() ? "" : " and ") + std::string(other.name);
    }
    const bool named = own.find("[" + flag) != std::string::npos;
    std::vector<std::string> args = {name, "Absent", flag};
    if (!option.value.empty()) args.push_back("E:\\=/x/");
    const std::string before = StoreSnapshot(store_);
    const Result result = RunCli(args);
    if (!named) {
      EXPECT_EQ(StoreSnapshot(store_), before);
    }
    EXPECT_EQ(result.err.find(flag + " goes with " + takers + "\nTry 'tandemir-cli help " + name +
                              "'.\n") != std::string::npos,
              !named)
        << result.err;
    EXPECT_EQ(result.err.find("goes with") == std::string::npos, named) << result.err;
  }

  const std::string wrong_count =
      "tandemir-cli: usage: tandemir-cli " + usage + "\nTry 'tandemir-cli help " + name + "'.\n";
  if (command.min_args > 0) {
    EXPECT_EQ(RunCli({name}).err, wrong_count);
  }
  if (command.max_args != kAnyCount) {
    std::vector<std::string> args(command.max_args + 2, "x");
    args[0] = name;
    EXPECT_EQ(RunCli(args).err, wrong_count);
  }
}

std::vector<std::string_view> CommandNames() {
  std::vector<std::string_view> names;
  for (const Command& command : Commands()) names.push_back(command.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandRowTest, ::testing::ValuesIn(CommandNames()),
                         [](const auto& info) { return std::string(info.param); });

TEST(EditDistanceTest, CountsEditsAndSwapsOfNeighbours) {
  // A swap of neighbours counts as one edit, but swapped letters are not edited again: "ca" to
  // "abc" is 3, where swapping to "ac" and then putting "b" between them would give 2. "kitten" to
  // "sitting" is two replacements and one added letter.
  const struct {
    std::string_view a, b;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},         {"sync", "sync", 0},   {"", "add", 3},           {"add", "", 3},
      {"snyc", "sync", 1}, {"sync", "synd", 1},   {"sync", "syncs", 1},     {"sync", "syn", 1},
      {"ca", "abc", 3},    {"check", "chekc", 1}, {"kitten", "sitting", 3},
  };
  for (const auto& [a, b, distance] : cases) {
    EXPECT_EQ(EditDistance(a, b), distance) << a << " " << b;
    // The distance must be the same in both directions, so insertions and deletions have to cost
    // the same.
    EXPECT_EQ(EditDistance(b, a), distance) << b << " " << a;
  }
}

// Control characters of a name never reach the plain output as they are.
// Many rows are formatted on several threads: the text, and where each row not copied is
// reported, must be those of one row after the other.
TEST(PlainRowsTest, ManyRowsComeOutInOrderWithEachFailureAfterItsRow) {
  engine::LogList log;
  log.Reset({{"/a/", "/b/", "Да"}});
  constexpr std::size_t kRows = 5000;
  for (std::size_t i = 0; i < kRows; ++i) {
    log.AddRow(0, "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + (i % 501 ? "" : "\t"));
    engine::LogRow& row = log.row(i);
    row.mark = i % 3 == 0 ? engine::kMarkNone : engine::kMarkCopy;
    row.direction =
        i % 3 == 0 ? engine::kDirNone : (i % 2 ? engine::kDirOneToTwo : engine::kDirTwoToOne);
    row.comment = i % 3 == 0 ? engine::Comment::kIdentical : engine::Comment::kOk;
    if (i == 1700 || i == 4999) row.comment = engine::Comment::kCopyFailed;
  }
  const engine::StampFormat format;
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all);
    std::ostringstream expected;
    std::vector<std::size_t> expected_failed;
    for (std::size_t i = 0; i < kRows; ++i) {
      if (!all && !ShownByDefault(log, i, /*sync=*/true)) continue;
      WritePlainRow(expected, log, i, format);
      if (NotCopied(log, i)) {
        expected_failed.push_back(i);
        expected << "failed " << i << '\n';
      }
    }
    std::ostringstream written;
    std::vector<std::size_t> failed;
    WritePlainRows(written, log, all, /*sync=*/true, format, [&](std::size_t i) {
      failed.push_back(i);
      written << "failed " << i << '\n';
    });
    EXPECT_EQ(written.str(), expected.str());
    EXPECT_EQ(failed, expected_failed);
  }
}

// The threads that format rows end with every call, and what each kept for its rows (the paths
// it assembled, the stamp texts it made) goes with it. A thread's end that frees that memory
// twice, or writes into it after it was given back, damages the heap: many calls in a row, with
// names too long to be kept inside a string and stamps whose texts are cached, end in a crash or
// in other text than the rows'.
TEST(PlainRowsTest, RowsFormattedOnThreadsManyTimesOverComeOutWholeEachTime) {
  engine::LogList log;
  log.Reset({{Native("/a long source folder name/"), Native("/a long target folder name/"), "Да"}});
  constexpr std::size_t kRows = 20000;
  constexpr std::int64_t kNewer = 1600000000;  // 2020-09-13
  constexpr std::int64_t kOlder = 1500000000;  // 2017-07-14
  for (std::size_t i = 0; i < kRows; ++i) {
    log.AddRow(0, Native("folder " + std::to_string(i / 500) + "/a file with a longer name " +
                         std::to_string(i) + ".txt"));
    engine::LogRow& row = log.row(i);
    row.mark = engine::kMarkCopy;
    row.direction = engine::kDirOneToTwo;
    row.comment = engine::Comment::kOneNewer;
    engine::SeenPair seen;
    seen.one.kind = seen.two.kind = platform::FileId::Kind::kFile;
    seen.one.mtime = kNewer + 2 * static_cast<std::int64_t>(i % 300);
    seen.two.mtime = kOlder + 2 * static_cast<std::int64_t>(i % 700);
    log.SetSeen(i, seen);
  }
  const engine::StampFormat format;  // numeric fields: the texts are cached
  std::ostringstream expected;
  for (std::size_t i = 0; i < kRows; ++i) WritePlainRow(expected, log, i, format);
  const std::string whole = expected.str();
  constexpr int kCalls = 40;
  for (int call = 0; call < kCalls; ++call) {
    std::ostringstream written;
    WritePlainRows(written, log, /*all=*/true, /*sync=*/false, format, [](std::size_t) {});
    const std::string text = written.str();
    if (text == whole) continue;
    // The first line that differs, not the megabytes of both.
    const auto [at, _] = std::mismatch(whole.begin(), whole.end(), text.begin(), text.end());
    const std::size_t line = whole.rfind('\n', static_cast<std::size_t>(at - whole.begin()));
    const std::size_t from = line == std::string::npos ? 0 : line + 1;
    FAIL() << "call " << call << ", from byte " << from << ":\n  expected "
           << Printable(whole.substr(from, 200)) << "\n  written  "
           << Printable(text.substr(std::min(from, text.size()), 200));
  }
}

TEST(PrintableTest, EscapesControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"line\nbreak", "line\\nbreak"},
      {"tab\there", "tab\\there"},
      {"cr\r", "cr\\r"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"Файл ☃.txt", "Файл ☃.txt"},
      {"c1 \xc2\x9b control", "c1 \\u009b control"},  // U+009B, a CSI in UTF-8
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"stray \x9b byte", "stray \\x9b byte"},
      {"latin1 \xe9", "latin1 \xe9"},
#ifdef _WIN32
      {"back\\slash", "back\\slash"},  // the separator, which no name holds
#else
      // Escaped, so that a name that reads like an escape is told from the byte it stands for.
      {"back\\slash", "back\\\\slash"},
      {"not a newline \\n", "not a newline \\\\n"},
      {"\\x1b", "\\\\x1b"},
#endif
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(Printable(bytes), shown) << shown;
}

// Times in local time with the zone's offset, whichever side of UTC and in any year.
TEST(IsoTimeTest, GivesLocalTimeWithItsOffset) {
  // In a POSIX zone string the sign is that of the way back to UTC, so "MSK-3" is three hours
  // ahead: 09:54:22 becomes 12:54:22+03:00. The 1870 and 2100 moments do not fit in a signed
  // 32-bit count of seconds, and the LL keeps the product from overflowing.
  const struct {
    const char* zone;
    long long utc;
    std::string text;
  } cases[] = {
      {"UTC0", 1110621262, "2005-03-12T09:54:22+00:00"},
      {"MSK-3", 1110621262, "2005-03-12T12:54:22+03:00"},
      {"EST5", 1110621262, "2005-03-12T04:54:22-05:00"},
      {"IST-5:30", 1110621262, "2005-03-12T15:24:22+05:30"},
      {"NST3:30", 0, "1969-12-31T20:30:00-03:30"},
      {"MSK-3", -86400 * 365LL * 100, "1870-01-25T03:00:00+03:00"},
      {"UTC0", 4102444800, "2100-01-01T00:00:00+00:00"},
      // Summer time: the offset of the moment itself.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1120000000, "2005-06-29T01:06:40+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1104566400, "2005-01-01T09:00:00+01:00"},
  };
  for (const auto& [zone, utc, text] : cases) {
    const tandemir::testing::ScopedTimeZone scoped(zone);
    // The skip leaves the whole test, not just this case, since the remaining zones could not be
    // set either.
    if (!scoped.changed()) GTEST_SKIP() << tandemir::testing::kZoneIsTheSystems;
    EXPECT_EQ(IsoTime(utc), text) << zone << " " << utc;
  }
}

// Names with control characters stay on their row in every plain listing, and JSON carries them
// in its own escapes. Windows file names cannot hold control characters: there only the project's
// name has them.
TEST_F(CliTest, ControlCharactersInNamesAreEscaped) {
#ifdef _WIN32
  const std::string name = "bad name.txt", shown = name, json_name = name + "\"";
  const std::string folder = "one/", folder_shown = folder;
#else
  const std::string name = "bad\nname\t\x1b]0;title\x07.txt";
  const std::string shown = "bad\\nname\\t\\x1b]0;title\\x07.txt";
  const std::string json_name = "bad\\nname\\t\\u001b]0;title\\u0007.txt\"";
  const std::string folder = "one\x1b[2J/", folder_shown = "one\\x1b[2J/";
#endif
  dir_.Write(folder + name, "x");
  const std::string one = dir_ / folder;
  const std::string one_shown = dir_ / folder_shown;
  dir_.MakeDir("two");
  ASSERT_EQ(RunCli({"add", "P\x1b[1m", one, dir_ / "two"}).status, kExitOk);

  EXPECT_EQ(RunCli({"list"}).out, "P\\x1b[1m\n");
  EXPECT_EQ(RunCli({"show", "P\x1b[1m"}).out, "0\t" + one_shown + "\t" + dir_ / "two/" + "\tНет\n");
  EXPECT_EQ(RunCli({"pairs", "P\x1b[1m"}).out,
            one_shown + shown + "\t" + dir_ / "two/" + shown + "\n");
  const Result check = RunCli({"check", "P\x1b[1m"});
  EXPECT_EQ(check.out, "1\t→\t" + one_shown + shown + "\t" + dir_ / "two/" + shown +
                           "\tНет файла II\n" +
                           "pairs: 1, to copy: 1, identical: 0, not found: 0, unread: 0; "
                           "skipped: hidden 0, read-only 0, links 0, special 0, "
                           "unread folders 0\n");
  const Result missing = RunCli({"show", "Q\nR"});
  EXPECT_NE(missing.err.find("no project 'Q\\nR'"), std::string::npos) << missing.err;

  const Result json = RunCli({"sync", "P\x1b[1m", "--json"});
  EXPECT_NE(json.out.find("\"project\": \"P\\u001b[1m\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(json_name), std::string::npos) << json.out;
  EXPECT_EQ(ReadFile(dir_ / "two/" + name), "x");
  for (const Result& result : {check, json}) {
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  }
}

#ifndef _WIN32
// A name holding a newline and one holding a backslash and an "n" are told apart in the rows:
// what is printed can be read back to the name it came from.
TEST_F(CliTest, ANameThatReadsLikeAnEscapeIsPrintedApartFromTheEscape) {
  dir_.Write("one/a\nb", "newline");
  dir_.Write("one/a\\nb", "backslash");
  dir_.MakeDir("two");
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const Result pairs = RunCli({"pairs", "P"});
  EXPECT_NE(pairs.out.find(dir_ / "one/a\\nb\t"), std::string::npos) << pairs.out;
  EXPECT_NE(pairs.out.find(dir_ / "one/a\\\\nb\t"), std::string::npos) << pairs.out;
  const Result json = RunCli({"check", "P", "--json"});
  EXPECT_NE(json.out.find("one/a\\\\nb\""), std::string::npos) << json.out;  // JSON as before
}
#endif

#ifndef _WIN32
// A store that cannot be written is named with the reason SQLite gives, not only the step that
// failed: a read-only file, and a file in a read-only folder (where the journal cannot be made).
TEST_F(CliTest, AStoreThatCannotBeWrittenIsReportedWithItsCause) {
  struct Case {
    const char* name;
    mode_t file_mode;
    mode_t folder_mode;
  };
  const Case cases[] = {{"read-only file", 0444, 0777}, {"read-only folder", 0666, 0555}};
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_ / c.name;
    dir_.MakeDir(c.name);
    const std::string file = folder + "/registry.db";
    std::ostringstream out, err;
    ASSERT_EQ(cli::Run({"--store", file, "add", "P", dir_ / "a/", dir_ / "b/"}, {out, err}),
              kExitOk)
        << err.str();
    ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    if (!tandemir::testing::ReachableUnprivileged(folder)) {
      GTEST_SKIP() << "the temporary folder is closed to other users";
    }
    const std::string text = tandemir::testing::RunUnprivileged([&] {
      std::string text;
      for (const char* command : {"add", "rename"}) {
        std::vector<std::string> args = {"--store", file, command, "P"};
        if (std::string(command) == "add") {
          args.insert(args.end(), {dir_ / "c/", dir_ / "d/"});
        } else {
          args.push_back("Q");
        }
        std::ostringstream out, err;
        const int status = cli::Run(args, {out, err});
        text += std::to_string(status) + " " + err.str();
      }
      return text;
    });
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    if (text == tandemir::testing::kSetuidFailed) GTEST_SKIP() << "cannot drop root's rights here";
    const std::string cause = "Registry file " + file + ": attempt to write a readonly database\n";
    EXPECT_EQ(text, "2 tandemir-cli: Failed to create key Software\\Brenvik\\Tandemir\\P: " +
                        cause + "2 tandemir-cli: " + cause);
  }
}
#endif

// The copy's progress line gives the share of all bytes to copy and the time left at the rate so
// far, on a clock the test moves.
TEST(ProgressLineTest, ShowsTheShareOfAllBytesAndTheTimeLeft) {
  engine::LogList log;
  log.Reset({{"/a/", "/b/", "Да"}});
  const std::uint64_t sizes[] = {100, 0, 300};  // the middle row needs no copy
  for (std::size_t i = 0; i < 3; ++i) {
    log.AddRow(0, "f" + std::to_string(i));
    engine::LogRow& row = log.row(i);
    row.mark = i == 1 ? engine::kMarkNone : engine::kMarkCopy;
    row.direction =
        i == 1 ? engine::kDirNone : (i == 0 ? engine::kDirOneToTwo : engine::kDirTwoToOne);
    engine::SeenPair seen;
    (i == 0 ? seen.one : seen.two).size = sizes[i];
    log.SetSeen(i, seen);
  }
  ProgressLine::Clock::time_point now = ProgressLine::Clock::time_point() + std::chrono::hours(1);
  std::ostringstream err;
  ProgressLine line(err, /*show=*/true, nullptr, [&] { return now; });
  line.StartCopy(log);
  const auto data = line.AsDataHook(log);
  const engine::Pump pump = line.AsPump();
  struct Step {
    int seconds;  // since the copy began
    std::size_t row;
    std::uint64_t bytes;  // of the row; a row done for a pump's step
    std::string shown;
  };
  const Step steps[] = {
      {1, 0, 50, "copying 1 of 2: 50 B of 100 B, 50 B/s, 12%, about 7 s left, f0"},
      {2, 0, 100, "copying: 1 of 2, 25%, about 6 s left"},
      {3, 2, 150, "copying 2 of 2: 150 B of 300 B, 150 B/s, 62%, about 2 s left, f2"},
      {100, 2, 0, "copying 2 of 2: 0 B of 300 B, 0 B/s, 25%, about 5 min 0 s left, f2"},
      {4000, 2, 0, "copying 2 of 2: 0 B of 300 B, 0 B/s, 25%, about 3 h 20 min left, f2"},
      {4001, 2, 300, "copying: 2 of 2, 100%"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shown);
    now = ProgressLine::Clock::time_point() + std::chrono::hours(1) +
          std::chrono::seconds(step.seconds);
    err.str("");
    if (step.shown.starts_with("copying:")) {
      ASSERT_TRUE(pump({engine::Progress::Phase::kCopy, step.row == 0 ? 1u : 2u, 2}));
    } else {
      ASSERT_TRUE(data(step.row, step.bytes));
    }
    EXPECT_EQ(err.str(), "\r" + step.shown + "\x1b[K");
  }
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

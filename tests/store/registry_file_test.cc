// Opening the registry file: creating it, refusing files that are not ours or are damaged
// (leaving them exactly as they were), the read-only mode, and where the file is by default.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "store/sqlite_registry.h"
#include "support/temp_dir.h"

namespace tandemir::store {
namespace {

namespace fs = std::filesystem;
using tandemir::testing::ReadFile;
constexpr Root kLm = Root::kLocalMachine;

// Truncation matters when a test replaces a file with a shorter version of itself. The stream is
// closed on return, so the next reader sees all the bytes.
void WriteAll(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Works on the file through SQLite directly, without SqliteRegistry, and creates it if it is
// missing. That lets a test build foreign databases or alter the stamps of a real registry.
void Sql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// A registry of ours with enough content to span many pages.
void MakeFilledRegistry(const std::string& file) {
  SqliteRegistry registry(file);
  // One Atomically call takes in all 840 writes. The 800 values of 100 bytes come to 80,000 bytes,
  // at least 19 pages of 4096, which leaves room to cut the file or damage a page in the middle.
  // The registry is closed on return, so callers can then read the whole file.
  registry.Atomically([&] {
    for (int k = 0; k < 40; ++k) {
      const std::string key = "Software\\Brenvik\\Tandemir\\P" + std::to_string(k);
      registry.CreateKey(kLm, key);
      for (int v = 0; v < 20; ++v) {
        registry.WriteString(kLm, key, std::to_string(v), std::string(100, 'a' + v % 26));
      }
    }
  });
}

mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits, so the result compares directly with a value such as 0700.
  return st.st_mode & 0777;
}

TEST(RegistryFileTest, CreatesTheFileAndItsMissingFoldersForTheOwnerOnly) {
  testing::TempDir dir;
  const std::string file = dir / "a/b/registry.db";
  {
    // The inner scope closes the registry before the checks, so the later reopening proves that
    // the key reached the disk.
    SqliteRegistry registry(file);
    EXPECT_EQ(registry.file(), file);
    registry.CreateKey(kLm, "K");
  }
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(Mode(dir / "a"), 0700u);
  EXPECT_EQ(Mode(dir / "a/b"), 0700u);
  // The rollback journal is gone after each commit.
  EXPECT_FALSE(fs::exists(file + "-journal"));
  EXPECT_FALSE(fs::exists(file + "-wal"));
  SqliteRegistry reopened(file);
  EXPECT_TRUE(reopened.KeyExists(kLm, "K"));
}

TEST(RegistryFileTest, AnExistingFolderKeepsItsMode) {
  testing::TempDir dir;
  dir.MakeDir("shared");
  // Unlike the 0700 given to new folders, so a registry that tightened existing folders would fail
  // here.
  fs::permissions(dir / "shared", fs::perms(0755));
  SqliteRegistry registry(dir / "shared/registry.db");
  EXPECT_EQ(Mode(dir / "shared"), 0755u);
}

TEST(RegistryFileTest, AnEmptyFileBecomesARegistry) {
  testing::TempDir dir;
  const std::string file = dir / "registry.db";
  // SQLite takes a file of zero bytes as an empty database, so this counts as new, unlike the
  // unstamped or foreign files refused below.
  WriteAll(file, "");
  {
    SqliteRegistry registry(file);
    registry.CreateKey(kLm, "K");
  }
  SqliteRegistry reopened(file);
  EXPECT_TRUE(reopened.KeyExists(kLm, "K"));
}

TEST(RegistryFileTest, TheFileIsStampedAsOursAndKeepsItsJournalSettings) {
  testing::TempDir dir;
  const std::string file = dir / "registry.db";
  SqliteRegistry registry(file);
  sqlite3* db = nullptr;
  // A second, read-only connection looks at the file while the registry is open, so the stamps are
  // read from the file and not from the registry's own state.
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT (SELECT application_id FROM pragma_application_id), "
                               "(SELECT user_version FROM pragma_user_version), "
                               "(SELECT journal_mode FROM pragma_journal_mode)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Zero is what SQLite reports for a database without a stamp, so any other number will do here.
  EXPECT_NE(sqlite3_column_int(stmt, 0), 0);
  // The layout number. The test below sets it to 2 to stand for a newer layout, so raising it
  // means changing both.
  EXPECT_EQ(sqlite3_column_int(stmt, 1), 1);
  // Write-ahead mode is stored in the file and would show up on this connection. The text belongs
  // to the statement and must be read before it is finalized.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)), "delete");
  // Must come before the close, which SQLite refuses while a statement is still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Each case makes a file that must be refused; the error names the file and the file is left
// byte for byte as it was, with no journal or schema added.
TEST(RegistryFileTest, RefusesFilesThatAreNotAWholeRegistryOfOurs) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture anything and get the path as
    // their argument.
    void (*make)(const std::string& file);
  };
  const std::vector<Case> cases = {
      {"a text file",
       [](const std::string& file) { WriteAll(file, "[projects]\nDocs=C:\\Docs\\\n"); }},
      {"garbage bytes",
       [](const std::string& file) {
         std::string bytes(8192, '\0');
         // A fixed pattern and not random data, so each run tests the same bytes: 7, 138, 13 and
         // so on.
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
         WriteAll(file, bytes);
       }},
      {"a SQLite header and nothing else",
       [](const std::string& file) { WriteAll(file, std::string("SQLite format 3\0", 16)); }},
      {"a foreign SQLite database",
       [](const std::string& file) {
         Sql(file,
             "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
             "INSERT INTO notes (body) VALUES ('keep me');");
       }},
      {"a foreign SQLite database with tables named like ours",
       [](const std::string& file) {
         // The table names match but the stamp is missing, so names alone must not be enough to
         // accept a file.
         Sql(file, "CREATE TABLE keys (id INTEGER); CREATE TABLE key_values (key INTEGER);");
       }},
      {"another program's stamp on an empty database",
       [](const std::string& file) { Sql(file, "PRAGMA application_id = 1234;"); }},
      {"a user_version on an empty database",
       [](const std::string& file) { Sql(file, "PRAGMA user_version = 7;"); }},
      {"a registry of a newer layout",
       [](const std::string& file) {
         MakeFilledRegistry(file);
         // The contents are a sound registry and the number is the one thing changed, so the
         // refusal can come from nothing else.
         Sql(file, "PRAGMA user_version = 2;");
       }},
      {"a truncated registry",
       [](const std::string& file) {
         MakeFilledRegistry(file);
         const std::string bytes = ReadFile(file);
         // The first page, with its header and stamps, survives the cut, so checking the stamps
         // alone would not catch it.
         WriteAll(file, bytes.substr(0, bytes.size() / 2));
       }},
      {"a registry with a damaged page",
       [](const std::string& file) {
         MakeFilledRegistry(file);
         std::string bytes = ReadFile(file);
         const std::size_t page = 4096;
         ASSERT_GT(bytes.size(), 4 * page);
         // Overwrites the third page, bytes 8192 to 12287, and leaves the first one whole. The
         // file still looks like ours from its header, so the damage has to be found by looking at
         // the pages themselves.
         for (std::size_t i = 2 * page; i < 3 * page; ++i) bytes[i] = '\x5a';
         WriteAll(file, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string file = dir / "registry.db";
    c.make(file);
    const std::string before = ReadFile(file);
    // Guards against a case whose setup wrote nothing, since an empty file would rightly be
    // accepted.
    ASSERT_FALSE(before.empty());
    // Both modes open the same file in turn, and the comparison after the loop covers what either
    // of them did to it.
    for (const bool read_only : {false, true}) {
      SqliteRegistry::Options options;
      options.read_only = read_only;
      try {
        SqliteRegistry registry(file, options);
        ADD_FAILURE() << "opened, read_only=" << read_only;
      } catch (const RegistryError& e) {
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_FALSE(fs::exists(file + "-journal"));
    // One entry, the file itself: this also catches side files whose names the test does not know.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(RegistryFileTest, ADirectoryInPlaceOfTheFileIsAnErrorNamingIt) {
  testing::TempDir dir;
  dir.MakeDir("registry.db");
  try {
    SqliteRegistry registry(dir / "registry.db");
    ADD_FAILURE() << "opened a directory";
  } catch (const RegistryError& e) {
    // SQLite itself would give a general message, so the path has to be added for the user to know
    // what to look at.
    EXPECT_NE(std::string(e.what()).find(dir / "registry.db"), std::string::npos) << e.what();
  }
}

TEST(RegistryFileTest, AFolderThatCannotBeMadeIsAnErrorNamingIt) {
  testing::TempDir dir;
  dir.Write("plain", "not a folder");
  try {
    // A regular file stands where the folder should be, so the folder can be neither used nor
    // created.
    SqliteRegistry registry(dir / "plain/registry.db");
    ADD_FAILURE() << "opened below a file";
  } catch (const RegistryError& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "plain"), std::string::npos) << e.what();
  }
}

TEST(RegistryFileTest, ReadOnlyModeReadsButNeverWritesOrCreates) {
  testing::TempDir dir;
  const std::string file = dir / "registry.db";
  SqliteRegistry::Options read_only;
  read_only.read_only = true;
  // Read-only mode must not create a missing file, though the same call without the option would.
  EXPECT_THROW(SqliteRegistry(file, read_only), RegistryError);
  EXPECT_FALSE(fs::exists(file));

  {
    SqliteRegistry writer(file);
    writer.CreateKey(kLm, "K");
    writer.WriteString(kLm, "K", "v", "data");
  }
  const std::string before = ReadFile(file);
  SqliteRegistry reader(file, read_only);
  EXPECT_EQ(reader.ReadValue(kLm, "K", "v")->data, "data");
  EXPECT_NO_THROW(reader.CreateKey(kLm, "K"));  // exists already: nothing to write
  EXPECT_THROW(reader.CreateKey(kLm, "K\\New"), RegistryError);
  EXPECT_THROW(reader.WriteString(kLm, "K", "v", "other"), RegistryError);
  EXPECT_THROW(reader.DeleteKey(kLm, "K"), RegistryError);
  EXPECT_THROW(reader.DeleteValue(kLm, "K", "v"), RegistryError);
  // The refusal inside the callback must pass out through Atomically and not be swallowed there.
  EXPECT_THROW(reader.Atomically([&] { reader.WriteString(kLm, "K", "w", "x"); }), RegistryError);
  EXPECT_EQ(ReadFile(file), before);
  // Reading still works after the refused writes, and the "w" of the failed group is not visible.
  EXPECT_EQ(reader.ValueNames(kLm, "K"), std::vector<std::string>{"v"});
}

// Sets or unsets environment variables for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied, because the pointer from getenv may stop being valid once the
    // variable is changed. The name is kept as a pointer and must outlive the object, as a literal
    // does.
    if (const char* old = std::getenv(name)) old_ = old;
    // Null removes the variable, while an empty string sets it to empty; the cases below need
    // both.
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that did not exist before is removed again, not left behind as an empty one.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DefaultRegistryFileTest, FollowsTheEnvironment) {
  struct Case {
    const char* registry;
    const char* xdg;
    const char* home;
    // The order is the program's own variable, then XDG_CONFIG_HOME, then .config under HOME. An
    // empty variable counts as unset. A relative path is taken as it is in the first, but makes
    // the second be ignored: "cfg" falls through to /home/u/.config.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/tmp/x/own.db", "/cfg", "/home/u", "/tmp/x/own.db"},
      {"relative.db", nullptr, "/home/u", "relative.db"},
      {"", "/cfg", "/home/u", "/cfg/tandemir/registry.db"},
      {nullptr, "/cfg", "/home/u", "/cfg/tandemir/registry.db"},
      {nullptr, "cfg", "/home/u", "/home/u/.config/tandemir/registry.db"},
      {nullptr, "", "/home/u", "/home/u/.config/tandemir/registry.db"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/tandemir/registry.db"},
  };
  for (const Case& c : cases) {
    // All three are set or removed for each case, so the environment of whoever runs the tests
    // cannot affect the result. They are restored at the end of each pass.
    ScopedEnv registry("TANDEMIR_REGISTRY", c.registry);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DefaultRegistryFile(), c.expected);
  }
}

}  // namespace
}  // namespace tandemir::store

// The registry contract on the backend of the build, on a real store (a SQLite file, or a tree
// of the system registry): names, order, deletion, bytes and transactions.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sqlite3.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/backend.h"
#include "support/test_store.h"

namespace tandemir::store {
namespace {

using Names = std::vector<std::string>;
constexpr Root kLm = Root::kLocalMachine;

// Google Test builds a new fixture for each test, so a test starts from its own store and its own
// open connection, and none depends on keys another test made.
template <typename Backend>
class RegistryTest : public ::testing::Test {
 protected:
  // Returns a reference into `store_`, valid as long as the fixture. Tests pass it on to open a
  // second connection to the same store.
  const std::string& File() const { return store_.location(); }

  // Must stay declared above `registry_`: members are built in declaration order, and the
  // initializer of `registry_` reads the location from here. Destruction runs backwards, so the
  // connection goes before the store it is open on.
  testing::TestStore store_;
  Backend registry_{File()};
};

using Backends = ::testing::Types<TestRegistry>;
// The suite runs once per type in `Backends`, with `TypeParam` naming that type. A backend added
// to the list gets the whole contract without a change to the tests.
TYPED_TEST_SUITE(RegistryTest, Backends);

TEST(RootNameTest, NamesTheTwoRoots) {
  EXPECT_EQ(RootName(Root::kLocalMachine), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(RootName(Root::kCurrentUser), "HKEY_CURRENT_USER");
}

TYPED_TEST(RegistryTest, CreateKeyMakesEveryLevelAndIsIdempotent) {
  // The fixture's base class depends on the type parameter, so an unqualified `registry_` would
  // not be found. This local reference lets the body use the plain name.
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "Software\\Brenvik\\Tandemir");
  registry_.CreateKey(kLm, "Software\\Brenvik\\Tandemir");
  EXPECT_TRUE(registry_.KeyExists(kLm, "Software"));
  EXPECT_TRUE(registry_.KeyExists(kLm, "Software\\Brenvik"));
  EXPECT_TRUE(registry_.KeyExists(kLm, "Software\\Brenvik\\Tandemir"));
  EXPECT_FALSE(registry_.KeyExists(kLm, "Software\\Brenvik\\Tandemir\\Docs"));
  // Listing gives the direct children by their own names, not by path, so "Tandemir" two levels
  // down does not show.
  EXPECT_EQ(registry_.SubKeys(kLm, "Software"), Names{"Brenvik"});
  // The empty path stands for the root itself when listing.
  EXPECT_EQ(registry_.SubKeys(kLm, ""), Names{"Software"});
}

TYPED_TEST(RegistryTest, RootsAreSeparateTrees) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "Software\\OnlyHere");
  EXPECT_FALSE(registry_.KeyExists(Root::kCurrentUser, "Software\\OnlyHere"));
  EXPECT_FALSE(registry_.KeyExists(Root::kCurrentUser, "Software"));
  registry_.CreateKey(Root::kCurrentUser, "Software");
  // Making "Software" under the second root must give an empty key; "OnlyHere" showing up here
  // would mean the two roots share children.
  EXPECT_TRUE(registry_.SubKeys(Root::kCurrentUser, "Software").empty());
}

// In the file only A-Z fold to a-z; every other byte, Cyrillic letters in either encoding
// included, is compared as it is. The system registry folds Cyrillic letters too, and holds no
// Windows-1251 bytes.
TYPED_TEST(RegistryTest, NamesCompareWithoutCaseAsTheMediumFoldsThem) {
  auto& registry_ = this->registry_;
  struct Case {
    std::string a, b;
    bool same;
    // Replaces `same` when the build's backend is the system registry, whose folding goes beyond
    // ASCII.
    bool same_in_system_registry;
    bool raw_bytes = false;
  };
  // The last pairs differ by 0x20, the same distance as between the two cases of a letter: "[" is
  // 0x5B and "{" 0x7B, "@" is 0x40 and "`" 0x60, "_" is 0x5F and the other byte 0x7F. Folding by
  // setting that bit without a range check would make them equal.
  const std::vector<Case> cases = {
      {"Docs", "DOCS", true, true},
      {"mixed Case 1", "MIXED case 1", true, true},
      {"Проект", "ПРОЕКТ", false, true},                     // UTF-8
      {"\xcf\xf0\xee", "\xef\xf0\xee", false, false, true},  // Windows-1251 "Про" / "про"
      {"Docs_", "Docs\x7f", false, false},
      {"[x]", "{x}", false, false},  // neighbours of the letters in ASCII
      {"@", "`", false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A copy, because `same` is overwritten below with the expectation for the system registry.
    Case c = cases[i];
    if (kSystemRegistry && c.raw_bytes) continue;
    if (kSystemRegistry) c.same = c.same_in_system_registry;
    SCOPED_TRACE(c.a + " / " + c.b);
    // A parent of its own per case, so the counts and listings below see just the two spellings
    // under test.
    const std::string parent = "Case" + std::to_string(i);
    registry_.CreateKey(kLm, parent + "\\" + c.a);
    EXPECT_EQ(registry_.KeyExists(kLm, parent + "\\" + c.b), c.same);
    registry_.CreateKey(kLm, parent + "\\" + c.b);
    EXPECT_EQ(registry_.SubKeys(kLm, parent).size(), c.same ? 1u : 2u);
    // Reads as `(c.a < c.b || c.same) ? c.a : c.b`. When the names are one key, the first spelling
    // stays. Otherwise the smaller byte string comes first: in the UTF-8 pair the second letters
    // begin with 0xD1 and 0xD0, so the capitals, `c.b`, lead in the file.
    EXPECT_EQ(registry_.SubKeys(kLm, parent).front(), c.a < c.b || c.same ? c.a : c.b);

    registry_.WriteString(kLm, parent, c.a, "first");
    registry_.WriteString(kLm, parent, c.b, "second");
    EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, parent)),
              ExpectedOrder(c.same ? Names{c.a} : Names{c.a, c.b}));
    // When the spellings are one value, the second write replaced the data under the first name.
    // When they are two, the first keeps its own.
    EXPECT_EQ(registry_.ReadValue(kLm, parent, c.a)->data, c.same ? "second" : "first");
  }
}

TYPED_TEST(RegistryTest, KeyNamesKeepTheCaseFirstWritten) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "Software\\MyKey");
  // The path is matched without case against the existing levels, so this call adds just "Sub";
  // the listings below still show the spellings of the first call.
  registry_.CreateKey(kLm, "SOFTWARE\\MYKEY\\Sub");
  EXPECT_EQ(registry_.SubKeys(kLm, ""), Names{"Software"});
  EXPECT_EQ(registry_.SubKeys(kLm, "software"), Names{"MyKey"});
  EXPECT_EQ(registry_.SubKeys(kLm, "software\\mykey"), Names{"Sub"});
}

TYPED_TEST(RegistryTest, SubKeysListInFoldedNameOrder) {
  auto& registry_ = this->registry_;
  // Made in scrambled order, so a listing in order of creation would fail. The mixed case matters
  // too: by raw bytes "B2", "C" and "Z" would come before "_" and "a". "10" precedes "9" because
  // names compare as text, not as numbers.
  for (const char* name : {"b", "C", "a", "B2", "_", "10", "9", "Z"}) {
    registry_.CreateKey(kLm, std::string("P\\") + name);
  }
  // Byte order of the folded names: "_" (0x5F) sorts after the digits, before the letters.
  EXPECT_EQ(registry_.SubKeys(kLm, "P"), (Names{"10", "9", "_", "a", "b", "B2", "C", "Z"}));
}

TYPED_TEST(RegistryTest, ValuesListInTheMediumsOrderAndOverwriteKeepsItsPlace) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "K");
  for (const char* name : {"z", "10", "a", "2", "m"}) registry_.WriteString(kLm, "K", name, name);
  // Overwrites "a" through another spelling and with another type. The explicit length is needed
  // because the bytes contain NULs: built from the literal alone, the string would end after the
  // first byte.
  registry_.WriteValue(kLm, "K", "A", Value{ValueType::kDword, std::string("\x01\0\0\0", 4)});
  // "z" was written first and must stay first; an overwrite done as a delete and an insert would
  // move it to the end.
  registry_.WriteString(kLm, "K", "z", "again");
  EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, "K")),
            ExpectedOrder(Names{"z", "10", "a", "2", "m"}));
  const auto a = registry_.ReadValue(kLm, "K", "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, ValueType::kDword);
  EXPECT_EQ(a->data, std::string("\x01\0\0\0", 4));
  EXPECT_EQ(registry_.ReadValue(kLm, "K", "Z")->data, "again");
}

TYPED_TEST(RegistryTest, DeleteKeyRemovesEverythingBelowAndNothingElse) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "Top\\Mid\\Low\\Deepest");
  registry_.CreateKey(kLm, "Top\\Sibling");
  registry_.CreateKey(kLm, "Top\\Middle");  // shares a prefix with "Mid"
  registry_.WriteString(kLm, "Top", "v", "top");
  registry_.WriteString(kLm, "Top\\Mid", "v", "mid");
  registry_.WriteString(kLm, "Top\\Mid\\Low", "v", "low");
  registry_.WriteString(kLm, "Top\\Mid\\Low\\Deepest", "v", "deepest");
  registry_.WriteString(kLm, "Top\\Sibling", "v", "sibling");

  // Spelled in another case than the keys were made with, so the deletion has to fold names as
  // lookups do.
  registry_.DeleteKey(kLm, "TOP\\mid");

  EXPECT_FALSE(registry_.KeyExists(kLm, "Top\\Mid"));
  EXPECT_FALSE(registry_.KeyExists(kLm, "Top\\Mid\\Low\\Deepest"));
  // "Middle" must survive: removing whatever starts with the text "Top\Mid" would take it along.
  EXPECT_EQ(registry_.SubKeys(kLm, "Top"), (Names{"Middle", "Sibling"}));
  EXPECT_EQ(registry_.ReadValue(kLm, "Top", "v")->data, "top");
  EXPECT_EQ(registry_.ReadValue(kLm, "Top\\Sibling", "v")->data, "sibling");

  // A key made again under the old name starts empty.
  registry_.CreateKey(kLm, "Top\\Mid\\Low");
  // Values left behind by the deletion could turn up again here under the remade key.
  EXPECT_TRUE(registry_.ValueNames(kLm, "Top\\Mid").empty());
  EXPECT_TRUE(registry_.ValueNames(kLm, "Top\\Mid\\Low").empty());
  EXPECT_TRUE(registry_.SubKeys(kLm, "Top\\Mid\\Low").empty());

#ifndef _WIN32
  // Nothing is orphaned in the file.
  sqlite3* db = nullptr;
  // A separate read-only connection, opened while `registry_` is still open, looks at the tables
  // directly; rows no longer reachable from a root would not show through the registry's own
  // methods.
  ASSERT_EQ(sqlite3_open_v2(this->File().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT (SELECT count(*) FROM keys), "
                               "(SELECT count(*) FROM key_values)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Two roots, Top, Middle, Sibling, Mid, Low; the values of Top and Sibling.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 7);
  // Five values were written; those of Mid, Low and Deepest went with their keys, which leaves
  // two.
  EXPECT_EQ(sqlite3_column_int(stmt, 1), 2);
  // The statement must be finalized before the close: `sqlite3_close` refuses with SQLITE_BUSY
  // while a statement is outstanding.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
#endif
}

TYPED_TEST(RegistryTest, DeleteOfAMissingKeyDoesNothing) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "A");
  EXPECT_NO_THROW(registry_.DeleteKey(kLm, "B"));
  // Here the parent level is missing as well, and "A", the part of the path that does exist, must
  // stay.
  EXPECT_NO_THROW(registry_.DeleteKey(kLm, "A\\B\\C"));
  EXPECT_TRUE(registry_.KeyExists(kLm, "A"));
}

TYPED_TEST(RegistryTest, DeleteValueRemovesOneValueAndNothingElse) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "K\\Sub");
  for (const char* name : {"a", "b", "c"}) registry_.WriteString(kLm, "K", name, name);
  registry_.WriteString(kLm, "K\\Sub", "b", "below");

  registry_.DeleteValue(kLm, "k", "B");
  // Compared directly, without `ListedOrder`: "a" and "c" come in the same sequence by name and by
  // time of writing.
  EXPECT_EQ(registry_.ValueNames(kLm, "K"), (Names{"a", "c"}));
  EXPECT_FALSE(registry_.ReadValue(kLm, "K", "b"));
  EXPECT_EQ(registry_.ReadValue(kLm, "K\\Sub", "b")->data, "below");
  // Written again, the value goes to the end of the order (the file keeps one).
  registry_.WriteString(kLm, "K", "b", "again");
  EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, "K")), ExpectedOrder(Names{"a", "c", "b"}));

  EXPECT_NO_THROW(registry_.DeleteValue(kLm, "K", "missing"));
  // A missing key is no error for a deletion, unlike for a write, which throws.
  EXPECT_NO_THROW(registry_.DeleteValue(kLm, "Missing", "a"));
  EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, "K")), ExpectedOrder(Names{"a", "c", "b"}));
  EXPECT_EQ(registry_.SubKeys(kLm, "K"), Names{"Sub"});
}

TYPED_TEST(RegistryTest, DeepTreesDeleteWhole) {
  auto& registry_ = this->registry_;
  std::string path = "Deep";
  // Gives 201 levels, "Deep" and L0 to L199, in a path of 894 characters: 4 + 10×3 + 90×4 + 100×5.
  for (int i = 0; i < 200; ++i) path += "\\L" + std::to_string(i);
  registry_.CreateKey(kLm, path);
  registry_.WriteString(kLm, path, "v", "x");
  registry_.DeleteKey(kLm, "Deep");
  EXPECT_FALSE(registry_.KeyExists(kLm, "Deep"));
  EXPECT_TRUE(registry_.SubKeys(kLm, "").empty());
}

// An empty level names no key: reads find nothing, writes and deletes are refused, so that a
// stray separator can never reach the parent key or a root.
TYPED_TEST(RegistryTest, PathsWithAnEmptyLevelAreRefused) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "A\\B");
  registry_.WriteString(kLm, "A", "v", "kept");
  // A separator in front, at the end, doubled, alone, and at the end of a deeper path. If empty
  // levels were dropped instead, "A\" would mean "A" and "\" the root, and the deletions below
  // would hit them.
  for (const char* path : {"\\A", "A\\", "A\\\\B", "\\", "A\\B\\"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(registry_.KeyExists(kLm, path));
    EXPECT_TRUE(registry_.SubKeys(kLm, path).empty());
    EXPECT_TRUE(registry_.ValueNames(kLm, path).empty());
    EXPECT_FALSE(registry_.ReadValue(kLm, path, "v"));
    EXPECT_THROW(registry_.CreateKey(kLm, path), RegistryError);
    EXPECT_THROW(registry_.WriteString(kLm, path, "v", "x"), RegistryError);
    EXPECT_THROW(registry_.DeleteKey(kLm, path), RegistryError);
  }
  // The empty path can be listed as the root, but the root cannot be deleted.
  EXPECT_THROW(registry_.DeleteKey(kLm, ""), RegistryError);
  EXPECT_TRUE(registry_.KeyExists(kLm, "A\\B"));
  EXPECT_EQ(registry_.ReadValue(kLm, "A", "v")->data, "kept");
}

TYPED_TEST(RegistryTest, MissingKeysAndValuesReadAsAbsent) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "K");
  EXPECT_FALSE(registry_.ReadValue(kLm, "K", "none"));
  EXPECT_FALSE(registry_.ReadValue(kLm, "Missing", "none"));
  EXPECT_TRUE(registry_.ValueNames(kLm, "Missing").empty());
  EXPECT_TRUE(registry_.SubKeys(kLm, "Missing").empty());
  EXPECT_THROW(registry_.WriteString(kLm, "Missing", "v", "x"), RegistryError);
  // The refused write must not have made the key on its way: `WriteString` needs a key that
  // `CreateKey` made before.
  EXPECT_FALSE(registry_.KeyExists(kLm, "Missing"));
}

TYPED_TEST(RegistryTest, BytesAndTypesComeBackExactly) {
  auto& registry_ = this->registry_;
  // Lengths are given where the data contains NULs, as in "nul\0inside": 3 + 1 + 6 = 10 bytes. The
  // empty string checks that a value without data is still found as a value.
  const std::vector<Value> values = {
      {ValueType::kString, ""},
      {ValueType::kString, "C:\\Work\\!D:\\Copy\\!" + Text("\xc4\xe0", "Да")},
      {ValueType::kString, std::string("nul\0inside", 10)},
      {ValueType::kExpandString, "%HOME%\\x"},
      {ValueType::kBinary, std::string("\x00\xff\xfe\x80\x01", 5)},
      {ValueType::kDword, std::string("\x78\x56\x34\x12", 4)},
      {ValueType::kMultiString, std::string("a\0b\0", 4)},
      {ValueType::kQword, std::string(8, '\xff')},
      {ValueType::kNone, "x"},
  };
  const std::string key = Text("\xcf\xf0\xee\xe5\xea\xf2", "Проект");
  const std::string name = Text("\xe8\xec\xff", "имя");
  registry_.CreateKey(kLm, key);
  for (std::size_t i = 0; i < values.size(); ++i) {
    registry_.WriteValue(kLm, key, name + std::to_string(i), values[i]);
  }
  // Read through a second connection, so that nothing comes from a cache.
  TypeParam other(this->File());
  ASSERT_EQ(other.SubKeys(kLm, ""), Names{key});
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    const auto read = other.ReadValue(kLm, key, name + std::to_string(i));
    // Stops the test before the dereferences below if the value is absent.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type, values[i].type);
    EXPECT_EQ(read->data, values[i].data);
  }
}

TYPED_TEST(RegistryTest, EmptyValueNameIsAValueOfItsOwn) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "K");
  registry_.WriteString(kLm, "K", "", "default");
  registry_.WriteString(kLm, "K", "0", "zero");
  EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, "K")), ExpectedOrder(Names{"", "0"}));
  EXPECT_EQ(registry_.ReadValue(kLm, "K", "")->data, "default");
}

TYPED_TEST(RegistryTest, ContentSurvivesReopening) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "K\\Sub");
  registry_.WriteString(kLm, "K", "b", "1");
  registry_.WriteString(kLm, "K", "a", "2");
  // `registry_` is still open, so this also shows that finished writes are visible to another
  // connection at once.
  TypeParam reopened(this->File());
  EXPECT_EQ(ListedOrder(reopened.ValueNames(kLm, "K")), ExpectedOrder(Names{"b", "a"}));
  EXPECT_EQ(reopened.SubKeys(kLm, "K"), Names{"Sub"});
  // The order of writing goes on after a reopen.
  reopened.WriteString(kLm, "K", "0", "3");
  EXPECT_EQ(ListedOrder(reopened.ValueNames(kLm, "K")), ExpectedOrder(Names{"b", "a", "0"}));
}

// A type of its own, so that `EXPECT_THROW` can tell the work's exception, passed on unchanged,
// from a `RegistryError` raised by the registry.
struct WorkFailed : std::runtime_error {
  WorkFailed() : std::runtime_error("work failed") {}
};

TYPED_TEST(RegistryTest, AtomicallyCommitsAllOrUndoesAllAndRethrows) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "K");
  registry_.WriteString(kLm, "K", "old", "1");
  registry_.Atomically([&] {
    registry_.WriteString(kLm, "K", "a", "1");
    registry_.CreateKey(kLm, "K\\New");
  });
  EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, "K")), ExpectedOrder(Names{"old", "a"}));

  EXPECT_THROW(registry_.Atomically([&] {
    // Takes "old", "a" and the subkey "New" along, so the rollback has to restore a whole tree and
    // the order of its values, not merely drop what was added.
    registry_.DeleteKey(kLm, "K");
    registry_.CreateKey(kLm, "K");
    registry_.WriteString(kLm, "K", "b", "2");
    throw WorkFailed();
  }),
               WorkFailed);
  EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, "K")), ExpectedOrder(Names{"old", "a"}));
  EXPECT_TRUE(registry_.KeyExists(kLm, "K\\New"));
  // The connection is usable again after the rollback.
  registry_.WriteString(kLm, "K", "c", "3");
  EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, "K")), ExpectedOrder(Names{"old", "a", "c"}));
}

TYPED_TEST(RegistryTest, NestedAtomicallyRunsInsideTheOuterOne) {
  auto& registry_ = this->registry_;
  registry_.CreateKey(kLm, "K");
  registry_.Atomically([&] {
    registry_.WriteString(kLm, "K", "outer", "1");
    registry_.Atomically([&] { registry_.WriteString(kLm, "K", "inner", "2"); });
    // A failed inner part is undone on its own; the outer one goes on.
    try {
      registry_.Atomically([&] {
        registry_.WriteString(kLm, "K", "undone", "3");
        throw WorkFailed();
      });
    } catch (const WorkFailed&) {
    }
    registry_.WriteString(kLm, "K", "after", "4");
  });
  EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, "K")),
            ExpectedOrder(Names{"outer", "inner", "after"}));

  // When the outer part fails, the inner one that had succeeded is undone too.
  EXPECT_THROW(registry_.Atomically([&] {
    registry_.Atomically([&] { registry_.WriteString(kLm, "K", "lost", "5"); });
    throw WorkFailed();
  }),
               WorkFailed);
  EXPECT_EQ(ListedOrder(registry_.ValueNames(kLm, "K")),
            ExpectedOrder(Names{"outer", "inner", "after"}));
}

// The file lets a reader see the state from before while the writer holds its lock; the system
// registry's callers wait for the writer's mutex, in this process too.
#ifndef _WIN32
TEST(SqliteRegistryTest, OtherConnectionsSeeAtomicWorkOnlyWhenItIsDone) {
  testing::TestStore store;
  SqliteRegistry registry_(store.location());
  registry_.CreateKey(kLm, "K");
  SqliteRegistry::Options quick;
  quick.busy_timeout_ms = 50;
  SqliteRegistry other(store.location(), quick);
  registry_.Atomically([&] {
    registry_.WriteString(kLm, "K", "a", "1");
    registry_.WriteString(kLm, "K", "b", "2");
    // A reader still sees the state from before; a writer cannot get in.
    EXPECT_TRUE(other.ValueNames(kLm, "K").empty());
    EXPECT_THROW(other.WriteString(kLm, "K", "c", "3"), RegistryError);
  });
  EXPECT_EQ(other.ValueNames(kLm, "K"), (Names{"a", "b"}));
}
#else
TEST(WindowsRegistryTest, OtherCallersWaitForAtomicWorkToBeDone) {
  testing::TestStore store;
  WindowsRegistry registry(store.location());
  registry.CreateKey(kLm, "K");
  // The reader says when it finds the store held and is about to wait for it.
  std::promise<void> held;
  std::atomic<bool> told{false};
  WindowsRegistry::Options options;
  options.before_wait = [&] {
    if (!told.exchange(true)) held.set_value();
  };
  std::atomic<bool> read{false};
  Names seen;
  std::thread reader;
  registry.Atomically([&] {
    registry.WriteString(kLm, "K", "0", "1");
    reader = std::thread([&] {
      WindowsRegistry other(store.location(), options);
      seen = other.ValueNames(kLm, "K");
      read = true;
    });
    // A bound for a broken build, where the reader would not wait at all: never the way the
    // two threads meet.
    EXPECT_EQ(held.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the reader did not wait for the work";
    registry.WriteString(kLm, "K", "1", "2");
    EXPECT_FALSE(read) << "read in the middle of the work";
  });
  reader.join();
  EXPECT_TRUE(told);
  EXPECT_EQ(seen, (Names{"0", "1"}));
}
#endif

}  // namespace
}  // namespace tandemir::store

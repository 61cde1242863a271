// The project store on a real registry file: the layout it writes, what it reads back, and
// what a failure leaves behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/project_store.h"
#include "store/sqlite_registry.h"
#include "support/temp_dir.h"

namespace tandemir::store {
namespace {

using Entries = std::vector<SettingsEntry>;
using Names = std::vector<std::string>;
constexpr Root kLm = kProjectsRoot;
const std::string kDa = "\xc4\xe0";       // "Да" in Windows-1251
const std::string kNet = "\xcd\xe5\xf2";  // "Нет" in Windows-1251

std::string Key(const std::string& project) { return std::string(kProjectsKey) + "\\" + project; }

Entries SomeEntries(int count, const std::string& tag = "") {
  Entries entries;
  for (int i = 0; i < count; ++i) {
    if (i % 3 == 2) {
      entries.push_back({"C:\\Files" + tag + "\\f" + std::to_string(i) + ".txt", "E:\\Out\\", ""});
    } else {
      entries.push_back({"C:\\Dir" + tag + "\\" + std::to_string(i) + "\\",
                         "E:\\Backup\\" + std::to_string(i) + "\\", i % 3 == 0 ? kDa : kNet});
    }
  }
  return entries;
}

class ProjectStoreTest : public ::testing::Test {
 protected:
  std::string File() const { return dir_ / "registry.db"; }
  Entries Load(const std::string& project) {
    Entries entries;
    store_.LoadSettings(project, entries);
    return entries;
  }
  // The values of a project key as the registry holds them.
  std::vector<std::pair<std::string, std::string>> Stored(const std::string& project) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& name : registry_.ValueNames(kLm, Key(project))) {
      const auto value = registry_.ReadValue(kLm, Key(project), name);
      EXPECT_EQ(value->type, ValueType::kString) << name;
      values.emplace_back(name, value->data);
    }
    return values;
  }

  testing::TempDir dir_;
  SqliteRegistry registry_{File()};
  ProjectStore store_{registry_};
};

TEST(RecordTest, SplitsAtTheFirstTwoSeparators) {
  struct Case {
    std::string record;
    SettingsEntry entry;
  };
  const std::vector<Case> cases = {
      {"C:\\Work\\!D:\\Copy\\!" + kDa, {"C:\\Work\\", "D:\\Copy\\", kDa}},
      {"C:\\a.txt!D:\\Copy\\!", {"C:\\a.txt", "D:\\Copy\\", ""}},
      {"C:\\no separator at all", {"C:\\no separator at all", "", ""}},
      {"C:\\one!D:\\", {"C:\\one", "D:\\", ""}},
      {"a!b!c!d!!", {"a", "b", "c!d!!"}},
      {"!!", {"", "", ""}},
      {"!", {"", "", ""}},
      {"", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(ProjectStore::ParseRecord(c.record), c.entry);
  }
  EXPECT_EQ(ProjectStore::Record({"C:\\Work\\", "D:\\Copy\\", kDa}),
            "C:\\Work\\!D:\\Copy\\!" + kDa);
  EXPECT_EQ(ProjectStore::Record({"C:\\f.txt", "D:\\", ""}), "C:\\f.txt!D:\\!");
  EXPECT_EQ(ProjectStore::Record({"", "", ""}), "!!");
}

TEST_F(ProjectStoreTest, ListProjectsCreatesTheProjectsKeyAndListsItsSubkeys) {
  EXPECT_TRUE(store_.ListProjects().empty());
  EXPECT_TRUE(registry_.KeyExists(kLm, kProjectsKey));
  EXPECT_TRUE(registry_.SubKeys(kLm, "Software\\Brenvik").size() == 1);

  for (const char* name : {"Photos", "docs", "Archive"}) store_.SaveSettings(name, SomeEntries(1));
  EXPECT_EQ(store_.ListProjects(), (Names{"Archive", "docs", "Photos"}));
}

TEST_F(ProjectStoreTest, ANewProjectLoadsEmptyAndIsNotCreatedByLoading) {
  Entries entries = SomeEntries(2);
  store_.LoadSettings("New", entries);
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(registry_.KeyExists(kLm, Key("New")));
}

TEST_F(ProjectStoreTest, SaveWritesTheLayoutAndLoadReadsItBack) {
  const Entries entries = {{"C:\\Work\\", "D:\\Copy\\", kDa},
                           {"C:\\Work\\notes.txt", "D:\\Notes\\", ""},
                           {"\\\\server\\share\\", "E:\\\xcf\xe0\xef\xea\xe0\\", kNet}};
  store_.SaveSettings("Docs", entries);
  EXPECT_EQ(Stored("Docs"), (std::vector<std::pair<std::string, std::string>>{
                                {"0", "C:\\Work\\!D:\\Copy\\!" + kDa},
                                {"1", "C:\\Work\\notes.txt!D:\\Notes\\!"},
                                {"2", "\\\\server\\share\\!E:\\\xcf\xe0\xef\xea\xe0\\!" + kNet}}));
  EXPECT_EQ(Load("Docs"), entries);
  // Through another connection, as another process would see it.
  SqliteRegistry other(File());
  Entries reloaded;
  ProjectStore(other).LoadSettings("Docs", reloaded);
  EXPECT_EQ(reloaded, entries);
}

TEST_F(ProjectStoreTest, ProjectNamesCompareWithoutCaseInAsciiOnly) {
  store_.SaveSettings("Docs", SomeEntries(2));
  EXPECT_EQ(Load("DOCS"), SomeEntries(2));
  // A save makes the key afresh, under the name as typed this time.
  store_.SaveSettings("dOCS", SomeEntries(1));
  EXPECT_EQ(store_.ListProjects(), Names{"dOCS"});
  EXPECT_EQ(Load("Docs"), SomeEntries(1));

  store_.SaveSettings("\xc0\xf0\xf5\xe8\xe2", SomeEntries(1));  // Windows-1251 "Архив"
  EXPECT_TRUE(Load("\xe0\xf0\xf5\xe8\xe2").empty());            // "архив" is another name
}

TEST_F(ProjectStoreTest, AnEmptyListLeavesAnEmptyKeyThatIsStillListed) {
  store_.SaveSettings("Docs", SomeEntries(3));
  store_.SaveSettings("Docs", {});
  EXPECT_TRUE(registry_.KeyExists(kLm, Key("Docs")));
  EXPECT_TRUE(registry_.ValueNames(kLm, Key("Docs")).empty());
  EXPECT_TRUE(Load("Docs").empty());
  EXPECT_EQ(store_.ListProjects(), Names{"Docs"});
}

TEST_F(ProjectStoreTest, AfterASaveTheValueNamesAreExactlyZeroToNMinusOne) {
  store_.SaveSettings("Docs", SomeEntries(12));
  for (const int count : {3, 11, 1, 0, 2}) {
    SCOPED_TRACE(count);
    store_.SaveSettings("Docs", SomeEntries(count));
    Names expected;
    for (int i = 0; i < count; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(registry_.ValueNames(kLm, Key("Docs")), expected);
    EXPECT_EQ(Load("Docs"), SomeEntries(count));
  }
}

TEST_F(ProjectStoreTest, ASeparatorInAPathSplitsOnReloadAndSavesBackUnchanged) {
  store_.SaveSettings("Docs", {{"C:\\Wow!\\", "D:\\Copy\\", kDa}});
  const std::string text = "C:\\Wow!\\!D:\\Copy\\!" + kDa;
  ASSERT_EQ(Stored("Docs").at(0).second, text);

  const Entries reloaded = Load("Docs");
  EXPECT_EQ(reloaded, (Entries{{"C:\\Wow", "\\", "D:\\Copy\\!" + kDa}}));
  store_.SaveSettings("Docs", reloaded);
  EXPECT_EQ(Stored("Docs").at(0).second, text);
  EXPECT_EQ(Load("Docs"), reloaded);
}

TEST_F(ProjectStoreTest, LoadTakesTheValuesAsTheRegistryListsThem) {
  // A key written by hand: names out of order, an empty value, a name that is no index.
  registry_.CreateKey(kLm, Key("Hand"));
  registry_.WriteString(kLm, Key("Hand"), "1", "C:\\b\\!D:\\!");
  registry_.WriteString(kLm, Key("Hand"), "0", "C:\\a\\!D:\\!");
  registry_.WriteString(kLm, Key("Hand"), "2", "");
  registry_.WriteString(kLm, Key("Hand"), "extra", "no separator");
  registry_.WriteValue(kLm, Key("Hand"), "x", Value{ValueType::kExpandString, "C:\\e\\!D:\\!"});
  EXPECT_EQ(Load("Hand"), (Entries{{"C:\\b\\", "D:\\", ""},
                                   {"C:\\a\\", "D:\\", ""},
                                   {"no separator", "", ""},
                                   {"C:\\e\\", "D:\\", ""}}));
}

TEST_F(ProjectStoreTest, AValueThatIsNotAStringStopsTheLoadAndKeepsTheEntriesBeforeIt) {
  registry_.CreateKey(kLm, Key("Docs"));
  registry_.WriteString(kLm, Key("Docs"), "0", "C:\\a\\!D:\\!" + kDa);
  registry_.WriteString(kLm, Key("Docs"), "1", "");
  registry_.WriteValue(kLm, Key("Docs"), "2", Value{ValueType::kDword, std::string(4, '\0')});
  registry_.WriteString(kLm, Key("Docs"), "3", "C:\\b\\!D:\\!");
  Entries entries = SomeEntries(5);
  try {
    store_.LoadSettings("Docs", entries);
    ADD_FAILURE() << "loaded a DWORD value";
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for '2'");
  }
  EXPECT_EQ(entries, (Entries{{"C:\\a\\", "D:\\", kDa}}));
}

// A string value is held without its terminator, so a NUL in a record is damage; it is reported
// as a value of the wrong type, named as the registry names it.
TEST_F(ProjectStoreTest, ARecordWithANulStopsTheLoadAndKeepsTheEntriesBeforeIt) {
  const std::string nul(1, '\0');
  const std::vector<Value> damaged = {
      {ValueType::kString, "C:\\a" + nul + "b\\!D:\\!" + kDa},  // in Path I
      {ValueType::kString, "C:\\a\\!D:\\" + nul + "!" + kDa},   // in Path II
      {ValueType::kString, "C:\\a\\!D:\\!" + kDa + nul},        // a terminator kept
      {ValueType::kString, nul},
      {ValueType::kExpandString, "C:\\a\\!" + nul + "D:\\!"},
  };
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    registry_.DeleteKey(kLm, Key("Docs"));
    registry_.CreateKey(kLm, Key("Docs"));
    registry_.WriteString(kLm, Key("Docs"), "0", "C:\\a\\!D:\\!" + kDa);
    registry_.WriteString(kLm, Key("Docs"), "1", "");
    registry_.WriteValue(kLm, Key("Docs"), "x", damaged[i]);
    registry_.WriteString(kLm, Key("Docs"), "3", "C:\\b\\!D:\\!");
    Entries entries = SomeEntries(5);
    try {
      store_.LoadSettings("Docs", entries);
      ADD_FAILURE() << "loaded a record with a NUL";
    } catch (const StoreError& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for 'x'");
    }
    EXPECT_EQ(entries, (Entries{{"C:\\a\\", "D:\\", kDa}}));
    EXPECT_EQ(registry_.ReadValue(kLm, Key("Docs"), "x")->data, damaged[i].data);
  }
}

// A NUL would cut the path short for the file system. The check comes before any write, so the
// stored project, the other projects and the list of projects stay as they were.
TEST_F(ProjectStoreTest, AnEntryWithANulInAnyFieldIsRefusedAndKeepsTheOldProject) {
  const std::string nul(1, '\0');
  const Entries bad = {
      {"C:\\Wo" + nul + "rk\\", "D:\\Copy\\", kDa},
      {"C:\\Work\\", "D:\\Copy\\" + nul, kDa},
      {"C:\\Work\\", "D:\\Copy\\", nul + kNet},
      {"C:\\f.txt", "D:\\Copy\\", nul},
      {nul, "", ""},
  };
  store_.SaveSettings("Docs", SomeEntries(4, "old"));
  store_.SaveSettings("Other", SomeEntries(2));
  const auto stored = Stored("Docs");
  for (const SettingsEntry& entry : bad) {
    for (const std::size_t at : {0, 2, 4}) {  // first, among others, and last of five
      SCOPED_TRACE(::testing::PrintToString(entry.path1 + "|" + entry.path2 + "|" + entry.subdirs) +
                   " at " + std::to_string(at));
      Entries entries = SomeEntries(5, "new");
      entries[at] = entry;
      for (const std::string project : {"Docs", "New"}) {
        try {
          store_.SaveSettings(project, entries);
          ADD_FAILURE() << "saved " << project;
        } catch (const StoreError& e) {
          EXPECT_EQ(e.what(), "Failed to set data for '" + std::to_string(at) + "'");
        }
      }
      EXPECT_EQ(Stored("Docs"), stored);
      EXPECT_FALSE(registry_.KeyExists(kLm, Key("New")));
    }
  }
  // The first refused entry is the one named.
  Entries two_bad = SomeEntries(5);
  two_bad[3] = bad[0];
  two_bad[1] = bad[2];
  try {
    store_.SaveSettings("Docs", two_bad);
    ADD_FAILURE() << "saved";
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for '1'");
  }
  EXPECT_EQ(store_.ListProjects(), (Names{"Docs", "Other"}));
  EXPECT_EQ(Load("Docs"), SomeEntries(4, "old"));
  EXPECT_EQ(Load("Other"), SomeEntries(2));
  store_.SaveSettings("Docs", SomeEntries(5, "new"));
  EXPECT_EQ(Load("Docs"), SomeEntries(5, "new"));
}

TEST_F(ProjectStoreTest, ANameWithASeparatorAddressesANestedKey) {
  store_.SaveSettings("Group\\Docs", SomeEntries(2));
  EXPECT_TRUE(registry_.KeyExists(kLm, std::string(kProjectsKey) + "\\Group\\Docs"));
  EXPECT_EQ(store_.ListProjects(), Names{"Group"});
  EXPECT_EQ(Load("Group\\Docs"), SomeEntries(2));
  EXPECT_TRUE(Load("Group").empty());

  // Saving the outer project replaces its key with everything below it.
  store_.SaveSettings("Group", SomeEntries(1));
  EXPECT_EQ(Load("Group"), SomeEntries(1));
  EXPECT_TRUE(Load("Group\\Docs").empty());
  EXPECT_FALSE(registry_.KeyExists(kLm, Key("Group\\Docs")));
}

// A name with an empty level would address the projects key itself or its parent; saving it
// must fail without touching any project.
TEST_F(ProjectStoreTest, ANameThatAddressesNoProjectKeyIsRefusedAndHarmsNothing) {
  store_.SaveSettings("Docs", SomeEntries(2));
  for (const std::string name : {"", "\\", "Docs\\", "\\Docs", "Docs\\\\x"}) {
    SCOPED_TRACE(name);
    try {
      store_.SaveSettings(name, SomeEntries(1));
      ADD_FAILURE() << "saved";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.what(), "Failed to create key " + Key(name));
    }
    EXPECT_TRUE(Load(name).empty());
  }
  EXPECT_EQ(store_.ListProjects(), Names{"Docs"});
  EXPECT_EQ(Load("Docs"), SomeEntries(2));
}

// Wraps the real registry and refuses the n-th value write, as a medium failing halfway would.
class FailingRegistry : public Registry {
 public:
  FailingRegistry(Registry& real, int fail_at_write) : real_(real), fail_at_(fail_at_write) {}
  void CreateKey(Root root, std::string_view path) override { real_.CreateKey(root, path); }
  bool KeyExists(Root root, std::string_view path) override { return real_.KeyExists(root, path); }
  void DeleteKey(Root root, std::string_view path) override { real_.DeleteKey(root, path); }
  std::vector<std::string> SubKeys(Root root, std::string_view path) override {
    return real_.SubKeys(root, path);
  }
  std::vector<std::string> ValueNames(Root root, std::string_view path) override {
    return real_.ValueNames(root, path);
  }
  std::optional<Value> ReadValue(Root root, std::string_view path, std::string_view name) override {
    return real_.ReadValue(root, path, name);
  }
  void WriteValue(Root root, std::string_view path, std::string_view name,
                  const Value& value) override {
    if (writes_++ == fail_at_) throw RegistryError("disk full");
    real_.WriteValue(root, path, name, value);
  }
  void Atomically(const std::function<void()>& work) override { real_.Atomically(work); }

 private:
  Registry& real_;
  int fail_at_;
  int writes_ = 0;
};

TEST_F(ProjectStoreTest, AWriteThatFailsHalfwayKeepsTheOldProjectWhole) {
  store_.SaveSettings("Docs", SomeEntries(4, "old"));
  store_.SaveSettings("Other", SomeEntries(2));
  FailingRegistry failing(registry_, 2);
  ProjectStore store(failing);
  try {
    store.SaveSettings("Docs", SomeEntries(6, "new"));
    ADD_FAILURE() << "saved";
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for '2'");
  }
  EXPECT_EQ(Load("Docs"), SomeEntries(4, "old"));
  EXPECT_EQ(Load("Other"), SomeEntries(2));
  // The same connection saves normally afterwards.
  store_.SaveSettings("Docs", SomeEntries(6, "new"));
  EXPECT_EQ(Load("Docs"), SomeEntries(6, "new"));
}

// Another process holding the write lock longer than this one waits: the save fails before it
// touches anything, with the text for the key it could not create.
TEST_F(ProjectStoreTest, ASaveThatCannotGetTheFileFailsAndKeepsTheOldProject) {
  store_.SaveSettings("Docs", SomeEntries(3));
  SqliteRegistry::Options quick;
  quick.busy_timeout_ms = 100;
  SqliteRegistry second(File(), quick);
  ProjectStore store(second);

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    store.SaveSettings("Docs", SomeEntries(1));
    ADD_FAILURE() << "saved past a write lock";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.what(), "Failed to create key " + Key("Docs"));
  }
  EXPECT_TRUE(store.ListProjects().empty());  // never throws
  // A load that cannot read says so, instead of passing for an empty project.
  Entries entries = SomeEntries(1);
  try {
    store.LoadSettings("Docs", entries);
    ADD_FAILURE() << "loaded past a write lock";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find(File()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(entries.empty());
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  EXPECT_EQ(Load("Docs"), SomeEntries(3));
  EXPECT_EQ(store.ListProjects(), Names{"Docs"});
  store.SaveSettings("Docs", SomeEntries(1));
  EXPECT_EQ(Load("Docs"), SomeEntries(1));
}

TEST_F(ProjectStoreTest, AReadOnlyStoreLoadsAndListsButRefusesToSave) {
  store_.SaveSettings("Docs", SomeEntries(3));
  SqliteRegistry::Options read_only;
  read_only.read_only = true;
  SqliteRegistry reader(File(), read_only);
  ProjectStore store(reader);
  EXPECT_EQ(store.ListProjects(), Names{"Docs"});
  Entries entries;
  store.LoadSettings("Docs", entries);
  EXPECT_EQ(entries, SomeEntries(3));
  try {
    store.SaveSettings("Docs", {});
    ADD_FAILURE() << "saved";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.what(), "Failed to create key " + Key("Docs"));
  }
  EXPECT_EQ(Load("Docs"), SomeEntries(3));
}

TEST_F(ProjectStoreTest, AReadOnlyStoreWithoutTheProjectsKeyListsNothing) {
  SqliteRegistry::Options read_only;
  read_only.read_only = true;
  SqliteRegistry reader(File(), read_only);
  EXPECT_TRUE(ProjectStore(reader).ListProjects().empty());
}

TEST_F(ProjectStoreTest, ALargeProjectRoundTrips) {
  const Entries entries = SomeEntries(500);
  store_.SaveSettings("Big", entries);
  EXPECT_EQ(Load("Big"), entries);
  EXPECT_EQ(registry_.ValueNames(kLm, Key("Big")).back(), "499");
}

}  // namespace
}  // namespace tandemir::store

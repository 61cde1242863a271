// The project store on a real store of the build (a registry file, or a tree of the system
// registry): the layout it writes, what it reads back, and what a failure leaves behind.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sqlite3.h>
#endif

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "store/backend.h"
#include "store/project_store.h"
#include "support/temp_dir.h"
#include "support/test_store.h"

namespace tandemir::store {
namespace {

using Entries = std::vector<base::SettingsEntry>;
using Names = std::vector<std::string>;
constexpr Root kLm = kProjectsRoot;
const std::string kDa = Text("\xc4\xe0", "Да");  // Windows-1251 in the file
const std::string kNet = Text("\xcd\xe5\xf2", "Нет");

const std::string kFolder = Text("\xcf\xe0\xef\xea\xe0", "Папка");

constexpr std::size_t kLimit = 1'048'576;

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

// An entry whose record, separators included, is `size` bytes long; field 0, 1 or 2 (Path I,
// Path II, subdirectories) takes the length.
base::SettingsEntry EntryOfSize(std::size_t size, int field) {
  base::SettingsEntry entry{"C:\\a\\", "D:\\b\\", kDa};
  std::string* const fields[] = {&entry.path1, &entry.path2, &entry.subdirs};
  fields[field]->append(size - ProjectStore::Record(entry).size(), 'x');
  return entry;
}

// Everything a registry holds below `path`, as text to compare.
std::string Dump(Registry& registry, Root root, const std::string& path) {
  std::string dump = "[" + path + "]\n";
  for (const std::string& name : registry.ValueNames(root, path)) {
    const auto value = registry.ReadValue(root, path, name);
    dump += name + "=" + std::to_string(static_cast<int>(value->type)) + ":" + value->data + "\n";
  }
  for (const std::string& sub : registry.SubKeys(root, path)) {
    dump += Dump(registry, root, path.empty() ? sub : path + "\\" + sub);
  }
  return dump;
}

class ProjectStoreTest : public ::testing::Test {
 protected:
  const std::string& File() const { return store_file_.location(); }
  // The whole store: the file's bytes, or all the system registry's tree holds.
  std::string Bytes() const {
    if (!kSystemRegistry) return testing::ReadFile(File());
    TestRegistry fresh(File());
    return Dump(fresh, Root::kLocalMachine, "") + Dump(fresh, Root::kCurrentUser, "");
  }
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

  testing::TestStore store_file_;
  TestRegistry registry_{File()};
  ProjectStore store_{registry_};
};

TEST(RecordTest, SplitsAtTheFirstTwoSeparators) {
  struct Case {
    std::string record;
    base::SettingsEntry entry;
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
                           {"\\\\server\\share\\", "E:\\" + kFolder + "\\", kNet}};
  store_.SaveSettings("Docs", entries);
  EXPECT_EQ(Stored("Docs"), (std::vector<std::pair<std::string, std::string>>{
                                {"0", "C:\\Work\\!D:\\Copy\\!" + kDa},
                                {"1", "C:\\Work\\notes.txt!D:\\Notes\\!"},
                                {"2", "\\\\server\\share\\!E:\\" + kFolder + "\\!" + kNet}}));
  EXPECT_EQ(Load("Docs"), entries);
  // Through another connection, as another process would see it.
  TestRegistry other(File());
  Entries reloaded;
  ProjectStore(other).LoadSettings("Docs", reloaded);
  EXPECT_EQ(reloaded, entries);
}

// ASCII case only in the file; the system registry folds Cyrillic letters too.
TEST_F(ProjectStoreTest, ProjectNamesCompareWithoutCaseAsTheRegistryFoldsThem) {
  store_.SaveSettings("Docs", SomeEntries(2));
  EXPECT_EQ(Load("DOCS"), SomeEntries(2));
  // A save replaces the values of the one key, which keeps the name it was made with.
  store_.SaveSettings("dOCS", SomeEntries(1));
  EXPECT_EQ(store_.ListProjects(), Names{"Docs"});
  EXPECT_EQ(Load("Docs"), SomeEntries(1));

  store_.SaveSettings(Text("\xc0\xf0\xf5\xe8\xe2", "Архив"), SomeEntries(1));
  // "архив": another name in the file, the same in the system registry.
  EXPECT_EQ(Load(Text("\xe0\xf0\xf5\xe8\xe2", "архив")).size(), kSystemRegistry ? 1u : 0u);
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
  // The file lists them in the order of writing; the system registry keeps none, and the
  // numbers give it.
  const base::SettingsEntry a{"C:\\a\\", "D:\\", ""}, b{"C:\\b\\", "D:\\", ""};
  EXPECT_EQ(Load("Hand"), (Entries{kSystemRegistry ? a : b,
                                   kSystemRegistry ? b : a,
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
    // In the system registry the numbered "3" comes before "x".
    Entries before = {{"C:\\a\\", "D:\\", kDa}};
    if (kSystemRegistry) before.push_back({"C:\\b\\", "D:\\", ""});
    EXPECT_EQ(entries, before);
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
  for (const base::SettingsEntry& entry : bad) {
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

// A "\" would make the name a path to a key below another project, and a NUL would cut it short;
// every call refuses such a name before it touches the registry.
TEST_F(ProjectStoreTest, NamesThatCannotNameAProjectAreRefusedAndTouchNothing) {
  const std::string nul(1, '\0');
  const auto backslash = [](const std::string& name) {
    return "Invalid project name '" + name + "': a name cannot contain \"\\\"";
  };
  const std::string nul_text = "Invalid project name: a name cannot contain a NUL byte";
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\\Docs", backslash("\\Docs")},
      {"Docs\\Sub", backslash("Docs\\Sub")},
      {"Docs\\", backslash("Docs\\")},
      {"\\", backslash("\\")},
      {"Docs\\\\Sub", backslash("Docs\\\\Sub")},
      {nul + "Docs", nul_text},
      {"Do" + nul + "cs", nul_text},
      {"Docs" + nul, nul_text},
      {"Docs\\" + nul, nul_text},
      // The text a save of the empty name has always had: it addresses the projects key.
      {"", "Failed to create key Software\\Brenvik\\Tandemir\\"},
  };
  store_.SaveSettings("Docs", SomeEntries(3));
  // The key an older version made for the project "Docs\Sub".
  registry_.CreateKey(kLm, Key("Docs\\Sub"));
  registry_.WriteString(kLm, Key("Docs\\Sub"), "0", "C:\\sub\\!D:\\sub\\!");
  const std::string before = Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    Entries entries = SomeEntries(2);
    bool changed = false;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"check", [&] { ProjectStore::CheckProjectName(c.name); }},
        {"load", [&] { store_.LoadSettings(c.name, entries); }},
        {"save", [&] { store_.SaveSettings(c.name, SomeEntries(1)); }},
        {"save of nothing", [&] { store_.SaveSettings(c.name, {}); }},
        {"update", [&] { store_.UpdateSettings(c.name, [&](Entries&) { changed = true; }); }},
    };
    for (const auto& [what, call] : calls) {
      try {
        call();
        ADD_FAILURE() << what << " accepted the name";
      } catch (const StoreError& e) {
        EXPECT_EQ(e.what(), c.text) << what;
      }
    }
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(changed);
    EXPECT_EQ(Bytes(), before);
  }
  EXPECT_EQ(Load("Docs"), SomeEntries(3));
  EXPECT_EQ(registry_.ReadValue(kLm, Key("Docs\\Sub"), "0")->data, "C:\\sub\\!D:\\sub\\!");
  for (const std::string name : {"Docs/Sub", "Docs!Sub", " ", "\xc0\xf0\xf5\xe8\xe2"}) {
    EXPECT_NO_THROW(ProjectStore::CheckProjectName(name)) << name;
  }
}

// A key below a project, as an older version made for "a\b" or one made by hand, is no project
// any more; saving the project above it keeps it with everything in it.
TEST_F(ProjectStoreTest, SavingAProjectKeepsTheKeysBelowIt) {
  registry_.CreateKey(kLm, Key("a\\b\\c"));
  registry_.WriteString(kLm, Key("a\\b"), "0", "C:\\b\\!D:\\b\\!");
  EXPECT_TRUE(Load("a").empty());
  for (const int count : {3, 5, 1, 0}) {
    SCOPED_TRACE(count);
    store_.SaveSettings("a", SomeEntries(count));
    EXPECT_EQ(Load("a"), SomeEntries(count));
  }
  store_.UpdateSettings("A", [](Entries& entries) { entries = SomeEntries(2); });
  EXPECT_EQ(Load("a"), SomeEntries(2));
  EXPECT_EQ(registry_.SubKeys(kLm, Key("a")), Names{"b"});
  EXPECT_EQ(registry_.SubKeys(kLm, Key("a\\b")), Names{"c"});
  EXPECT_EQ(registry_.ValueNames(kLm, Key("a\\b")), Names{"0"});
  EXPECT_EQ(registry_.ReadValue(kLm, Key("a\\b"), "0")->data, "C:\\b\\!D:\\b\\!");
  EXPECT_EQ(store_.ListProjects(), Names{"a"});
}

// Keys whose names no call accepts: one with a NUL made through the registry, and ones the
// registry cannot address, put into the file by hand.
TEST_F(ProjectStoreTest, ListProjectsLeavesOutKeysThatNameNoProject) {
#ifdef _WIN32
  GTEST_SKIP() << "the system registry cannot make a key whose name holds a NUL or \"\\\"";
#else
  store_.SaveSettings("Docs", SomeEntries(1));
  store_.SaveSettings("Other", SomeEntries(1));
  registry_.CreateKey(kLm, Key(std::string("Do\0cs", 5)));
  registry_.CreateKey(kLm, Key(std::string(1, '\0')));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db,
                         "INSERT INTO keys (parent, name, folded) SELECT id, ?1, ?2 FROM keys "
                         "WHERE name = CAST('Tandemir' AS BLOB)",
                         -1, &insert, nullptr),
      SQLITE_OK);
  for (const std::string name : {"Docs\\Sub", "\\", ""}) {
    const std::string folded = base::AsciiFold(name);
    sqlite3_bind_blob(insert, 1, name.empty() ? "" : name.data(), name.size(), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, folded.empty() ? "" : folded.data(), folded.size(),
                      SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  ASSERT_EQ(registry_.SubKeys(kLm, kProjectsKey).size(), 7u);

  EXPECT_EQ(store_.ListProjects(), (Names{"Docs", "Other"}));
#endif
}

// The record is one registry value; one byte over the limit is refused whichever field makes it
// long, by a save of a stored or a new project and by an update, before anything is written.
TEST_F(ProjectStoreTest, ARecordOverOneMebibyteIsRefusedBeforeAnythingIsWritten) {
  store_.SaveSettings("Docs", SomeEntries(3, "old"));
  for (int field = 0; field < 3; ++field) {
    SCOPED_TRACE(field);
    Entries entries = SomeEntries(4, "new");
    entries[2] = EntryOfSize(kLimit, field);
    store_.SaveSettings("Big", entries);
    EXPECT_EQ(Stored("Big").at(2).second.size(), kLimit);
    EXPECT_EQ(Load("Big"), entries);

    const std::string before = Bytes();
    entries[2] = EntryOfSize(kLimit + 1, field);
    const std::vector<std::pair<const char*, std::function<void()>>> saves = {
        {"save", [&] { store_.SaveSettings("Docs", entries); }},
        {"save of a new project", [&] { store_.SaveSettings("New", entries); }},
        {"update",
         [&] { store_.UpdateSettings("Big", [&](Entries& stored) { stored = entries; }); }},
    };
    for (const auto& [what, save] : saves) {
      try {
        save();
        ADD_FAILURE() << what << " accepted the record";
      } catch (const StoreError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for '2'") << what;
      }
    }
    EXPECT_EQ(Bytes(), before);
  }
  EXPECT_EQ(Load("Docs"), SomeEntries(3, "old"));
  EXPECT_FALSE(registry_.KeyExists(kLm, Key("New")));
}

// A value over the limit is none a save wrote; it is reported as damage, as a NUL is.
TEST_F(ProjectStoreTest, AValueOverOneMebibyteStopsTheLoadAndKeepsTheEntriesBeforeIt) {
  const std::string at_limit = ProjectStore::Record(EntryOfSize(kLimit, 2));
  for (const ValueType type : {ValueType::kString, ValueType::kExpandString}) {
    SCOPED_TRACE(static_cast<int>(type));
    registry_.DeleteKey(kLm, Key("Docs"));
    registry_.CreateKey(kLm, Key("Docs"));
    registry_.WriteString(kLm, Key("Docs"), "0", "C:\\a\\!D:\\!" + kDa);
    registry_.WriteValue(kLm, Key("Docs"), "1", Value{type, at_limit});
    registry_.WriteValue(kLm, Key("Docs"), "2", Value{type, at_limit + "x"});
    registry_.WriteString(kLm, Key("Docs"), "3", "C:\\b\\!D:\\!");
    Entries entries = SomeEntries(5);
    try {
      store_.LoadSettings("Docs", entries);
      ADD_FAILURE() << "loaded a value of " << kLimit + 1 << " bytes";
    } catch (const StoreError& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for '2'");
    }
    EXPECT_EQ(entries, (Entries{{"C:\\a\\", "D:\\", kDa}, EntryOfSize(kLimit, 2)}));

    bool changed = false;
    try {
      store_.UpdateSettings("Docs", [&](Entries&) { changed = true; });
      ADD_FAILURE() << "updated";
    } catch (const StoreError& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for '2'");
    }
    EXPECT_FALSE(changed);
    EXPECT_EQ(registry_.ReadValue(kLm, Key("Docs"), "2")->data.size(), kLimit + 1);
  }
}

TEST_F(ProjectStoreTest, UpdateSettingsHandsTheStoredEntriesToTheChangeAndSavesItsResult) {
  store_.SaveSettings("Docs", SomeEntries(4));
  store_.UpdateSettings("Docs", [&](Entries& entries) {
    EXPECT_EQ(entries, SomeEntries(4));
    entries.erase(entries.begin());
    entries.push_back({"C:\\new\\", "D:\\new\\", kNet});
  });
  Entries expected = SomeEntries(4);
  expected.erase(expected.begin());
  expected.push_back({"C:\\new\\", "D:\\new\\", kNet});
  EXPECT_EQ(Load("Docs"), expected);
  EXPECT_EQ(registry_.ValueNames(kLm, Key("Docs")), (Names{"0", "1", "2", "3"}));

  // A missing project starts empty and is saved as a save of the result would.
  store_.UpdateSettings("New", [](Entries& entries) { EXPECT_TRUE(entries.empty()); });
  EXPECT_TRUE(registry_.KeyExists(kLm, Key("New")));
  EXPECT_EQ(store_.ListProjects(), (Names{"Docs", "New"}));
}

struct ChangeFailed : std::runtime_error {
  ChangeFailed() : std::runtime_error("change failed") {}
};

// Whatever the change throws undoes its own writes too, and reaches the caller as thrown; an
// entry the change makes that a save refuses is refused as by a save.
TEST_F(ProjectStoreTest, AnUpdateThatFailsWritesNothing) {
  store_.SaveSettings("Docs", SomeEntries(3));
  store_.SaveSettings("Other", SomeEntries(2));
  const std::string before = Bytes();
  const auto change_then = [&](std::function<void()> fail) {
    return [&, fail](Entries& entries) {
      entries.clear();
      store_.SaveSettings("Other", SomeEntries(5));
      registry_.CreateKey(kLm, "Software\\Elsewhere");
      fail();
    };
  };
  EXPECT_THROW(store_.UpdateSettings("Docs", change_then([] { throw ChangeFailed(); })),
               ChangeFailed);
  EXPECT_EQ(Bytes(), before);
  try {
    store_.UpdateSettings("Docs", change_then([] { throw RegistryError("from the change"); }));
    ADD_FAILURE() << "updated";
  } catch (const RegistryError& e) {
    EXPECT_STREQ(e.what(), "from the change");
  }
  EXPECT_EQ(Bytes(), before);
  try {
    store_.UpdateSettings("Docs", change_then([] { throw StoreError("from the change"); }));
    ADD_FAILURE() << "updated";
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "from the change");
  }
  EXPECT_EQ(Bytes(), before);

  const std::vector<base::SettingsEntry> refused = {{"C:\\a" + std::string(1, '\0'), "D:\\", ""},
                                                    EntryOfSize(kLimit + 1, 1)};
  for (const base::SettingsEntry& entry : refused) {
    try {
      store_.UpdateSettings("Docs", [&](Entries& entries) { entries.push_back(entry); });
      ADD_FAILURE() << "updated";
    } catch (const StoreError& e) {
      EXPECT_STREQ(e.what(), "Failed to set data for '3'");
    }
    EXPECT_EQ(Bytes(), before);
  }
  EXPECT_EQ(Load("Docs"), SomeEntries(3));
  EXPECT_EQ(Load("Other"), SomeEntries(2));
  EXPECT_FALSE(registry_.KeyExists(kLm, "Software\\Elsewhere"));
}

// Wraps the real registry and refuses the n-th value write, as a medium failing halfway would.
class FailingRegistry : public Registry {
 public:
  FailingRegistry(Registry& real, int fail_at_write) : real_(real), fail_at_(fail_at_write) {}
  void CreateKey(Root root, std::string_view path) override { real_.CreateKey(root, path); }
  bool KeyExists(Root root, std::string_view path) override { return real_.KeyExists(root, path); }
  void DeleteKey(Root root, std::string_view path) override { real_.DeleteKey(root, path); }
  void DeleteValue(Root root, std::string_view path, std::string_view name) override {
    real_.DeleteValue(root, path, name);
  }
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
  FailingRegistry failing_update(registry_, 2);
  try {
    ProjectStore(failing_update).UpdateSettings("Docs", [](Entries& entries) {
      entries = SomeEntries(6, "new");
    });
    ADD_FAILURE() << "updated";
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for '2'");
  }
  EXPECT_EQ(Load("Docs"), SomeEntries(4, "old"));
  // The same connection saves normally afterwards.
  store_.SaveSettings("Docs", SomeEntries(6, "new"));
  EXPECT_EQ(Load("Docs"), SomeEntries(6, "new"));
}

// Another process holding the write lock longer than this one waits: the save fails before it
// touches anything, with the text for the key it could not create.
TEST_F(ProjectStoreTest, ASaveThatCannotGetTheFileFailsAndKeepsTheOldProject) {
#ifdef _WIN32
  GTEST_SKIP() << "the system registry has no lock that makes a caller give up: callers wait";
#else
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
  // An update cannot take the lock either; it fails as the load, before its change runs.
  bool changed = false;
  try {
    store.UpdateSettings("Docs", [&](Entries&) { changed = true; });
    ADD_FAILURE() << "updated past a write lock";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find(File()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(changed);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  EXPECT_EQ(Load("Docs"), SomeEntries(3));
  EXPECT_EQ(store.ListProjects(), Names{"Docs"});
  store.SaveSettings("Docs", SomeEntries(1));
  EXPECT_EQ(Load("Docs"), SomeEntries(1));
#endif
}

TEST_F(ProjectStoreTest, AReadOnlyStoreLoadsAndListsButRefusesToSave) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only store is a file's; the system registry's rights are the user's "
                  "(see the VirtualStore case)";
#else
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
#endif
}

TEST_F(ProjectStoreTest, AReadOnlyStoreWithoutTheProjectsKeyListsNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only store is a file's";
#else
  SqliteRegistry::Options read_only;
  read_only.read_only = true;
  SqliteRegistry reader(File(), read_only);
  EXPECT_TRUE(ProjectStore(reader).ListProjects().empty());
#endif
}

TEST_F(ProjectStoreTest, ALargeProjectRoundTrips) {
  const Entries entries = SomeEntries(500);
  store_.SaveSettings("Big", entries);
  EXPECT_EQ(Load("Big"), entries);
  EXPECT_EQ(registry_.ValueNames(kLm, Key("Big")).back(), "499");
}

// Renaming moves the whole key: the values in their order and types, and any key below it.
TEST_F(ProjectStoreTest, RenameMovesTheWholeKeyAndTakesAChangeOfCase) {
  store_.SaveSettings("Docs", SomeEntries(3));
  registry_.WriteValue(kLm, Key("Docs"), "extra",
                       Value{ValueType::kDword, std::string("\x01\0\0\0", 4)});
  registry_.CreateKey(kLm, Key("Docs") + "\\Sub\\Deep");
  registry_.WriteString(kLm, Key("Docs") + "\\Sub\\Deep", "v", "d");
  store_.SaveSettings("Other", SomeEntries(1));

  store_.RenameProject("docs", "Документы");
  EXPECT_EQ(store_.ListProjects(), (Names{"Other", "Документы"}));
  EXPECT_EQ(registry_.ValueNames(kLm, Key("Документы")), (Names{"0", "1", "2", "extra"}));
  EXPECT_EQ(registry_.ReadValue(kLm, Key("Документы"), "extra")->type, ValueType::kDword);
  EXPECT_EQ(registry_.ReadValue(kLm, Key("Документы") + "\\Sub\\Deep", "v")->data, "d");
  EXPECT_EQ(registry_.ReadValue(kLm, Key("Документы"), "2")->data,
            ProjectStore::Record(SomeEntries(3)[2]));
  EXPECT_FALSE(registry_.KeyExists(kLm, Key("Docs")));

  store_.RenameProject("other", "OTHER");
  EXPECT_EQ(store_.ListProjects(), (Names{"OTHER", "Документы"}));
  EXPECT_EQ(Load("OTHER"), SomeEntries(1));
  store_.RenameProject("OTHER", "OTHER");
  EXPECT_EQ(Load("OTHER"), SomeEntries(1));
}

TEST_F(ProjectStoreTest, RenameAndDeleteRefuseAndChangeNothing) {
  store_.SaveSettings("Docs", SomeEntries(2));
  store_.SaveSettings("Music", SomeEntries(1));
  const std::string before = Bytes();
  EXPECT_THROW(store_.RenameProject("Absent", "New"), NoSuchProject);
  EXPECT_THROW(store_.RenameProject("Docs", "music"), ProjectTaken);
  EXPECT_THROW(store_.RenameProject("Docs", "a\\b"), StoreError);
  EXPECT_THROW(store_.RenameProject("Docs", ""), StoreError);
  EXPECT_THROW(store_.DeleteProject("Absent"), NoSuchProject);
  EXPECT_THROW(store_.DeleteProject(""), StoreError);
  EXPECT_EQ(Bytes(), before);

  store_.DeleteProject("DOCS");
  EXPECT_EQ(store_.ListProjects(), Names{"Music"});
  EXPECT_EQ(Load("Music"), SomeEntries(1));
}

// Several projects land together or not at all.
TEST_F(ProjectStoreTest, SaveProjectsWritesAllOrNone) {
  store_.SaveSettings("Docs", SomeEntries(2));
  const std::vector<NamedProject> projects = {{"New", SomeEntries(1, "n")},
                                              {"docs", SomeEntries(3, "d")}};
  EXPECT_THROW(store_.SaveProjects(projects, false), ProjectTaken);
  EXPECT_EQ(store_.ListProjects(), Names{"Docs"});
  EXPECT_EQ(Load("Docs"), SomeEntries(2));

  const std::vector<NamedProject> with_bad = {{"New", SomeEntries(1)},
                                              {"Bad", {{std::string("a\0b", 3), "c", ""}}}};
  EXPECT_THROW(store_.SaveProjects(with_bad, true), StoreError);
  EXPECT_EQ(store_.ListProjects(), Names{"Docs"});

  EXPECT_EQ(store_.SaveProjects(projects, true), (std::vector<bool>{false, true}));
  EXPECT_EQ(store_.ListProjects(), (Names{"Docs", "New"}));
  EXPECT_EQ(Load("Docs"), SomeEntries(3, "d"));
  EXPECT_EQ(Load("New"), SomeEntries(1, "n"));
}

}  // namespace
}  // namespace tandemir::store

namespace tandemir::store {
namespace {

// A project's options: kept in a key of their own beside the projects key, so that the projects
// key and each project key hold exactly what they held before, as the earlier program reads them.
TEST_F(ProjectStoreTest, OptionsLiveBesideTheProjectsAndLeaveTheirKeysAsTheyWere) {
  store_.SaveSettings("Docs", SomeEntries(3));
  store_.SaveSettings("Photos", SomeEntries(2, "p"));
  const std::string before = Dump(registry_, kLm, std::string(kProjectsKey));
  EXPECT_EQ(store_.LoadOptions("Docs"), ProjectOptions{});

  ProjectOptions wanted;
  wanted.keep = base::KeepOptions{true, {}};
  wanted.retention = base::Retention{0, 30};
  wanted.excludes = {"*.tmp", "build/", "**/cache/*.bin"};
  store_.UpdateOptions("Docs", [&](ProjectOptions& options) {
    EXPECT_EQ(options, ProjectOptions{});
    options = wanted;
  });
  EXPECT_EQ(store_.LoadOptions("docs"), wanted);  // names fold as project names do
  EXPECT_EQ(store_.LoadOptions("Photos"), ProjectOptions{});
  EXPECT_EQ(Dump(registry_, kLm, std::string(kProjectsKey)), before);
  EXPECT_EQ(store_.ListProjects(), (Names{"Docs", "Photos"}));
  EXPECT_EQ(Load("Docs"), SomeEntries(3));
  const std::string options_key = std::string(kOptionsKey) + "\\Docs";
  EXPECT_EQ(registry_.ReadValue(kLm, options_key, "KeepReplaced")->data, "on");
  EXPECT_EQ(registry_.ReadValue(kLm, options_key, "KeepVersions")->data, "30d");
  EXPECT_EQ(registry_.ReadValue(kLm, options_key, "Exclude")->data,
            "*.tmp\nbuild/\n**/cache/*.bin");

  // A save of the entries leaves the options; options all off leave no key.
  store_.SaveSettings("Docs", SomeEntries(1));
  EXPECT_EQ(store_.LoadOptions("Docs"), wanted);
  store_.UpdateOptions("Docs", [](ProjectOptions& options) { options = {}; });
  EXPECT_FALSE(registry_.KeyExists(kLm, options_key));
}

TEST_F(ProjectStoreTest, OptionsFollowARenameAndGoWithADelete) {
  store_.SaveSettings("Docs", SomeEntries(1));
  store_.UpdateOptions("Docs", [](ProjectOptions& options) { options.retention.last = 4; });
  store_.RenameProject("Docs", "Papers");
  EXPECT_EQ(store_.LoadOptions("Papers").retention, (base::Retention{4, 0}));
  EXPECT_EQ(store_.LoadOptions("Docs"), ProjectOptions{});
  store_.DeleteProject("Papers");
  EXPECT_EQ(store_.LoadOptions("Papers"), ProjectOptions{});
  EXPECT_FALSE(registry_.KeyExists(kLm, std::string(kOptionsKey) + "\\Papers"));
}

TEST_F(ProjectStoreTest, AnOptionThatDoesNotReadIsOffAndABadPatternIsRefused) {
  const std::string options_key = std::string(kOptionsKey) + "\\Docs";
  registry_.CreateKey(kLm, options_key);
  registry_.WriteString(kLm, options_key, "KeepReplaced", "sometimes");
  registry_.WriteString(kLm, options_key, "KeepVersions", "many");
  EXPECT_EQ(store_.LoadOptions("Docs"), ProjectOptions{});
  store_.UpdateOptions("Docs", [](ProjectOptions& options) { options.excludes = {"*.o"}; });
  const std::string stored = Dump(registry_, kLm, options_key);
  EXPECT_THROW(
      store_.UpdateOptions(
          "Docs", [](ProjectOptions& options) { options.excludes.push_back("two\nlines"); }),
      StoreError);
  EXPECT_EQ(Dump(registry_, kLm, options_key), stored);
}

}  // namespace
}  // namespace tandemir::store

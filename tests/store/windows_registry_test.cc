// The system registry as the store on Windows: the layout the earlier 32-bit program wrote, read
// as it is; the order of entries by their numbers; the VirtualStore copy of a user without
// administrator rights; the store's location; and saves interrupted by the death of their process.
// The registry is written here with plain Win32 calls, as that program did.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/wide_win.h"
#include "store/project_store.h"
#include "store/windows_registry.h"
#include "support/test_store.h"

namespace tandemir::store {
namespace {

using Entries = std::vector<base::SettingsEntry>;
using Names = std::vector<std::string>;
using platform::Utf8;
using platform::Wide;

const std::string kDa(base::kSubdirsYes);
const std::string kProjects(kProjectsKey);
constexpr const char* kVirtualStore =
    "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node";

// A key written with plain Win32 calls, closed at its end.
class RawKey {
 public:
  RawKey(HKEY root, const std::string& path, REGSAM view = 0) {
    const LONG rc = RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                    nullptr, &key_, nullptr);
    if (rc != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RawKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RawKey(const RawKey&) = delete;
  RawKey& operator=(const RawKey&) = delete;

  bool ok() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

  // A REG_SZ as the earlier program wrote it, with its NUL, or without it as some tools do.
  LONG SetString(const std::string& name, const std::string& text, bool with_nul = true) const {
    const std::wstring data = Wide(text);
    return RegSetValueExW(key_, Wide(name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + (with_nul ? 1 : 0)) * 2));
  }
  // The value as stored: its type, and its bytes as UTF-16 code units.
  bool Get(const std::string& name, DWORD& type, std::wstring& data) const {
    DWORD size = 0;
    if (RegQueryValueExW(key_, Wide(name).c_str(), nullptr, &type, nullptr, &size) != 0) {
      return false;
    }
    data.assign(size / 2, L'\0');
    return RegQueryValueExW(key_, Wide(name).c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &size) == 0;
  }

 private:
  HKEY key_ = nullptr;
};

bool RawKeyExists(HKEY root, const std::string& path, REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, Wide(path).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

Entries SomeEntries(int count, const std::string& tag = "") {
  Entries entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back({"C:\\" + tag + std::to_string(i) + "\\",
                       "D:\\Копия\\" + std::to_string(i) + "\\", i % 2 ? "Нет" : kDa});
  }
  return entries;
}

Entries Load(Registry& registry, const std::string& project) {
  Entries entries;
  ProjectStore(registry).LoadSettings(project, entries);
  return entries;
}

// The machine root of a test's private tree, and the VirtualStore copy of it.
std::string MachineKey(const testing::TestStore& store, const std::string& path) {
  return store.key() + "\\HKEY_LOCAL_MACHINE\\" + path;
}
std::string VirtualKey(const testing::TestStore& store, const std::string& below_software) {
  return store.key() + "\\HKEY_CURRENT_USER\\" + kVirtualStore + "\\" + below_software;
}

// The projects of the system location itself: HKEY_LOCAL_MACHINE in the 32-bit view, where the
// earlier program keeps them. Wine lets any user write there; Windows only an administrator.
TEST(WindowsRegistryTest, AProjectOfTheEarlierProgramReadsAsItIsAndASaveWritesItsLayout) {
  const std::string project = "Tandemir test " + std::to_string(GetCurrentProcessId());
  const std::string key = kProjects + "\\" + project;
  {
    RawKey raw(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY);
    if (!raw.ok()) GTEST_SKIP() << "HKEY_LOCAL_MACHINE cannot be written by this user";
    ASSERT_EQ(raw.SetString("0", "C:\\Work\\!D:\\Copy\\!" + kDa), 0);
    ASSERT_EQ(raw.SetString("1", "C:\\Work\\notes.txt!D:\\Notes\\!", false), 0);
    ASSERT_EQ(raw.SetString("2", "C:\\Папка\\!E:\\Архив\\!Нет"), 0);
  }
  WindowsRegistry registry("");
  EXPECT_EQ(Load(registry, project), (Entries{{"C:\\Work\\", "D:\\Copy\\", kDa},
                                              {"C:\\Work\\notes.txt", "D:\\Notes\\", ""},
                                              {"C:\\Папка\\", "E:\\Архив\\", "Нет"}}));
  const Names listed = ProjectStore(registry).ListProjects();
  EXPECT_NE(std::find(listed.begin(), listed.end(), project), listed.end());

  ProjectStore(registry).SaveSettings(project, SomeEntries(2));
  {
    RawKey raw(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY);
    for (int i = 0; i < 2; ++i) {
      DWORD type = 0;
      std::wstring data;
      ASSERT_TRUE(raw.Get(std::to_string(i), type, data));
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      ASSERT_FALSE(data.empty());
      EXPECT_EQ(data.back(), L'\0') << "stored without its NUL";
      data.pop_back();
      EXPECT_EQ(Utf8(data), ProjectStore::Record(SomeEntries(2)[i]));
    }
    DWORD type = 0;
    std::wstring data;
    EXPECT_FALSE(raw.Get("2", type, data));
  }
  ProjectStore(registry).DeleteProject(project);
  EXPECT_FALSE(RawKeyExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY));
  // The journal of those changes, beside the projects key in the same view, is gone.
  EXPECT_FALSE(
      RawKeyExists(HKEY_LOCAL_MACHINE, "Software\\Brenvik\\Tandemir Journal", KEY_WOW64_32KEY));
}

// The entries' order is their numbers', whatever order the registry lists the values in (wine
// lists them sorted, Windows in the order of writing).
TEST(WindowsRegistryTest, EntriesComeBackInTheOrderOfTheirNumbers) {
  struct Case {
    const char* name;
    std::vector<int> write_order;
  };
  const std::vector<Case> cases = {
      {"in order", {0, 1, 2}},
      {"backwards", {2, 1, 0}},
      {"mixed", {1, 0, 2}},
      {"eleven, 10 before 2 as text", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"eleven backwards", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestStore store;
    {
      RawKey raw(HKEY_CURRENT_USER, MachineKey(store, kProjects + "\\Docs"));
      ASSERT_TRUE(raw.ok());
      for (const int i : c.write_order) {
        ASSERT_EQ(raw.SetString(std::to_string(i), "C:\\" + std::to_string(i) + "\\!D:\\!"), 0);
      }
      ASSERT_EQ(raw.SetString("note", "C:\\note!D:\\!"), 0);
    }
    WindowsRegistry registry(store.location());
    Names expected;
    Entries entries;
    for (std::size_t i = 0; i < c.write_order.size(); ++i) {
      expected.push_back(std::to_string(i));
      entries.push_back({"C:\\" + std::to_string(i) + "\\", "D:\\", ""});
    }
    expected.push_back("note");
    entries.push_back({"C:\\note", "D:\\", ""});
    EXPECT_EQ(registry.ValueNames(Root::kLocalMachine, kProjects + "\\Docs"), expected);
    EXPECT_EQ(Load(registry, "Docs"), entries);
  }
}

// Names that only differ in case beyond ASCII are one key to the registry, and texts that UTF-16
// cannot carry exactly are refused rather than stored changed.
TEST(WindowsRegistryTest, TextsUtf16CannotCarryAreRefusedAndTheOldProjectStays) {
  testing::TestStore store;
  WindowsRegistry registry(store.location());
  ProjectStore projects(registry);
  projects.SaveSettings("Проект", SomeEntries(3));
  EXPECT_EQ(Load(registry, "ПРОЕКТ"), SomeEntries(3));

  EXPECT_THROW(registry.CreateKey(Root::kLocalMachine, "\xcf\xf0\xee"), RegistryError);
  EXPECT_THROW(registry.WriteString(Root::kLocalMachine, kProjects + "\\Проект", "0", "\xc4\xe0"),
               RegistryError);
  Entries bad = SomeEntries(5);
  bad[3].path1 = "C:\\\xcf\xe0\xef\xea\xe0\\";  // Windows-1251 bytes
  try {
    projects.SaveSettings("Проект", bad);
    ADD_FAILURE() << "saved";
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for '3'");
  }
  EXPECT_EQ(Load(registry, "Проект"), SomeEntries(3));
  EXPECT_EQ(projects.ListProjects(), Names{"Проект"});
}

TEST(WindowsRegistryTest, TheLocationIsTheSystemRegistryOrAKeyOfTheCurrentUser) {
  for (const std::string prefix : {"HKEY_CURRENT_USER\\", "HKCU\\", "hkcu\\"}) {
    SCOPED_TRACE(prefix);
    testing::TestStore store;
    {
      RawKey raw(HKEY_CURRENT_USER, MachineKey(store, kProjects + "\\Docs"));
      ASSERT_EQ(raw.SetString("0", "C:\\a\\!D:\\!"), 0);
    }
    WindowsRegistry registry(prefix + store.key());
    EXPECT_EQ(Load(registry, "Docs"), (Entries{{"C:\\a\\", "D:\\", ""}}));
  }
  for (const std::string location :
       {"C:\\Users\\me\\registry.db", "registry.db", "HKEY_LOCAL_MACHINE\\Software\\x",
        "HKLM\\Software", "HKCU", "HKCU\\", "HKEY_CURRENT_USER\\a\\\\b", "HKCU\\a\\"}) {
    SCOPED_TRACE(location);
    try {
      WindowsRegistry registry(location);
      ADD_FAILURE() << "opened";
    } catch (const RegistryError& e) {
      EXPECT_EQ(e.what(), "Cannot open the store " + location +
                              ": a store on Windows is a registry key: HKEY_CURRENT_USER\\...");
    }
  }
}

TEST(WindowsRegistryTest, TheDefaultStoreIsTheSystemRegistryUnlessTheEnvironmentNamesOne) {
  const char* old = std::getenv("TANDEMIR_REGISTRY");
  const std::string saved = old != nullptr ? old : "";
  SetEnvironmentVariableW(L"TANDEMIR_REGISTRY", nullptr);
  EXPECT_EQ(DefaultRegistryFile(), "");
  SetEnvironmentVariableW(L"TANDEMIR_REGISTRY", L"HKCU\\Software\\Моё");
  EXPECT_EQ(DefaultRegistryFile(), "HKCU\\Software\\Моё");
  SetEnvironmentVariableW(L"TANDEMIR_REGISTRY", old != nullptr ? Wide(saved).c_str() : nullptr);
}

// A user without administrator rights: the earlier program's writes went to the VirtualStore
// copy, which is read first and written; the machine key is only read, and never changed.
TEST(WindowsRegistryTest, AUserTheMachineKeyRefusesReadsAndWritesTheVirtualStoreCopy) {
  testing::TestStore store;
  {
    RawKey machine(HKEY_CURRENT_USER, MachineKey(store, kProjects + "\\Machine"));
    ASSERT_EQ(machine.SetString("0", "C:\\machine\\!D:\\!"), 0);
    RawKey both(HKEY_CURRENT_USER, MachineKey(store, kProjects + "\\Both"));
    ASSERT_EQ(both.SetString("0", "C:\\machine both\\!D:\\!"), 0);
    RawKey mine(HKEY_CURRENT_USER, VirtualKey(store, "Brenvik\\Tandemir\\Mine"));
    ASSERT_EQ(mine.SetString("0", "C:\\mine\\!D:\\!"), 0);
    RawKey copy(HKEY_CURRENT_USER, VirtualKey(store, "Brenvik\\Tandemir\\Both"));
    ASSERT_EQ(copy.SetString("0", "C:\\copy\\!D:\\!"), 0);
    ASSERT_EQ(copy.SetString("1", "C:\\copy 1\\!D:\\!"), 0);
  }
  {
    // Someone the machine key lets in sees the machine's projects only.
    WindowsRegistry admin(store.location());
    EXPECT_FALSE(admin.virtualized());
    EXPECT_EQ(ProjectStore(admin).ListProjects(), (Names{"Both", "Machine"}));
    EXPECT_EQ(Load(admin, "Both"), (Entries{{"C:\\machine both\\", "D:\\", ""}}));
  }
  WindowsRegistry::Options denied;
  denied.machine_key_denied = true;
  WindowsRegistry user(store.location(), denied);
  ProjectStore projects(user);
  EXPECT_TRUE(user.virtualized());
  EXPECT_EQ(projects.ListProjects(), (Names{"Both", "Machine", "Mine"}));
  EXPECT_EQ(Load(user, "Machine"), (Entries{{"C:\\machine\\", "D:\\", ""}}));
  EXPECT_EQ(Load(user, "Mine"), (Entries{{"C:\\mine\\", "D:\\", ""}}));
  EXPECT_EQ(Load(user, "Both"),
            (Entries{{"C:\\copy\\", "D:\\", ""}, {"C:\\copy 1\\", "D:\\", ""}}));

  projects.SaveSettings("Machine", SomeEntries(2));
  projects.SaveSettings("New", SomeEntries(1));
  EXPECT_EQ(Load(user, "Machine"), SomeEntries(2));
  EXPECT_EQ(projects.ListProjects(), (Names{"Both", "Machine", "Mine", "New"}));
  EXPECT_TRUE(RawKeyExists(HKEY_CURRENT_USER, VirtualKey(store, "Brenvik\\Tandemir\\Machine")));
  EXPECT_TRUE(RawKeyExists(HKEY_CURRENT_USER, VirtualKey(store, "Brenvik\\Tandemir\\New")));
  EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, MachineKey(store, kProjects + "\\New")));
  {
    RawKey machine(HKEY_CURRENT_USER, MachineKey(store, kProjects + "\\Machine"));
    DWORD type = 0;
    std::wstring data;
    ASSERT_TRUE(machine.Get("0", type, data));
    EXPECT_EQ(data, std::wstring(L"C:\\machine\\!D:\\!") + L'\0');
    EXPECT_FALSE(machine.Get("1", type, data));
  }
  // A project of the machine key cannot go; one of the user's own can.
  // The failure names the key, with the system's text for the error.
  try {
    projects.DeleteProject("Machine");
    ADD_FAILURE() << "deleted";
  } catch (const StoreError& e) {
    const std::string key = "HKEY_CURRENT_USER\\" + MachineKey(store, kProjects + "\\Machine");
    EXPECT_EQ(std::string(e.what()).rfind("Cannot delete the key " + key + ": ", 0), 0u)
        << e.what();
    EXPECT_GT(std::string(e.what()).size(), 24 + key.size()) << e.what();
  }
  EXPECT_EQ(Load(user, "Machine"), SomeEntries(2));
  projects.DeleteProject("Mine");
  EXPECT_EQ(projects.ListProjects(), (Names{"Both", "Machine", "New"}));
}

// Two registries of one store in one thread, as when a command opens the store again inside a
// change: the inner one's writes are part of the change, undone with it, and it never takes the
// change under way for one a dead process left.
TEST(WindowsRegistryTest, ASecondRegistryOfTheStoreInsideAChangeIsPartOfIt) {
  testing::TestStore store;
  WindowsRegistry first(store.location());
  ProjectStore(first).SaveSettings("Docs", SomeEntries(2, "old"));
  struct Failed {};
  EXPECT_THROW(first.Atomically([&] {
    ProjectStore(first).SaveSettings("Docs", SomeEntries(3, "new"));
    WindowsRegistry second(store.location());
    EXPECT_EQ(Load(second, "Docs"), SomeEntries(3, "new"));
    ProjectStore(second).SaveSettings("Other", SomeEntries(1));
    EXPECT_EQ(Load(first, "Other"), SomeEntries(1));
    throw Failed{};
  }),
               Failed);
  EXPECT_EQ(Load(first, "Docs"), SomeEntries(2, "old"));
  EXPECT_EQ(ProjectStore(first).ListProjects(), Names{"Docs"});

  first.Atomically([&] {
    WindowsRegistry second(store.location());
    ProjectStore(second).SaveSettings("Other", SomeEntries(1));
  });
  EXPECT_EQ(Load(first, "Other"), SomeEntries(1));
  EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, store.key() + "\\Journal"));
}

// The child's part of the interrupted saves below: saves the new project and dies halfway, at
// the change the parent names. Run only as that child.
constexpr const char* kChildStore = "TANDEMIR_TEST_CHILD_STORE";
constexpr const char* kChildKillAt = "TANDEMIR_TEST_CHILD_KILL_AT";
constexpr UINT kKilled = 77;

TEST(WindowsRegistryChild, DISABLED_SaveAndDieHalfway) {
  const char* location = std::getenv(kChildStore);
  const char* kill_at = std::getenv(kChildKillAt);
  ASSERT_TRUE(location != nullptr && kill_at != nullptr);
  WindowsRegistry::Options options;
  const int at = std::atoi(kill_at);
  options.before_change = [at](int change) {
    if (change == at) TerminateProcess(GetCurrentProcess(), kKilled);
  };
  WindowsRegistry registry(location, options);
  ProjectStore(registry).SaveSettings("Docs", SomeEntries(8, "new"));
}

// Runs this test program as the child above; returns its exit status.
DWORD RunChild(const std::string& location, int kill_at) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_also_run_disabled_tests "
                         L"--gtest_filter=WindowsRegistryChild.DISABLED_SaveAndDieHalfway";
  SetEnvironmentVariableW(Wide(kChildStore).c_str(), Wide(location).c_str());
  SetEnvironmentVariableW(Wide(kChildKillAt).c_str(), Wide(std::to_string(kill_at)).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return static_cast<DWORD>(-1);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  SetEnvironmentVariableW(Wide(kChildStore).c_str(), nullptr);
  SetEnvironmentVariableW(Wide(kChildKillAt).c_str(), nullptr);
  return status;
}

// A save whose process is killed halfway (the values of the old project partly deleted, or the
// new ones partly written) leaves the old project whole for the next open; a save that ends
// leaves the new one. The save of 8 entries over 4 makes 12 changes: 4 deletions, 8 writes.
TEST(WindowsRegistryTest, ASaveKilledHalfwayLeavesTheOldProjectWhole) {
  for (const int kill_at : {0, 1, 3, 4, 7, 11, 12}) {
    SCOPED_TRACE(kill_at);
    testing::TestStore store;
    {
      WindowsRegistry registry(store.location());
      ProjectStore(registry).SaveSettings("Docs", SomeEntries(4, "old"));
      ProjectStore(registry).SaveSettings("Other", SomeEntries(2));
    }
    const DWORD status = RunChild(store.location(), kill_at);
    const bool killed = kill_at < 12;
    ASSERT_EQ(status, killed ? kKilled : 0u);
    // The journal of the change cut short is there until the next open puts it back.
    EXPECT_EQ(RawKeyExists(HKEY_CURRENT_USER, store.key() + "\\Journal"), killed);

    WindowsRegistry registry(store.location());
    EXPECT_FALSE(RawKeyExists(HKEY_CURRENT_USER, store.key() + "\\Journal"));
    EXPECT_EQ(Load(registry, "Docs"), killed ? SomeEntries(4, "old") : SomeEntries(8, "new"));
    EXPECT_EQ(Load(registry, "Other"), SomeEntries(2));
    EXPECT_EQ(registry.ValueNames(Root::kLocalMachine, kProjects + "\\Docs").size(),
              killed ? 4u : 8u);
    EXPECT_EQ(ProjectStore(registry).ListProjects(), (Names{"Docs", "Other"}));
  }
}

// A new project killed halfway is no project at all afterwards, and its key is gone.
TEST(WindowsRegistryTest, ANewProjectKilledHalfwayIsNotThereAfterwards) {
  testing::TestStore store;
  {
    WindowsRegistry registry(store.location());
    ProjectStore(registry).SaveSettings("Other", SomeEntries(1));
  }
  ASSERT_EQ(RunChild(store.location(), 5), kKilled);
  WindowsRegistry registry(store.location());
  EXPECT_EQ(ProjectStore(registry).ListProjects(), Names{"Other"});
  EXPECT_FALSE(registry.KeyExists(Root::kLocalMachine, kProjects + "\\Docs"));
}

}  // namespace
}  // namespace tandemir::store

// Whole runs on trees only Windows has: attributes that hide files from a directory entry, names
// beyond the ANSI code page, and paths past the old 260-character limit.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "copy_test_util.h"
#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

using testing::Comment;
using testing::LeftoverTemps;
using testing::LocalTime;
using testing::MakeFolderLink;
using testing::MakeHidden;
using testing::MakeReadOnly;
using testing::ModTime;
using testing::Native;
using testing::ReadFile;
using testing::TempDir;

const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 13);  // an odd second
const std::string kYes(base::kSubdirsYes);

CopySummary SyncOnce(const std::vector<base::SettingsEntry>& settings, LogList& log) {
  bool copy_state = false;
  EXPECT_TRUE(BuildLog(settings, log, copy_state));
  Check(log, copy_state, /*auto_run=*/false);
  return CopyRun(log);
}

void AddSystem(const std::string& path) {
  const std::wstring wide = testing::FsPath(path).wstring();
  ASSERT_TRUE(
      SetFileAttributesW(wide.c_str(), GetFileAttributesW(wide.c_str()) | FILE_ATTRIBUTE_SYSTEM));
}

TEST(WindowsTreeTest, HiddenSystemAndReadOnlyFilesStayOutOfADirectoryEntry) {
  TempDir dir;
  dir.Write("one/plain.txt", "plain", kNew);
  dir.Write("one/hidden.txt", "hidden", kNew);
  MakeHidden(dir / "one/hidden.txt");
  dir.Write("one/system.txt", "system", kNew);
  AddSystem(dir / "one/system.txt");
  dir.Write("one/locked.txt", "locked", kNew);
  MakeReadOnly(dir / "one/locked.txt");
  dir.Write("one/hidden-folder/inside.txt", "inside", kNew);
  MakeHidden(dir / "one/hidden-folder");
  LogList log;
  const CopySummary summary = SyncOnce({{dir / "one/", dir / "two/", kYes}}, log);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < log.size(); ++i) names.emplace_back(log.Name(i));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{Native("hidden-folder/inside.txt"), "plain.txt"}));
  EXPECT_EQ(summary.copied, 2u);
  EXPECT_EQ(ReadFile(dir / "two/hidden-folder/inside.txt"), "inside");
  // The folder made for the copy is an ordinary one: the next scan enters it like any other.
  LogList again;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", kYes}}, again, copy_state));
  Check(again, copy_state, false);
  EXPECT_FALSE(copy_state);

  // A file entry names its file whatever its attributes.
  LogList single;
  const CopySummary one = SyncOnce({{dir / "one/hidden.txt", dir / "three/", ""}}, single);
  EXPECT_EQ(one.copied, 1u);
  EXPECT_EQ(ReadFile(dir / "three/hidden.txt"), "hidden");
}

TEST(WindowsTreeTest, CyrillicNamesAndLongPathsAreListedCheckedAndCopied) {
  TempDir dir;
  const std::string cyrillic = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt";  // Отчёт.txt
  dir.Write("one/" + cyrillic, "report", kNew);
  // A folder chain that ends far beyond 260 characters, made through the platform.
  std::string rel;
  std::string path = dir / "one/";
  for (int level = 0; level < 10; ++level) {
    const std::string part = "\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0" + std::to_string(level) +
                             std::string(30, 'x');  // папкаN
    rel += part + "\\";
    path += part + "\\";
    ASSERT_TRUE(platform::MakeDirectory(path)) << path.size();
  }
  ASSERT_GT(path.size(), 300u);
  const std::string deep = dir / "deep-source.txt";
  dir.Write("deep-source.txt", "deep", kNew);
  ASSERT_EQ(platform::CopyFileSafely(deep, path + "deep.txt").status, platform::CopyStatus::kOk);

  LogList log;
  const CopySummary summary = SyncOnce({{dir / "one/", dir / "two/", kYes}}, log);
  EXPECT_EQ(summary.copied, 2u);
  EXPECT_EQ(summary.failed + summary.changed, 0u);
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(Comment(log, i), "Ok") << log.Name(i);
  EXPECT_EQ(ReadFile(dir / ("two/" + cyrillic)), "report");
  EXPECT_EQ(ModTime(dir / ("two/" + cyrillic)), kNew - 1);
  const std::string copied = dir / "two/" + rel + "deep.txt";
  EXPECT_EQ(platform::GetFileStamp(copied), platform::GetFileStamp(path + "deep.txt"));
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());

  bool copy_state = true;
  const CheckSummary checked = Check(log, copy_state, false);
  EXPECT_EQ(checked.identical, 2u);
  EXPECT_FALSE(copy_state);
}

// A read-only target is refused by its attribute, whatever the rename would have done, and the
// row says the copy failed.
TEST(WindowsTreeTest, AReadOnlyTargetIsLeftAndItsRowFails) {
  TempDir dir;
  dir.Write("one/a.txt", "new", kNew);
  dir.Write("two/a.txt", "old", kOld);
  MakeReadOnly(dir / "two/a.txt");
  LogList log;
  const CopySummary summary = SyncOnce({{dir / "one/", dir / "two/", kYes}}, log);
  EXPECT_EQ(summary.failed, 1u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(Comment(log, 0), "Ошибка переписи...");
  EXPECT_EQ(ReadFile(dir / "two/a.txt"), "old");
  EXPECT_EQ(ModTime(dir / "two/a.txt"), kOld);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

// A link to a folder below a root is neither listed nor entered, and no copy goes through it,
// while a root that is a link is taken as named.
TEST(WindowsTreeTest, ALinkToAFolderBelowARootIsNeverFollowed) {
  TempDir dir;
  dir.Write("outside/secret.txt", "secret", kOld);
  dir.Write("one/kept.txt", "kept", kNew);
  dir.Write("one/to-outside/secret.txt", "mine", kNew);  // the same name as behind the link
  dir.MakeDir("two");
  if (!MakeFolderLink(dir / "outside", dir / "two/to-outside")) {
    GTEST_SKIP() << "links to folders cannot be made here";
  }
  LogList log;
  const CopySummary summary = SyncOnce({{dir / "one/", dir / "two/", kYes}}, log);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < log.size(); ++i) names.emplace_back(log.Name(i));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", Native("to-outside/secret.txt")}));
  EXPECT_EQ(summary.copied, 1u);
  EXPECT_EQ(summary.failed, 1u);  // the copy into the link's place is refused
  EXPECT_EQ(ReadFile(dir / "outside/secret.txt"), "secret");
  EXPECT_EQ(ModTime(dir / "outside/secret.txt"), kOld);
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());

  // The link named as a root is followed.
  LogList through;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "two/to-outside/", dir / "three/", kYes}}, through, copy_state));
  ASSERT_EQ(through.size(), 1u);
  EXPECT_EQ(through.Name(0), "secret.txt");
}

}  // namespace
}  // namespace tandemir::engine

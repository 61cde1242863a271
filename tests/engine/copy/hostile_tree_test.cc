// Check and copy runs on trees that work against them: links inside the trees, folders swapped
// for links and files changed behind the check's back, and names spelled otherwise on each side.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "copy_test_util.h"
#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

namespace fs = std::filesystem;
using testing::Comment;
using testing::LocalTime;
using testing::ModTime;
using testing::ReadFile;
using testing::TempDir;

const std::time_t kOld = LocalTime(2010, 1, 1, 9, 0, 0);
const std::time_t kNew = LocalTime(2012, 3, 4, 10, 11, 12);

using Tree = std::vector<std::string>;

// Everything below the folder `root` (ending with "/"), links not followed, in name order: "rel/"
// for a folder, "rel -> pointee" for a link, "rel = content" for a file.
Tree TreeOf(const std::string& root) {
  Tree items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = testing::Utf8Path(it->path()).substr(root.size());
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      items.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    } else if (fs::is_directory(status)) {
      items.push_back(rel + "/");
    } else {
      items.push_back(rel + " = " + ReadFile(testing::Utf8Path(it->path())));
    }
  }
  std::sort(items.begin(), items.end());
  return items;
}

Tree Sorted(Tree items) {
  std::sort(items.begin(), items.end());
  return items;
}

// Makes the link `at` (its folders too) pointing at `pointee`, which is kept as written.
void Link(const std::string& pointee, const std::string& at) {
  fs::create_directories(fs::path(at).parent_path());
  ASSERT_TRUE(testing::MakeSymlink(pointee, at)) << at;
}

// Why the trees of links are POSIX only.
constexpr const char* kNoLinks =
    "these trees are made of POSIX symbolic links, which a Windows test may not make (the right "
    "is not an ordinary user's, and the emulator makes none)";

// Writes `content` into the file in place, keeping its inode, size and times: only the change
// time can tell.
void RewriteInPlace(const std::string& path, const std::string& content) {
#ifdef _WIN32
  const std::wstring wide = testing::FsPath(path).wstring();
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  BY_HANDLE_FILE_INFORMATION before;
  ASSERT_TRUE(GetFileInformationByHandle(file, &before));
  ASSERT_EQ(content.size(), before.nFileSizeLow) << path;
  DWORD written = 0;
  EXPECT_TRUE(
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  EXPECT_EQ(written, content.size());
  ASSERT_TRUE(SetFileTime(file, nullptr, &before.ftLastAccessTime, &before.ftLastWriteTime));
  CloseHandle(file);
  WIN32_FILE_ATTRIBUTE_DATA after;
  ASSERT_TRUE(GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &after));
  ASSERT_EQ(after.nFileSizeLow, before.nFileSizeLow);
  ASSERT_EQ(after.ftLastWriteTime.dwLowDateTime, before.ftLastWriteTime.dwLowDateTime);
  ASSERT_EQ(after.ftLastWriteTime.dwHighDateTime, before.ftLastWriteTime.dwHighDateTime);
#else
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0) << path;
  ASSERT_EQ(content.size(), static_cast<std::size_t>(before.st_size)) << path;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  close(fd);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0) << path;
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
#endif
}

std::optional<std::size_t> RowOf(const LogList& log, std::uint32_t entry, std::string_view name) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log.row(i).entry == entry && log.Name(i) == name) return i;
  }
  return std::nullopt;
}

// When another writer steps in: after the check and before the copy run, or from one of the
// run's seams.
enum class Moment { kBeforeTheRun, kAfterData, kBeforeCommit };

const char* MomentName(Moment moment) {
  switch (moment) {
    case Moment::kBeforeTheRun:
      return "before the run";
    case Moment::kAfterData:
      return "after the data";
    case Moment::kBeforeCommit:
      return "before the commit";
  }
  return "";
}

// Runs the copy with `act` done once at `moment`, and says how often it was done.
int CopyWith(LogList& log, Moment moment, const std::function<void()>& act) {
  int acted = 0;
  auto once = [&](std::size_t) {
    ++acted;
    act();
  };
  CopyHooks hooks;
  switch (moment) {
    case Moment::kBeforeTheRun:
      once(0);
      break;
    case Moment::kAfterData:
      hooks.after_data = once;
      break;
    case Moment::kBeforeCommit:
      hooks.before_commit = once;
      break;
  }
  CopyRun(log, {}, hooks);
  return acted;
}

// One tree holding every kind of link below the roots, run once with plain roots and once with
// roots that are links themselves: the roots are followed, nothing below them is. The plain rows
// show the run works; every other row is refused, and nothing in the whole tree changes but the
// plain rows' copies.
TEST(HostileTreeTest, LinksBelowTheRootsAreNeverFollowedWhileRootsThatAreLinksAre) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLinks;
#endif
  struct Row {
    std::uint32_t entry;
    const char* name;
    const char* after_check;
    const char* after_copy;
  };
  // Entry 0 pairs the two trees; entry 1 is a file entry whose Path II file is a link; entries
  // 2 to 4 are file entries whose own paths are links, as the user may choose: one is read
  // through, and none is replaced by a file.
  const Row rows[] = {
      {0, "plain.txt", "Нет файла II", "Ok"},
      // two/sub leads outside, where a newer sub/f.txt lies.
      {0, "sub/f.txt", "Нет файла II", "Ошибка переписи..."},
      {0, "sub/deep/g.txt", "Нет файла II", "Ошибка переписи..."},
      // two/a.txt is a link to a newer file outside.
      {0, "a.txt", "Нет файла II", "Ошибка переписи..."},
      // one/c.txt is a link to a newer file outside, two/c.txt an older file.
      {0, "c.txt", "Нет файла I", "Ошибка переписи..."},
      // one/dsub leads outside, where a newer dsub/d.txt lies.
      {0, "dsub/d.txt", "Нет файла I", "Ошибка переписи..."},
      {1, "b.txt", "Файлы не найдены", "Файлы не найдены"},
      {2, "chosen.txt", "Нет файла II", "Ok"},
      {3, "linked.txt", "01.01.2010 09:00:00 < 04.03.2012 10:11:12", "Ошибка переписи..."},
      {4, "dangling.txt", "Нет файла I", "Ошибка переписи..."},
  };
  for (const bool linked_roots : {false, true}) {
    SCOPED_TRACE(linked_roots ? "roots that are links" : "plain roots");
    TempDir dir;
    dir.Write("outside/f.txt", "outside f", kNew);
    dir.Write("outside/a.txt", "outside a", kNew);
    dir.Write("outside/b.txt", "outside b", kNew);
    dir.Write("outside/c.txt", "outside c", kNew);
    dir.Write("outside/dsub/d.txt", "outside d", kNew);
    dir.Write("one/plain.txt", "plain", kNew);
    dir.Write("one/sub/f.txt", "one f", kOld);
    dir.Write("one/sub/deep/g.txt", "one g", kNew);
    Link("../outside", dir / "two/sub");
    dir.Write("one/a.txt", "one a", kOld);
    Link("../outside/a.txt", dir / "two/a.txt");
    Link("../outside/b.txt", dir / "two/b.txt");
    Link("../outside/c.txt", dir / "one/c.txt");
    dir.Write("two/c.txt", "two c", kOld);
    Link("../outside/dsub", dir / "one/dsub");
    dir.Write("two/dsub/d.txt", "two d", kOld);
    dir.Write("picked/real.txt", "picked", kNew);
    Link("real.txt", dir / "picked/chosen.txt");
    dir.Write("picked/old.txt", "picked old", kOld);
    Link("old.txt", dir / "picked/linked.txt");
    dir.Write("kept/linked.txt", "kept linked", kNew);
    Link("nowhere.txt", dir / "picked/dangling.txt");
    dir.Write("kept/dangling.txt", "kept dangling", kNew);
    if (linked_roots) {
      Link("one", dir / "root1");
      Link("two", dir / "root2");
    }
    const std::string root1 = dir / (linked_roots ? "root1/" : "one/");
    const std::string root2 = dir / (linked_roots ? "root2/" : "two/");
    const Tree before = TreeOf(dir.path());

    LogList log;
    bool copy_state = false;
    const std::string kept = dir / "kept/";
    ASSERT_TRUE(BuildLog({{root1, root2, "Да"},
                          {root1 + "b.txt", root2, ""},
                          {dir / "picked/chosen.txt", kept, ""},
                          {dir / "picked/linked.txt", kept, ""},
                          {dir / "picked/dangling.txt", kept, ""}},
                         log, copy_state));
    ASSERT_EQ(log.size(), std::size(rows));
    Check(log, copy_state, false);
    for (const Row& row : rows) {
      const std::optional<std::size_t> i = RowOf(log, row.entry, row.name);
      ASSERT_TRUE(i.has_value()) << row.name;
      EXPECT_EQ(Comment(log, *i), row.after_check) << row.name;
    }

    CopyRun(log);
    for (const Row& row : rows) {
      EXPECT_EQ(Comment(log, *RowOf(log, row.entry, row.name)), row.after_copy) << row.name;
    }
    Tree expected = before;
    expected.push_back("two/plain.txt = plain");
    expected.push_back("kept/chosen.txt = picked");
    EXPECT_EQ(TreeOf(dir.path()), Sorted(expected));
  }
}

// A folder on the way to a row's file is swapped for a link to a folder outside, which holds a
// file of the same name and stamp as the one it stands in for. Swapped before the run, the row
// fails; swapped during the copy, the copy stays in the folder it opened. Nothing outside is ever
// written or copied from, the links stay links and no temporary is left.
TEST(HostileTreeTest, AFolderSwappedForALinkAfterTheCheckNeverLetsTheCopyOutOfTheTree) {
#ifdef _WIN32
  GTEST_SKIP() << kNoLinks;
#endif
  enum class Swap { kTargetFolder, kSourceFolder, kTargetFile };
  const auto SwapName = [](Swap swap) {
    switch (swap) {
      case Swap::kTargetFolder:
        return "two/sub made a link to outside/, the real one kept as two/sub.old,";
      case Swap::kSourceFolder:
        return "one/sub made a link to outside/, the real one kept as one/sub.old,";
      case Swap::kTargetFile:
        return "two/sub/f.txt made a link to outside/f.txt, the real one kept as f.old,";
    }
    return "";
  };
  struct Case {
    Moment moment;
    Swap swap;
    const char* two_at_check;  // "" for nothing, "sub/" for an empty folder, or the old file
    const char* comment;
    Tree one_after;
    Tree two_after;
  };
  const Tree one_kept = {"sub/", "sub/f.txt = new f"};
  const Tree one_swapped = {"sub -> ../outside", "sub.old/", "sub.old/f.txt = new f"};
  const Case cases[] = {
      {Moment::kBeforeTheRun,
       Swap::kTargetFolder,
       "sub/f.txt",
       "Ошибка переписи...",
       one_kept,
       {"sub -> ../outside", "sub.old/", "sub.old/f.txt = old f"}},
      {Moment::kBeforeTheRun,
       Swap::kTargetFolder,
       "",
       "Ошибка переписи...",
       one_kept,
       {"sub -> ../outside"}},
      {Moment::kBeforeTheRun,
       Swap::kSourceFolder,
       "sub/f.txt",
       "Ошибка переписи...",
       one_swapped,
       {"sub/", "sub/f.txt = old f"}},
      {Moment::kAfterData,
       Swap::kTargetFolder,
       "sub/f.txt",
       "Ok",
       one_kept,
       {"sub -> ../outside", "sub.old/", "sub.old/f.txt = new f"}},
      {Moment::kAfterData,
       Swap::kTargetFolder,
       "",
       "Ok",
       one_kept,
       {"sub -> ../outside", "sub.old/", "sub.old/f.txt = new f"}},
      {Moment::kBeforeCommit,
       Swap::kTargetFolder,
       "sub/f.txt",
       "Ok",
       one_kept,
       {"sub -> ../outside", "sub.old/", "sub.old/f.txt = new f"}},
      {Moment::kAfterData,
       Swap::kSourceFolder,
       "sub/f.txt",
       "Ok",
       one_swapped,
       {"sub/", "sub/f.txt = new f"}},
      {Moment::kBeforeCommit,
       Swap::kTargetFile,
       "sub/f.txt",
       "Файл изменён после проверки",
       one_kept,
       {"sub/", "sub/f.old = old f", "sub/f.txt -> ../../outside/f.txt"}},
      {Moment::kBeforeCommit,
       Swap::kTargetFile,
       "sub/",
       "Файл изменён после проверки",
       one_kept,
       {"sub/", "sub/f.txt -> ../../outside/f.txt"}},
  };
  for (const Case& c : cases) {
    const std::string two_at_check = c.two_at_check;
    SCOPED_TRACE(std::string(SwapName(c.swap)) + " " + MomentName(c.moment) + ", two/ held '" +
                 two_at_check + "'");
    TempDir dir;
    dir.Write("one/sub/f.txt", "new f", kNew);
    dir.MakeDir("two");
    if (two_at_check == "sub/") dir.MakeDir("two/sub");
    if (two_at_check == "sub/f.txt") dir.Write("two/sub/f.txt", "old f", kOld);
    dir.Write("outside/f.txt", "outside f", c.swap == Swap::kSourceFolder ? kNew : kOld);
    LogList log;
    bool copy_state = false;
    ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
    ASSERT_EQ(log.size(), 1u);
    Check(log, copy_state, false);
    ASSERT_EQ(log.row(0).direction, kDirOneToTwo);

    const auto swap = [&] {
      const auto replace = [](const std::string& path, const std::string& kept,
                              const std::string& pointee) {
        if (fs::exists(fs::symlink_status(path))) fs::rename(path, kept);
        Link(pointee, path);
      };
      switch (c.swap) {
        case Swap::kTargetFolder:
          replace(dir / "two/sub", dir / "two/sub.old", "../outside");
          break;
        case Swap::kSourceFolder:
          replace(dir / "one/sub", dir / "one/sub.old", "../outside");
          break;
        case Swap::kTargetFile:
          replace(dir / "two/sub/f.txt", dir / "two/sub/f.old", "../../outside/f.txt");
          break;
      }
    };
    EXPECT_EQ(CopyWith(log, c.moment, swap), 1);

    EXPECT_EQ(Comment(log, 0), c.comment);
    EXPECT_EQ(TreeOf(dir / "outside/"), Tree{"f.txt = outside f"});
    EXPECT_EQ(TreeOf(dir / "one/"), Sorted(c.one_after));
    EXPECT_EQ(TreeOf(dir / "two/"), Sorted(c.two_after));
  }
}

// The other side's file is edited, made or rewritten after the check saw it, each time keeping
// what a stamp or a size would show: the copy leaves it as the other writer left it, says so,
// and leaves no temporary.
TEST(HostileTreeTest, AFileChangedAfterTheCheckIsNeitherOverwrittenNorCopied) {
  enum class Change { kEditTarget, kMakeTarget, kRewriteSource };
  const auto ChangeName = [](Change change) {
    switch (change) {
      case Change::kEditTarget:
        return "two/a.txt rewritten in place with its size and times kept";
      case Change::kMakeTarget:
        return "two/a.txt made where the check saw none";
      case Change::kRewriteSource:
        return "one/a.txt rewritten in place with its size and times kept";
    }
    return "";
  };
  struct Case {
    Moment moment;
    Change change;
    const char* target_after;  // the content of two/a.txt after the run
  };
  const Case cases[] = {
      {Moment::kBeforeCommit, Change::kEditTarget, "edited text"},
      {Moment::kAfterData, Change::kEditTarget, "edited text"},
      {Moment::kBeforeTheRun, Change::kEditTarget, "edited text"},
      {Moment::kBeforeCommit, Change::kMakeTarget, "made meanwhile"},
      {Moment::kAfterData, Change::kMakeTarget, "made meanwhile"},
      {Moment::kBeforeTheRun, Change::kMakeTarget, "made meanwhile"},
      {Moment::kAfterData, Change::kRewriteSource, "target text"},
      {Moment::kBeforeTheRun, Change::kRewriteSource, "target text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ChangeName(c.change)) + " " + MomentName(c.moment));
    TempDir dir;
    dir.Write("one/a.txt", "source text", kNew);
    if (c.change == Change::kMakeTarget) {
      dir.MakeDir("two");
    } else {
      dir.Write("two/a.txt", "target text", kOld);
    }
    LogList log;
    bool copy_state = false;
    ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Нет"}}, log, copy_state));
    ASSERT_EQ(log.size(), 1u);
    Check(log, copy_state, false);
    ASSERT_EQ(log.row(0).direction, kDirOneToTwo);

    std::string source_after = "source text";
    const auto change = [&] {
      switch (c.change) {
        case Change::kEditTarget:
          RewriteInPlace(dir / "two/a.txt", "edited text");
          break;
        case Change::kMakeTarget:
          dir.Write("two/a.txt", "made meanwhile", kOld);
          break;
        case Change::kRewriteSource:
          source_after = "SOURCE TEXT";
          RewriteInPlace(dir / "one/a.txt", source_after);
          break;
      }
    };
    EXPECT_EQ(CopyWith(log, c.moment, change), 1);

    EXPECT_EQ(Comment(log, 0), "Файл изменён после проверки");
    EXPECT_EQ(TreeOf(dir / "two/"), Tree{std::string("a.txt = ") + c.target_after});
    EXPECT_EQ(ModTime(dir / "two/a.txt"), kOld);
    EXPECT_EQ(TreeOf(dir / "one/"), Tree{"a.txt = " + source_after});
    EXPECT_EQ(ModTime(dir / "one/a.txt"), kNew);
  }
}

// A pair whose names differ in the case of ASCII letters only is one row that names each side's
// own file: the copy goes over the other side's file as that side spells it, in whichever
// direction, and never leaves a second file or folder spelled the other way.
TEST(HostileTreeTest, ACasePairIsCopiedOverEachSidesOwnSpelling) {
  struct Case {
    const char* path1;  // below the tree; a file entry when it names a file
    const char* subdirs;
    const char* name1;  // the file below one/
    const char* name2;  // the file below two/
    bool one_newer;
  };
  const Case cases[] = {
      {"one/", "Нет", "Read.me", "READ.ME", false},
      {"one/", "Нет", "Read.me", "READ.ME", true},
      {"one/", "Да", "Docs/Read.me", "DOCS/READ.ME", false},
      {"one/", "Да", "Docs/Read.me", "DOCS/READ.ME", true},
      {"one/Read.me", "", "Read.me", "READ.ME", false},
      {"one/Read.me", "", "Read.me", "READ.ME", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path1) + " " + c.name1 + (c.one_newer ? " newer" : " older"));
    TempDir dir;
    const std::string name1 = c.name1;  // as the trees show them, with "/"
    const std::string name2 = c.name2;
    dir.Write("one/" + name1, "text of side I", c.one_newer ? kNew : kOld);
    dir.Write("two/" + name2, "text of side II", c.one_newer ? kOld : kNew);
    LogList log;
    bool copy_state = false;
    ASSERT_TRUE(BuildLog({{dir / c.path1, dir / "two/", c.subdirs}}, log, copy_state));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.Name(0), testing::Native(name1));
    EXPECT_EQ(log.Name2(0), testing::Native(name2));
    Check(log, copy_state, false);
    EXPECT_EQ(log.row(0).direction, c.one_newer ? kDirOneToTwo : kDirTwoToOne);

    CopyRun(log);
    EXPECT_EQ(Comment(log, 0), "Ok");
    const std::string text = c.one_newer ? "text of side I" : "text of side II";
    Tree one_after = {name1 + " = " + text};
    Tree two_after = {name2 + " = " + text};
    if (const std::size_t slash = name1.find('/'); slash != std::string::npos) {
      one_after.push_back(name1.substr(0, slash + 1));
      two_after.push_back(name2.substr(0, slash + 1));
    }
    EXPECT_EQ(TreeOf(dir / "one/"), Sorted(one_after));
    EXPECT_EQ(TreeOf(dir / "two/"), Sorted(two_after));
    Check(log, copy_state, false);
    EXPECT_EQ(Comment(log, 0), "Файлы идентичны");
  }
}

#ifndef _WIN32
// One check and one copy run over the whole list, as the console's sync makes them.
void SyncOnce(const std::vector<base::SettingsEntry>& settings) {
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog(settings, log, copy_state));
  Check(log, copy_state, /*auto_run=*/true);
  if (copy_state) CopyRun(log);
}
#endif

// Path I holds two names that differ only in ASCII case, Path II one of them or a third: no
// sync ever writes one of them over the other, on either side, and the exact pair still syncs.
TEST(HostileTreeTest, TwoSpellingsOnOneSideNeverOverwriteEachOther) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows folder cannot hold two names that differ only in case";
#else
  struct Case {
    const char* name;
    const char* two_name;  // the one file below two/
    Tree one_after;
    Tree two_after;
  };
  const Case cases[] = {
      {"Path II holds one of them",
       "Read.me",
       {"READ.ME = upper", "Read.me = lower"},
       {"Read.me = lower"}},
      {"Path II holds a third spelling",
       "read.me",
       {"READ.ME = upper", "Read.me = lower"},
       {"read.me = second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("one/Read.me", "lower", kNew);
    dir.Write("one/READ.ME", "upper", kNew + 60);
    dir.Write(std::string("two/") + c.two_name, "second", kOld);
    for (int sync = 0; sync < 3; ++sync) {
      SCOPED_TRACE(sync);
      SyncOnce({{dir / "one/", dir / "two/", "Да"}});
      EXPECT_EQ(TreeOf(dir / "one/"), Sorted(c.one_after));
      EXPECT_EQ(TreeOf(dir / "two/"), Sorted(c.two_after));
    }
    LogList log;
    bool copy_state = false;
    ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
    Check(log, copy_state, false);
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log.Name(i) == "Read.me" && c.two_name == std::string("Read.me")) {
        EXPECT_EQ(Comment(log, i), "Файлы идентичны");
      } else {
        EXPECT_EQ(Comment(log, i), "Имена различаются только регистром") << log.Name(i);
        EXPECT_EQ(log.row(i).direction, kDirNone);
      }
    }
  }
#endif
}

// Two rows to copy that reach one file under two names (a hard link stands in for a file system
// that folds case where the pairing does not) are refused; rows that only read one file, or are
// one copy named twice, are not.
TEST(HostileTreeTest, TwoRowsThatReachOneFileAreRefusedUnlessTheyOnlyReadIt) {
  struct Case {
    const char* name;
    const char* linked;  // the name hard-linked to two/a.txt, or to one/a.txt
    bool twice;          // the entry is named twice
    bool refused;
    Tree two_after;
  };
  const Case cases[] = {
      {"two targets linked, two sources", "two/b.txt", false, true, {"a.txt = old", "b.txt = old"}},
      {"two sources linked, two targets",
       "one/b.txt",
       false,
       false,
       {"a.txt = one a", "b.txt = one a"}},
      {"one pair named by two entries", nullptr, true, false, {"a.txt = one a", "b.txt = one b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("one/a.txt", "one a", kNew);
    dir.Write("two/a.txt", "old", kOld);
    dir.Write("two/b.txt", "old", kOld);
    if (c.linked == nullptr || std::string(c.linked) != "one/b.txt") {
      dir.Write("one/b.txt", "one b", kNew);
    }
    if (c.linked != nullptr) {
      const std::string linked = c.linked;
      const std::string to = linked.starts_with("two/") ? "two/a.txt" : "one/a.txt";
      std::error_code error;
      fs::remove(testing::FsPath(dir / linked), error);
      fs::create_hard_link(testing::FsPath(dir / to), testing::FsPath(dir / linked), error);
      if (error) GTEST_SKIP() << "no hard link can be made here: " << error.message();
    }
    std::vector<base::SettingsEntry> settings = {{dir / "one/", dir / "two/", "Да"}};
    if (c.twice) settings.push_back(settings.front());
    LogList log;
    bool copy_state = false;
    ASSERT_TRUE(BuildLog(settings, log, copy_state));
    ASSERT_EQ(log.size(), c.twice ? 4u : 2u);
    const CheckSummary summary = Check(log, copy_state, false);
    for (std::size_t i = 0; i < log.size(); ++i) {
      SCOPED_TRACE(log.Name(i));
      if (c.refused) {
        EXPECT_EQ(Comment(log, i), "Два имени ведут к одному файлу");
        EXPECT_EQ(log.row(i).direction, kDirNone);
        EXPECT_EQ(log.row(i).mark, kMarkNone);
      } else {
        EXPECT_EQ(log.row(i).direction, kDirOneToTwo);
      }
    }
    EXPECT_EQ(summary.refused, c.refused ? log.size() : 0u);
    EXPECT_EQ(copy_state, !c.refused);
    if (c.twice) continue;  // the second copy of one pair is another matter
    if (copy_state) CopyRun(log);
    EXPECT_EQ(TreeOf(dir / "two/"), Sorted(c.two_after));
  }
}

// After the scan, an entry's root is replaced: by a link to another folder, or by another folder
// moved into its place. The copy writes nothing there and reads nothing from there: each row says
// its file changed since the check. A root the scan did not find is made by the copy and works.
TEST(HostileTreeTest, ARootReplacedAfterTheScanIsNeverWrittenNorRead) {
  enum class Swap { kNone, kLink, kFolder };
  struct Case {
    const char* name;
    const char* root;  // "one" or "two"
    Swap swap;
  };
  const Case cases[] = {
      {"two/ made a link to other/", "two", Swap::kLink},
      {"one/ made a link to other/", "one", Swap::kLink},
      {"other/ moved into two/'s place", "two", Swap::kFolder},
      {"other/ moved into one/'s place", "one", Swap::kFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("one/new.txt", "new on I", kNew);
    dir.Write("one/old.txt", "old on I", kOld);
    dir.Write("two/old.txt", "new on II", kNew);
    dir.Write("other/old.txt", "other", kNew + 60);
    const Tree other_before = TreeOf(dir / "other/");
    LogList log;
    bool copy_state = false;
    ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/", "Да"}}, log, copy_state));
    Check(log, copy_state, false);
    ASSERT_EQ(log.size(), 2u);
    ASSERT_EQ(log.row(0).direction, kDirOneToTwo);
    ASSERT_EQ(log.row(1).direction, kDirTwoToOne);

    const std::string root = dir / c.root;
    const std::string kept = dir / (std::string(c.root) + ".old");
    fs::rename(testing::FsPath(root), testing::FsPath(kept));
    if (c.swap == Swap::kLink) {
      if (!testing::MakeFolderLink(dir / "other", root)) GTEST_SKIP() << "no folder link here";
    } else {
      fs::rename(testing::FsPath(dir / "other"), testing::FsPath(root));
    }
    const Tree kept_before = TreeOf(kept + platform::kSeparator);
    CopyRun(log);
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(Comment(log, i), "Файл изменён после проверки") << log.Name(i);
    }
    const std::string other = c.swap == Swap::kLink ? dir / "other/" : root + platform::kSeparator;
    EXPECT_EQ(TreeOf(other), other_before);
    EXPECT_EQ(TreeOf(kept + platform::kSeparator), kept_before);
    EXPECT_TRUE(testing::LeftoverTemps(dir.path()).empty());
  }
}

// A Path II root that does not exist when the list is built is made by the copy, and every row
// is copied into it: its identity is taken when it is first opened.
TEST(HostileTreeTest, ARootMadeByTheCopyTakesItsFiles) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) dir.Write("one/sub/f" + std::to_string(i) + ".txt", "f", kNew);
  LogList log;
  bool copy_state = false;
  ASSERT_TRUE(BuildLog({{dir / "one/", dir / "two/new/", "Да"}}, log, copy_state));
  Check(log, copy_state, false);
  ASSERT_TRUE(copy_state);
  const CopySummary summary = CopyRun(log);
  EXPECT_EQ(summary.copied, log.size());
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(Comment(log, i), "Ok") << i;
  EXPECT_EQ(TreeOf(dir / "two/new/").size(), 41u);
}

}  // namespace
}  // namespace tandemir::engine

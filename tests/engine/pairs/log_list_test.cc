#include "engine/log_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tandemir::engine {
namespace {

using testing::Native;

TEST(LogListTest, ComposesThePathsOfEachKindOfEntry) {
  LogList log;
  log.Reset({
      {Native("/src/"), Native("/dst/"), std::string(base::kSubdirsYes)},
      {Native("/src/one.txt"), Native("/dst/"), ""},
      {Native("/src/"), Native("/dst"),
       std::string(base::kSubdirsNo)},  // Path II without its closing separator
  });
  log.AddRow(0, Native("sub/file.txt"));
  log.AddRow(1, "one.txt");
  log.AddRow(2, "two.txt");
  log.AddRow(0, "");

  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log.Name(0), Native("sub/file.txt"));
  EXPECT_EQ(log.Path1(0), Native("/src/sub/file.txt"));
  EXPECT_EQ(log.Path2(0), Native("/dst/sub/file.txt"));
  EXPECT_EQ(log.Path1(1), Native("/src/one.txt"));
  EXPECT_EQ(log.Path2(1), Native("/dst/one.txt"));
  EXPECT_EQ(log.Path1(2), Native("/src/two.txt"));
  EXPECT_EQ(log.Path2(2), Native("/dst/two.txt"));
  EXPECT_EQ(log.Path1(3), Native("/src/"));
  EXPECT_EQ(log.row(3).entry, 0u);
}

TEST(LogListTest, StartsRowsFreshAndWritesPathsIntoABuffer) {
  LogList log;
  log.Reset({{Native("/a/"), Native("/b/"), std::string(base::kSubdirsYes)}});
  log.AddRow(0, Native("long/name/of/a/file.txt"));
  log.AddRow(0, "x");
  const LogRow& r = log.row(1);
  EXPECT_EQ(r.mark, kMarkNone);
  EXPECT_EQ(r.direction, kDirNone);
  EXPECT_EQ(r.comment, Comment::kNone);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(log.Seen(1), nullptr);

  std::string buffer = "left over from before";
  log.Path1Into(0, buffer);
  EXPECT_EQ(buffer, Native("/a/long/name/of/a/file.txt"));
  log.Path1Into(1, buffer);
  EXPECT_EQ(buffer, Native("/a/x"));
  log.Path2Into(1, buffer);
  EXPECT_EQ(buffer, Native("/b/x"));
}

TEST(LogListTest, KeepsItsOwnCopyOfTheEntries) {
  std::vector<base::SettingsEntry> settings = {
      {Native("/a/"), Native("/b/"), std::string(base::kSubdirsYes)}};
  LogList log;
  log.Reset(settings);
  log.AddRow(0, "f");
  settings[0].path1 = Native("/elsewhere/");
  settings.clear();
  EXPECT_EQ(log.Path1(0), Native("/a/f"));

  log.Reset({});
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(log.entries().empty());
  log.Reset({{Native("/c/"), Native("/d/"), ""}});
  log.AddRow(0, "g");
  EXPECT_EQ(log.Name(0), "g");
  log.Clear();
  EXPECT_EQ(log.size(), 0u);
}

TEST(LogListTest, GivesTheCommentTexts) {
  struct Case {
    Comment comment;
    const char* text;
  };
  // kOneNewer and kTwoNewer are absent because their texts depend on the row's stamps.
  const Case cases[] = {
      {Comment::kNone, ""},
      {Comment::kNotFound, "Файлы не найдены"},
      {Comment::kNoFile1, "Нет файла I"},
      {Comment::kNoFile2, "Нет файла II"},
      {Comment::kIdentical, "Файлы идентичны"},
      {Comment::kOk, "Ok"},
      {Comment::kCopyFailed, "Ошибка переписи..."},
      {Comment::kChangedSince, "Файл изменён после проверки"},
  };
  LogList log;
  log.Reset({{Native("/a/"), Native("/b/"), ""}});
  log.AddRow(0, "f");
  for (const Case& c : cases) {
    EXPECT_EQ(CommentFixedText(c.comment), c.text);
    log.row(0).comment = c.comment;
    EXPECT_EQ(log.CommentText(0, StampFormat{}), c.text);
  }
}

// A file whose modification time is the local time of `fields`.
platform::SeenFile FileAt(const base::StampFields& fields) {
  platform::FileId file;
  file.kind = platform::FileId::Kind::kFile;
  file.mtime = platform::TimeFromStamp(PackStamp(fields));
  return platform::Seen(file);
}

TEST(LogListTest, ComposesTheStampComparisons) {
  LogList log;
  log.Reset({{Native("/a/"), Native("/b/"), ""}});
  log.AddRow(0, "f");
  LogRow& r = log.row(0);
  const platform::SeenFile march12 = FileAt({2005, 3, 12, 10, 14, 22});
  const platform::SeenFile march1 = FileAt({2005, 3, 1, 9, 0, 0});
  log.SetSeen(0, {march12, march1});
  r.comment = Comment::kOneNewer;
  EXPECT_EQ(log.CommentText(0, StampFormat{}), "12.03.2005 10:14:22 > 01.03.2005 09:00:00");
  // Path I's stamp stays on the left, so swapping the files puts the later date second. The
  // reference r must stay valid across SetSeen.
  log.SetSeen(0, {march1, march12});
  r.comment = Comment::kTwoNewer;
  EXPECT_EQ(log.CommentText(0, StampFormat{}), "01.03.2005 09:00:00 < 12.03.2005 10:14:22");
}

}  // namespace
}  // namespace tandemir::engine

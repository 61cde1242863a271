// The rules of a new settings entry, on real folders: the shared table of cases (which the
// console's and the dialog's tests run too) and what only the rules themselves can show.
#include "session/entry_rules.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#endif

#include <string>
#include <vector>

#include "support/entry_cases.h"
#include "support/temp_dir.h"

namespace tandemir::session {
namespace {

using testing::EntryCase;
using testing::InTree;

class EntryRulesTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  EntryRulesTest() { testing::MakeEntryTree(tree_); }

  EntryRequest Request(SourceKind kind) const {
    const EntryCase& c = GetParam();
    EntryRequest request;
    for (const std::string& source : c.sources) request.sources.push_back({Tree(source)});
    request.target = {Tree(c.target)};
    request.kind = kind;
    request.subdirs = c.subdirs;
    return request;
  }
  std::string Tree(const std::string& text) const { return InTree(text, tree_.path()); }

  testing::TempDir tree_;
};

// As the console asks (each source as it is on disk) and as the dialog does (its mode says).
TEST_P(EntryRulesTest, BothWaysOfNamingTheSourcesMeetTheSameRules) {
  const EntryCase& c = GetParam();
  const testing::WorkingFolder working(tree_.path());
  for (const SourceKind kind :
       {SourceKind::kAsOnDisk, c.directory ? SourceKind::kDirectory : SourceKind::kFile}) {
    SCOPED_TRACE(kind == SourceKind::kAsOnDisk ? "as on disk" : "as the mode says");
    const NewEntries made = MakeEntries(Request(kind));
    if (!c.fault) {
      EXPECT_FALSE(made.refusal.has_value()) << made.refusal->path();
      EXPECT_EQ(made.entries, InTree(c.entries, tree_.path()));
      continue;
    }
    ASSERT_TRUE(made.refusal.has_value());
    EXPECT_EQ(made.refusal->fault, *c.fault);
    EXPECT_EQ(made.refusal->at_target, c.at_target);
    EXPECT_TRUE(made.entries.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryRulesTest, ::testing::ValuesIn(testing::EntryCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A path a chooser gave is a name as the disk has it: its blanks stay, a typed one's go.
TEST(EntryRulesOwnTest, ChosenPathsKeepTheirBlanks) {
  testing::TempDir tree;
  EntryRequest request;
  request.sources = {{tree / "a ", true}, {tree / "b ", false}};
  request.target = {tree / " copy", true};
  request.kind = SourceKind::kFile;
  const NewEntries made = MakeEntries(request);
  ASSERT_FALSE(made.refusal.has_value());
  const std::string target = tree / " copy/";
  EXPECT_EQ(made.entries, (std::vector<base::SettingsEntry>{{tree / "a ", target, ""},
                                                            {tree / "b", target, ""}}));
}

// The console names a source by what is on disk: a folder or a name ending with the separator
// is a directory, anything else a file; the dialog's mode decides for a name that is neither.
TEST(EntryRulesOwnTest, TheKindDecidesWhatASourceIs) {
  testing::TempDir tree;
  tree.MakeDir("folder");
  const struct {
    SourceKind kind;
    std::string source;
    base::SettingsEntry entry;
  } cases[] = {
      {SourceKind::kAsOnDisk, "folder", {tree / "folder/", tree / "t/", "Да"}},
      {SourceKind::kAsOnDisk, "missing/", {tree / "missing/", tree / "t/", "Да"}},
      {SourceKind::kAsOnDisk, "missing", {tree / "missing", tree / "t/", ""}},
      {SourceKind::kDirectory, "missing", {tree / "missing/", tree / "t/", "Да"}},
      {SourceKind::kFile, "folder", {tree / "folder", tree / "t/", ""}},
  };
  for (const auto& c : cases) {
    EntryRequest request;
    request.sources = {{tree / c.source}};
    request.target = {tree / "t"};
    request.kind = c.kind;
    request.subdirs = true;
    const NewEntries made = MakeEntries(request);
    EXPECT_EQ(made.entries, std::vector<base::SettingsEntry>{c.entry}) << c.source;
  }
}

TEST(EntryRulesOwnTest, NoSourceAtAllIsEmpty) {
  EntryRequest request;
  request.target = {testing::Native("/t")};
  const NewEntries made = MakeEntries(request);
  ASSERT_TRUE(made.refusal.has_value());
  EXPECT_EQ(made.refusal->fault, EntryFault::kEmpty);
  EXPECT_FALSE(made.refusal->at_target);
}

#ifndef _WIN32
// Without a working folder a relative path cannot be made absolute: refused with the reason,
// never stored as typed. An absolute path is still taken.
TEST(EntryRulesOwnTest, ARelativePathWithoutAWorkingFolderIsRefused) {
  testing::TempDir tree;
  tree.MakeDir("gone");
  const testing::WorkingFolder working(tree / "gone");
  ASSERT_EQ(rmdir((tree / "gone").c_str()), 0);
  EntryRequest request;
  request.sources = {{tree / "a/"}};
  request.target = {"backup"};
  NewEntries made = MakeEntries(request);
  ASSERT_TRUE(made.refusal.has_value());
  EXPECT_EQ(made.refusal->fault, EntryFault::kNoWorkingFolder);
  EXPECT_TRUE(made.refusal->at_target);
  EXPECT_EQ(made.refusal->error, ENOENT);
  request.target = {tree / "backup"};
  made = MakeEntries(request);
  EXPECT_FALSE(made.refusal.has_value());
  EXPECT_EQ(made.entries.size(), 1u);
}
#endif

}  // namespace
}  // namespace tandemir::session

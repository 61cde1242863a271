// The safe copy fed from a stream (data pushed in pieces, as from another machine) and the
// source read piece by piece: the same temporary, checks, flush and commit as a local copy.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace tandemir::platform {
namespace {

using tandemir::testing::LeftoverTemps;
using tandemir::testing::ReadFile;
using tandemir::testing::TempDir;

struct StreamCase {
  const char* name;
  std::uint64_t size;  // announced
  std::vector<std::string> pieces;
  std::int64_t mtime;
  CopyStatus status;  // after the commit
};

class StreamedCopyTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  TempDir dir_;
};

// Streams `c` to "folder/target" below the dir and commits it; the copy's end.
PreparedCopy StreamAndCommit(const TempDir& dir, const StreamCase& c) {
  TreeCursor tree;
  const FileRef target{dir.path(), "folder/target"};
  PreparedCopy copy =
      BeginStreamedCopy(tree, target, Seen(tree.Stat(target)), {c.size, c.mtime, 7, 0640});
  for (const std::string& piece : c.pieces) {
    if (!GiveStreamedData(copy, piece)) break;
  }
  EndStreamedCopy(copy);
  std::vector<PreparedCopy*> one{&copy};
  FlushCopies(one);
  CommitCopy(copy);
  std::vector<PreparedCopy*> none;
  FlushCopies(none, one);
  return copy;
}

TEST_P(StreamedCopyTest, CommitsOnlyTheWholeAnnouncedData) {
  const StreamCase& c = GetParam();
  PreparedCopy copy = StreamAndCommit(dir_, c);
  EXPECT_EQ(copy.status, c.status) << copy.step;
  const std::string path = dir_ / "folder/target";
  if (c.status == CopyStatus::kOk) {
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    EXPECT_EQ(ReadFile(path), whole);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, EvenSeconds(c.mtime));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(copy.written.inode, st.st_ino);
  } else {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_TRUE(LeftoverTemps(dir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamedCopyTest,
    ::testing::Values(
        StreamCase{"Whole", 5, {"ab", "cde"}, 1'600'000'001, CopyStatus::kOk},
        StreamCase{"Empty", 0, {}, 1'600'000'000, CopyStatus::kOk},
        StreamCase{"BeforeNineteenSeventy", 1, {"x"}, -31'536'000, CopyStatus::kOk},
        StreamCase{"ShortOfItsSize", 5, {"ab"}, 1'600'000'000, CopyStatus::kSourceChanged},
        StreamCase{"PastItsSize", 3, {"ab", "cd"}, 1'600'000'000, CopyStatus::kSourceChanged}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(StreamedCopy, ACopyWhoseDataHasNotEndedIsNeitherFlushedNorCommitted) {
  TempDir dir;
  TreeCursor tree;
  const FileRef target{dir.path(), "target"};
  PreparedCopy copy = BeginStreamedCopy(tree, target, Seen(tree.Stat(target)), {4, 0, 0, 0644});
  ASSERT_EQ(copy.status, CopyStatus::kOk);
  ASSERT_TRUE(GiveStreamedData(copy, "ab"));
  std::vector<PreparedCopy*> one{&copy};
  FlushCopies(one);
  CommitCopy(copy);
  EXPECT_EQ(copy.status, CopyStatus::kFailed);
  EXPECT_EQ(copy.step, "receive the whole data");
  EXPECT_FALSE(std::filesystem::exists(dir / "target"));
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
}

TEST(StreamedCopy, ATargetThatIsNoLongerWhatWasSeenIsKept) {
  TempDir dir;
  dir.Write("target", "old", 1'500'000'000);
  TreeCursor tree;
  const FileRef target{dir.path(), "target"};
  const SeenFile seen = Seen(tree.Stat(target));
  PreparedCopy copy = BeginStreamedCopy(tree, target, seen, {3, 1'600'000'000, 0, 0644});
  ASSERT_EQ(copy.status, CopyStatus::kOk);
  ASSERT_TRUE(GiveStreamedData(copy, "new"));
  EndStreamedCopy(copy);
  dir.Write("target", "written meanwhile", 1'500'000'000);
  std::vector<PreparedCopy*> one{&copy};
  FlushCopies(one);
  CommitCopy(copy);
  EXPECT_EQ(copy.status, CopyStatus::kTargetChanged);
  EXPECT_EQ(ReadFile(dir / "target"), "written meanwhile");
  EXPECT_TRUE(LeftoverTemps(dir.path()).empty());
  // The file as it is now is replaced.
  const SeenFile now = Seen(tree.Stat(target));
  PreparedCopy again = BeginStreamedCopy(tree, target, now, {3, 1'600'000'000, 0, 0644});
  ASSERT_TRUE(GiveStreamedData(again, "new"));
  EndStreamedCopy(again);
  std::vector<PreparedCopy*> two{&again};
  FlushCopies(two);
  CommitCopy(again);
  EXPECT_EQ(again.status, CopyStatus::kOk) << again.step;
  EXPECT_EQ(ReadFile(dir / "target"), "new");
}

std::string ReadWhole(SourceStream& source) {
  std::string whole;
  char buffer[3];
  for (long got; (got = source.Read(buffer, sizeof buffer)) > 0;) whole.append(buffer, got);
  return whole;
}

TEST(SourceStreamTest, ReadsTheFileAsTheCheckSawItAndFindsAChangeWhileRead) {
  TempDir dir;
  dir.Write("a/source", "abcdefgh", 1'600'000'000);
  TreeCursor tree;
  const FileRef source{dir.path(), "a/source"};
  const SeenFile seen = Seen(tree.Stat(source));
  {
    SourceStream stream(tree, source, seen);
    ASSERT_EQ(stream.status(), CopyStatus::kOk);
    EXPECT_EQ(stream.source().size, 8u);
    EXPECT_EQ(ReadWhole(stream), "abcdefgh");
    EXPECT_TRUE(stream.Finish());
  }
  {
    SourceStream stream(tree, source, seen);
    ASSERT_EQ(stream.status(), CopyStatus::kOk);
    char buffer[3];
    ASSERT_EQ(stream.Read(buffer, sizeof buffer), 3);
    dir.Write("a/source", "abcdefgh and more", 1'600'000'000);
    ReadWhole(stream);
    EXPECT_FALSE(stream.Finish());
    EXPECT_EQ(stream.status(), CopyStatus::kSourceChanged);
  }
  // Changed since the check, or a link put in its place: not read at all.
  SourceStream changed(tree, source, seen);
  EXPECT_EQ(changed.status(), CopyStatus::kSourceChanged);
  std::filesystem::remove(dir / "a/source");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "a/source");
  dir.Write("elsewhere", "abcdefgh", 1'600'000'000);
  SourceStream link(tree, source, Seen(tree.Stat(source)));
  EXPECT_NE(link.status(), CopyStatus::kOk);
}

}  // namespace
}  // namespace tandemir::platform

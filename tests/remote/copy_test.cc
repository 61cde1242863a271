// Copies between the two sides: looks at single files, pushes and pulls of whole files with
// their times, over our own program as a child and through a real sshd on loopback; hostile
// names and dates, names that would leave the root, a root swapped for a link, a far side that
// does not know the requests, a stop and a connection cut in the middle.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/fs.h"
#include "remote/far_side.h"
#include "remote/location.h"
#include "support/loopback_sshd.h"
#include "support/temp_dir.h"

namespace tandemir::remote {
namespace {

using platform::CopyStatus;
using tandemir::testing::LeftoverTemps;
using tandemir::testing::LoopbackSshd;
using tandemir::testing::ReadFile;
using tandemir::testing::TempDir;

// `path` on the far side `sshd` serves.
Location SshTo(const LoopbackSshd& sshd, const std::string& path) {
  return {"root", "127.0.0.1", sshd.port(), path};
}

struct File {
  std::string rel;
  std::string content;
  long long mtime;
};

// Names a shell, a terminal or another system would take apart, and dates at the ends of what
// a file's clock holds.
std::vector<File> HostileFiles() {
  return {
      {"a.txt", "a", 1'600'000'000},
      {"Документы/отчёт.txt", "б", 1'600'000'003},  // an odd second: it lands on the even one
      {"with space/it's $(x) `y`.txt", "c", 1'700'000'000},
      {"-dash", "d", 86'400},
      {"back\\slash", "e", 1'000'000'000},
      {"new\nline", "f", 1'000'000'002},
      {"tab\tand\x7f", "g", 1'000'000'004},
      {".hidden", "h", 1'000'000'006},
      {"deep/er/est/file", "i", 1'000'000'008},
      {"before 1970", "j", -86'400 * 365},
      {"in 2100", "k", 4'102'444'800},
      {"year 2400", "l", 13'569'465'600},
      {"empty", "", 1'500'000'000},
      {"large", std::string((3u << 20) + 12345, 'x'), 1'400'000'000},
  };
}

std::unique_ptr<FarSide> Child(std::string& why) {
  int error = 0;
  auto child = platform::StartChild(TANDEMIR_CLI, {"serve"}, error);
  if (!child) return nullptr;
  return FarSide::Over(std::move(child), "test", &why);
}

platform::SeenFile SeenAt(const std::string& root, const std::string& rel) {
  platform::TreeCursor tree;
  return platform::Seen(tree.Stat({root, rel}));
}

// Every result by its index; a second result for one item is a fault.
struct Collected {
  std::map<std::size_t, CopyResult> by_index;
  int duplicates = 0;
  std::function<void(const CopyResult&)> Hook() {
    return [this](const CopyResult& result) {
      if (!by_index.emplace(result.index, result).second) ++duplicates;
    };
  }
};

std::string Describe(const CopyResult& result) {
  return "status " + std::to_string(static_cast<int>(result.status)) + " errno " +
         std::to_string(result.error) + " step \"" + result.step + "\"";
}

class CopyFixture : public ::testing::Test {
 protected:
  // The far side the test talks to: our program as a child, unless a fixture says otherwise.
  virtual std::unique_ptr<FarSide> Open(std::string& why) { return Child(why); }
  void Write(const TempDir& dir, const std::vector<File>& files) {
    for (const File& file : files) dir.Write(file.rel, file.content, file.mtime);
  }
  // The items of a push of `files` from near_ into an empty far_.
  std::vector<CopyItem> PushItems(const std::vector<File>& files) {
    std::vector<CopyItem> items;
    for (const File& file : files) items.push_back({file.rel, SeenAt(near_.path(), file.rel), {}});
    return items;
  }
  // The items of a pull of `files` from far_ into an empty near_, with what a look saw there.
  std::vector<CopyItem> PullItems(FarSide& far, const std::vector<File>& files, CopyRoot& root) {
    LookRequest look{far_.path(), {}};
    for (const File& file : files) look.names.push_back(file.rel);
    LookAnswer answer;
    std::string why;
    EXPECT_TRUE(far.Look(look, answer, &why)) << why;
    root = {far_.path(), answer.root_error == 0, answer.root_device, answer.root_inode};
    std::vector<CopyItem> items;
    for (std::size_t i = 0; i < files.size(); ++i) {
      items.push_back(
          {files[i].rel, {}, i < answer.items.size() ? ExpectedOf(answer.items[i]) : Expected{}});
    }
    return items;
  }
  // Each file committed holds its whole content and the even second of its time, as the
  // result read it back.
  void ExpectCommitted(const std::string& root, const std::vector<File>& files,
                       const Collected& got) {
    EXPECT_EQ(got.duplicates, 0);
    ASSERT_EQ(got.by_index.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const CopyResult& result = got.by_index.at(i);
      ASSERT_EQ(result.status, CopyStatus::kOk) << files[i].rel << ": " << Describe(result);
      const std::string path = root + files[i].rel;
      EXPECT_EQ(ReadFile(path), files[i].content) << files[i].rel;
      struct stat st {};
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << files[i].rel;
      EXPECT_EQ(st.st_mtime, platform::EvenSeconds(files[i].mtime)) << files[i].rel;
      EXPECT_EQ(result.written.seconds, st.st_mtime) << files[i].rel;
      EXPECT_EQ(result.written.size, static_cast<std::uint64_t>(st.st_size)) << files[i].rel;
      EXPECT_EQ(result.written.inode, st.st_ino) << files[i].rel;
    }
  }
  CopyOptions Options(Collected& got) {
    CopyOptions options;
    options.near_root = near_.path();
    options.far_root.root = far_.path();
    options.on_result = got.Hook();
    return options;
  }

  TempDir near_;
  TempDir far_;
};

using CopyTest = CopyFixture;

// The same over both channels: our program as a child, and through a real sshd on loopback.
enum class Transport { kChild, kSsh };

class EitherSideTest : public CopyFixture, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    if (GetParam() != Transport::kSsh) return;
    if (const std::string why = LoopbackSshd::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(sshd_.Start(), "");
  }
  std::unique_ptr<FarSide> Open(std::string& why) override {
    if (GetParam() == Transport::kChild) return Child(why);
    return FarSide::Connect(SshTo(sshd_, far_.path()), TANDEMIR_CLI, "test", &why);
  }
  LoopbackSshd sshd_;
};

INSTANTIATE_TEST_SUITE_P(Over, EitherSideTest,
                         ::testing::Values(Transport::kChild, Transport::kSsh),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           return info.param == Transport::kChild ? "Child" : "Ssh";
                         });

TEST_P(EitherSideTest, ALookAnswersEachNameWithTheFieldsOfAListingItem) {
  far_.Write("a.txt", "abc", 1'600'000'001);
  far_.MakeDir("folder");
  std::string why;
  auto far = Open(why);
  ASSERT_TRUE(far) << why;
  LookAnswer answer;
  ASSERT_TRUE(far->Look({far_.path(), {"a.txt", "none", "folder", "../a.txt", "a//b", "/etc"}},
                        answer, &why))
      << why;
  struct stat root {
  }, file{};
  ASSERT_EQ(stat(far_.path().c_str(), &root), 0);
  ASSERT_EQ(stat((far_ / "a.txt").c_str(), &file), 0);
  EXPECT_EQ(answer.root_error, 0);
  EXPECT_EQ(answer.root_inode, root.st_ino);
  ASSERT_EQ(answer.items.size(), 6u);
  EXPECT_EQ(answer.items[0].kind, ListItem::Kind::kFile);
  EXPECT_EQ(answer.items[0].size, 3u);
  EXPECT_EQ(answer.items[0].seconds, 1'600'000'001);
  EXPECT_EQ(answer.items[0].inode, file.st_ino);
  EXPECT_EQ(answer.items[1].kind, ListItem::Kind::kMissing);
  EXPECT_EQ(answer.items[2].kind, ListItem::Kind::kOther);
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(answer.items[i].kind, ListItem::Kind::kUnreachable) << answer.items[i].rel;
    EXPECT_EQ(answer.items[i].error, EINVAL) << answer.items[i].rel;
  }
  // Many names go in several requests, answered in order.
  LookRequest many{far_.path(), {}};
  for (int i = 0; i < 5000; ++i) many.names.push_back(i % 2 ? "a.txt" : "none");
  ASSERT_TRUE(far->Look(many, answer, &why)) << why;
  ASSERT_EQ(answer.items.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(answer.items[i].kind, i % 2 ? ListItem::Kind::kFile : ListItem::Kind::kMissing);
  }
  EXPECT_EQ(far->Close(), 0);
}

TEST_P(EitherSideTest, APushOfHostileNamesAndDatesCommitsEachWhole) {
  const std::vector<File> files = HostileFiles();
  Write(near_, files);
  std::string why;
  auto far = Open(why);
  ASSERT_TRUE(far) << why;
  Collected got;
  CopyOptions options = Options(got);
  options.window_files = 3;  // the window fills and empties many times
  options.window_bytes = 1 << 20;
  ASSERT_TRUE(far->Push(PushItems(files), options, &why)) << why;
  ExpectCommitted(far_.path(), files, got);
  EXPECT_TRUE(LeftoverTemps(far_.path()).empty());
  // The conversation goes on.
  std::vector<ListItem> items;
  ASSERT_TRUE(far->List({far_.path(), true}, items, &why)) << why;
  EXPECT_EQ(far->Close(), 0);
}

TEST_P(EitherSideTest, APullOfHostileNamesAndDatesCommitsEachWhole) {
  const std::vector<File> files = HostileFiles();
  Write(far_, files);
  std::string why;
  auto far = Open(why);
  ASSERT_TRUE(far) << why;
  Collected got;
  CopyOptions options = Options(got);
  std::vector<CopyItem> items = PullItems(*far, files, options.far_root);
  ASSERT_TRUE(far->Pull(items, options, &why)) << why;
  ExpectCommitted(near_.path(), files, got);
  EXPECT_TRUE(LeftoverTemps(near_.path()).empty());
  EXPECT_EQ(far->Close(), 0);
}

TEST_F(CopyTest, APullWhoseFlushThreadsCannotStartFlushesOnTheCallersThread) {
  std::vector<File> files;
  for (int i = 0; i < 150; ++i) {
    files.push_back({"f" + std::to_string(i), std::string(100 + i, 'p'), 1'600'000'000 + 2 * i});
  }
  Write(far_, files);
  std::string why;
  auto far = Open(why);
  ASSERT_TRUE(far) << why;
  Collected got;
  CopyOptions options = Options(got);
  std::vector<CopyItem> items = PullItems(*far, files, options.far_root);
  int refused = 0;
  platform::faults::Scoped no_threads(
      [&refused](platform::faults::Point point, std::string_view name) {
        if (point != platform::faults::Point::kStartThread || name != "flush") return 0;
        ++refused;  // asked on the caller's thread only
        return EAGAIN;
      });
  ASSERT_TRUE(far->Pull(items, options, &why)) << why;
  EXPECT_GT(refused, 0);
  ExpectCommitted(near_.path(), files, got);
  EXPECT_TRUE(LeftoverTemps(near_.path()).empty());
  EXPECT_EQ(far->Close(), 0);
}

// Hostile names, as the near side would never send them but a damaged one might.
std::vector<std::string> EscapingNames() {
  return {"../outside", "in/../../outside",    "/tmp/outside", "a//b", "a/./b", "in/",
          "",           std::string("x\0y", 3)};
}

TEST_P(EitherSideTest, NamesThatWouldLeaveTheRootAreRefusedAndNothingIsWrittenOutside) {
  far_.Write("in/x", "x", 1'600'000'000);
  far_.Write("outside", "secret", 1'600'000'000);
  const std::vector<std::string> names = EscapingNames();
  // The far side's own check, over frames a near side sends as they stand.
  int error = 0;
  auto channel = platform::StartChild(TANDEMIR_CLI, {"serve"}, error);
  ASSERT_TRUE(channel);
  FrameSplitter splitter;
  auto send = [&](const Frame& frame) {
    ASSERT_TRUE(channel->WriteAll(EncodeFrame(frame), error));
  };
  auto receive = [&](Frame& frame) {
    char buffer[4096];
    while (splitter.Next(frame) != FrameSplitter::Result::kFrame) {
      const long got = channel->Read(buffer, sizeof buffer, error);
      ASSERT_GT(got, 0);
      splitter.Feed({buffer, static_cast<std::size_t>(got)});
    }
  };
  Frame frame;
  send(EncodeHello({}));
  receive(frame);
  ASSERT_TRUE(DecodeHello(frame));
  send(EncodeCopyRoot(FrameKind::kPushStart, {far_.path() + "in", false, 0, 0}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    send(EncodePushFile({i, names[i], 5, 1'600'000'000, 0, 0644, {}}));
    send(EncodeFileData(i, "WRONG"));
  }
  send(EncodeNumber(FrameKind::kPushEnd, 0));
  for (std::size_t i = 0; i < names.size(); ++i) {
    receive(frame);
    auto report = DecodeCopyReport(frame);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->index, i);
    EXPECT_EQ(report->status, static_cast<std::uint8_t>(CopyStatus::kTargetRefused)) << names[i];
    EXPECT_EQ(report->error, EINVAL) << names[i];
  }
  receive(frame);
  EXPECT_EQ(DecodeNumber(FrameKind::kCopyDone, frame), names.size());
  EXPECT_EQ(channel->Finish(error), 0);
  EXPECT_EQ(ReadFile(far_ / "outside"), "secret");
  EXPECT_FALSE(std::filesystem::exists("/tmp/outside"));
  EXPECT_FALSE(std::filesystem::exists(far_ / "a"));

  // Through the near side: a pull asks for them, and a push refuses them before it reads.
  std::string why;
  auto far = Open(why);
  ASSERT_TRUE(far) << why;
  Collected pulled;
  CopyOptions back = Options(pulled);
  back.far_root.root = far_.path() + "in";
  std::vector<CopyItem> asked;
  for (const std::string& name : names) asked.push_back({name, {}, {true, 6, 1'600'000'000}});
  ASSERT_TRUE(far->Pull(asked, back, &why)) << why;
  ASSERT_EQ(pulled.by_index.size(), names.size());
  for (const auto& [index, result] : pulled.by_index) {
    EXPECT_NE(result.status, CopyStatus::kOk) << "\"" << names[index] << "\"";
    EXPECT_EQ(result.error, EINVAL) << "\"" << names[index] << "\"";
  }
  near_.Write("outside", "near secret", 1'600'000'000);
  Collected pushed;
  CopyOptions options = Options(pushed);
  options.near_root = near_.path() + "in";
  std::vector<CopyItem> items;
  for (const std::string& name : names)
    items.push_back({name, SeenAt(near_.path(), "outside"), {}});
  ASSERT_TRUE(far->Push(items, options, &why)) << why;
  ASSERT_EQ(pushed.by_index.size(), names.size());
  for (const auto& [index, result] : pushed.by_index) {
    EXPECT_NE(result.status, CopyStatus::kOk) << "\"" << names[index] << "\"";
    EXPECT_EQ(result.error, EINVAL) << "\"" << names[index] << "\"";
  }
  EXPECT_EQ(ReadFile(far_ / "outside"), "secret");
  EXPECT_TRUE(LeftoverTemps(far_.path()).empty());
  EXPECT_TRUE(LeftoverTemps(near_.path()).empty());
  EXPECT_EQ(far->Close(), 0);
}

TEST_F(CopyTest, TheFarSideRefusesANameAsItStands) {
  // What the far side checks itself, whatever the near side sends.
  struct Case {
    const char* name;
    std::string rel;
    bool safe;
  } cases[] = {
      {"plain", "a", true},
      {"folders", "a/b/c.txt", true},
      {"dots in a name", "..a/b..", true},
      {"a backslash", "a\\..\\b", true},
      {"parent", "..", false},
      {"parent inside", "a/../b", false},
      {"current", "./a", false},
      {"absolute", "/a", false},
      {"empty part", "a//b", false},
      {"trailing slash", "a/", false},
      {"empty", "", false},
      {"NUL", std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeRelativeName(c.rel), c.safe) << c.name;
}

TEST_P(EitherSideTest, ATargetOrSourceChangedSinceTheCheckIsNotCopied) {
  near_.Write("pushed", "new", 1'600'000'000);
  far_.Write("pushed", "old", 1'500'000'000);
  far_.Write("pulled", "far", 1'600'000'000);
  std::string why;
  auto far = Open(why);
  ASSERT_TRUE(far) << why;
  LookAnswer answer;
  ASSERT_TRUE(far->Look({far_.path(), {"pushed", "pulled"}}, answer, &why)) << why;
  // Written there after the look: the push must not replace it, nor the pull take it.
  far_.Write("pushed", "newer there", 1'700'000'000);
  far_.Write("pulled", "changed", 1'700'000'000);
  Collected pushed;
  CopyOptions options = Options(pushed);
  ASSERT_TRUE(far->Push({{"pushed", SeenAt(near_.path(), "pushed"), ExpectedOf(answer.items[0])}},
                        options, &why))
      << why;
  EXPECT_EQ(pushed.by_index.at(0).status, CopyStatus::kTargetChanged)
      << Describe(pushed.by_index.at(0));
  EXPECT_TRUE(pushed.by_index.at(0).far);
  EXPECT_EQ(ReadFile(far_ / "pushed"), "newer there");
  Collected pulled;
  CopyOptions back = Options(pulled);
  ASSERT_TRUE(far->Pull({{"pulled", {}, ExpectedOf(answer.items[1])}}, back, &why)) << why;
  EXPECT_EQ(pulled.by_index.at(0).status, CopyStatus::kSourceChanged);
  EXPECT_FALSE(std::filesystem::exists(near_ / "pulled"));
  // And a near source changed since its check is not sent.
  const platform::SeenFile seen = SeenAt(near_.path(), "pushed");
  near_.Write("pushed", "rewritten", 1'600'000'000);
  Collected again;
  CopyOptions third = Options(again);
  ASSERT_TRUE(far->Push({{"pushed", seen, ExpectedOf(answer.items[0])}}, third, &why)) << why;
  EXPECT_EQ(again.by_index.at(0).status, CopyStatus::kSourceChanged);
  EXPECT_FALSE(again.by_index.at(0).far);
  EXPECT_TRUE(LeftoverTemps(far_.path()).empty());
  EXPECT_TRUE(LeftoverTemps(near_.path()).empty());
  EXPECT_EQ(far->Close(), 0);
}

TEST_P(EitherSideTest, AFarRootSwappedForALinkIsNotWrittenThrough) {
  near_.Write("a", "a", 1'600'000'000);
  far_.MakeDir("root");
  far_.MakeDir("elsewhere");
  far_.Write("root/b", "b", 1'600'000'000);
  std::string why;
  auto far = Open(why);
  ASSERT_TRUE(far) << why;
  LookAnswer answer;
  ASSERT_TRUE(far->Look({far_.path() + "root", {"a", "b"}}, answer, &why)) << why;
  ASSERT_EQ(answer.root_error, 0);
  std::filesystem::rename(far_ / "root", far_ / "moved");
  std::filesystem::create_directory_symlink(far_ / "elsewhere", far_ / "root");
  CopyRoot root{far_.path() + "root", true, answer.root_device, answer.root_inode};
  Collected pushed;
  CopyOptions options = Options(pushed);
  options.far_root = root;
  ASSERT_TRUE(far->Push({{"a", SeenAt(near_.path(), "a"), {}}}, options, &why)) << why;
  EXPECT_EQ(pushed.by_index.at(0).status, CopyStatus::kTargetChanged)
      << Describe(pushed.by_index.at(0));
  Collected pulled;
  CopyOptions back = Options(pulled);
  back.far_root = root;
  ASSERT_TRUE(far->Pull({{"b", {}, ExpectedOf(answer.items[1])}}, back, &why)) << why;
  EXPECT_EQ(pulled.by_index.at(0).status, CopyStatus::kSourceChanged)
      << Describe(pulled.by_index.at(0));
  // A folder below the root swapped for a link is not followed either.
  far_.MakeDir("other root");
  std::filesystem::create_directory_symlink(far_ / "elsewhere", far_ / "other root/sub");
  near_.Write("sub/c", "c", 1'600'000'000);
  Collected below;
  CopyOptions third = Options(below);
  third.far_root.root = far_.path() + "other root";
  ASSERT_TRUE(far->Push({{"sub/c", SeenAt(near_.path(), "sub/c"), {}}}, third, &why)) << why;
  EXPECT_NE(below.by_index.at(0).status, CopyStatus::kOk);
  EXPECT_TRUE(std::filesystem::is_empty(far_ / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(near_ / "b"));
  EXPECT_EQ(far->Close(), 0);
}

// What a far side of before these requests answers: its greeting, then, to the first request,
// that it does not know it.
std::string OldFarSide(const TempDir& dir) {
  const std::string path = dir / "old-far-side";
  std::ofstream(path, std::ios::binary)
      << EncodeFrame(EncodeHello({}))
      << EncodeFrame(EncodeError({kErrorRequest, "a request this program does not know"}));
  return path;
}

TEST_F(CopyTest, AFarSideThatDoesNotKnowTheRequestsIsNamedAndEveryItemFails) {
  near_.Write("a", "a", 1'600'000'000);
  const std::string old = OldFarSide(near_);
  const std::vector<std::string> kinds = {"look", "push", "pull"};
  for (const std::string& kind : kinds) {
    std::string why;
    int error = 0;
    auto far = FarSide::Over(platform::StartChild("cat", {old}, error), "test", &why);
    ASSERT_TRUE(far) << why;
    Collected got;
    CopyOptions options = Options(got);
    bool answered = false;
    if (kind == "look") {
      LookAnswer answer;
      answered = far->Look({far_.path(), {"a"}}, answer, &why);
    } else if (kind == "push") {
      answered = far->Push({{"a", SeenAt(near_.path(), "a"), {}}}, options, &why);
    } else {
      answered = far->Pull({{"a", {}, {}}}, options, &why);
    }
    EXPECT_FALSE(answered) << kind;
    EXPECT_NE(why.find("does not know"), std::string::npos) << kind << ": " << why;
    EXPECT_NE(why.find("update the program there"), std::string::npos) << kind << ": " << why;
    if (kind != "look") {
      ASSERT_EQ(got.by_index.size(), 1u) << kind;
      EXPECT_EQ(got.by_index.at(0).status, CopyStatus::kFailed) << kind;
      EXPECT_EQ(got.by_index.at(0).step, why) << kind;
    }
  }
  EXPECT_TRUE(LeftoverTemps(near_.path()).empty());
}

TEST_P(EitherSideTest, AStopKeepsWhatWasCommittedAndLeavesNoTemporary) {
  std::vector<File> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back({"f" + std::to_string(i), std::string(1000 + i, 'a' + i % 26), 1'600'000'000});
  }
  Write(near_, files);
  std::string why;
  auto far = Open(why);
  ASSERT_TRUE(far) << why;
  Collected got;
  CopyOptions options = Options(got);
  options.window_files = 8;
  // Asked to stop once the first answers have come, which the full window waits for.
  options.stop = [&got] { return !got.by_index.empty(); };
  ASSERT_TRUE(far->Push(PushItems(files), options, &why)) << why;
  ASSERT_EQ(got.by_index.size(), files.size());
  EXPECT_EQ(got.duplicates, 0);
  int committed = 0, cancelled = 0;
  for (const auto& [index, result] : got.by_index) {
    const std::string path = far_.path() + files[index].rel;
    if (result.status == CopyStatus::kOk) {
      ++committed;
      EXPECT_EQ(ReadFile(path), files[index].content);
    } else {
      EXPECT_EQ(result.status, CopyStatus::kCancelled) << Describe(result);
      EXPECT_FALSE(std::filesystem::exists(path)) << files[index].rel;
      ++cancelled;
    }
  }
  EXPECT_GT(committed, 0);
  EXPECT_GT(cancelled, 0);
  EXPECT_TRUE(LeftoverTemps(far_.path()).empty());
  // The conversation goes on after a stopped push.
  LookAnswer answer;
  EXPECT_TRUE(far->Look({far_.path(), {"f0"}}, answer, &why)) << why;
  EXPECT_EQ(far->Close(), 0);
}

// Through a real sshd: both directions, and a connection cut in the middle of a copy.
class SshCopyTest : public CopyFixture {
 protected:
  void SetUp() override {
    if (const std::string why = LoopbackSshd::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(sshd_.Start(), "");
  }
  std::unique_ptr<FarSide> Open(std::string& why) override { return Connect(why); }
  std::unique_ptr<FarSide> Connect(std::string& why) {
    return FarSide::Connect(SshTo(sshd_, far_.path()), sshd_.NotingFarProgram(TANDEMIR_CLI), "test",
                            &why);
  }
  LoopbackSshd sshd_;
};

TEST_F(SshCopyTest, BothDirectionsCarryHostileNamesAndDates) {
  const std::vector<File> files = HostileFiles();
  Write(near_, files);
  std::string why;
  auto far = Connect(why);
  ASSERT_TRUE(far) << why;
  Collected pushed;
  CopyOptions options = Options(pushed);
  ASSERT_TRUE(far->Push(PushItems(files), options, &why)) << why;
  ExpectCommitted(far_.path(), files, pushed);
  // Back again into a second near folder.
  TempDir back_dir;
  Collected pulled;
  CopyOptions back = Options(pulled);
  back.near_root = back_dir.path();
  std::vector<CopyItem> items = PullItems(*far, files, back.far_root);
  ASSERT_TRUE(far->Pull(items, back, &why)) << why;
  ExpectCommitted(back_dir.path(), files, pulled);
  EXPECT_EQ(far->Close(), 0);
  EXPECT_TRUE(LeftoverTemps(far_.path()).empty());
  EXPECT_TRUE(LeftoverTemps(back_dir.path()).empty());
}

// Each item that says committed is whole there; each other one is either not there or whole
// (its answer lost with the connection), never torn; no temporary is left on either side.
void ExpectNothingTorn(const std::string& root, const std::vector<File>& files,
                       const Collected& got, std::size_t& committed) {
  ASSERT_EQ(got.by_index.size(), files.size());
  EXPECT_EQ(got.duplicates, 0);
  committed = 0;
  for (const auto& [index, result] : got.by_index) {
    const std::string path = root + files[index].rel;
    if (result.status == CopyStatus::kOk) {
      ++committed;
      EXPECT_EQ(ReadFile(path), files[index].content) << files[index].rel;
    } else {
      EXPECT_EQ(result.status, CopyStatus::kFailed) << Describe(result);
      if (std::filesystem::exists(path)) {
        EXPECT_EQ(ReadFile(path), files[index].content) << files[index].rel;
      }
    }
  }
}

std::vector<File> ManyFiles() {
  std::vector<File> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                     std::string(40'000 + i, static_cast<char>('a' + i % 26)), 1'600'000'000});
  }
  return files;
}

TEST_F(SshCopyTest, AConnectionCutInAPushLeavesNothingTornAndTheRestFailed) {
  const std::vector<File> files = ManyFiles();
  Write(near_, files);
  std::string why;
  auto far = Connect(why);
  ASSERT_TRUE(far) << why;
  Collected got;
  CopyOptions options = Options(got);
  options.window_files = 32;
  auto hook = got.Hook();
  options.on_result = [&](const CopyResult& result) {
    hook(result);
    if (got.by_index.size() == 10) sshd_.KillSsh();
  };
  EXPECT_FALSE(far->Push(PushItems(files), options, &why));
  EXPECT_FALSE(why.empty());
  std::size_t committed = 0;
  ExpectNothingTorn(far_.path(), files, got, committed);
  EXPECT_GE(committed, 10u);
  EXPECT_LT(committed, files.size());
  ASSERT_TRUE(sshd_.FarProgramEnded());
  EXPECT_TRUE(LeftoverTemps(far_.path()).empty());
  EXPECT_TRUE(LeftoverTemps(near_.path()).empty());
}

TEST_F(SshCopyTest, AConnectionCutInAPullLeavesNothingTornAndTheRestFailed) {
  const std::vector<File> files = ManyFiles();
  Write(far_, files);
  std::string why;
  auto far = Connect(why);
  ASSERT_TRUE(far) << why;
  Collected got;
  CopyOptions options = Options(got);
  std::vector<CopyItem> items = PullItems(*far, files, options.far_root);
  // The near side commits in batches: cut when a few have come, in the middle of a file.
  options.stop = [&] {
    if (got.by_index.size() >= 64) sshd_.KillSsh();
    return false;
  };
  EXPECT_FALSE(far->Pull(items, options, &why));
  std::size_t committed = 0;
  ExpectNothingTorn(near_.path(), files, got, committed);
  EXPECT_LT(committed, files.size());
  EXPECT_TRUE(LeftoverTemps(near_.path()).empty());
  ASSERT_TRUE(sshd_.FarProgramEnded());
  EXPECT_TRUE(LeftoverTemps(far_.path()).empty());
}

}  // namespace
}  // namespace tandemir::remote

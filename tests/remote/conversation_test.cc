// Conversations with a far side: our own program as a child, programs that are not ours, streams
// cut short, and a real sshd on loopback reached through the system's ssh.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/pair_list.h"
#include "remote/far_side.h"
#include "support/loopback_sshd.h"
#include "support/temp_dir.h"

namespace tandemir::remote {
namespace {

using tandemir::testing::LoopbackSshd;
using tandemir::testing::TempDir;

// True when `text` holds `part`; the failure message shows the whole text.
::testing::AssertionResult Says(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" does not say \"" << part << "\"";
}

std::unique_ptr<FarSide> Start(const std::string& program, const std::vector<std::string>& args,
                               std::string& why) {
  int error = 0;
  auto child = platform::StartChild(program, args, error);
  if (!child) {
    why = "cannot start " + program;
    return nullptr;
  }
  return FarSide::Over(std::move(child), "test", &why);
}

// The listing the near side would get from its own scan of `root`.
std::vector<std::pair<std::string, std::int64_t>> LocalListing(const std::string& root,
                                                               bool recursive) {
  engine::NameList names;
  std::vector<engine::ScanSeconds> times;
  engine::Progress progress;
  ScanDir(root, "", recursive, names, {}, progress, nullptr, nullptr, nullptr, &times);
  std::vector<std::pair<std::string, std::int64_t>> listing;
  for (std::size_t i = 0; i < names.size(); ++i) listing.emplace_back(names[i], times[i]);
  return listing;
}

std::vector<std::pair<std::string, std::int64_t>> FarListing(const std::vector<ListItem>& items) {
  std::vector<std::pair<std::string, std::int64_t>> listing;
  for (const ListItem& item : items) {
    if (item.kind == ListItem::Kind::kFile) listing.emplace_back(item.rel, item.seconds);
  }
  return listing;
}

class ConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("a.txt", "a", 1'600'000'000);
    tree_.Write("Документы/отчёт.txt", "b", 1'600'000'002);
    tree_.Write("with space/it's $(x).txt", "c", 1'700'000'000);
    tree_.Write("deep/er/est/file", "d", 1'000'000'000);
    tree_.Write(".hidden", "e");
  }
  TempDir tree_;
};

TEST_F(ConversationTest, TheFarSideListsWhatTheLocalScanFindsInTheSameOrder) {
  std::string why;
  auto far = Start(TANDEMIR_CLI, {"serve"}, why);
  ASSERT_TRUE(far) << why;
  EXPECT_EQ(far->version(), kNewestVersion);
  for (bool recursive : {true, false}) {
    std::vector<ListItem> items;
    ASSERT_TRUE(far->List({tree_.path(), recursive}, items, &why)) << why;
    EXPECT_EQ(FarListing(items), LocalListing(tree_.path(), recursive));
  }
  EXPECT_EQ(far->Close(), 0);
}

TEST_F(ConversationTest, ARefusedRequestSaysWhyAndTheConversationGoesOn) {
  std::string why;
  auto far = Start(TANDEMIR_CLI, {"serve"}, why);
  ASSERT_TRUE(far) << why;
  std::vector<ListItem> items;
  EXPECT_FALSE(far->List({"relative/path/", true}, items, &why));
  EXPECT_TRUE(Says(why, "not an absolute path here: relative/path/"));
  EXPECT_TRUE(items.empty());
  ASSERT_TRUE(far->List({tree_.path(), true}, items, &why)) << why;
  EXPECT_EQ(FarListing(items).size(), 4u);
  EXPECT_EQ(far->Close(), 0);
}

TEST_F(ConversationTest, AFolderThatCannotBeListedComesBackAsUnread) {
  std::string why;
  auto far = Start(TANDEMIR_CLI, {"serve"}, why);
  ASSERT_TRUE(far) << why;
  std::vector<ListItem> items;
  ASSERT_TRUE(far->List({tree_.path() + "no such folder/", true}, items, &why)) << why;
  EXPECT_TRUE(FarListing(items).empty());
  EXPECT_EQ(far->Close(), 0);
}

// What a far side sends, written to a file and played back by cat.
std::string Playback(const TempDir& dir, const std::string& bytes) {
  std::string path = dir / "stream";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST_F(ConversationTest, AFarSideThatIsNotOursIsToldApart) {
  std::string why;
  EXPECT_FALSE(Start("sh", {"-c", "echo 'Welcome to the machine'; cat > /dev/null"}, why));
  EXPECT_TRUE(Says(why, "did not answer as this program does"));
  EXPECT_FALSE(Start("true", {}, why));
  EXPECT_TRUE(Says(why, "ended before greeting"));
}

TEST_F(ConversationTest, AFarSideOfAnotherVersionSaysWhichSideToUpdate) {
  Hello newer;
  newer.oldest = kNewestVersion + 5;
  newer.newest = kNewestVersion + 7;
  std::string why;
  EXPECT_FALSE(Start("cat", {Playback(tree_, EncodeFrame(EncodeHello(newer)))}, why));
  EXPECT_TRUE(Says(why, "update this program"));
}

TEST_F(ConversationTest, AListingCutShortOrMiscountedIsNoListing) {
  std::vector<Frame> frames;
  ListItem item;
  item.rel = "a.txt";
  AppendListItems({item, item}, frames);
  std::string whole = EncodeFrame(frames[0]);
  struct Case {
    const char* name;
    std::string after_hello;
    const char* says;
  } cases[] = {
      {"cut inside a frame", whole.substr(0, whole.size() - 3), "inside a frame"},
      {"ended before its end", whole, "ended the conversation"},
      {"end miscounted", whole + EncodeFrame(EncodeListEnd(3)), "another number of items"},
  };
  for (const Case& c : cases) {
    std::string why;
    auto far = Start("cat", {Playback(tree_, EncodeFrame(EncodeHello({})) + c.after_hello)}, why);
    ASSERT_TRUE(far) << c.name << ": " << why;
    std::vector<ListItem> items;
    EXPECT_FALSE(far->List({"/", true}, items, &why)) << c.name;
    EXPECT_TRUE(Says(why, c.says)) << c.name;
    EXPECT_TRUE(items.empty()) << c.name;
    EXPECT_FALSE(far->List({"/", true}, items, &why)) << c.name << ": the conversation is over";
  }
}

// A real sshd on loopback with keys made for the test, reached through the system's ssh.
class SshTest : public ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    if (const std::string why = LoopbackSshd::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(sshd_.Start(), "");
  }
  Location Here(const std::string& path) const { return {"root", "127.0.0.1", sshd_.port(), path}; }

  LoopbackSshd sshd_;
};

TEST_F(SshTest, AFarSideReachedThroughSshListsWhatTheLocalScanFinds) {
  std::string why;
  auto far = FarSide::Connect(Here(tree_.path()), TANDEMIR_CLI, "test", &why);
  ASSERT_TRUE(far) << why;
  std::vector<ListItem> items;
  ASSERT_TRUE(far->List({tree_.path(), true}, items, &why)) << why;
  EXPECT_EQ(FarListing(items), LocalListing(tree_.path(), true));
  EXPECT_EQ(far->Close(), 0);
}

TEST_F(SshTest, AMissingProgramAndAHostThatCannotBeReachedAreNamed) {
  std::string why;
  EXPECT_FALSE(FarSide::Connect(Here("/"), "/no/such/tandemir-cli", "test", &why));
  EXPECT_TRUE(Says(why, "/no/such/tandemir-cli was not found on 127.0.0.1"));
  Location closed = Here("/");
  closed.port = LoopbackSshd::FreePort();
  EXPECT_FALSE(FarSide::Connect(closed, TANDEMIR_CLI, "test", &why));
  EXPECT_TRUE(Says(why, "cannot reach 127.0.0.1"));
}

}  // namespace
}  // namespace tandemir::remote

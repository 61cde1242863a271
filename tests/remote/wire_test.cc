// The channel's frames: what one side writes the other reads back, and what a damaged or hostile
// stream does (refused, never read past its end, never allocated by its own word).
#include "remote/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandemir::remote {
namespace {

std::vector<ListItem> SomeItems(int count) {
  std::vector<ListItem> items;
  for (int i = 0; i < count; ++i) {
    ListItem item;
    item.rel = "folder " + std::to_string(i % 7) + "/файл " + std::to_string(i);
    item.size = 1ull << (i % 40);
    item.seconds = -86400 + i * 1000003ll;
    item.nanoseconds = static_cast<std::uint32_t>(i * 7919) % 1'000'000'000u;
    item.device = 0xfd00 + i;
    item.inode = 0xffffffffffull + i;
    if (i % 11 == 0) {
      item.kind = ListItem::Kind::kUnreadFolder;
      item.error = 13;
    }
    items.push_back(item);
  }
  return items;
}

std::vector<Frame> Split(const std::string& bytes, std::size_t piece) {
  FrameSplitter splitter;
  std::vector<Frame> frames;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    splitter.Feed(std::string_view(bytes).substr(at, piece));
    Frame frame;
    while (splitter.Next(frame) == FrameSplitter::Result::kFrame) frames.push_back(frame);
  }
  EXPECT_EQ(splitter.pending(), 0u);
  return frames;
}

TEST(WireTest, AListingComesThroughWholeInOrderHoweverTheBytesArrive) {
  std::vector<ListItem> items = SomeItems(5000);
  std::vector<Frame> frames;
  AppendListItems(items, frames, 4096);
  ASSERT_GT(frames.size(), 10u) << "the listing is cut into bounded frames";
  std::string stream;
  for (const Frame& frame : frames) stream += EncodeFrame(frame);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
    std::vector<ListItem> read;
    for (const Frame& frame : Split(stream, piece)) ASSERT_TRUE(DecodeListItems(frame, read));
    EXPECT_EQ(read, items) << "arriving " << piece << " bytes at a time";
  }
}

TEST(WireTest, HelloAndErrorComeThrough) {
  Hello hello;
  hello.program_version = "0.1.0";
  hello.case_folds = true;
  hello.file_system = "exfat";
  auto read = DecodeHello(EncodeHello(hello));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->program_version, "0.1.0");
  EXPECT_TRUE(read->case_folds);
  EXPECT_EQ(read->file_system, "exfat");
  auto error = DecodeError(EncodeError({2, "no such folder: /srv/backup/"}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 2u);
  EXPECT_EQ(error->text, "no such folder: /srv/backup/");
}

TEST(WireTest, AFrameCutShortAnywhereIsRefused) {
  std::vector<Frame> frames;
  AppendListItems(SomeItems(3), frames);
  ASSERT_EQ(frames.size(), 1u);
  const std::string& payload = frames[0].payload;
  for (std::size_t cut = 0; cut < payload.size(); ++cut) {
    std::vector<ListItem> read;
    EXPECT_FALSE(DecodeListItems({FrameKind::kListItems, payload.substr(0, cut)}, read)) << cut;
    EXPECT_TRUE(read.empty());
  }
  Frame hello = EncodeHello({});
  for (std::size_t cut = 0; cut < hello.payload.size(); ++cut) {
    EXPECT_FALSE(DecodeHello({FrameKind::kHello, hello.payload.substr(0, cut)})) << cut;
  }
}

TEST(WireTest, LengthsThatLieAreRefusedBeforeAnythingIsAllocated) {
  // A count of items far beyond what the payload holds.
  PayloadWriter count;
  count.U32(0xffffffffu);
  std::vector<ListItem> read;
  EXPECT_FALSE(DecodeListItems({FrameKind::kListItems, count.Take()}, read));
  // A text longer than its payload.
  PayloadWriter text;
  text.U32(0xfffffff0u).U8('x');
  PayloadReader reader(text.bytes());
  std::string value;
  EXPECT_FALSE(reader.Text(value));
  EXPECT_FALSE(reader.ok());
  // A frame longer than any frame may be: the stream is damaged for good.
  FrameSplitter splitter;
  splitter.Feed(std::string("\xff\xff\xff\x7f\x04", 5));
  Frame frame;
  EXPECT_EQ(splitter.Next(frame), FrameSplitter::Result::kDamaged);
  splitter.Feed(EncodeFrame(EncodeHello({})));
  EXPECT_EQ(splitter.Next(frame), FrameSplitter::Result::kDamaged);
}

TEST(WireTest, WhatIsNotOursIsNotAHello) {
  EXPECT_FALSE(DecodeHello({FrameKind::kHello, "Welcome to Ubuntu"}));
  EXPECT_FALSE(DecodeHello({FrameKind::kError, EncodeHello({}).payload}));
  Hello backwards;
  backwards.oldest = 3;
  backwards.newest = 2;
  EXPECT_FALSE(DecodeHello(EncodeHello(backwards)));
  std::vector<ListItem> read;
  std::vector<Frame> frames;
  ListItem bad;
  bad.nanoseconds = 1'000'000'000u;
  AppendListItems({bad}, frames);
  EXPECT_FALSE(DecodeListItems(frames[0], read));
}

struct VersionCase {
  const char* name;
  std::uint32_t our_oldest, our_newest, their_oldest, their_newest;
  std::uint32_t agreed;  // 0: none, and the message says which side to update
  const char* update;
};

class AgreeVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(AgreeVersionTest, TakesTheNewestBothSpeakOrSaysWhichSideToUpdate) {
  const VersionCase& c = GetParam();
  Hello ours, theirs;
  ours.oldest = c.our_oldest;
  ours.newest = c.our_newest;
  theirs.oldest = c.their_oldest;
  theirs.newest = c.their_newest;
  std::string why;
  auto agreed = AgreeVersion(ours, theirs, &why);
  if (c.agreed == 0) {
    EXPECT_FALSE(agreed);
    EXPECT_NE(why.find(c.update), std::string::npos) << why;
  } else {
    ASSERT_TRUE(agreed);
    EXPECT_EQ(*agreed, c.agreed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, AgreeVersionTest,
    ::testing::Values(VersionCase{"Same", 1, 1, 1, 1, 1, ""},
                      VersionCase{"TheyAreNewerButStillSpeakOurs", 1, 2, 2, 5, 2, ""},
                      VersionCase{"TheyAreOlderButWeStillSpeakTheirs", 2, 4, 1, 3, 3, ""},
                      VersionCase{"TheyAreTooOld", 3, 4, 1, 2, 0, "update the program there"},
                      VersionCase{"TheyAreTooNew", 1, 2, 3, 4, 0, "update this program"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyFramesTest, EachFrameOfACopyReadsBackAsWrittenAndRefusesDamage) {
  const std::string hostile = std::string("a\nb/\xd0\xb4 $(x)\0", 13);
  const Expected seen{true, 1u << 31, -86'400, 999'999'999, 7, 8};
  const PushFile push{3, hostile, 12, INT64_MIN + 1, 5, 0755, seen};
  EXPECT_EQ(DecodePushFile(EncodePushFile(push)), push);
  const PullFile pull{9, 1ull << 40, 253'402'300'799, 1, 0600};
  EXPECT_EQ(DecodePullFile(EncodePullFile(pull)), pull);
  const CopyReport report{4, 2, 13, "open the source", 10, -1, 2, 3, 4};
  EXPECT_EQ(DecodeCopyReport(EncodeCopyReport(report)), report);
  const CopyRoot root{"/far/root/", true, 1, 2};
  auto root_back =
      DecodeCopyRoot(FrameKind::kPushStart, EncodeCopyRoot(FrameKind::kPushStart, root));
  ASSERT_TRUE(root_back);
  EXPECT_EQ(root_back->root, root.root);
  EXPECT_EQ(root_back->inode, 2u);
  EXPECT_FALSE(DecodeCopyRoot(FrameKind::kPullStart, EncodeCopyRoot(FrameKind::kPushStart, root)));
  std::uint64_t index = 0;
  std::string_view bytes;
  const Frame data = EncodeFileData(6, std::string("\0\1data", 6));
  ASSERT_TRUE(DecodeFileData(data, index, bytes));
  EXPECT_EQ(index, 6u);
  EXPECT_EQ(bytes, std::string_view("\0\1data", 6));

  std::vector<PullName> names;
  for (std::uint64_t i = 0; i < 3000; ++i) names.push_back({i, hostile + std::to_string(i), seen});
  std::vector<Frame> frames;
  AppendPullNames(names, frames, 16 << 10);
  EXPECT_GT(frames.size(), 1u);
  std::vector<PullName> back;
  for (const Frame& frame : frames) ASSERT_TRUE(DecodePullNames(frame, back));
  EXPECT_EQ(back, names);

  LookAnswer answer;
  ListItem missing;
  missing.kind = ListItem::Kind::kMissing;
  missing.rel = hostile;
  answer.items = {missing};
  auto answer_back = DecodeLookAnswer(EncodeLookAnswer(answer));
  ASSERT_TRUE(answer_back);
  EXPECT_EQ(answer_back->items, answer.items);
  // A listing holds no such kind.
  std::vector<Frame> listing;
  AppendListItems({missing}, listing);
  std::vector<ListItem> items;
  EXPECT_FALSE(DecodeListItems(listing[0], items));

  // Every frame cut short, or with a byte too many, is refused.
  const std::vector<Frame> whole = {EncodePushFile(push), EncodePullFile(pull),
                                    EncodeCopyReport(report), frames[0], EncodeLookAnswer(answer)};
  for (const Frame& frame : whole) {
    for (int change : {-1, 1}) {
      Frame damaged = frame;
      if (change < 0) damaged.payload.pop_back();
      if (change > 0) damaged.payload.push_back('\0');
      std::vector<PullName> some;
      EXPECT_FALSE(DecodePushFile(damaged) || DecodePullFile(damaged) ||
                   DecodeCopyReport(damaged) || DecodePullNames(damaged, some) ||
                   DecodeLookAnswer(damaged))
          << static_cast<int>(frame.kind) << " changed by " << change;
    }
  }
}

}  // namespace
}  // namespace tandemir::remote

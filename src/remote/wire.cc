#include "remote/wire.h"

#include <algorithm>

namespace tandemir::remote {
namespace {

void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t GetLe(std::string_view in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  }
  return value;
}

constexpr std::size_t kHeader = 5;

}  // namespace

PayloadWriter& PayloadWriter::U8(std::uint8_t value) {
  bytes_.push_back(static_cast<char>(value));
  return *this;
}

PayloadWriter& PayloadWriter::U32(std::uint32_t value) {
  PutLe(bytes_, value, 4);
  return *this;
}

PayloadWriter& PayloadWriter::U64(std::uint64_t value) {
  PutLe(bytes_, value, 8);
  return *this;
}

PayloadWriter& PayloadWriter::Text(std::string_view value) {
  U32(static_cast<std::uint32_t>(value.size()));
  bytes_.append(value);
  return *this;
}

bool PayloadReader::Take(std::size_t count, std::string_view& taken) {
  if (!ok_ || rest_.size() < count) {
    ok_ = false;
    return false;
  }
  taken = rest_.substr(0, count);
  rest_.remove_prefix(count);
  return true;
}

bool PayloadReader::U8(std::uint8_t& value) {
  std::string_view taken;
  if (!Take(1, taken)) return false;
  value = static_cast<std::uint8_t>(taken[0]);
  return true;
}

bool PayloadReader::U32(std::uint32_t& value) {
  std::string_view taken;
  if (!Take(4, taken)) return false;
  value = static_cast<std::uint32_t>(GetLe(taken, 4));
  return true;
}

bool PayloadReader::U64(std::uint64_t& value) {
  std::string_view taken;
  if (!Take(8, taken)) return false;
  value = GetLe(taken, 8);
  return true;
}

bool PayloadReader::I64(std::int64_t& value) {
  std::uint64_t raw = 0;
  if (!U64(raw)) return false;
  value = static_cast<std::int64_t>(raw);
  return true;
}

bool PayloadReader::Text(std::string& value) {
  std::uint32_t size = 0;
  std::string_view taken;
  // The length is checked against what is left before anything is allocated.
  if (!U32(size) || !Take(size, taken)) return false;
  value.assign(taken);
  return true;
}

std::string EncodeFrame(const Frame& frame) {
  std::string out;
  out.reserve(kHeader + frame.payload.size());
  PutLe(out, frame.payload.size(), 4);
  out.push_back(static_cast<char>(frame.kind));
  out += frame.payload;
  return out;
}

FrameSplitter::Result FrameSplitter::Next(Frame& frame) {
  if (damaged_) return Result::kDamaged;
  std::string_view rest = std::string_view(buffer_).substr(start_);
  if (rest.size() < kHeader) return Result::kNeedMore;
  std::uint64_t size = GetLe(rest, 4);
  if (size > kMaxFrame) {
    damaged_ = true;
    return Result::kDamaged;
  }
  if (rest.size() < kHeader + size) return Result::kNeedMore;
  frame.kind = static_cast<FrameKind>(static_cast<unsigned char>(rest[4]));
  frame.payload.assign(rest.substr(kHeader, size));
  start_ += kHeader + size;
  // Bytes already cut are dropped once they are most of the buffer, so it stays bounded.
  if (start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return Result::kFrame;
}

Frame EncodeHello(const Hello& hello) {
  PayloadWriter writer;
  writer.Text(kMagic)
      .U32(hello.oldest)
      .U32(hello.newest)
      .Text(hello.program_version)
      .U8(hello.case_folds ? 1 : 0)
      .Text(hello.file_system);
  return {FrameKind::kHello, writer.Take()};
}

std::optional<Hello> DecodeHello(const Frame& frame) {
  if (frame.kind != FrameKind::kHello) return std::nullopt;
  PayloadReader reader(frame.payload);
  std::string magic;
  Hello hello;
  std::uint8_t folds = 0;
  if (!reader.Text(magic) || magic != kMagic) return std::nullopt;
  reader.U32(hello.oldest);
  reader.U32(hello.newest);
  reader.Text(hello.program_version);
  reader.U8(folds);
  reader.Text(hello.file_system);
  // A later version may add fields at the end: what is left is theirs, not damage.
  if (!reader.ok() || folds > 1 || hello.oldest > hello.newest) return std::nullopt;
  hello.case_folds = folds == 1;
  return hello;
}

std::optional<std::uint32_t> AgreeVersion(const Hello& ours, const Hello& theirs,
                                          std::string* why) {
  std::uint32_t low = std::max(ours.oldest, theirs.oldest);
  std::uint32_t high = std::min(ours.newest, theirs.newest);
  if (low <= high) return high;
  if (why) {
    *why = theirs.newest < ours.oldest
               ? "the far side speaks versions " + std::to_string(theirs.oldest) + " to " +
                     std::to_string(theirs.newest) + ", older than this program's " +
                     std::to_string(ours.oldest) + ": update the program there"
               : "the far side speaks versions " + std::to_string(theirs.oldest) + " to " +
                     std::to_string(theirs.newest) + ", newer than this program's " +
                     std::to_string(ours.newest) + ": update this program";
  }
  return std::nullopt;
}

Frame EncodeError(const ErrorReport& error) {
  PayloadWriter writer;
  writer.U32(error.code).Text(error.text);
  return {FrameKind::kError, writer.Take()};
}

std::optional<ErrorReport> DecodeError(const Frame& frame) {
  if (frame.kind != FrameKind::kError) return std::nullopt;
  PayloadReader reader(frame.payload);
  ErrorReport error;
  reader.U32(error.code);
  reader.Text(error.text);
  if (!reader.Done()) return std::nullopt;
  return error;
}

Frame EncodeListRequest(const ListRequest& request) {
  PayloadWriter writer;
  writer.Text(request.path).U8(request.recursive ? 1 : 0);
  return {FrameKind::kListRequest, writer.Take()};
}

std::optional<ListRequest> DecodeListRequest(const Frame& frame) {
  if (frame.kind != FrameKind::kListRequest) return std::nullopt;
  PayloadReader reader(frame.payload);
  ListRequest request;
  std::uint8_t recursive = 0;
  reader.Text(request.path);
  reader.U8(recursive);
  if (!reader.Done() || recursive > 1) return std::nullopt;
  request.recursive = recursive == 1;
  return request;
}

Frame EncodeListEnd(std::uint64_t items) {
  PayloadWriter writer;
  writer.U64(items);
  return {FrameKind::kListEnd, writer.Take()};
}

std::optional<std::uint64_t> DecodeListEnd(const Frame& frame) {
  if (frame.kind != FrameKind::kListEnd) return std::nullopt;
  PayloadReader reader(frame.payload);
  std::uint64_t items = 0;
  reader.U64(items);
  if (!reader.Done()) return std::nullopt;
  return items;
}

namespace {

void WriteItem(PayloadWriter& writer, const ListItem& item) {
  writer.U8(static_cast<std::uint8_t>(item.kind))
      .Text(item.rel)
      .U64(item.size)
      .I64(item.seconds)
      .U32(item.nanoseconds)
      .U64(item.device)
      .U64(item.inode)
      .U32(static_cast<std::uint32_t>(item.error));
}

bool ReadItem(PayloadReader& reader, ListItem& item,
              ListItem::Kind last = ListItem::Kind::kUnreadFolder) {
  std::uint8_t kind = 0;
  std::uint32_t error = 0;
  reader.U8(kind);
  reader.Text(item.rel);
  reader.U64(item.size);
  reader.I64(item.seconds);
  reader.U32(item.nanoseconds);
  reader.U64(item.device);
  reader.U64(item.inode);
  reader.U32(error);
  if (!reader.ok() || kind > static_cast<std::uint8_t>(last) || item.nanoseconds >= 1'000'000'000u)
    return false;
  item.kind = static_cast<ListItem::Kind>(kind);
  item.error = static_cast<std::int32_t>(error);
  return true;
}

// A count of items no payload of this frame's size can hold is a lie: each item takes at least
// `smallest` bytes.
bool CountFits(std::uint32_t count, const Frame& frame, std::size_t smallest) {
  return count <= frame.payload.size() / smallest;
}

// Items batched into frames of `kind` of about `budget` payload bytes each: a count, then the
// items as `write` puts them.
template <typename Item, typename Write>
void AppendCounted(FrameKind kind, const std::vector<Item>& items, std::vector<Frame>& frames,
                   std::size_t budget, Write write) {
  PayloadWriter writer;
  std::uint32_t count = 0;
  auto flush = [&] {
    if (count == 0) return;
    PayloadWriter head;
    head.U32(count);
    frames.push_back({kind, head.Take() + writer.Take()});
    writer = PayloadWriter();
    count = 0;
  };
  for (const Item& item : items) {
    write(writer, item);
    ++count;
    if (writer.bytes().size() >= budget) flush();
  }
  flush();
}

// Appends a counted frame's items, each read by `read`, to `out`; false when the frame is not of
// `kind` or is damaged (then nothing is appended).
template <typename Item, typename Read>
bool DecodeCounted(FrameKind kind, const Frame& frame, std::size_t smallest, std::vector<Item>& out,
                   Read read) {
  if (frame.kind != kind) return false;
  PayloadReader reader(frame.payload);
  std::uint32_t count = 0;
  if (!reader.U32(count) || !CountFits(count, frame, smallest)) return false;
  std::vector<Item> decoded(count);
  for (Item& item : decoded) {
    if (!read(reader, item)) return false;
  }
  if (!reader.Done()) return false;
  out.insert(out.end(), std::make_move_iterator(decoded.begin()),
             std::make_move_iterator(decoded.end()));
  return true;
}

}  // namespace

void AppendListItems(const std::vector<ListItem>& items, std::vector<Frame>& frames,
                     std::size_t budget) {
  AppendCounted(FrameKind::kListItems, items, frames, budget, WriteItem);
}

bool DecodeListItems(const Frame& frame, std::vector<ListItem>& items) {
  // Each item takes at least its fixed fields.
  constexpr std::size_t kSmallestItem = 1 + 4 + 8 + 8 + 4 + 8 + 8 + 4;
  return DecodeCounted(
      FrameKind::kListItems, frame, kSmallestItem, items,
      [](PayloadReader& reader, ListItem& item) { return ReadItem(reader, item); });
}

std::string_view PayloadReader::Rest() {
  std::string_view rest = rest_;
  rest_ = {};
  return rest;
}

namespace {

void WriteExpected(PayloadWriter& writer, const Expected& expected) {
  writer.U8(expected.file ? 1 : 0)
      .U64(expected.size)
      .I64(expected.seconds)
      .U32(expected.nanoseconds)
      .U64(expected.device)
      .U64(expected.inode);
}

bool ReadExpected(PayloadReader& reader, Expected& expected) {
  std::uint8_t file = 0;
  reader.U8(file);
  reader.U64(expected.size);
  reader.I64(expected.seconds);
  reader.U32(expected.nanoseconds);
  reader.U64(expected.device);
  reader.U64(expected.inode);
  expected.file = file == 1;
  return reader.ok() && file <= 1 && expected.nanoseconds < 1'000'000'000u;
}

// A count of items each at least `smallest` bytes long that the payload cannot hold is a lie.
}  // namespace

Expected ExpectedOf(const ListItem& item) {
  if (item.kind != ListItem::Kind::kFile) return {};
  return {true, item.size, item.seconds, item.nanoseconds, item.device, item.inode};
}

Frame EncodeLookRequest(const LookRequest& request) {
  PayloadWriter writer;
  writer.Text(request.root).U32(static_cast<std::uint32_t>(request.names.size()));
  for (const std::string& name : request.names) writer.Text(name);
  return {FrameKind::kLookRequest, writer.Take()};
}

std::optional<LookRequest> DecodeLookRequest(const Frame& frame) {
  if (frame.kind != FrameKind::kLookRequest) return std::nullopt;
  PayloadReader reader(frame.payload);
  LookRequest request;
  std::uint32_t count = 0;
  reader.Text(request.root);
  if (!reader.U32(count) || !CountFits(count, frame, 4)) return std::nullopt;
  request.names.resize(count);
  for (std::string& name : request.names) reader.Text(name);
  if (!reader.Done()) return std::nullopt;
  return request;
}

Frame EncodeLookAnswer(const LookAnswer& answer) {
  PayloadWriter writer;
  writer.U32(static_cast<std::uint32_t>(answer.root_error))
      .U64(answer.root_device)
      .U64(answer.root_inode)
      .U32(static_cast<std::uint32_t>(answer.items.size()));
  for (const ListItem& item : answer.items) WriteItem(writer, item);
  return {FrameKind::kLookAnswer, writer.Take()};
}

std::optional<LookAnswer> DecodeLookAnswer(const Frame& frame) {
  if (frame.kind != FrameKind::kLookAnswer) return std::nullopt;
  PayloadReader reader(frame.payload);
  LookAnswer answer;
  std::uint32_t error = 0, count = 0;
  reader.U32(error);
  reader.U64(answer.root_device);
  reader.U64(answer.root_inode);
  if (!reader.U32(count) || !CountFits(count, frame, 45)) return std::nullopt;
  answer.root_error = static_cast<std::int32_t>(error);
  answer.items.resize(count);
  for (ListItem& item : answer.items) {
    if (!ReadItem(reader, item, ListItem::Kind::kUnreachable)) return std::nullopt;
  }
  if (!reader.Done()) return std::nullopt;
  return answer;
}

Frame EncodeCopyRoot(FrameKind kind, const CopyRoot& root) {
  PayloadWriter writer;
  writer.Text(root.root).U8(root.has_id ? 1 : 0).U64(root.device).U64(root.inode);
  return {kind, writer.Take()};
}

std::optional<CopyRoot> DecodeCopyRoot(FrameKind kind, const Frame& frame) {
  if (frame.kind != kind) return std::nullopt;
  PayloadReader reader(frame.payload);
  CopyRoot root;
  std::uint8_t has_id = 0;
  reader.Text(root.root);
  reader.U8(has_id);
  reader.U64(root.device);
  reader.U64(root.inode);
  if (!reader.Done() || has_id > 1) return std::nullopt;
  root.has_id = has_id == 1;
  return root;
}

Frame EncodePushFile(const PushFile& file) {
  PayloadWriter writer;
  writer.U64(file.index)
      .Text(file.rel)
      .U64(file.size)
      .I64(file.seconds)
      .U32(file.nanoseconds)
      .U32(file.mode);
  WriteExpected(writer, file.target);
  return {FrameKind::kPushFile, writer.Take()};
}

std::optional<PushFile> DecodePushFile(const Frame& frame) {
  if (frame.kind != FrameKind::kPushFile) return std::nullopt;
  PayloadReader reader(frame.payload);
  PushFile file;
  reader.U64(file.index);
  reader.Text(file.rel);
  reader.U64(file.size);
  reader.I64(file.seconds);
  reader.U32(file.nanoseconds);
  reader.U32(file.mode);
  if (!ReadExpected(reader, file.target) || !reader.Done()) return std::nullopt;
  if (file.nanoseconds >= 1'000'000'000u) return std::nullopt;
  return file;
}

Frame EncodeFileData(std::uint64_t index, std::string_view bytes) {
  PayloadWriter writer;
  writer.U64(index);
  std::string payload = writer.Take();
  payload.append(bytes);
  return {FrameKind::kFileData, std::move(payload)};
}

bool DecodeFileData(const Frame& frame, std::uint64_t& index, std::string_view& bytes) {
  if (frame.kind != FrameKind::kFileData) return false;
  PayloadReader reader(frame.payload);
  if (!reader.U64(index)) return false;
  bytes = reader.Rest();
  return true;
}

Frame EncodeNumber(FrameKind kind, std::uint64_t value) {
  PayloadWriter writer;
  writer.U64(value);
  return {kind, writer.Take()};
}

std::optional<std::uint64_t> DecodeNumber(FrameKind kind, const Frame& frame) {
  if (frame.kind != kind) return std::nullopt;
  PayloadReader reader(frame.payload);
  std::uint64_t value = 0;
  reader.U64(value);
  if (!reader.Done()) return std::nullopt;
  return value;
}

Frame EncodeEmpty(FrameKind kind) { return {kind, {}}; }
bool DecodeEmpty(FrameKind kind, const Frame& frame) {
  return frame.kind == kind && frame.payload.empty();
}

void AppendPullNames(const std::vector<PullName>& names, std::vector<Frame>& frames,
                     std::size_t budget) {
  AppendCounted(FrameKind::kPullFiles, names, frames, budget,
                [](PayloadWriter& writer, const PullName& name) {
                  writer.U64(name.index).Text(name.rel);
                  WriteExpected(writer, name.source);
                });
}

bool DecodePullNames(const Frame& frame, std::vector<PullName>& names) {
  constexpr std::size_t kSmallest = 8 + 4 + 1 + 8 + 8 + 4 + 8 + 8;
  return DecodeCounted(FrameKind::kPullFiles, frame, kSmallest, names,
                       [](PayloadReader& reader, PullName& name) {
                         reader.U64(name.index);
                         reader.Text(name.rel);
                         return ReadExpected(reader, name.source);
                       });
}

Frame EncodePullFile(const PullFile& file) {
  PayloadWriter writer;
  writer.U64(file.index).U64(file.size).I64(file.seconds).U32(file.nanoseconds).U32(file.mode);
  return {FrameKind::kPullFile, writer.Take()};
}

std::optional<PullFile> DecodePullFile(const Frame& frame) {
  if (frame.kind != FrameKind::kPullFile) return std::nullopt;
  PayloadReader reader(frame.payload);
  PullFile file;
  reader.U64(file.index);
  reader.U64(file.size);
  reader.I64(file.seconds);
  reader.U32(file.nanoseconds);
  reader.U32(file.mode);
  if (!reader.Done() || file.nanoseconds >= 1'000'000'000u) return std::nullopt;
  return file;
}

Frame EncodeCopyReport(const CopyReport& report) {
  PayloadWriter writer;
  writer.U64(report.index)
      .U8(report.status)
      .U32(static_cast<std::uint32_t>(report.error))
      .Text(report.step)
      .U64(report.size)
      .I64(report.seconds)
      .U32(report.nanoseconds)
      .U64(report.device)
      .U64(report.inode);
  return {FrameKind::kCopyResult, writer.Take()};
}

std::optional<CopyReport> DecodeCopyReport(const Frame& frame) {
  if (frame.kind != FrameKind::kCopyResult) return std::nullopt;
  PayloadReader reader(frame.payload);
  CopyReport report;
  std::uint32_t error = 0;
  reader.U64(report.index);
  reader.U8(report.status);
  reader.U32(error);
  reader.Text(report.step);
  reader.U64(report.size);
  reader.I64(report.seconds);
  reader.U32(report.nanoseconds);
  reader.U64(report.device);
  reader.U64(report.inode);
  if (!reader.Done() || report.nanoseconds >= 1'000'000'000u) return std::nullopt;
  report.error = static_cast<std::int32_t>(error);
  return report;
}

bool SafeRelativeName(std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view part = rel.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace tandemir::remote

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

bool ReadItem(PayloadReader& reader, ListItem& item) {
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
  if (!reader.ok() || kind > 1 || item.nanoseconds >= 1'000'000'000u) return false;
  item.kind = static_cast<ListItem::Kind>(kind);
  item.error = static_cast<std::int32_t>(error);
  return true;
}

}  // namespace

void AppendListItems(const std::vector<ListItem>& items, std::vector<Frame>& frames,
                     std::size_t budget) {
  PayloadWriter writer;
  std::uint32_t count = 0;
  auto flush = [&] {
    if (count == 0) return;
    PayloadWriter head;
    head.U32(count);
    frames.push_back({FrameKind::kListItems, head.Take() + writer.Take()});
    writer = PayloadWriter();
    count = 0;
  };
  for (const ListItem& item : items) {
    WriteItem(writer, item);
    ++count;
    if (writer.bytes().size() >= budget) flush();
  }
  flush();
}

bool DecodeListItems(const Frame& frame, std::vector<ListItem>& items) {
  if (frame.kind != FrameKind::kListItems) return false;
  PayloadReader reader(frame.payload);
  std::uint32_t count = 0;
  if (!reader.U32(count)) return false;
  std::vector<ListItem> decoded;
  // Each item takes at least its fixed fields: a count larger than the payload can hold is a lie.
  constexpr std::size_t kSmallestItem = 1 + 4 + 8 + 8 + 4 + 8 + 8 + 4;
  if (count > frame.payload.size() / kSmallestItem) return false;
  decoded.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ListItem item;
    if (!ReadItem(reader, item)) return false;
    decoded.push_back(std::move(item));
  }
  if (!reader.Done()) return false;
  items.insert(items.end(), std::make_move_iterator(decoded.begin()),
               std::make_move_iterator(decoded.end()));
  return true;
}

}  // namespace tandemir::remote

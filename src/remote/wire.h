// The framed, versioned channel between the two sides of a remote entry. A frame is its payload's
// length (4 bytes, little-endian, at most kMaxFrame), one kind byte, then the payload; numbers in a
// payload are little-endian, texts are a 4-byte length and their bytes. Everything read is outside
// input: every read is bounded by what the frame holds, and a frame that lies about its size is
// refused, never trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandemir::remote {

// The versions of the channel this build speaks; the two sides use the highest both speak.
inline constexpr std::uint32_t kOldestVersion = 1;
inline constexpr std::uint32_t kNewestVersion = 1;
// The first bytes of the first frame each side sends, so that a far side that is not ours (a
// shell's greeting, another program) is told apart from a version mismatch.
inline constexpr std::string_view kMagic = "TANDEMIR";
inline constexpr std::uint32_t kMaxFrame = 16u << 20;

enum class FrameKind : std::uint8_t {
  kHello = 1,
  kError = 2,
  kListRequest = 3,
  kListItems = 4,
  kListEnd = 5,
  // Added within version 1: a far side that does not know them answers kError with
  // kErrorRequest (far_side.h), which the near side reports as a far program to update.
  kLookRequest = 6,
  kLookAnswer = 7,
  kPushStart = 8,
  kPushFile = 9,
  kFileData = 10,
  kPushCancel = 11,
  kPushFlush = 12,
  kPushEnd = 13,
  kCopyResult = 14,
  kCopyDone = 15,
  kPullStart = 16,
  kPullFiles = 17,
  kPullGo = 18,
  kPullFile = 19,
};

struct Frame {
  FrameKind kind{};
  std::string payload;
};

// Appends fields to a payload.
class PayloadWriter {
 public:
  PayloadWriter& U8(std::uint8_t value);
  PayloadWriter& U32(std::uint32_t value);
  PayloadWriter& U64(std::uint64_t value);
  PayloadWriter& I64(std::int64_t value) { return U64(static_cast<std::uint64_t>(value)); }
  PayloadWriter& Text(std::string_view value);
  const std::string& bytes() const { return bytes_; }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads fields from a payload; each read fails (and every later one too) once the payload has
// fewer bytes than asked for.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view bytes) : rest_(bytes) {}
  bool U8(std::uint8_t& value);
  bool U32(std::uint32_t& value);
  bool U64(std::uint64_t& value);
  bool I64(std::int64_t& value);
  bool Text(std::string& value);
  // Every byte not read yet (the data of a piece of a file).
  std::string_view Rest();
  bool ok() const { return ok_; }
  // True when every byte was read and no read failed: a payload with bytes left over is damaged.
  bool Done() const { return ok_ && rest_.empty(); }

 private:
  bool Take(std::size_t count, std::string_view& taken);
  std::string_view rest_;
  bool ok_ = true;
};

// The bytes of one frame on the channel.
std::string EncodeFrame(const Frame& frame);

// Cuts frames out of the bytes as they arrive from the channel.
class FrameSplitter {
 public:
  enum class Result { kFrame, kNeedMore, kDamaged };
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // kFrame with the next whole frame in `frame`; kNeedMore when it has not all arrived; kDamaged
  // (for good: the channel cannot be resynchronised) when a length is over kMaxFrame.
  Result Next(Frame& frame);
  // Bytes received but not yet cut into frames.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  bool damaged_ = false;
};

// What each side says first.
struct Hello {
  std::uint32_t oldest = kOldestVersion;
  std::uint32_t newest = kNewestVersion;
  std::string program_version;  // for messages only
  bool case_folds = false;      // names differing only in ASCII case are one file there
  std::string file_system;      // the far root's file system type, for messages and rules
};

Frame EncodeHello(const Hello& hello);
// Nothing when the frame is not a hello of ours (wrong kind, missing magic, damaged payload).
std::optional<Hello> DecodeHello(const Frame& frame);

// The version both sides speak, or nothing with `why` saying which side must be updated.
std::optional<std::uint32_t> AgreeVersion(const Hello& ours, const Hello& theirs, std::string* why);

// A failure the other side reports: a code for programs and a text for people.
struct ErrorReport {
  std::uint32_t code = 0;
  std::string text;
};
Frame EncodeError(const ErrorReport& error);
std::optional<ErrorReport> DecodeError(const Frame& frame);

// One item of a side's listing, in the order the scan emits them.
struct ListItem {
  // A listing holds files and unread folders; a look's answer may say any of these.
  enum class Kind : std::uint8_t {
    kFile = 0,
    kUnreadFolder = 1,
    kMissing = 2,      // nothing at the name (or a folder on the way is missing)
    kOther = 3,        // a folder, a link, a device, or a link in place of a folder on the way
    kUnreachable = 4,  // it could not be looked at: `error` says why
  };
  Kind kind = Kind::kFile;
  std::string rel;  // relative to the listed root, folders joined by '/'
  std::uint64_t size = 0;
  std::int64_t seconds = 0;  // modification time, whole seconds since 1970 (UTC); kLookAgain
                             // when the far side's scan could not keep it
  std::uint32_t nanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int32_t error = 0;  // for an unread folder: why (errno on the far side)

  bool operator==(const ListItem&) const = default;
};

inline constexpr std::int64_t kLookAgain = INT64_MIN;

// What the near side asks for: the files below `path` on the far side (its subfolders too when
// `recursive`), with the scan's rules for what is left out.
struct ListRequest {
  std::string path;
  bool recursive = false;
};
Frame EncodeListRequest(const ListRequest& request);
std::optional<ListRequest> DecodeListRequest(const Frame& frame);

// The end of a listing: how many items it had, so a cut stream is never taken for a short tree.
Frame EncodeListEnd(std::uint64_t items);
std::optional<std::uint64_t> DecodeListEnd(const Frame& frame);

// Items batched into frames of at most about `budget` payload bytes each.
void AppendListItems(const std::vector<ListItem>& items, std::vector<Frame>& frames,
                     std::size_t budget = 64 << 10);
// Appends the frame's items to `items`; false when the frame is not a listing or is damaged (then
// nothing is appended).
bool DecodeListItems(const Frame& frame, std::vector<ListItem>& items);

// Looks at single files below `root`, many names to a frame; the answer has one item per name,
// in the same order, with the same fields as a listing's, and the root's own identity.
struct LookRequest {
  std::string root;
  std::vector<std::string> names;  // relative, folders joined by '/'
};
struct LookAnswer {
  std::int32_t root_error = 0;  // 0 when the root is an open folder
  std::uint64_t root_device = 0;
  std::uint64_t root_inode = 0;
  std::vector<ListItem> items;
};
Frame EncodeLookRequest(const LookRequest& request);
std::optional<LookRequest> DecodeLookRequest(const Frame& frame);
Frame EncodeLookAnswer(const LookAnswer& answer);
std::optional<LookAnswer> DecodeLookAnswer(const Frame& frame);

// Where the files of a push or a pull are on the far side: below `root`, which must still be the
// folder the asking side saw when `has_id` (else it is taken as the far side first opens it).
struct CopyRoot {
  std::string root;
  bool has_id = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// What the asking side saw of a file at the other end: nothing, or a file with these fields (a
// look's or a listing's item). The other end goes ahead only while the file is still that.
struct Expected {
  bool file = false;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Expected&) const = default;
};

// What a look's item says: a file with its fields, or nothing there (any other kind is no file).
Expected ExpectedOf(const ListItem& item);

// One file of a push: its name below the root, what its data is, and what the near side saw at
// the far target. Its data follows in kFileData frames until `size` bytes have come.
struct PushFile {
  std::uint64_t index = 0;  // the caller's, given back in its result
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::uint32_t mode = 0644;
  Expected target;
  bool operator==(const PushFile&) const = default;
};

// One file asked of a pull, and the source as the near side saw it.
struct PullName {
  std::uint64_t index = 0;
  std::string rel;
  Expected source;
  bool operator==(const PullName&) const = default;
};

// The head of one file a pull sends: its data follows in kFileData frames, then its kCopyResult
// (kOk when the source was read whole and unchanged).
struct PullFile {
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::uint32_t mode = 0644;
  bool operator==(const PullFile&) const = default;
};

// How one file ended on the side that wrote or read it. `status` is a platform::CopyStatus;
// for a committed push, the target as it was read back after its rename.
struct CopyReport {
  std::uint64_t index = 0;
  std::uint8_t status = 0;
  std::int32_t error = 0;  // an errno there, 0 when none
  std::string step;        // what failed, in a few words
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const CopyReport&) const = default;
};

Frame EncodeCopyRoot(FrameKind kind, const CopyRoot& root);  // kPushStart or kPullStart
std::optional<CopyRoot> DecodeCopyRoot(FrameKind kind, const Frame& frame);
Frame EncodePushFile(const PushFile& file);
std::optional<PushFile> DecodePushFile(const Frame& frame);
// A piece of the data of the file `index`.
Frame EncodeFileData(std::uint64_t index, std::string_view bytes);
// The piece's bytes are a view into the frame's payload.
bool DecodeFileData(const Frame& frame, std::uint64_t& index, std::string_view& bytes);
// A frame of only an index (kPushCancel), a count (kCopyDone), a flag (kPushEnd: stopped) or
// nothing (kPushFlush, kPullGo).
Frame EncodeNumber(FrameKind kind, std::uint64_t value);
std::optional<std::uint64_t> DecodeNumber(FrameKind kind, const Frame& frame);
Frame EncodeEmpty(FrameKind kind);
bool DecodeEmpty(FrameKind kind, const Frame& frame);
// Names of a pull batched into frames of at most about `budget` payload bytes each.
void AppendPullNames(const std::vector<PullName>& names, std::vector<Frame>& frames,
                     std::size_t budget = 64 << 10);
bool DecodePullNames(const Frame& frame, std::vector<PullName>& names);
Frame EncodePullFile(const PullFile& file);
std::optional<PullFile> DecodePullFile(const Frame& frame);
Frame EncodeCopyReport(const CopyReport& report);
std::optional<CopyReport> DecodeCopyReport(const Frame& frame);

// A name below a root as the far side takes it: relative, its folders joined by '/', with no
// empty, "." or ".." part and no NUL. Nothing else is ever opened there.
bool SafeRelativeName(std::string_view rel);

}  // namespace tandemir::remote

#include "remote/far_side.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <system_error>
#include <thread>

#include "engine/pair_list.h"
#include "platform/faults.h"
#include "platform/paths.h"

namespace tandemir::remote {
namespace {

enum class Got { kFrame, kEnd, kBroken };

// Reads until the splitter holds a whole frame. kEnd when the stream ended between frames;
// kBroken, with `why`, on a read failure, damage or an end inside a frame.
Got ReadFrame(platform::Channel& channel, FrameSplitter& splitter, Frame& frame,
              std::string_view peer, std::string* why) {
  char buffer[64 << 10];
  for (;;) {
    switch (splitter.Next(frame)) {
      case FrameSplitter::Result::kFrame:
        return Got::kFrame;
      case FrameSplitter::Result::kDamaged:
        if (why) *why = std::string(peer) + " sent a damaged stream";
        return Got::kBroken;
      case FrameSplitter::Result::kNeedMore:
        break;
    }
    int error = 0;
    long got = channel.Read(buffer, sizeof buffer, error);
    if (got == 0) {
      if (splitter.pending() == 0) {
        if (why) *why = std::string(peer) + " ended the conversation";
        return Got::kEnd;
      }
      if (why) *why = std::string(peer) + " ended the stream inside a frame";
      return Got::kBroken;
    }
    if (got < 0) {
      if (why) *why = "reading from " + std::string(peer) + ": " + std::strerror(error);
      return Got::kBroken;
    }
    splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

// With `ended`, a far side that has stopped reading (EPIPE) is not a failure here: what it sent
// before it ended is read next, and says more than the broken pipe would.
bool Send(platform::Channel& channel, const Frame& frame, std::string* why, bool* ended = nullptr) {
  int error = 0;
  if (channel.WriteAll(EncodeFrame(frame), error)) return true;
  if (ended && error == EPIPE) {
    *ended = true;
    return true;
  }
  if (why) *why = std::string("writing to the channel: ") + std::strerror(error);
  return false;
}

Hello OurHello(std::string_view program_version) {
  Hello hello;
  hello.program_version = std::string(program_version);
  return hello;
}

// One listing, sent in bounded frames as the scan hands its names back.
bool SendListing(platform::Channel& channel, const ListRequest& request) {
  if (!platform::IsAbsolutePath(request.path)) {
    return Send(channel,
                EncodeError({kErrorNotAbsolute, "not an absolute path here: " + request.path}),
                nullptr);
  }
  engine::NameList names;
  std::vector<engine::ScanSeconds> times;
  std::vector<engine::UnreadRel> unread;
  engine::Progress progress;
  ScanDir(request.path, "", request.recursive, names, {}, progress, &unread, nullptr, nullptr,
          &times);
  std::vector<ListItem> items;
  items.reserve(unread.size() + names.size());
  for (const engine::UnreadRel& folder : unread) {
    ListItem item;
    item.kind = ListItem::Kind::kUnreadFolder;
    item.rel = folder.rel;
    item.error = folder.error;
    items.push_back(std::move(item));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    ListItem item;
    item.rel = std::move(names[i]);
    engine::ScanSeconds time = i < times.size() ? times[i] : engine::kOddTime;
    item.seconds = time == engine::kOddTime || time == engine::kNoTime ? kLookAgain : time;
    items.push_back(std::move(item));
  }
  std::vector<Frame> frames;
  AppendListItems(items, frames);
  frames.push_back(EncodeListEnd(items.size()));
  for (const Frame& frame : frames) {
    if (!Send(channel, frame, nullptr)) return false;
  }
  return true;
}

using platform::CopyStatus;

// Pieces of a file's data are about this large on the wire.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// A side writing files commits them in batches of at most this many files or bytes, so that
// the flushes of a batch overlap and few temporaries are open at once.
constexpr std::size_t kBatchFiles = 128;
constexpr std::uint64_t kBatchBytes = std::uint64_t{16} << 20;
constexpr std::size_t kFlushThreads = 16;
// How many look requests, each of at most kLookNames names, are in flight at once.
constexpr std::size_t kLookNames = 2048;
constexpr std::size_t kLooksInFlight = 4;
constexpr std::size_t kMostInFlight = 512;

std::uint8_t StatusByte(CopyStatus status) { return static_cast<std::uint8_t>(status); }

ListItem ItemOf(const platform::FileId& id, std::string rel) {
  ListItem item;
  item.rel = std::move(rel);
  switch (id.kind) {
    case platform::FileId::Kind::kFile:
      item.kind = ListItem::Kind::kFile;
      break;
    case platform::FileId::Kind::kMissing:
      item.kind = ListItem::Kind::kMissing;
      break;
    case platform::FileId::Kind::kOther:
      item.kind = ListItem::Kind::kOther;
      break;
    case platform::FileId::Kind::kUnreachable:
      item.kind = ListItem::Kind::kUnreachable;
      item.error = id.error;
      break;
  }
  item.size = id.size;
  item.seconds = id.mtime;
  item.nanoseconds = id.mtime_nsec;
  item.device = id.device;
  item.inode = id.inode;
  return item;
}

// True when `now` is still what the other side saw (`expected`).
bool AsExpected(const platform::FileId& now, const Expected& expected) {
  if (!expected.file) return now.kind == platform::FileId::Kind::kMissing;
  return now.is_file() && now.size == expected.size && now.mtime == expected.seconds &&
         now.mtime_nsec == expected.nanoseconds && now.device == expected.device &&
         now.inode == expected.inode;
}

// The far side's handling of a root and the names below it. A name is used only once it is
// found safe (SafeRelativeName); everything is opened through the cursor, below the root, never
// through a link; with the near side's identity of the root, a root that is another folder now
// (a link swapped in) reaches nothing.
class FarRoot {
 public:
  explicit FarRoot(const CopyRoot& root) : root_(root) {
    id_ = {root.device, root.inode};
    absolute_ = platform::IsAbsolutePath(root_.root);
  }
  platform::FileRef Ref(const std::string& rel) const {
    return {root_.root, rel, root_.has_id ? &id_ : nullptr};
  }
  // Why `rel` may not be used here, as a report; nothing when it may.
  std::optional<CopyReport> Refusal(std::uint64_t index, const std::string& rel, CopyStatus unfit) {
    CopyReport report;
    report.index = index;
    if (!absolute_) {
      report.status = StatusByte(CopyStatus::kFailed);
      report.error = EINVAL;
      report.step = "find the root (not an absolute path here)";
      return report;
    }
    if (!SafeRelativeName(rel)) {
      report.status = StatusByte(CopyStatus::kTargetRefused);
      report.error = EINVAL;
      report.step = "take the name below the root";
      return report;
    }
    now_ = tree_.Stat(Ref(rel));
    if (now_.kind == platform::FileId::Kind::kUnreachable && now_.error == platform::kRootMoved) {
      report.status = StatusByte(unfit);
      report.step = "find the root as the near side saw it";
      return report;
    }
    return std::nullopt;
  }
  const platform::FileId& now() const { return now_; }
  platform::TreeCursor& tree() { return tree_; }

 private:
  CopyRoot root_;
  platform::FolderId id_;
  bool absolute_ = false;
  platform::TreeCursor tree_;
  platform::FileId now_;
};

CopyReport Report(std::uint64_t index, const platform::PreparedCopy& copy) {
  CopyReport report;
  report.index = index;
  report.status = StatusByte(copy.status);
  report.error = copy.error;
  report.step = std::string(copy.step);
  if (copy.status == CopyStatus::kOk) {
    report.size = copy.written.size;
    report.seconds = copy.written.mtime;
    report.nanoseconds = copy.written.mtime_nsec;
    report.device = copy.written.device;
    report.inode = copy.written.inode;
  }
  return report;
}

// Flushes the data of `copies` on up to kFlushThreads threads at once: a disk given many
// flushes together ends them sooner than one after another. Each copy is flushed by one thread,
// and every thread is joined before this returns; a thread that cannot be started (or the
// thread-start fault, named "flush") leaves its share to the caller's thread.
void FlushTogether(std::vector<platform::PreparedCopy*>& copies) {
  const std::size_t threads = std::min(kFlushThreads, copies.size());
  if (threads <= 1) return platform::FlushCopies(copies);
  std::vector<std::vector<platform::PreparedCopy*>> shares(threads);
  for (std::size_t i = 0; i < copies.size(); ++i) shares[i % threads].push_back(copies[i]);
  std::vector<std::jthread> started;
  for (std::size_t t = 1; t < threads; ++t) {
    if (platform::faults::At(platform::faults::Point::kStartThread, "flush") != 0) break;
    try {
      started.emplace_back([&shares, t] { platform::FlushCopies(shares[t]); });
    } catch (const std::system_error&) {
      break;
    }
  }
  platform::FlushCopies(shares[0]);
  for (std::size_t t = started.size() + 1; t < threads; ++t) platform::FlushCopies(shares[t]);
}

// Copies prepared one after another, committed together: their data flushed at once, renamed,
// their folders flushed, and only then reported.
class Batch {
 public:
  struct Entry {
    std::uint64_t index;
    platform::PreparedCopy copy;
  };
  void Add(std::uint64_t index, platform::PreparedCopy copy) {
    bytes_ += copy.size;
    entries_.push_back({index, std::move(copy)});
  }
  bool Full() const { return entries_.size() >= kBatchFiles || bytes_ >= kBatchBytes; }
  bool empty() const { return entries_.empty(); }
  template <typename Reported>
  void Commit(const Reported& reported) {
    std::vector<platform::PreparedCopy*> copies;
    for (Entry& entry : entries_) copies.push_back(&entry.copy);
    FlushTogether(copies);
    for (platform::PreparedCopy* copy : copies) platform::CommitCopy(*copy);
    std::vector<platform::PreparedCopy*> none;
    platform::FlushCopies(none, copies);
    Take(reported);
  }
  // Drops every copy: none is renamed.
  template <typename Reported>
  void Abandon(const Reported& reported) {
    for (Entry& entry : entries_) {
      platform::AbortCopy(entry.copy);
      entry.copy.status = CopyStatus::kCancelled;
      entry.copy.error = 0;
      entry.copy.step = "copy the data";
    }
    Take(reported);
  }

 private:
  template <typename Reported>
  void Take(const Reported& reported) {
    std::vector<Entry> entries = std::move(entries_);
    entries_.clear();
    bytes_ = 0;
    for (Entry& entry : entries) reported(entry.index, entry.copy);
  }
  std::vector<Entry> entries_;
  std::uint64_t bytes_ = 0;
};

enum class Served { kDone, kBroken };

// One push: files come with their data; each is written to a temporary as it arrives, and
// committed with its batch. A stream that ends inside leaves no temporary: the copies not
// committed are dropped, which removes theirs.
Served ServePush(platform::Channel& channel, FrameSplitter& splitter, const CopyRoot& root) {
  FarRoot far(root);
  Batch batch;
  std::uint64_t reports = 0;
  bool broken = false;
  auto send = [&](const CopyReport& report) {
    ++reports;
    if (!Send(channel, EncodeCopyReport(report), nullptr)) broken = true;
  };
  auto reported = [&](std::uint64_t index, const platform::PreparedCopy& copy) {
    send(Report(index, copy));
  };
  struct Current {
    bool active = false;
    bool discarding = false;  // answered already: its data is read and dropped
    PushFile file;
    std::uint64_t got = 0;
    platform::PreparedCopy copy;
  } current;
  auto finish = [&] {
    platform::EndStreamedCopy(current.copy);
    if (current.copy.status == CopyStatus::kOk) {
      batch.Add(current.file.index, std::move(current.copy));
    } else {
      reported(current.file.index, current.copy);
    }
    current.active = false;
    if (batch.Full()) batch.Commit(reported);
  };
  Frame frame;
  while (!broken) {
    if (ReadFrame(channel, splitter, frame, "the near side", nullptr) != Got::kFrame) {
      return Served::kBroken;  // the copies not committed are dropped with `batch`
    }
    if (auto file = DecodePushFile(frame)) {
      if (current.active) return Served::kBroken;
      current.active = true;
      current.discarding = false;
      current.got = 0;
      current.file = std::move(*file);
      current.copy = platform::PreparedCopy();
      if (auto refused =
              far.Refusal(current.file.index, current.file.rel, CopyStatus::kTargetChanged)) {
        send(*refused);
        current.discarding = true;
      } else if (!AsExpected(far.now(), current.file.target)) {
        CopyReport report;
        report.index = current.file.index;
        report.status = StatusByte(CopyStatus::kTargetChanged);
        report.step = "compare the target with the check";
        send(report);
        current.discarding = true;
      } else {
        platform::StreamedFile streamed{current.file.size, current.file.seconds,
                                        current.file.nanoseconds, current.file.mode};
        current.copy = platform::BeginStreamedCopy(far.tree(), far.Ref(current.file.rel),
                                                   platform::Seen(far.now()), streamed);
        if (current.copy.status != CopyStatus::kOk) {
          reported(current.file.index, current.copy);
          current.discarding = true;
        }
      }
      if (current.file.size == 0) {
        if (current.discarding) {
          current.active = false;
        } else {
          finish();
        }
      }
      continue;
    }
    std::uint64_t index = 0;
    std::string_view bytes;
    if (DecodeFileData(frame, index, bytes)) {
      if (!current.active || index != current.file.index ||
          bytes.size() > current.file.size - current.got) {
        return Served::kBroken;
      }
      current.got += bytes.size();
      if (!current.discarding && !platform::GiveStreamedData(current.copy, bytes)) {
        reported(current.file.index, current.copy);
        current.discarding = true;
      }
      if (current.got == current.file.size) {
        if (current.discarding) {
          current.active = false;
        } else {
          finish();
        }
      }
      continue;
    }
    if (auto cancelled = DecodeNumber(FrameKind::kPushCancel, frame)) {
      if (!current.active || *cancelled != current.file.index) return Served::kBroken;
      if (!current.discarding) {
        platform::AbortCopy(current.copy);
        CopyReport report;
        report.index = current.file.index;
        report.status = StatusByte(CopyStatus::kCancelled);
        report.step = "copy the data";
        send(report);
      }
      current.active = false;
      continue;
    }
    if (DecodeEmpty(FrameKind::kPushFlush, frame)) {
      if (!batch.empty()) batch.Commit(reported);
      continue;
    }
    if (auto stopped = DecodeNumber(FrameKind::kPushEnd, frame)) {
      if (current.active) return Served::kBroken;
      if (*stopped != 0) {
        batch.Abandon(reported);
      } else {
        batch.Commit(reported);
      }
      if (broken || !Send(channel, EncodeNumber(FrameKind::kCopyDone, reports), nullptr)) {
        return Served::kBroken;
      }
      return Served::kDone;
    }
    Send(channel, EncodeError({kErrorRequest, "a frame that has no place in a push"}), nullptr);
    return Served::kBroken;
  }
  return Served::kBroken;
}

// One pull: every name is read first (so that the near side is never kept from reading while
// it still writes names), then each file is sent whole, its report last.
Served ServePull(platform::Channel& channel, FrameSplitter& splitter, const CopyRoot& root) {
  std::vector<PullName> names;
  Frame frame;
  for (;;) {
    if (ReadFrame(channel, splitter, frame, "the near side", nullptr) != Got::kFrame) {
      return Served::kBroken;
    }
    if (DecodeEmpty(FrameKind::kPullGo, frame)) break;
    if (!DecodePullNames(frame, names)) {
      Send(channel, EncodeError({kErrorRequest, "a frame that has no place in a pull"}), nullptr);
      return Served::kBroken;
    }
  }
  FarRoot far(root);
  std::string buffer(kPiece, '\0');
  for (const PullName& name : names) {
    CopyReport report;
    report.index = name.index;
    if (auto refused = far.Refusal(name.index, name.rel, CopyStatus::kSourceChanged)) {
      report = *refused;
    } else if (!AsExpected(far.now(), name.source)) {
      report.status = StatusByte(CopyStatus::kSourceChanged);
      report.step = "compare the source with the check";
    } else {
      platform::SourceStream source(far.tree(), far.Ref(name.rel), platform::Seen(far.now()));
      if (source.status() == CopyStatus::kOk) {
        const platform::FileId& id = source.source();
        if (!Send(channel,
                  EncodePullFile({name.index, id.size, id.mtime, id.mtime_nsec, source.mode()}),
                  nullptr)) {
          return Served::kBroken;
        }
        std::uint64_t sent = 0;
        for (;;) {
          const long got = source.Read(buffer.data(), buffer.size());
          if (got <= 0) break;
          // More than the head announced: the file grew, and the near side's copy would fail.
          const auto piece = static_cast<std::size_t>(
              std::min<std::uint64_t>(static_cast<std::uint64_t>(got), id.size - sent));
          if (piece > 0 &&
              !Send(channel, EncodeFileData(name.index, {buffer.data(), piece}), nullptr)) {
            return Served::kBroken;
          }
          sent += piece;
        }
        if (source.status() == CopyStatus::kOk) source.Finish();
      }
      report.status = StatusByte(source.status());
      report.error = source.error();
      report.step = std::string(source.step());
    }
    if (!Send(channel, EncodeCopyReport(report), nullptr)) return Served::kBroken;
  }
  return Send(channel, EncodeNumber(FrameKind::kCopyDone, names.size()), nullptr) ? Served::kDone
                                                                                  : Served::kBroken;
}

bool SendLook(platform::Channel& channel, const LookRequest& request) {
  LookAnswer answer;
  platform::Folder root;
  int error = 0;
  if (!platform::IsAbsolutePath(request.root)) {
    answer.root_error = EINVAL;
  } else if (root.OpenRoot(request.root, error)) {
    answer.root_device = root.id().device;
    answer.root_inode = root.id().inode;
  } else {
    answer.root_error = error;
  }
  CopyRoot where{request.root, answer.root_error == 0, answer.root_device, answer.root_inode};
  FarRoot far(where);
  answer.items.reserve(request.names.size());
  for (const std::string& name : request.names) {
    if (answer.root_error != 0 || !SafeRelativeName(name)) {
      ListItem item;
      item.kind = ListItem::Kind::kUnreachable;
      item.rel = name;
      item.error = answer.root_error != 0 ? answer.root_error : EINVAL;
      answer.items.push_back(std::move(item));
      continue;
    }
    answer.items.push_back(ItemOf(far.tree().Stat(far.Ref(name)), name));
  }
  return Send(channel, EncodeLookAnswer(answer), nullptr);
}

}  // namespace

int Serve(platform::Channel& channel, std::string_view program_version) {
  FrameSplitter splitter;
  Frame frame;
  Hello ours = OurHello(program_version);
  if (!Send(channel, EncodeHello(ours), nullptr)) return 1;
  if (ReadFrame(channel, splitter, frame, "the near side", nullptr) != Got::kFrame) return 1;
  auto theirs = DecodeHello(frame);
  if (!theirs) {
    Send(channel, EncodeError({kErrorRequest, "the first frame was not a greeting"}), nullptr);
    return 1;
  }
  std::string why;
  if (!AgreeVersion(ours, *theirs, &why)) {
    // Said from the near side's point of view: "the far side" there is this program.
    Send(channel, EncodeError({kErrorVersion, why}), nullptr);
    return 1;
  }
  for (;;) {
    Got got = ReadFrame(channel, splitter, frame, "the near side", nullptr);
    if (got != Got::kFrame) return got == Got::kEnd ? 0 : 1;
    if (auto request = DecodeListRequest(frame)) {
      if (!SendListing(channel, *request)) return 1;
      continue;
    }
    if (auto request = DecodeLookRequest(frame)) {
      if (!SendLook(channel, *request)) return 1;
      continue;
    }
    if (auto root = DecodeCopyRoot(FrameKind::kPushStart, frame)) {
      if (ServePush(channel, splitter, *root) != Served::kDone) return 1;
      continue;
    }
    if (auto root = DecodeCopyRoot(FrameKind::kPullStart, frame)) {
      if (ServePull(channel, splitter, *root) != Served::kDone) return 1;
      continue;
    }
    Send(channel, EncodeError({kErrorRequest, "a request this program does not know"}), nullptr);
    return 1;
  }
}

FarSide::~FarSide() { Close(); }

std::unique_ptr<FarSide> FarSide::Connect(const Location& location, std::string_view remote_program,
                                          std::string_view program_version, std::string* why) {
  std::string ssh = platform::EnvironmentVariable("TANDEMIR_SSH");
  if (ssh.empty()) ssh = "ssh";
  int error = 0;
  auto child = platform::StartChild(ssh, SshArguments(location, remote_program), error);
  if (!child) {
    if (why) *why = "starting " + ssh + ": " + std::strerror(error);
    return nullptr;
  }
  std::unique_ptr<FarSide> far(new FarSide(std::move(child)));
  far->far_name_ = location.host;
  if (!far->Greet(program_version, why)) {
    int status = far->Close();
    // ssh ends with 255 when it cannot reach the host, and the far shell with 127 when the
    // program is not there; ssh has said the first on standard error already.
    if (why && status == 255) *why = "cannot reach " + location.host + " through " + ssh;
    if (why && status == 127) {
      *why = std::string(remote_program) + " was not found on " + location.host +
             " (install it there, or name it with --remote-program)";
    }
    return nullptr;
  }
  return far;
}

std::unique_ptr<FarSide> FarSide::Over(std::unique_ptr<platform::Channel> channel,
                                       std::string_view program_version, std::string* why) {
  std::unique_ptr<FarSide> far(new FarSide(std::move(channel)));
  if (!far->Greet(program_version, why)) return nullptr;
  return far;
}

bool FarSide::Greet(std::string_view program_version, std::string* why) {
  Hello ours = OurHello(program_version);
  broken_ = true;
  bool ended = false;
  if (!Send(*channel_, EncodeHello(ours), why, &ended)) return false;
  Frame frame;
  std::string read_why;
  Got got = ReadFrame(*channel_, splitter_, frame, far_name_, &read_why);
  if (got != Got::kFrame) {
    // A far side that ends at once has said why on standard error (ssh, a shell, the program).
    if (why) *why = got == Got::kEnd ? far_name_ + " ended before greeting" : read_why;
    if (why && got == Got::kBroken && splitter_.pending() > 0) {
      *why = far_name_ + " did not answer as this program does";
    }
    return false;
  }
  auto theirs = DecodeHello(frame);
  if (!theirs) {
    if (auto error = DecodeError(frame)) {
      if (why) *why = far_name_ + ": " + error->text;
    } else if (why) {
      *why = far_name_ + " did not answer as this program does";
    }
    return false;
  }
  theirs_ = *theirs;
  auto agreed = AgreeVersion(ours, theirs_, why);
  if (!agreed) return false;
  version_ = *agreed;
  broken_ = false;
  return true;
}

bool FarSide::Receive(Frame& frame, std::string* why) {
  if (broken_ || ReadFrame(*channel_, splitter_, frame, far_name_, why) != Got::kFrame) {
    broken_ = true;
    return false;
  }
  if (auto error = DecodeError(frame)) {
    if (why) *why = far_name_ + ": " + error->text;
    if (why && error->code == kErrorRequest) *why += " (update the program there)";
    if (error->code != kErrorNotAbsolute) broken_ = true;
    return false;
  }
  return true;
}

bool FarSide::List(const ListRequest& request, std::vector<ListItem>& items, std::string* why) {
  if (broken_) {
    if (why) *why = "the conversation with " + far_name_ + " is over";
    return false;
  }
  bool ended = false;
  if (!Send(*channel_, EncodeListRequest(request), why, &ended)) {
    broken_ = true;
    return false;
  }
  std::vector<ListItem> got;
  Frame frame;
  for (;;) {
    if (!Receive(frame, why)) return false;
    if (auto end = DecodeListEnd(frame)) {
      if (*end != got.size()) {
        broken_ = true;
        if (why) *why = far_name_ + " announced another number of items than it sent";
        return false;
      }
      break;
    }
    if (!DecodeListItems(frame, got)) {
      broken_ = true;
      if (why) *why = far_name_ + " sent a damaged listing";
      return false;
    }
  }
  items.insert(items.end(), std::make_move_iterator(got.begin()),
               std::make_move_iterator(got.end()));
  return true;
}

bool FarSide::SendFrame(const Frame& frame, std::string* why) {
  bool ended = false;
  if (!Send(*channel_, frame, why, &ended)) {
    broken_ = true;
    return false;
  }
  // A far side that stopped reading has said why, or ended: what it sent is read next.
  if (ended) far_ended_ = true;
  return true;
}

void FarSide::Drop() {
  broken_ = true;
  if (auto* child = dynamic_cast<platform::ChildProcess*>(channel_.get())) child->Kill();
  Close();
}

bool FarSide::Look(const LookRequest& request, LookAnswer& answer, std::string* why) {
  if (broken_) {
    if (why) *why = "the conversation with " + far_name_ + " is over";
    return false;
  }
  LookAnswer whole;
  std::size_t sent = 0, answered = 0;
  const std::size_t requests =
      std::max<std::size_t>(1, (request.names.size() + kLookNames - 1) / kLookNames);
  Frame frame;
  while (answered < requests) {
    while (sent < requests && sent - answered < kLooksInFlight) {
      LookRequest part;
      part.root = request.root;
      const std::size_t from = sent * kLookNames;
      const std::size_t to = std::min(request.names.size(), from + kLookNames);
      part.names.assign(request.names.begin() + static_cast<std::ptrdiff_t>(from),
                        request.names.begin() + static_cast<std::ptrdiff_t>(to));
      if (!SendFrame(EncodeLookRequest(part), why)) return false;
      ++sent;
    }
    if (!Receive(frame, why)) return false;
    auto got = DecodeLookAnswer(frame);
    const std::size_t from = answered * kLookNames;
    const std::size_t expected = std::min(request.names.size(), from + kLookNames) - from;
    if (!got || got->items.size() != expected) {
      broken_ = true;
      if (why) *why = far_name_ + " sent a damaged answer to a look";
      return false;
    }
    whole.root_error = got->root_error;
    whole.root_device = got->root_device;
    whole.root_inode = got->root_inode;
    whole.items.insert(whole.items.end(), std::make_move_iterator(got->items.begin()),
                       std::make_move_iterator(got->items.end()));
    ++answered;
  }
  answer = std::move(whole);
  return true;
}

namespace {

// The near side's end of a copy: which items have their result, and the reason given to every
// other one when the conversation breaks.
class Results {
 public:
  Results(std::size_t count, const CopyOptions& options)
      : done_(count, false), on_result_(options.on_result) {}
  bool done(std::size_t index) const { return index < done_.size() && done_[index]; }
  void Give(CopyResult result) {
    if (done(result.index)) return;
    done_[result.index] = true;
    if (on_result_) on_result_(result);
  }
  void Give(std::size_t index, CopyStatus status, int error, std::string_view step, bool far) {
    CopyResult result;
    result.index = index;
    result.status = status;
    result.error = error;
    result.step = std::string(step);
    result.far = far;
    Give(std::move(result));
  }
  void GiveLocal(std::size_t index, const platform::PreparedCopy& copy) {
    CopyResult result;
    result.index = index;
    result.status = copy.status;
    result.error = copy.error;
    result.step = std::string(copy.step);
    if (copy.status == CopyStatus::kOk) result.written = ItemOf(copy.written, {});
    Give(std::move(result));
  }
  // Every item without a result yet.
  void GiveRest(CopyStatus status, std::string_view step, bool far) {
    for (std::size_t i = 0; i < done_.size(); ++i) {
      if (!done_[i]) Give(i, status, 0, step, far);
    }
  }

 private:
  std::vector<bool> done_;
  const std::function<void(const CopyResult&)>& on_result_;
};

bool Stopped(const CopyOptions& options) { return options.stop && options.stop(); }

// A name this side may open below its root: safe as the far side takes it, and holding no
// separator of this system's other than '/' (a '\\' on Windows), which would cut it into other
// parts.
bool NearNameSafe(const std::string& rel) {
  return SafeRelativeName(rel) &&
         (platform::kSeparator == '/' || rel.find(platform::kSeparator) == std::string::npos);
}

// The near side's name for the item: its '/' made this system's separator.
std::string NearRel(const std::string& rel) {
  std::string native = rel;
  std::replace(native.begin(), native.end(), '/', platform::kSeparator);
  return native;
}

}  // namespace

bool FarSide::Push(const std::vector<CopyItem>& items, const CopyOptions& options,
                   std::string* why) {
  Results results(items.size(), options);
  std::string broke;
  auto fail_rest = [&] {
    broken_ = true;
    results.GiveRest(CopyStatus::kFailed, broke, true);
    if (why) *why = broke;
    Drop();
    return false;
  };
  if (broken_) {
    broke = "the conversation with " + far_name_ + " is over";
    return fail_rest();
  }
  // Files sent whose result has not come: their index and size.
  std::map<std::uint64_t, std::uint64_t> in_flight;
  std::uint64_t bytes_in_flight = 0;
  std::uint64_t far_reports = 0;
  bool flush_asked = true;
  auto take_report = [&](const Frame& frame) {
    auto report = DecodeCopyReport(frame);
    if (!report || report->index >= items.size()) return false;
    auto it = in_flight.find(report->index);
    if (it == in_flight.end()) return false;
    bytes_in_flight -= it->second;
    in_flight.erase(it);
    ++far_reports;
    CopyResult result;
    result.index = static_cast<std::size_t>(report->index);
    result.status = static_cast<CopyStatus>(report->status);
    result.error = report->error;
    result.far = report->status != StatusByte(CopyStatus::kOk);
    result.step = report->step;
    if (result.status == CopyStatus::kOk) {
      result.written.rel = items[result.index].rel;
      result.written.size = report->size;
      result.written.seconds = report->seconds;
      result.written.nanoseconds = report->nanoseconds;
      result.written.device = report->device;
      result.written.inode = report->inode;
    }
    results.Give(std::move(result));
    return true;
  };
  // Reads one report: false with `broke` when the conversation broke.
  auto read_report = [&] {
    Frame frame;
    if (!Receive(frame, &broke)) return false;
    if (!take_report(frame)) {
      broke = far_name_ + " sent a damaged answer to a push";
      return false;
    }
    return true;
  };
  if (!SendFrame(EncodeCopyRoot(FrameKind::kPushStart, options.far_root), &broke)) {
    return fail_rest();
  }
  // The far side's reports of the files in flight must fit the pipes' buffers while this side
  // is still writing: they are small, and so many always do.
  const std::size_t window_files = std::clamp<std::size_t>(options.window_files, 1, kMostInFlight);
  platform::TreeCursor tree;
  std::string held(kPiece, '\0'), next(kPiece, '\0');
  bool stopped = false;
  // A far side that stopped reading is sent nothing more: its answers and the reason it
  // ended are read below.
  for (std::size_t i = 0; i < items.size() && !stopped && !far_ended_; ++i) {
    if (Stopped(options)) {
      stopped = true;
      break;
    }
    // The window: once it is full, the far side is asked to commit what it holds, and this
    // side waits until half of it is free again, so that the far side goes on committing in
    // batches rather than one file each time one is answered.
    if (in_flight.size() >= window_files || bytes_in_flight >= options.window_bytes) {
      if (!flush_asked) {
        if (!SendFrame(EncodeEmpty(FrameKind::kPushFlush), &broke)) return fail_rest();
        flush_asked = true;
      }
      while (!in_flight.empty() &&
             (in_flight.size() > window_files / 2 || bytes_in_flight > options.window_bytes / 2)) {
        if (!read_report()) return fail_rest();
      }
    }
    const CopyItem& item = items[i];
    // The far side refuses such a name too; this side does not read outside its root either.
    if (!NearNameSafe(item.rel)) {
      results.Give(i, CopyStatus::kTargetRefused, EINVAL, "take the name below the root", false);
      continue;
    }
    const std::string rel = NearRel(item.rel);
    platform::SourceStream source(tree, {options.near_root, rel}, item.near);
    if (source.status() != CopyStatus::kOk) {
      results.Give(i, source.status(), source.error(), source.step(), false);
      continue;
    }
    const platform::FileId id = source.source();
    PushFile file{i, item.rel, id.size, id.mtime, id.mtime_nsec, source.mode(), item.far};
    // The far side takes a file as whole once its announced size has come: the last piece is
    // sent only once this side has read the source to its end, unchanged. An empty file's head
    // is its last piece.
    bool head_sent = false;
    auto send_head = [&] {
      head_sent = true;
      in_flight[i] = id.size;
      bytes_in_flight += id.size;
      flush_asked = false;
      return SendFrame(EncodePushFile(file), &broke);
    };
    if (id.size > 0 && !send_head()) return fail_rest();
    std::size_t held_size = 0;
    std::uint64_t read = 0;
    bool failed = false;
    for (;;) {
      const long got = source.Read(next.data(), next.size());
      if (got < 0) {
        failed = true;
        break;
      }
      if (got == 0) break;
      read += static_cast<std::uint64_t>(got);
      if (read > id.size) {
        failed = true;  // it grew: Finish says so
        break;
      }
      if (held_size > 0 && !SendFrame(EncodeFileData(i, {held.data(), held_size}), &broke)) {
        return fail_rest();
      }
      held.swap(next);
      held_size = static_cast<std::size_t>(got);
      if (far_ended_) break;
      if (Stopped(options)) {
        stopped = true;
        break;
      }
    }
    if (far_ended_) break;  // in flight: answered below, or failed with the reason
    if (stopped) {
      if (head_sent && !SendFrame(EncodeNumber(FrameKind::kPushCancel, i), &broke)) {
        return fail_rest();
      }
      results.Give(i, CopyStatus::kCancelled, 0, "copy the data", false);
      break;
    }
    if (failed || !source.Finish()) {
      if (source.status() == CopyStatus::kOk) source.Finish();
      CopyStatus status =
          source.status() == CopyStatus::kOk ? CopyStatus::kSourceChanged : source.status();
      std::string_view step =
          source.status() == CopyStatus::kOk ? "read the source unchanged" : source.step();
      if (head_sent && !SendFrame(EncodeNumber(FrameKind::kPushCancel, i), &broke)) {
        return fail_rest();
      }
      results.Give(i, status, source.error(), step, false);
      continue;
    }
    if (!head_sent && !send_head()) return fail_rest();
    if (held_size > 0 && !SendFrame(EncodeFileData(i, {held.data(), held_size}), &broke)) {
      return fail_rest();
    }
  }
  if (!far_ended_ && !SendFrame(EncodeNumber(FrameKind::kPushEnd, stopped ? 1 : 0), &broke)) {
    return fail_rest();
  }
  for (;;) {
    Frame frame;
    if (!Receive(frame, &broke)) return fail_rest();
    if (auto done = DecodeNumber(FrameKind::kCopyDone, frame)) {
      if (*done != far_reports || !in_flight.empty()) {
        broke = far_name_ + " answered for another number of files than it was sent";
        return fail_rest();
      }
      break;
    }
    if (!take_report(frame)) {
      broke = far_name_ + " sent a damaged answer to a push";
      return fail_rest();
    }
  }
  results.GiveRest(CopyStatus::kCancelled, "copy the data", false);
  return true;
}

bool FarSide::Pull(const std::vector<CopyItem>& items, const CopyOptions& options,
                   std::string* why) {
  Results results(items.size(), options);
  platform::TreeCursor tree;
  Batch batch;
  auto reported = [&](std::uint64_t index, const platform::PreparedCopy& copy) {
    results.GiveLocal(static_cast<std::size_t>(index), copy);
  };
  struct Current {
    bool active = false;
    bool discarding = false;
    std::uint64_t index = 0;
    platform::PreparedCopy copy;
  } current;
  std::string broke;
  // A broken conversation: the copies whose data all came and was found unchanged there are
  // whole and are committed; every other item fails with the reason.
  auto fail_rest = [&] {
    platform::AbortCopy(current.copy);
    batch.Commit(reported);
    results.GiveRest(CopyStatus::kFailed, broke, true);
    if (why) *why = broke;
    Drop();
    return false;
  };
  auto stop = [&] {
    platform::AbortCopy(current.copy);
    batch.Abandon(reported);
    results.GiveRest(CopyStatus::kCancelled, "copy the data", false);
    Drop();
    return true;
  };
  if (broken_) {
    broke = "the conversation with " + far_name_ + " is over";
    return fail_rest();
  }
  std::vector<PullName> names;
  names.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) names.push_back({i, items[i].rel, items[i].far});
  std::vector<Frame> frames;
  frames.push_back(EncodeCopyRoot(FrameKind::kPullStart, options.far_root));
  AppendPullNames(names, frames);
  frames.push_back(EncodeEmpty(FrameKind::kPullGo));
  for (const Frame& frame : frames) {
    if (!SendFrame(frame, &broke)) return fail_rest();
  }
  frames.clear();
  std::vector<std::string> near_rels(items.size());
  std::uint64_t far_reports = 0;
  Frame frame;
  for (;;) {
    if (Stopped(options)) return stop();
    if (!Receive(frame, &broke)) return fail_rest();
    if (auto file = DecodePullFile(frame)) {
      if (current.active || file->index >= items.size() || results.done(file->index)) {
        broke = far_name_ + " sent a damaged pull";
        return fail_rest();
      }
      current.active = true;
      current.discarding = false;
      current.index = file->index;
      current.copy = platform::PreparedCopy();
      if (!NearNameSafe(items[file->index].rel)) {
        results.Give(file->index, CopyStatus::kTargetRefused, EINVAL,
                     "take the name below the root", false);
        current.discarding = true;
        continue;
      }
      near_rels[file->index] = NearRel(items[file->index].rel);
      current.copy = platform::BeginStreamedCopy(
          tree, {options.near_root, near_rels[file->index]}, items[file->index].near,
          {file->size, file->seconds, file->nanoseconds, file->mode});
      if (current.copy.status != CopyStatus::kOk) {
        results.GiveLocal(file->index, current.copy);
        current.discarding = true;
      }
      continue;
    }
    std::uint64_t index = 0;
    std::string_view bytes;
    if (DecodeFileData(frame, index, bytes)) {
      if (!current.active || index != current.index) {
        broke = far_name_ + " sent a damaged pull";
        return fail_rest();
      }
      if (!current.discarding && !platform::GiveStreamedData(current.copy, bytes)) {
        results.GiveLocal(index, current.copy);
        current.discarding = true;
      }
      continue;
    }
    if (auto report = DecodeCopyReport(frame)) {
      if (report->index >= items.size() || (current.active && report->index != current.index)) {
        broke = far_name_ + " sent a damaged pull";
        return fail_rest();
      }
      ++far_reports;
      const auto at = static_cast<std::size_t>(report->index);
      const bool whole = report->status == StatusByte(CopyStatus::kOk);
      if (current.active) {
        current.active = false;
        if (whole && !current.discarding) {
          platform::EndStreamedCopy(current.copy);
          if (current.copy.status == CopyStatus::kOk) {
            batch.Add(at, std::move(current.copy));
            if (batch.Full()) batch.Commit(reported);
          } else {
            results.GiveLocal(at, current.copy);
          }
          continue;
        }
        platform::AbortCopy(current.copy);
      }
      if (!whole) {
        results.Give(at, static_cast<CopyStatus>(report->status), report->error, report->step,
                     true);
      } else if (!results.done(at)) {
        broke = far_name_ + " sent a damaged pull";
        return fail_rest();
      }
      continue;
    }
    if (auto done = DecodeNumber(FrameKind::kCopyDone, frame)) {
      if (current.active || *done != items.size() || far_reports != items.size()) {
        broke = far_name_ + " answered for another number of files than it was asked";
        return fail_rest();
      }
      break;
    }
    broke = far_name_ + " sent a damaged pull";
    return fail_rest();
  }
  batch.Commit(reported);
  results.GiveRest(CopyStatus::kFailed, "receive the file", true);
  return true;
}

int FarSide::Close() {
  if (!channel_) return status_or_zero_;
  int status = 0;
  if (auto* child = dynamic_cast<platform::ChildProcess*>(channel_.get())) {
    int error = 0;
    status = child->Finish(error);
  }
  channel_.reset();
  status_or_zero_ = status;
  return status;
}

}  // namespace tandemir::remote

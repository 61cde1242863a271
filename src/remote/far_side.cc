#include "remote/far_side.h"

#include <cerrno>
#include <cstring>

#include "engine/pair_list.h"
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

// The two ends of a remote entry's channel. The far side (`tandemir-cli serve`) answers one near
// side over its standard input and output; the near side starts it through the system's ssh and
// asks. Every frame is checked as outside input on both ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"
#include "platform/fs.h"
#include "remote/location.h"
#include "remote/wire.h"

namespace tandemir::remote {

// Error codes a far side reports with its text.
inline constexpr std::uint32_t kErrorVersion = 1;      // no version both sides speak
inline constexpr std::uint32_t kErrorRequest = 2;      // a frame it does not know or cannot read
inline constexpr std::uint32_t kErrorNotAbsolute = 3;  // a path that is not absolute there

// One file of a copy between the two sides: its name below both roots (folders joined by '/'),
// what the near side's check saw of it here and what a look or listing saw of it there. A push
// reads it here as `near` and writes it there over `far`; a pull the other way round.
struct CopyItem {
  std::string rel;
  platform::SeenFile near;
  Expected far;
};

// How one item of a push or a pull ended. kOk only once the copy is committed (renamed, its data
// and its folder flushed): `written` is then the target as read back after its rename. Every
// other status says the target was left as it was, with `step` saying what failed (for a broken
// conversation, the reason) and `error` the errno of the side that failed (`far` for the far
// side's).
struct CopyResult {
  std::size_t index = 0;  // into the items given
  platform::CopyStatus status = platform::CopyStatus::kFailed;
  int error = 0;
  bool far = false;
  std::string step;
  ListItem written;
};

struct CopyOptions {
  std::string near_root;  // the folder here the items' names are below
  CopyRoot far_root;      // and there
  // Asked between pieces of data and between files, on the caller's thread: true stops. The
  // items committed so far stay; every other one ends kCancelled, its temporary removed.
  std::function<bool()> stop;
  // Called once for every item, on the caller's thread, as each ends (not in the items' order).
  std::function<void(const CopyResult&)> on_result;
  // How much a push keeps in flight: files sent whose result has not come (at most 512), and
  // their bytes (a file larger than the window is sent whole all the same).
  std::size_t window_files = 256;
  std::uint64_t window_bytes = std::uint64_t{64} << 20;
};

// Answers requests on `channel` until the near side closes it. The program's exit status: 0 when
// the near side ended the conversation, 1 when the stream was damaged, not ours, or of a version
// this program does not speak (the near side was told why first).
int Serve(platform::Channel& channel, std::string_view program_version);

// The near side of one conversation.
class FarSide {
 public:
  // Starts `remote_program serve` on the far machine through ssh (the program named by the
  // TANDEMIR_SSH environment variable, else "ssh" from PATH) and exchanges greetings. Nothing,
  // with `why` saying what failed and where, when the host cannot be reached, the program is not
  // there, or it speaks no version this one does.
  static std::unique_ptr<FarSide> Connect(const Location& location, std::string_view remote_program,
                                          std::string_view program_version, std::string* why);
  // The same over a channel already open to a far side (a child started otherwise, a test's).
  static std::unique_ptr<FarSide> Over(std::unique_ptr<platform::Channel> channel,
                                       std::string_view program_version, std::string* why);
  ~FarSide();

  const Hello& hello() const { return theirs_; }
  std::uint32_t version() const { return version_; }

  // The far side's files below `request.path`, in the scan's order. False with `why` when the
  // far side refused, the stream broke or was damaged (then nothing is appended and the
  // conversation is over).
  bool List(const ListRequest& request, std::vector<ListItem>& items, std::string* why);

  // Looks at single files below `request.root`: `answer` gets one item per name, in order, with
  // the fields a listing's item has (a bad name comes back kUnreachable with EINVAL), and the
  // root's identity, for a CopyRoot. False with `why` as List.
  bool Look(const LookRequest& request, LookAnswer& answer, std::string* why);

  // Streams the items from `options.near_root` here to `options.far_root` there, many in flight
  // (options.window_*); the far side writes each with the safe copy and answers for each after
  // its commit. Every item gets one result. False with `why` when the conversation broke (a
  // dropped connection, a far side that does not know pushes): the items without a result then
  // fail with that reason, and the conversation is over; each committed one is whole, and no
  // temporary is left on either side (the far side removes its own when the stream ends).
  // A stop keeps the conversation.
  bool Push(const std::vector<CopyItem>& items, const CopyOptions& options, std::string* why);

  // Streams the items from `options.far_root` there to `options.near_root` here, written with
  // the safe copy here, committed in batches. Results and failures as Push; a stop ends the
  // conversation too (the far side is sending and is not waited for).
  bool Pull(const std::vector<CopyItem>& items, const CopyOptions& options, std::string* why);

  // Ends the conversation; the far program's exit status (see platform::ChildProcess::Finish),
  // or 0 over a channel that is not a child.
  int Close();

 private:
  explicit FarSide(std::unique_ptr<platform::Channel> channel) : channel_(std::move(channel)) {}
  bool Greet(std::string_view program_version, std::string* why);
  bool Receive(Frame& frame, std::string* why);
  bool SendFrame(const Frame& frame, std::string* why);
  // Ends a conversation that cannot go on: the far program is not waited for.
  void Drop();

  std::unique_ptr<platform::Channel> channel_;
  FrameSplitter splitter_;
  Hello theirs_;
  std::uint32_t version_ = 0;
  bool broken_ = false;
  bool far_ended_ = false;  // a write found the far side no longer reading
  int status_or_zero_ = 0;
  std::string far_name_ = "the far side";
};

}  // namespace tandemir::remote

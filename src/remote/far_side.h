// The two ends of a remote entry's channel. The far side (`tandemir-cli serve`) answers one near
// side over its standard input and output; the near side starts it through the system's ssh and
// asks. Every frame is checked as outside input on both ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"
#include "remote/location.h"
#include "remote/wire.h"

namespace tandemir::remote {

// Error codes a far side reports with its text.
inline constexpr std::uint32_t kErrorVersion = 1;      // no version both sides speak
inline constexpr std::uint32_t kErrorRequest = 2;      // a frame it does not know or cannot read
inline constexpr std::uint32_t kErrorNotAbsolute = 3;  // a path that is not absolute there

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

  // Ends the conversation; the far program's exit status (see platform::ChildProcess::Finish),
  // or 0 over a channel that is not a child.
  int Close();

 private:
  explicit FarSide(std::unique_ptr<platform::Channel> channel) : channel_(std::move(channel)) {}
  bool Greet(std::string_view program_version, std::string* why);
  bool Receive(Frame& frame, std::string* why);

  std::unique_ptr<platform::Channel> channel_;
  FrameSplitter splitter_;
  Hello theirs_;
  std::uint32_t version_ = 0;
  bool broken_ = false;
  int status_or_zero_ = 0;
  std::string far_name_ = "the far side";
};

}  // namespace tandemir::remote

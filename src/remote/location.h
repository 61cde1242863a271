// A side on another machine, written `ssh://[user@]host[:port]/absolute/path`, and the command
// line that reaches it through the system's own ssh. The text is outside input: what it names
// must never become an option of ssh or a command of the far side's shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandemir::remote {

inline constexpr std::string_view kScheme = "ssh://";

struct Location {
  std::string user;  // empty: ssh's own choice (~/.ssh/config, the local name)
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  int port = 0;      // 0: ssh's own choice
  std::string path;  // absolute on the far side, as written (a folder's ends with '/')

  bool operator==(const Location&) const = default;
};

// True when `text` is meant as a remote side (it starts with the scheme, in any ASCII case).
bool IsRemote(std::string_view text);

// Reads a remote side; on refusal returns nothing and sets `why` to what is wrong, in English.
std::optional<Location> ParseLocation(std::string_view text, std::string* why = nullptr);

// The text ParseLocation reads back to `location`.
std::string FormatLocation(const Location& location);

// `text` quoted for a POSIX shell: one word whatever it holds.
std::string QuoteForShell(std::string_view text);

// The arguments (without the program itself) that make ssh start `remote_program serve` on the
// far side, with standard input and output as the channel. No local shell is involved; the far
// side's shell sees the program as one quoted word.
std::vector<std::string> SshArguments(const Location& location, std::string_view remote_program);

}  // namespace tandemir::remote

#include "remote/location.h"

#include <charconv>

namespace tandemir::remote {
namespace {

bool Refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Host names and user names are held to the characters such names use, so that neither can
// carry a space, a quote or a leading '-' into ssh.
bool ValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') {
    return false;
  }
  for (char c : host) {
    if (!IsAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

bool ValidIpv6(std::string_view host) {
  if (host.size() < 2) return false;
  for (char c : host) {
    bool hex = (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f');
    if (!hex && c != ':' && c != '.') return false;
  }
  return host.find(':') != std::string_view::npos;
}

bool ValidUser(std::string_view user) {
  if (user.empty() || user.size() > 64 || user.front() == '-') return false;
  for (char c : user) {
    if (!IsAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

bool IsRemote(std::string_view text) {
  if (text.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (Lower(text[i]) != kScheme[i]) return false;
  }
  return true;
}

std::optional<Location> ParseLocation(std::string_view text, std::string* why) {
  if (!IsRemote(text)) {
    Refuse(why, "a remote side begins with ssh://");
    return std::nullopt;
  }
  std::string_view rest = text.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    Refuse(why, "a remote side names an absolute path after the host: ssh://host/path/");
    return std::nullopt;
  }
  std::string_view authority = rest.substr(0, slash);
  Location location;
  location.path = std::string(rest.substr(slash));
  if (location.path.find('\0') != std::string::npos) {
    Refuse(why, "the remote path holds a NUL character");
    return std::nullopt;
  }
  if (location.path.find("//") != std::string::npos) {
    Refuse(why, "the remote path holds an empty folder name (//)");
    return std::nullopt;
  }
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    if (!ValidUser(user)) {
      Refuse(why, "the user name may hold letters, digits, '.', '_' and '-', not first");
      return std::nullopt;
    }
    location.user = std::string(user);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      Refuse(why, "an IPv6 address is closed with ']'");
      return std::nullopt;
    }
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        Refuse(why, "only ':' and a port may follow an IPv6 address");
        return std::nullopt;
      }
      port = after.substr(1);
      if (port.empty()) {
        Refuse(why, "the port after ':' is missing");
        return std::nullopt;
      }
    }
    if (!ValidIpv6(host)) {
      Refuse(why, "the text in brackets is not an IPv6 address");
      return std::nullopt;
    }
  } else {
    if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) {
        Refuse(why, "the port after ':' is missing");
        return std::nullopt;
      }
    }
    if (!ValidHostName(host)) {
      Refuse(why, host.empty() ? "the host name is missing"
                               : "the host name may hold letters, digits, '.', '_' and '-', "
                                 "and begins with a letter or digit");
      return std::nullopt;
    }
  }
  location.host = std::string(host);
  if (!port.empty()) {
    int value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
      Refuse(why, "the port is a number from 1 to 65535");
      return std::nullopt;
    }
    location.port = value;
  }
  return location;
}

std::string FormatLocation(const Location& location) {
  std::string text(kScheme);
  if (!location.user.empty()) text.append(location.user).append(1, '@');
  if (location.host.find(':') != std::string::npos) {
    text.append(1, '[').append(location.host).append(1, ']');
  } else {
    text += location.host;
  }
  if (location.port != 0) text.append(1, ':').append(std::to_string(location.port));
  return text.append(location.path);
}

std::string QuoteForShell(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::vector<std::string> SshArguments(const Location& location, std::string_view remote_program) {
  std::vector<std::string> arguments;
  // The channel carries frames: no terminal, no escape character, no forwarding.
  arguments.insert(arguments.end(), {"-T", "-e", "none", "-x", "-a"});
  if (!location.user.empty()) arguments.insert(arguments.end(), {"-l", location.user});
  if (location.port != 0) arguments.insert(arguments.end(), {"-p", std::to_string(location.port)});
  // Past "--" nothing is read as an option, whatever the host is called.
  arguments.push_back("--");
  arguments.push_back(location.host);
  arguments.push_back(QuoteForShell(remote_program) + " serve");
  return arguments;
}

}  // namespace tandemir::remote

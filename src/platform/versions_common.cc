#include <cstdio>
#include <ctime>

#include "platform/fs.h"
#include "platform/versions.h"

namespace tandemir::platform {

namespace {

constexpr std::size_t kStampSize = 15;  // "YYYYMMDD-HHMMSS"

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsStamp(std::string_view text) {
  if (text.size() != kStampSize || text[8] != '-') return false;
  for (std::size_t i = 0; i < kStampSize; ++i) {
    if (i != 8 && !IsDigit(text[i])) return false;
  }
  return true;
}

// Where the extension begins: the last "." that is not the name's first character; the end when
// there is none.
std::size_t ExtensionAt(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

std::string VersionName(std::string_view name, std::int64_t mtime, int attempt) {
  std::tm local{};
  char stamp[32] = "00000000-000000";
  if (LocalFields(static_cast<std::time_t>(mtime), local)) {
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", (local.tm_year + 1900) % 10000,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  }
  const std::size_t ext = ExtensionAt(name);
  std::string out(name.substr(0, ext));
  out += '~';
  out += stamp;
  if (attempt > 0) {
    out += '~';
    out += std::to_string(attempt);
  }
  out += name.substr(ext);
  return out;
}

bool ParseVersionName(std::string_view name, VersionOf& version) {
  const std::size_t ext = ExtensionAt(name);
  std::string_view stem = name.substr(0, ext);
  std::string_view attempt;
  // "~N" after the stamp, when the stamp's name was taken.
  const std::size_t last = stem.rfind('~');
  if (last == std::string_view::npos) return false;
  if (!IsStamp(stem.substr(last + 1))) {
    attempt = stem.substr(last + 1);
    if (attempt.empty() || attempt.size() > 9) return false;
    for (const char c : attempt) {
      if (!IsDigit(c)) return false;
    }
    stem = stem.substr(0, last);
  }
  const std::size_t tilde = stem.rfind('~');
  if (tilde == std::string_view::npos || !IsStamp(stem.substr(tilde + 1))) return false;
  version.original.assign(stem.substr(0, tilde));
  version.original += name.substr(ext);
  version.order.assign(stem.substr(tilde + 1));
  version.order += '~';
  // The attempt, right-aligned so that "10" follows "9".
  version.order.append(9 - attempt.size(), '0');
  version.order += attempt;
  return true;
}

}  // namespace tandemir::platform

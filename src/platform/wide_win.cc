#include "platform/wide_win.h"

#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace tandemir::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence at `i`, advancing it; `exact` is cleared when a byte had to be replaced.
// Surrogates (U+D800-DFFF) are let through, for Utf8's unpaired ones.
char32_t Decode(std::string_view s, std::size_t& i, bool& exact) {
  const base::Utf8Point decoded = base::DecodeUtf8(s.substr(i), base::Surrogates::kAccepted);
  if (decoded.size == 0) {
    ++i;
    exact = false;
    return kReplacement;
  }
  i += decoded.size;
  return decoded.point;
}

// Only ever clears `exact`, so the caller sets it to true first. A NUL is kept in the output but
// counts as inexact, since it would end a name early in a system call.
std::wstring Convert(std::string_view utf8, bool& exact) {
  std::wstring out;
  out.reserve(utf8.size());
  bool after_lone_high = false;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t point = Decode(utf8, i, exact);
    if (point == 0) exact = false;
    // Two encoded halves of a pair would come back from Utf8 as one four-byte sequence.
    if (after_lone_high && point >= 0xDC00 && point <= 0xDFFF) exact = false;
    after_lone_high = point >= 0xD800 && point <= 0xDBFF;
    if (point >= 0x10000) {
      // Splits a code point into a surrogate pair: for U+1F600, v is 0xF600, its upper ten bits
      // give D83D and its lower ten DE00.
      const char32_t v = point - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(point));
    }
  }
  return out;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// `prefix` + the names of `rest`, separated by '\', with "." and empty names dropped and ".."
// taking away the name before it (never the prefix). A closing separator is kept.
std::wstring Normalised(std::wstring prefix, std::wstring_view rest) {
  // The views point into `rest`, which must stay alive until `out` is built.
  std::vector<std::wstring_view> names;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = pos;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::wstring_view name = rest.substr(pos, end - pos);
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    pos = end + 1;
  }
  std::wstring out = std::move(prefix);
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out.push_back(L'\\');
    out.append(names[k]);
  }
  // With no names left, the prefix already ends in its own separator and a second one would be
  // wrong.
  if (!names.empty() && !rest.empty() && IsSeparator(rest.back())) out.push_back(L'\\');
  return out;
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
  bool exact = true;
  return Convert(utf8, exact);
}

bool ExactlyWide(std::string_view utf8) {
  bool exact = true;
  Convert(utf8, exact);
  return exact;
}

std::string Utf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t point = static_cast<char16_t>(utf16[i]);
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < utf16.size()) {
      const char32_t low = static_cast<char16_t>(utf16[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    base::AppendUtf8(out, point);
  }
  return out;
}

// The long form lifts the usual limit of 260 characters. Relative paths, and drive-relative ones
// such as "C:a", come back only converted, as they depend on a current folder.
std::wstring WidePath(std::string_view utf8_path) {
  const std::wstring path = Wide(utf8_path);
  const std::wstring_view p(path);
  if (p.starts_with(L"\\\\?\\")) return path;
  // "C:/a/../b" becomes "\\?\C:\b".
  if (p.size() >= 3 && IsDriveLetter(p[0]) && p[1] == L':' && IsSeparator(p[2])) {
    std::wstring prefix = L"\\\\?\\";
    prefix.append(p.substr(0, 2));
    prefix.push_back(L'\\');
    return Normalised(std::move(prefix), p.substr(3));
  }
  // \\server\share\rest: the server and share stay, the rest is normalised below them. A device
  // path (\\.\...) is left as it is.
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1]) && !p.starts_with(L"\\\\.\\")) {
    std::size_t server_end = 2;
    while (server_end < p.size() && !IsSeparator(p[server_end])) ++server_end;
    std::size_t share_end = server_end + 1;
    while (share_end < p.size() && !IsSeparator(p[share_end])) ++share_end;
    // Without both a server and a share, as in "\\server" or "\\server\", there is nothing to
    // normalise below, and the path stays as it is.
    if (server_end == 2 || server_end >= p.size() || share_end == server_end + 1) return path;
    // The two leading separators are replaced by "\\?\UNC\": "\\srv\pub\a\..\b" becomes
    // "\\?\UNC\srv\pub\b". Server and share are in the prefix, so ".." cannot climb above them.
    std::wstring prefix = L"\\\\?\\UNC\\";
    prefix.append(p.substr(2, server_end - 2));
    prefix.push_back(L'\\');
    prefix.append(p.substr(server_end + 1, share_end - server_end - 1));
    if (share_end >= p.size()) return prefix;
    prefix.push_back(L'\\');
    return Normalised(std::move(prefix), p.substr(share_end + 1));
  }
  return path;
}

}  // namespace tandemir::platform

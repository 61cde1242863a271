// Test tables write absolute paths as on POSIX ("/s/f.txt"); SysPath gives them in this system's
// form. On Windows a "/" that begins a path (at the start of the text, or after a quote, a tab, a
// line break, a carriage return or an "=") stands for the root of drive C:, and every "/" is a "\".
#pragma once

#include <string>

namespace tandemir::testing {

inline std::string SysPath(const std::string& text) {
#ifdef _WIN32
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char before = i == 0 ? '\n' : text[i - 1];
    const bool begins =
        before == '"' || before == '\t' || before == '\n' || before == '\r' || before == '=';
    if (text[i] == '/' && begins) result += "C:";
    result += text[i] == '/' ? '\\' : text[i];
  }
  return result;
#else
  return text;
#endif
}

}  // namespace tandemir::testing

// Case folding of ASCII letters alone, as the store and the pairing compare names.
#pragma once

#include <string>
#include <string_view>

namespace tandemir::base {

constexpr char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds the ASCII letters A-Z to a-z and leaves every other byte as it is.
std::string AsciiFold(std::string_view text);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);

}  // namespace tandemir::base

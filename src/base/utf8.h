// UTF-8, decoded strictly: no overlong form, nothing past U+10FFFF, and no encoded surrogate
// unless the caller takes them (the Windows layer writes a lone UTF-16 half that way).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tandemir::base {

enum class Surrogates { kRefused, kAccepted };

// The code point at the start of `bytes` and how many bytes encode it; `size` is 0 when the
// bytes there (or an empty `bytes`) begin no valid sequence.
struct Utf8Point {
  char32_t point = 0;
  std::size_t size = 0;
};
Utf8Point DecodeUtf8(std::string_view bytes, Surrogates surrogates = Surrogates::kRefused);

// True when all of `bytes` is valid UTF-8 (encoded surrogates refused).
bool IsValidUtf8(std::string_view bytes);

// Appends the encoding of `point` (at most U+10FFFF; a surrogate is written as its three bytes).
void AppendUtf8(std::string& out, char32_t point);

}  // namespace tandemir::base

#include "base/ascii.h"

namespace tandemir::base {

std::string AsciiFold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = base::FoldAscii(c);
  return folded;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (base::FoldAscii(a[i]) != base::FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace tandemir::base

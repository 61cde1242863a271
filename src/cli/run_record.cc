#include "cli/run_record.h"

#include <array>
#include <cctype>

namespace tandemir::cli {

namespace {

bool Safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ' ' || c == '.' || c >= 0x80;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows whatever follows the dot.
bool ReservedOnWindows(std::string_view name) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

std::string RunLogFileName(std::string_view project) {
  constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                         '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  const bool reserved = ReservedOnWindows(project);
  std::string name;
  for (std::size_t i = 0; i < project.size(); ++i) {
    const auto c = static_cast<unsigned char>(project[i]);
    const bool last = i + 1 == project.size();
    const bool escape =
        !Safe(c) || (i == 0 && (c == '.' || reserved)) || (last && (c == '.' || c == ' '));
    if (escape) {
      const char escaped[] = {'%', kHex[c >> 4], kHex[c & 15]};
      name.append(escaped, sizeof escaped);
    } else {
      name += static_cast<char>(c);
    }
  }
  // No project has an empty name; still, never the hidden ".log".
  if (name.empty()) name.push_back('%');
  name.append(".log");
  return name;
}

}  // namespace tandemir::cli

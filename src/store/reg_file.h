// The Windows registry editor's export files: parses a file's bytes ("Windows Registry Editor
// Version 5.00" in UTF-16LE, UTF-8 or plain; "REGEDIT4" in Windows-1251) into keys and values
// with their line numbers, and writes keys as a 5.00 file in UTF-16LE. Text is UTF-8 inside.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/registry.h"

namespace tandemir::store {

// A file that is not a registry file, or a line it cannot read; line is 0 for the whole file.
class RegFileError : public std::runtime_error {
 public:
  RegFileError(std::size_t line, const std::string& message)
      : std::runtime_error(message), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

enum class RegFormat { kVersion5, kRegedit4 };

struct RegValue {
  std::string name;       // "" for the key's default value ("@")
  bool deletion = false;  // "name"=- : the value is to be removed; type and data are empty
  ValueType type = ValueType::kNone;
  std::string data;      // UTF-8 text for kString and kExpandString, else the raw bytes
  std::size_t line = 0;  // where the value begins
};

struct RegKey {
  std::string path;       // with its root, as written: "HKEY_LOCAL_MACHINE\Software\..."
  bool deletion = false;  // [-path]: the key is to be removed
  std::size_t line = 0;
  std::vector<RegValue> values;
};

struct RegFile {
  RegFormat format = RegFormat::kVersion5;
  std::vector<RegKey> keys;
};

// Throws RegFileError. A byte order mark decides the encoding (UTF-16LE or UTF-8); without one,
// a 5.00 file is read as UTF-8 and a REGEDIT4 file as Windows-1251. hex(1) and hex(2) data
// become text (UTF-16LE in a 5.00 file, Windows-1251 in a REGEDIT4 one), without the NUL that
// ends it. A line ending with a "\" that is not half of an escape goes on at the next line,
// whose leading blanks are dropped.
RegFile ParseRegFile(std::string_view bytes);

// The keys as a 5.00 file: UTF-16LE with a byte order mark and CRLF line ends. A string value
// with a line break is written in its hex(1) form. Throws RegFileError (line 0) for text that is
// not valid UTF-8, a key path with a line break, or a value that is a deletion.
std::string WriteRegFile(const std::vector<RegKey>& keys);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The Windows-1251 bytes as UTF-8; throws RegFileError (line 0) for 0x98, which has no character.
std::string Cp1251ToUtf8(std::string_view bytes);

}  // namespace tandemir::store

#include "store/reg_file.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tandemir::store {

namespace {

constexpr std::string_view kVersion5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRegedit4Header = "REGEDIT4";

// The roots that ParseKey accepts, compared without ASCII case. Short forms such as HKLM are not
// in the list and are refused.
constexpr std::array<std::string_view, 7> kRoots = {
    "HKEY_LOCAL_MACHINE",  "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",    "HKEY_USERS",
    "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",     "HKEY_PERFORMANCE_DATA"};

// Windows-1251 0x80..0xFF; 0 where the code page has no character.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

void AppendUtf16(std::string& out, char32_t c) {
  const auto unit = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  if (c < 0x10000) {
    unit(c);
  } else {
    // A surrogate pair carries the 20 bits left after subtracting 0x10000, the high ten first:
    // 0x1F600 leaves 0xF600, which gives D83D and DE00.
    unit(0xD800 + ((c - 0x10000) >> 10));
    unit(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

std::string Utf8ToUtf16(std::string_view text, const std::string& what) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Point c = base::DecodeUtf8(text.substr(pos));
    if (c.size == 0)
      throw RegFileError(0, what + " is not valid UTF-8, which the file cannot hold");
    AppendUtf16(out, c.point);
    pos += c.size;
  }
  return out;
}

// UTF-16LE bytes as UTF-8; `line_of` tells the line that a fault lies on, from the text so far.
template <typename LineOf>
std::string Utf16ToUtf8(std::string_view bytes, LineOf line_of) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
  };
  const std::size_t even = bytes.size() & ~std::size_t{1};
  for (std::size_t i = 0; i < even; i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < even && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      base::AppendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      throw RegFileError(line_of(out), "a UTF-16 surrogate without its pair");
    } else {
      base::AppendUtf8(out, u);
    }
  }
  if (even != bytes.size()) {
    throw RegFileError(line_of(out), "the UTF-16 text has an odd number of bytes");
  }
  return out;
}

// The 1-based number of the line on which the text ends: "a\nb" gives 2, and an empty text gives
// 1.
std::size_t LineOfEnd(std::string_view text) {
  std::size_t line = 1;
  for (char c : text) line += c == '\n';
  return line;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// There is at least one line even for an empty text, which lets Decode read lines[0] without a
// check. One '\r' before the line feed is dropped, and a final line feed leaves an empty last
// line: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

class Parser {
 public:
  Parser(std::vector<std::string> lines, RegFormat format)
      : lines_(std::move(lines)), format_(format) {}

  RegFile Parse() {
    RegFile file;
    file.format = format_;
    // Row 0 is the header, which Decode has already judged. ParseValue may move row_ over
    // continued lines, and the increment then steps past the last of them.
    for (row_ = 1; row_ < lines_.size(); ++row_) {
      const std::string_view line = TrimLeft(lines_[row_]);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        file.keys.push_back(ParseKey(line));
      } else if (line.front() == '"' || line.front() == '@') {
        // A value belongs to the key line last read. A key that is named twice stays two entries,
        // in file order.
        if (file.keys.empty()) Fail("a value outside a key");
        start_ = row_;
        // The length that TrimLeft took off is the column where the value starts: two blanks
        // before "@" give 2.
        pos_ = lines_[row_].size() - line.size();
        file.keys.back().values.push_back(ParseValue());
      } else {
        Fail("neither a key, a value nor a comment: " + Quoted(line));
      }
    }
    return file;
  }

 private:
  [[noreturn]] void Fail(const std::string& message) const {
    throw RegFileError(row_ + 1, message);
  }
  // For faults that show only after row_ may have moved on: the message then points to where the
  // value began.
  [[noreturn]] void FailAtStart(const std::string& message) const {
    throw RegFileError(start_ + 1, message);
  }

  RegKey ParseKey(std::string_view line) {
    line = TrimRight(line);
    if (line.size() < 2 || line.back() != ']') Fail("bad key line: no ']' at its end");
    RegKey key;
    key.line = row_ + 1;
    std::string_view path = line.substr(1, line.size() - 2);
    if (!path.empty() && path.front() == '-') {
      key.deletion = true;
      path.remove_prefix(1);
    }
    const std::string_view root = path.substr(0, path.find('\\'));
    bool known = false;
    for (std::string_view name : kRoots) known = known || base::AsciiEqualNoCase(root, name);
    if (!known) Fail("bad key line: " + Quoted(root) + " is not a registry root");
    if (path.find("\\\\") != std::string_view::npos || path.back() == '\\') {
      Fail("bad key line: an empty key name in " + Quoted(path));
    }
    key.path = path;
    return key;
  }

  std::string_view Rest() const { return std::string_view(lines_[row_]).substr(pos_); }

  // Moves to the next line after a "\" at the end of this one.
  void Continue() {
    if (row_ + 1 >= lines_.size()) FailAtStart("the value goes on past the end of the file");
    ++row_;
    // Skips the leading blanks of the new line, so that its indentation does not get into the
    // value.
    pos_ = lines_[row_].size() - TrimLeft(lines_[row_]).size();
  }

  // A quoted text at pos_, its escapes (\\ and \") undone.
  std::string ParseQuoted() {
    ++pos_;
    std::string text;
    while (true) {
      const std::string& line = lines_[row_];
      if (pos_ >= line.size()) Fail("unterminated quote");
      const char c = line[pos_];
      if (c == '"') {
        ++pos_;
        return text;
      }
      if (c != '\\') {
        text += c;
        ++pos_;
      } else if (pos_ + 1 == line.size()) {
        // The "\" itself adds nothing to the text. This case comes before the escapes, so that the
        // character after the "\" exists when they look at it. A blank behind the "\" makes it a
        // bad escape instead.
        Continue();
      } else if (line[pos_ + 1] == '\\' || line[pos_ + 1] == '"') {
        text += line[pos_ + 1];
        pos_ += 2;
      } else {
        Fail("bad escape \\" + std::string(1, line[pos_ + 1]) +
             " in a quoted text; only \\\\ and \\\" are known");
      }
    }
  }

  void ExpectEnd() {
    const std::string_view rest = TrimRight(Rest());
    if (!rest.empty()) Fail("unexpected text after the value: " + Quoted(rest));
  }

  RegValue ParseValue() {
    RegValue value;
    value.line = start_ + 1;
    if (lines_[row_][pos_] == '@') {
      ++pos_;
    } else {
      value.name = ParseQuoted();
    }
    std::string_view rest = TrimLeft(Rest());
    if (rest.empty() || rest.front() != '=') Fail("no '=' after the value's name");
    rest = TrimLeft(rest.substr(1));
    // rest runs to the end of the line, so the difference of the lengths is its column.
    // ParseQuoted starts from pos_ and needs it on the opening quote.
    pos_ = lines_[row_].size() - rest.size();
    if (!rest.empty() && rest.front() == '"') {
      value.type = ValueType::kString;
      value.data = ParseQuoted();
      ExpectEnd();
    } else if (TrimRight(rest) == "-") {
      value.deletion = true;
    } else if (rest.starts_with("dword:")) {
      value.type = ValueType::kDword;
      const std::string_view digits = TrimRight(rest.substr(6));
      // Eight hex digits fill the 32 bits of number exactly, so it cannot overflow. Fewer are
      // accepted: "dword:1f" is 31.
      if (digits.empty() || digits.size() > 8) Fail("bad dword: " + Quoted(digits));
      std::uint32_t number = 0;
      for (char c : digits) {
        if (HexDigit(c) < 0) Fail("bad dword: " + Quoted(digits));
        number = number << 4 | static_cast<std::uint32_t>(HexDigit(c));
      }
      // The data holds the number with its lowest byte first, as WriteRegFile expects it: 31
      // becomes 1f 00 00 00.
      for (int i = 0; i < 4; ++i) value.data += static_cast<char>(number >> (8 * i) & 0xFF);
    } else if (rest.starts_with("hex")) {
      ParseHex(rest.substr(3), value);
    } else {
      Fail("the value is neither a quoted text, dword:, hex: nor -: " + Quoted(TrimRight(rest)));
    }
    return value;
  }

  void ParseHex(std::string_view rest, RegValue& value) {
    int type = static_cast<int>(ValueType::kBinary);
    if (!rest.empty() && rest.front() == '(') {
      const std::size_t close = rest.find(')');
      // Without a ")" the number comes out empty, so the check below refuses "hex(2:" in the same
      // way as "hex():".
      const std::string_view number =
          rest.substr(1, close == std::string_view::npos ? 0 : close - 1);
      if (number.empty() || number.size() > 8) Fail("bad hex type in " + Quoted(rest));
      // The type is written in hex digits as well: "hex(b)" gives 11, which is kQword.
      type = 0;
      for (char c : number) {
        if (HexDigit(c) < 0) Fail("bad hex type in " + Quoted(rest));
        type = type * 16 + HexDigit(c);
      }
      rest = rest.substr(close + 1);
    }
    if (rest.empty() || rest.front() != ':') Fail("no ':' after hex");
    // The bytes, over as many lines as the continuations join.
    std::string joined;
    std::string_view part = TrimRight(rest.substr(1));
    // The "\" is cut off and the next line joined on without its indentation: "01,\" followed by "
    // 02" gives "01,02". Blanks after the "\" do no harm, because each part is trimmed first.
    while (!part.empty() && part.back() == '\\') {
      joined += part.substr(0, part.size() - 1);
      Continue();
      part = TrimRight(Rest());
    }
    joined += part;
    std::string bytes;
    std::string_view list = joined;
    // A list with nothing in it, as in "hex:", is accepted and gives empty data.
    while (!TrimLeft(list).empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view item = TrimRight(TrimLeft(list.substr(0, comma)));
      // One digit is enough for a byte: "a" is 0x0A. With at most two characters, testing the
      // front and the back covers the whole item.
      if (item.empty() || item.size() > 2 || HexDigit(item.front()) < 0 ||
          HexDigit(item.back()) < 0) {
        Fail("bad hex byte " + Quoted(item));
      }
      bytes += static_cast<char>(item.size() == 1 ? HexDigit(item[0])
                                                  : HexDigit(item[0]) * 16 + HexDigit(item[1]));
      if (comma == std::string_view::npos) break;
      list = list.substr(comma + 1);
      // Without this check the loop condition would end the loop quietly and accept a comma with
      // no byte behind it.
      if (TrimLeft(list).empty()) Fail("the hex bytes end with ','");
    }
    value.type = static_cast<ValueType>(type);
    // Only these two types become text. Others, such as hex(7), keep their bytes as the file has
    // them.
    if (value.type == ValueType::kString || value.type == ValueType::kExpandString) {
      value.data = HexText(bytes);
    } else {
      value.data = std::move(bytes);
    }
  }

  // The text of hex(1) or hex(2) bytes: UTF-16LE in a 5.00 file, Windows-1251 in a REGEDIT4 one.
  std::string HexText(std::string_view bytes) {
    try {
      if (format_ == RegFormat::kRegedit4) {
        if (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
        return Cp1251ToUtf8(bytes);
      }
      // The even length makes sure that the two zero bytes are one whole unit. With an odd length
      // nothing is cut and Utf16ToUtf8 reports the fault. 41 00 00 00 gives "A".
      if (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[bytes.size() - 1] == '\0' &&
          bytes[bytes.size() - 2] == '\0') {
        bytes.remove_suffix(2);
      }
      // The line passed here does not matter, since the handler below throws anew with the line
      // where the value began.
      return Utf16ToUtf8(bytes, [](const std::string&) { return std::size_t{0}; });
    } catch (const RegFileError& error) {
      FailAtStart(std::string("the hex text: ") + error.what());
    }
  }

  std::vector<std::string> lines_;
  RegFormat format_;
  std::size_t row_ = 0;    // the line under way, 0-based
  std::size_t start_ = 0;  // the line the value under way began on
  // The byte index in lines_[row_] at which reading goes on.
  std::size_t pos_ = 0;
};

// The file's text as UTF-8 lines, and its format from the first line.
RegFile Decode(std::string_view bytes) {
  std::vector<std::string> lines;
  bool eight_bit = false;
  if (bytes.starts_with("\xFF\xFE")) {
    const std::string_view body = bytes.substr(2);
    lines = SplitLines(Utf16ToUtf8(body, LineOfEnd));
  } else if (bytes.starts_with("\xFE\xFF")) {
    throw RegFileError(0, "UTF-16 big-endian text is not read; save the file as UTF-16LE");
  } else {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
      bytes.remove_prefix(3);
    } else {
      // Only says that there is no byte order mark. Whether the bytes are Windows-1251 or UTF-8
      // depends on the header, which is read below.
      eight_bit = true;
    }
    lines = SplitLines(bytes);
  }
  // Both headers are ASCII and look the same before and after conversion, so the format can be
  // settled first. The view points into lines[0], which the loop below may replace, so it must not
  // be used after that.
  const std::string_view header = TrimRight(lines[0]);
  RegFormat format;
  if (header == kVersion5Header) {
    format = RegFormat::kVersion5;
  } else if (header == kRegedit4Header) {
    format = RegFormat::kRegedit4;
  } else {
    throw RegFileError(1, "not a registry file: the first line is neither '" +
                              std::string(kVersion5Header) + "' nor '" +
                              std::string(kRegedit4Header) + "'");
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (eight_bit && format == RegFormat::kRegedit4) {
      try {
        lines[i] = Cp1251ToUtf8(lines[i]);
      } catch (const RegFileError& error) {
        // Cp1251ToUtf8 knows no lines and reports 0, so the line number is put in here.
        throw RegFileError(i + 1, error.what());
      }
    } else if (!IsValidUtf8(lines[i])) {
      throw RegFileError(i + 1, "the line is not valid UTF-8");
    }
    if (lines[i].find('\0') != std::string::npos) throw RegFileError(i + 1, "a NUL character");
  }
  return Parser(std::move(lines), format).Parse();
}

void AppendEscaped(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// hex:... or hex(N):..., wrapped before 80 columns with ",\" and two blanks as the editor does.
void AppendHex(std::string& out, std::size_t line_start, int type, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The type is written without leading zeros, but with at least one digit: kQword gives "hex(b):"
  // and kNone gives "hex(0):".
  out += type == static_cast<int>(ValueType::kBinary) ? "hex:" : "hex(" + [&] {
    std::string number;
    for (int shift = 28; shift >= 0; shift -= 4) {
      if ((type >> shift) != 0 || shift == 0) number += kHex[(type >> shift) & 15];
    }
    return number;
  }() + "):";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
    if (i + 1 == bytes.size()) break;
    out += ',';
    // A further byte with its comma takes three columns. At 75 one more still fits, which makes
    // 78, and the "\" makes 79. A continuation line breaks at 2 + 25 * 3 = 77. Names are not
    // broken, so a long one can make the first line longer.
    if (out.size() - line_start > 75) {
      out += "\\\r\n  ";
      line_start = out.size() - 2;
    }
  }
}

}  // namespace

bool IsValidUtf8(std::string_view text) { return base::IsValidUtf8(text); }

std::string Cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else if (const char16_t u = kCp1251High[byte - 0x80]; u != 0) {
      base::AppendUtf8(out, u);
    } else {
      throw RegFileError(0, "byte 0x98 has no character in Windows-1251");
    }
  }
  return out;
}

RegFile ParseRegFile(std::string_view bytes) {
  if (bytes.empty()) throw RegFileError(0, "the file is empty");
  return Decode(bytes);
}

std::string WriteRegFile(const std::vector<RegKey>& keys) {
  std::string text(kVersion5Header);
  text += "\r\n\r\n";
  for (const RegKey& key : keys) {
    if (key.path.find_first_of("\r\n") != std::string::npos) {
      throw RegFileError(0, "key " + Quoted(key.path) + " holds a line break");
    }
    if (!IsValidUtf8(key.path)) {
      throw RegFileError(0, "key " + Quoted(key.path) + " is not valid UTF-8");
    }
    text += key.deletion ? "[-" : "[";
    text += key.path;
    text += "]\r\n";
    for (const RegValue& value : key.values) {
      const std::string what = "value " + Quoted(value.name) + " of key " + Quoted(key.path);
      if (value.deletion) throw RegFileError(0, what + " is a deletion");
      if (!IsValidUtf8(value.name)) throw RegFileError(0, what + " is not valid UTF-8");
      // Taken before the name is written, because the name counts towards the width at which
      // AppendHex wraps.
      const std::size_t line_start = text.size();
      if (value.name.empty()) {
        text += '@';
      } else {
        AppendEscaped(text, value.name);
      }
      text += '=';
      const bool is_text =
          value.type == ValueType::kString || value.type == ValueType::kExpandString;
      if (is_text && !IsValidUtf8(value.data)) {
        throw RegFileError(0, what + " is not valid UTF-8, which the file cannot hold");
      }
      if (value.type == ValueType::kString &&
          value.data.find_first_of("\r\n") == std::string::npos) {
        AppendEscaped(text, value.data);
      } else if (value.type == ValueType::kDword && value.data.size() == 4) {
        static constexpr char kHex[] = "0123456789abcdef";
        text += "dword:";
        // The data has its lowest byte first, so it is read from the back: 1f 00 00 00 is written
        // as 0000001f.
        for (int i = 3; i >= 0; --i) {
          const auto byte = static_cast<unsigned char>(value.data[i]);
          text += kHex[byte >> 4];
          text += kHex[byte & 15];
        }
      } else {
        // Expandable strings, strings with a line break and dwords whose data is not 4 bytes long
        // end up here too, the last as hex(4).
        std::string bytes = value.data;
        // The terminating NUL is not part of the data, so it is added here, and HexText takes it
        // off again on reading. An empty text becomes 00 00.
        if (is_text) bytes = Utf8ToUtf16(value.data, what) + std::string(2, '\0');
        AppendHex(text, line_start, static_cast<int>(value.type), bytes);
      }
      text += "\r\n";
    }
    text += "\r\n";
  }
  // The conversion comes last, so that the lengths used for wrapping count UTF-8 bytes and not
  // UTF-16 ones.
  return "\xFF\xFE" + Utf8ToUtf16(text, "the text");
}

}  // namespace tandemir::store

#include "platform/process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_win.h"
#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

DWORD HandleId(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return STD_INPUT_HANDLE;
    case StandardStream::kOutput:
      return STD_OUTPUT_HANDLE;
    case StandardStream::kError:
      break;
  }
  return STD_ERROR_HANDLE;
}

int Index(StandardStream stream) { return static_cast<int>(stream); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A write's own meanings first: a reader gone, a handle closed, a write cut short.
int WriteErrno(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return ErrnoFromWin32(error);
  }
}

// The one control sequence the program writes: erase from the cursor to the end of the line.
// Consoles before Windows 10, and wine's, show it as text, so the writer carries it out itself.
constexpr std::string_view kEraseLine = "\x1b[K";

// How many bytes at the end of `text` begin what the text does not finish: the erase sequence
// or a UTF-8 character.
std::size_t UnfinishedTail(std::string_view text) {
  for (std::size_t n = kEraseLine.size() - 1; n > 0; --n) {
    if (text.ends_with(kEraseLine.substr(0, n))) return n;
  }
  const std::size_t look = text.size() < 3 ? text.size() : 3;
  for (std::size_t back = 1; back <= look; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back && byte < 0xF8 ? back : 0;
  }
  return 0;
}

// Shows UTF-8 text; bytes that are not UTF-8 are shown as the replacement character.
bool WriteText(HANDLE console, std::string_view text, int& error) {
  if (text.empty()) return true;
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  for (std::size_t done = 0; done < wide.size();) {
    const DWORD chunk = static_cast<DWORD>(wide.size() - done < 16384 ? wide.size() - done : 16384);
    DWORD written = 0;
    if (WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) == 0 || written == 0) {
      error = WriteErrno(GetLastError());
      return false;
    }
    done += written;
  }
  return true;
}

// Blanks the rest of the cursor's line; the cursor stays where it is.
bool EraseToEndOfLine(HANDLE console, int& error) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(console, &info) == 0) {
    error = WriteErrno(GetLastError());
    return false;
  }
  const DWORD count = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done = 0;
  FillConsoleOutputCharacterW(console, L' ', count, info.dwCursorPosition, &done);
  FillConsoleOutputAttribute(console, info.wAttributes, count, info.dwCursorPosition, &done);
  return true;
}

// What a console write left unfinished at its end, per stream.
std::string g_held[3];
std::mutex g_held_mutex;

long WriteConsoleText(HANDLE console, StandardStream stream, const char* data, std::size_t size,
                      int& error) {
  const std::lock_guard<std::mutex> lock(g_held_mutex);
  std::string& held = g_held[Index(stream)];
  const std::string joined = held + std::string(data, size);
  const std::size_t tail = UnfinishedTail(joined);
  const std::string_view text = std::string_view(joined).substr(0, joined.size() - tail);
  for (std::size_t at = 0;;) {
    const std::size_t erase = text.find(kEraseLine, at);
    if (!WriteText(console, text.substr(at, erase - at), error)) return -1;
    if (erase == std::string_view::npos) break;
    if (!EraseToEndOfLine(console, error)) return -1;
    at = erase + kEraseLine.size();
  }
  held = joined.substr(joined.size() - tail);
  return static_cast<long>(size);
}

}  // namespace

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void ReopenClosedStandardDescriptors() {
  for (const StandardStream stream :
       {StandardStream::kInput, StandardStream::kOutput, StandardStream::kError}) {
    const HANDLE handle = GetStdHandle(HandleId(stream));
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    const bool input = stream == StandardStream::kInput;
    const HANDLE null = CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(HandleId(stream), null);
  }
}

// A write to a pipe whose reader is gone fails with ERROR_NO_DATA; nothing ends the process.
void IgnoreBrokenPipe() {}

bool IsTerminal(StandardStream stream) { return IsConsole(GetStdHandle(HandleId(stream))); }

// Every console can: WriteSome carries out the erase sequence itself.
bool CanEraseLine(StandardStream stream) { return IsTerminal(stream); }

long WriteSome(StandardStream stream, const char* data, std::size_t size, int& error) {
  const HANDLE handle = GetStdHandle(HandleId(stream));
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    error = EBADF;
    return -1;
  }
  if (IsConsole(handle)) return WriteConsoleText(handle, stream, data, size, error);
  const DWORD chunk = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : DWORD{1} << 30;
  DWORD written = 0;
  if (WriteFile(handle, data, chunk, &written, nullptr) == 0) {
    error = WriteErrno(GetLastError());
    return -1;
  }
  return static_cast<long>(written);
}

}  // namespace tandemir::platform

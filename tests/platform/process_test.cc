// The console program's own process: its arguments, and writes to a pipe, to a pipe whose
// reader is gone, to a missing standard handle and, on Windows, to a console.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_win.h"
#include "support/scoped_env.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tandemir::platform {
namespace {

// Not UTF-8 at all, and a character cut in the middle: a pipe or file takes the bytes as given.
const std::string kRawBytes = "bad \xff\xfe, cut \xd0";

// Writes everything through WriteSome; the count written, or -1 with `error`.
long WriteAll(StandardStream stream, const std::string& bytes, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = WriteSome(stream, bytes.data() + done, bytes.size() - done, error);
    if (n <= 0) return n;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

#ifdef _WIN32

// Standard output taken by `handle` for a test's length.
class ScopedOutput {
 public:
  explicit ScopedOutput(HANDLE handle) : old_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    SetStdHandle(STD_OUTPUT_HANDLE, handle);
  }
  ~ScopedOutput() { SetStdHandle(STD_OUTPUT_HANDLE, old_); }
  ScopedOutput(const ScopedOutput&) = delete;
  ScopedOutput& operator=(const ScopedOutput&) = delete;

 private:
  HANDLE old_;
};

struct Pipe {
  Pipe() { EXPECT_NE(CreatePipe(&read, &write, nullptr, 1 << 16), 0); }
  ~Pipe() {
    if (read != nullptr) CloseHandle(read);
    if (write != nullptr) CloseHandle(write);
  }
  std::string Drain() {
    CloseHandle(write);
    write = nullptr;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
      text.append(buffer, got);
    }
    return text;
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

TEST(ProcessTest, APipeGetsTheBytesUnchanged) {
  Pipe pipe;
  std::string text;
  {
    const ScopedOutput output(pipe.write);
    EXPECT_FALSE(IsTerminal(StandardStream::kOutput));
    EXPECT_FALSE(CanEraseLine(StandardStream::kOutput));
    int error = 0;
    EXPECT_EQ(WriteAll(StandardStream::kOutput, "Проект\n" + kRawBytes, error),
              static_cast<long>(std::string("Проект\n").size() + kRawBytes.size()));
  }
  EXPECT_EQ(pipe.Drain(), "Проект\n" + kRawBytes);
}

TEST(ProcessTest, APipeWhoseReaderIsGoneFailsWithBrokenPipe) {
  Pipe pipe;
  CloseHandle(pipe.read);
  pipe.read = nullptr;
  IgnoreBrokenPipe();
  const ScopedOutput output(pipe.write);
  int error = 0;
  EXPECT_EQ(WriteSome(StandardStream::kOutput, "x", 1, error), -1);
  EXPECT_EQ(error, EPIPE);
}

TEST(ProcessTest, AMissingStandardHandleIsGivenTheNullDevice) {
  const ScopedOutput output(nullptr);
  int error = 0;
  EXPECT_EQ(WriteSome(StandardStream::kOutput, "x", 1, error), -1);
  EXPECT_EQ(error, EBADF);
  ReopenClosedStandardDescriptors();
  const HANDLE null = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(WriteAll(StandardStream::kOutput, "nowhere", error), 7);
  CloseHandle(null);
}

// A console of the test's own, its screen read back.
class ConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FreeConsole();
    if (AllocConsole() == 0) return;
    console_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  void SetUp() override {
    if (console_ == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console can be made here";
  }

  // What `write` puts on the screen from the cursor on.
  static std::wstring Shown(const std::function<void()>& write, std::size_t length) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    EXPECT_NE(GetConsoleScreenBufferInfo(console_, &info), 0);
    const COORD start = info.dwCursorPosition;
    {
      const ScopedOutput output(console_);
      write();
    }
    std::wstring shown(length, L'\0');
    DWORD read = 0;
    EXPECT_NE(ReadConsoleOutputCharacterW(console_, shown.data(), static_cast<DWORD>(length), start,
                                          &read),
              0);
    shown.resize(read);
    return shown;
  }

  static inline HANDLE console_ = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleTest, IsATerminal) {
  const ScopedOutput output(console_);
  EXPECT_TRUE(IsTerminal(StandardStream::kOutput));
}

// The console shows characters, not bytes in a code page: UTF-8 is shown whole, even when each
// write ends in the middle of a character.
TEST_F(ConsoleTest, ShowsUtf8TextWholeWhereverTheWritesAreCut) {
  const std::string text = "Копия проекта: Ёж ✓ 😀.";
  const std::wstring expected = Wide(text);
  for (std::size_t piece : {text.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(piece);
    const std::wstring shown = Shown(
        [&] {
          for (std::size_t at = 0; at < text.size(); at += piece) {
            const std::size_t size = std::min(piece, text.size() - at);
            int error = 0;
            EXPECT_EQ(WriteSome(StandardStream::kOutput, text.data() + at, size, error),
                      static_cast<long>(size));
          }
        },
        expected.size());
    EXPECT_EQ(shown, expected);
  }
}

TEST_F(ConsoleTest, BytesThatAreNotUtf8ShowAsReplacementCharacters) {
  const std::wstring shown = Shown(
      [] {
        int error = 0;
        WriteAll(StandardStream::kOutput,
                 "a\xff"
                 "b\xd0"
                 "c.",
                 error);
      },
      6);
  EXPECT_EQ(shown, L"a\uFFFDb\uFFFDc.");
}

// A line redrawn as the progress line is: a carriage return, the new text, and the erase-line
// sequence, which blanks what the longer old text left, on any console, also when a write ends
// in the middle of the sequence.
TEST_F(ConsoleTest, TheEraseSequenceBlanksTheRestOfTheLine) {
  EXPECT_TRUE(CanEraseLine(StandardStream::kOutput) || !IsTerminal(StandardStream::kOutput));
  const std::wstring shown = Shown(
      [] {
        int error = 0;
        WriteAll(StandardStream::kOutput, "\ncopying a long name\x1b[K", error);
        WriteAll(StandardStream::kOutput, "\rЁж\x1b", error);
        WriteAll(StandardStream::kOutput, "[", error);
        WriteAll(StandardStream::kOutput, "K.", error);
      },
      0);
  (void)shown;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_NE(GetConsoleScreenBufferInfo(console_, &info), 0);
  std::wstring row(static_cast<std::size_t>(info.dwSize.X), L'\0');
  DWORD read = 0;
  ASSERT_NE(ReadConsoleOutputCharacterW(console_, row.data(), static_cast<DWORD>(row.size()),
                                        COORD{0, info.dwCursorPosition.Y}, &read),
            0);
  row.resize(read);
  EXPECT_EQ(row, L"Ёж." + std::wstring(row.size() - 3, L' ')) << Utf8(row);
  const ScopedOutput output(console_);
  EXPECT_TRUE(CanEraseLine(StandardStream::kOutput));
}

// The arguments of a program started with names outside the code page, read by the program
// itself: this test program started again with the variable below prints them.
constexpr const char* kEchoVariable = "TANDEMIR_TEST_ECHO_ARGUMENTS";

TEST(ProgramArgumentsEcho, PrintsTheArguments) {
  if (!testing::ScopedEnv::Get(kEchoVariable)) {
    GTEST_SKIP() << "the other process of ArgumentsOutsideTheCodePageArriveWhole only";
  }
  std::string all = "<";
  for (const std::string& arg : ProgramArguments(0, nullptr)) all += arg + "|";
  all += ">";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), all.data(), static_cast<DWORD>(all.size()), &written,
            nullptr);
}

TEST(ProcessTest, ArgumentsOutsideTheCodePageArriveWhole) {
  wchar_t self[32768];
  GetModuleFileNameW(nullptr, self, 32768);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_filter=ProgramArgumentsEcho.PrintsTheArguments "
                         L"Проект /auto \"C:\\Мои документы\\\\\" \"\" a\\\\b";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Pipe pipe;
  CloseHandle(pipe.read);
  CloseHandle(pipe.write);
  ASSERT_NE(CreatePipe(&pipe.read, &pipe.write, &inherit, 0), 0);
  SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = pipe.write;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const testing::ScopedEnv echo(kEchoVariable, "1");
  PROCESS_INFORMATION process{};
  ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &start, &process),
            0);
  const std::string output = pipe.Drain();
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // Split by the system's rules: a doubled backslash before a quote is one backslash, and ""
  // an empty argument; backslashes before anything else are themselves.
  const std::size_t begin = output.find('<');
  ASSERT_NE(begin, std::string::npos) << output;
  EXPECT_EQ(output.substr(begin, output.find('>', begin) + 1 - begin),
            "<--gtest_filter=ProgramArgumentsEcho.PrintsTheArguments|Проект|/auto|"
            "C:\\Мои документы\\||a\\\\b|>")
      << output;
}

#else

TEST(ProcessTest, APipeGetsTheBytesUnchanged) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  EXPECT_FALSE(IsTerminal(StandardStream::kOutput));
  EXPECT_FALSE(CanEraseLine(StandardStream::kOutput));
  int error = 0;
  const long written = WriteAll(StandardStream::kOutput, "Проект\n" + kRawBytes, error);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(written, static_cast<long>(std::string("Проект\n").size() + kRawBytes.size()));
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  EXPECT_EQ(text, "Проект\n" + kRawBytes);
}

TEST(ProcessTest, APipeWhoseReaderIsGoneFailsWithBrokenPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  IgnoreBrokenPipe();  // else the test program would end here
  const int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  int error = 0;
  const long written = WriteSome(StandardStream::kOutput, "x", 1, error);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(written, -1);
  EXPECT_EQ(error, EPIPE);
}

TEST(ProcessTest, TheArgumentsAreThoseAfterTheProgramsName) {
  char program[] = "tandemir-cli";
  char name[] = "Проект";
  char flag[] = "/auto";
  char* argv[] = {program, name, flag, nullptr};
  EXPECT_EQ(ProgramArguments(3, argv), (std::vector<std::string>{"Проект", "/auto"}));
  EXPECT_EQ(ProgramArguments(1, argv), std::vector<std::string>{});
}

#endif

}  // namespace
}  // namespace tandemir::platform

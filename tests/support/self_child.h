// This test program started again as a child process on one test of its own, in the role a
// variable of its environment gives it, its standard output a pipe to the test that started it.
// Windows only: elsewhere the tests fork.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "support/scoped_env.h"

namespace tandemir::testing {

class SelfChild {
 public:
  // Starts this program on the test `test` with `variable` set to `value` for it alone.
  SelfChild(std::string_view test, const char* variable, const std::string& value) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (CreatePipe(&read_, &write, &inherit, 0) == 0) return;
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=" + std::wstring(test.begin(), test.end());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = write;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const ScopedEnv role(variable, value);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &process) != 0) {
      process_ = process.hProcess;
      CloseHandle(process.hThread);
    }
    CloseHandle(write);
  }
  ~SelfChild() {
    Kill(1);
    if (read_ != nullptr) CloseHandle(read_);
  }
  SelfChild(const SelfChild&) = delete;
  SelfChild& operator=(const SelfChild&) = delete;

  bool started() const { return process_ != nullptr; }

  // Reads what the child's test program prints until one of `words` is among it: that word, or
  // empty when the child's output ended first.
  std::string_view WaitFor(std::initializer_list<std::string_view> words) {
    std::string output;
    char buffer[256];
    DWORD got = 0;
    while (read_ != nullptr) {
      for (const std::string_view word : words) {
        if (output.find(word) != std::string::npos) return word;
      }
      if (::ReadFile(read_, buffer, sizeof buffer, &got, nullptr) == 0 || got == 0) break;
      output.append(buffer, got);
    }
    return {};
  }

  // Ends the child as a kill does, with `status`, which it never ends with itself; the status it
  // ended with (0 when it was not running).
  DWORD Kill(UINT status) {
    if (process_ == nullptr) return 0;
    TerminateProcess(process_, status);
    WaitForSingleObject(process_, 30000);
    DWORD ended = 0;
    GetExitCodeProcess(process_, &ended);
    CloseHandle(process_);
    process_ = nullptr;
    return ended;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE process_ = nullptr;
};

// Said by the child on its standard output, unbuffered, for the parent's WaitFor.
inline void SayToParent(std::string_view word) {
  DWORD written = 0;
  ::WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), word.data(), static_cast<DWORD>(word.size()),
              &written, nullptr);
}

}  // namespace tandemir::testing
#endif

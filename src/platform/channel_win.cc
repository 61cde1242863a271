#include <windows.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"
#include "platform/error_win.h"
#include "platform/wide_win.h"

namespace tandemir::platform {
namespace {

constexpr DWORD kMaxChunk = DWORD{1} << 30;

DWORD Chunk(std::size_t size) { return size > kMaxChunk ? kMaxChunk : static_cast<DWORD>(size); }

// A pipe's reader or writer gone: the end of the stream for a read, EPIPE for a write. A pipe
// also hands a read nothing when its writer wrote nothing; only a file ends so.
long ReadHandle(HANDLE handle, bool pipe, char* data, std::size_t size, int& error) {
  for (;;) {
    DWORD got = 0;
    if (ReadFile(handle, data, Chunk(size), &got, nullptr)) {
      if (got > 0 || size == 0 || !pipe) return static_cast<long>(got);
      continue;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    error = ErrnoFromWin32(code);
    return -1;
  }
}

bool WriteHandle(HANDLE handle, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data(), Chunk(bytes.size()), &put, nullptr)) {
      const DWORD code = GetLastError();
      error = code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE ? EPIPE : ErrnoFromWin32(code);
      return false;
    }
    bytes.remove_prefix(put);
  }
  return true;
}

class StandardStreams : public Channel {
 public:
  long Read(char* data, std::size_t size, int& error) override {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return ReadHandle(input, GetFileType(input) == FILE_TYPE_PIPE, data, size, error);
  }
  bool WriteAll(std::string_view bytes, int& error) override {
    return WriteHandle(GetStdHandle(STD_OUTPUT_HANDLE), bytes, error);
  }
};

void CloseAndClear(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

// The status a POSIX child would report: the exit code as given; Ctrl-C's code as SIGINT's, and
// an exception's (a crash, 0xC0000005 and the like, beyond an int) as SIGSEGV's.
int StatusFromExitCode(DWORD code) {
  if (code == 0xC000013A) return 128 + SIGINT;
  if (code > static_cast<DWORD>(INT_MAX)) return 128 + SIGSEGV;
  return static_cast<int>(code);
}

// What Kill ends the child with: the status a POSIX child killed by SIGKILL reports.
constexpr UINT kKilledStatus = 128 + 9;

class WindowsChild : public ChildProcess {
 public:
  WindowsChild(HANDLE process, HANDLE to_child, HANDLE from_child)
      : process_(process), to_child_(to_child), from_child_(from_child) {}
  // Both pipes go first, so that a child still writing fails at once instead of waiting for a
  // reader; then it is waited for.
  ~WindowsChild() override {
    CloseAndClear(to_child_);
    CloseAndClear(from_child_);
    int error = 0;
    Finish(error);
  }
  long Read(char* data, std::size_t size, int& error) override {
    if (from_child_ == nullptr) {
      error = EBADF;
      return -1;
    }
    return ReadHandle(from_child_, true, data, size, error);
  }
  bool WriteAll(std::string_view bytes, int& error) override {
    if (to_child_ == nullptr) {
      error = EPIPE;
      return false;
    }
    return WriteHandle(to_child_, bytes, error);
  }
  int Finish(int& error) override {
    CloseAndClear(to_child_);
    if (process_ != nullptr) {
      DWORD code = 0;
      if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0 ||
          !GetExitCodeProcess(process_, &code)) {
        error = LastErrno();
        status_ = -1;
      } else {
        status_ = StatusFromExitCode(code);
      }
      CloseAndClear(process_);
    }
    CloseAndClear(from_child_);
    return status_;
  }
  void Kill() override {
    if (process_ != nullptr) TerminateProcess(process_, kKilledStatus);
  }

 private:
  HANDLE process_;
  HANDLE to_child_;
  HANDLE from_child_;
  int status_ = -1;
};

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/' || c == L':'; }

bool HasSeparator(std::wstring_view path) {
  for (const wchar_t c : path) {
    if (IsSeparator(c)) return true;
  }
  return false;
}

// The extension of the path's last name, with its dot, in lower case (ASCII); empty when none.
std::wstring Extension(std::wstring_view path) {
  std::size_t name = path.size();
  while (name > 0 && !IsSeparator(path[name - 1])) --name;
  const std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring_view::npos || dot < name) return {};
  std::wstring extension(path.substr(dot));
  for (wchar_t& c : extension) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return extension;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file the system would start for `candidate`: itself when it names an extension, else
// itself with ".exe" (as the system completes a command), else, with `bare`, itself.
bool FindFile(const std::wstring& candidate, bool bare, std::wstring& found) {
  const bool completed = Extension(candidate).empty();
  if (completed && IsFile(candidate + L".exe")) {
    found = candidate + L".exe";
    return true;
  }
  if ((completed && !bare) || !IsFile(candidate)) return false;
  found = candidate;
  return true;
}

std::wstring EnvironmentPath() {
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(L"PATH", value.data(), size));
  return value;
}

// `program` as a file: the path as given when it holds a separator (a name without extension
// may stand as it is there), else the first folder of PATH that holds it. The current folder is not
// looked in unless PATH names it, so that a program left in whatever folder the user stands in
// cannot pose as ssh. A batch file is refused: the system would run it through the command
// interpreter, which reads the arguments as commands.
int LookUp(const std::wstring& program, std::wstring& found) {
  bool exists = false;
  if (HasSeparator(program)) {
    std::wstring path = program;
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    exists = FindFile(path, true, found);
  } else {
    const std::wstring folders = EnvironmentPath();
    for (std::size_t at = 0; !exists && at < folders.size();) {
      std::size_t end = folders.find(L';', at);
      if (end == std::wstring::npos) end = folders.size();
      std::wstring folder;
      for (std::size_t i = at; i < end; ++i) {
        if (folders[i] != L'"') folder += folders[i];
      }
      at = end + 1;
      if (folder.empty()) continue;
      if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
      exists = FindFile(folder + program, false, found);
    }
  }
  if (!exists) return ENOENT;
  // The system drops dots and blanks at the end of a name: "x.bat." is x.bat.
  std::wstring_view name = found;
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
  const std::wstring extension = Extension(name);
  if (extension == L".bat" || extension == L".cmd") return ENOEXEC;
  return 0;
}

// Appends `argument` as the C runtime and CommandLineToArgvW read one argument back: in quotes
// when it is empty or holds a blank or a quote; inside them a quote gets a backslash, and the
// backslashes before a quote or the closing one are doubled. Others stand as they are.
void AppendArgument(std::wstring& line, std::wstring_view argument) {
  line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The system's limit on a command line, its closing NUL included.
constexpr std::size_t kMaxCommandLine = 32767;

// This process's standard error for the child: a copy that the child may inherit (the handle
// itself is left as it is), or the null device when there is none (the window program).
HANDLE ChildError() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE copy = nullptr;
  if (error != nullptr && error != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), &copy, 0, TRUE,
                      DUPLICATE_SAME_ACCESS)) {
    return copy;
  }
  copy = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return copy == INVALID_HANDLE_VALUE ? nullptr : copy;
}

// The handles a child gets as its standard ones, and only those: inheritable while it starts,
// and named in its list of handles to inherit, so that no other inheritable handle of this
// process (another child's pipe, a file) reaches it.
class ChildHandles {
 public:
  ~ChildHandles() {
    CloseAndClear(input);
    CloseAndClear(output);
    CloseAndClear(error);
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }

  // The attribute list naming the three, or nothing with `error` set.
  LPPROC_THREAD_ATTRIBUTE_LIST List(int& failure) {
    handles_.clear();
    for (const HANDLE handle : {input, output, error}) {
      if (handle != nullptr) handles_.push_back(handle);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      failure = LastErrno();
      return nullptr;
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      failure = LastErrno();
      return nullptr;
    }
    return list;
  }

  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

int StartErrno(DWORD code) {
  switch (code) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return ENOEXEC;
    case ERROR_FILENAME_EXCED_RANGE:
      return E2BIG;
    default:
      return ErrnoFromWin32(code);
  }
}

}  // namespace

std::unique_ptr<Channel> StandardChannel() { return std::make_unique<StandardStreams>(); }

std::unique_ptr<ChildProcess> StartChild(const std::string& program,
                                         const std::vector<std::string>& arguments, int& error) {
  if (program.empty() || !ExactlyWide(program)) {
    error = program.empty() ? ENOENT : EINVAL;
    return nullptr;
  }
  std::wstring path;
  if (const int refused = LookUp(Wide(program), path); refused != 0) {
    error = refused;
    return nullptr;
  }
  // A file name holds no quote, so the program's own word needs no more than the quotes around
  // it (the runtimes read the first word without backslash rules).
  std::wstring line = L"\"" + path + L"\"";
  for (const std::string& argument : arguments) {
    if (!ExactlyWide(argument)) {
      error = EINVAL;
      return nullptr;
    }
    AppendArgument(line, Wide(argument));
  }
  if (line.size() >= kMaxCommandLine) {
    error = E2BIG;
    return nullptr;
  }

  ChildHandles child;
  HANDLE to_child = nullptr;
  HANDLE from_child = nullptr;
  // Created not inheritable; only the child's ends are made so, below, and for this start alone.
  if (!CreatePipe(&child.input, &to_child, nullptr, 1 << 16)) {
    error = LastErrno();
    return nullptr;
  }
  if (!CreatePipe(&from_child, &child.output, nullptr, 1 << 16)) {
    error = LastErrno();
    CloseHandle(to_child);
    return nullptr;
  }
  child.error = ChildError();
  SetHandleInformation(child.input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  LPPROC_THREAD_ATTRIBUTE_LIST list = child.List(error);
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = child.input;
  start.StartupInfo.hStdOutput = child.output;
  start.StartupInfo.hStdError = child.error;
  start.lpAttributeList = list;
  // A console program started by one without a console (the window program) would open a
  // console window of its own; it gets a hidden one instead.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
  if (GetConsoleWindow() == nullptr) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION started{};
  if (list == nullptr || !CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                         nullptr, nullptr, &start.StartupInfo, &started)) {
    if (list != nullptr) error = StartErrno(GetLastError());
    CloseHandle(to_child);
    CloseHandle(from_child);
    return nullptr;
  }
  CloseHandle(started.hThread);
  return std::make_unique<WindowsChild>(started.hProcess, to_child, from_child);
}

}  // namespace tandemir::platform

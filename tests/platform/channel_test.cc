// A child's channel: this test program started again as the child, in the role a variable of its
// environment names (taken before the test framework starts, so that nothing else reaches its
// standard output). Its arguments as it reads them, frames echoed, a large transfer both ways,
// exit statuses, a child that ends at once or is dropped, its standard error, and on Windows the
// handles it inherits and how its program is looked up.
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/process.h"
#include "platform/wide_win.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#endif

namespace tandemir::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kRoleVariable = "TANDEMIR_TEST_CHANNEL_CHILD";

void Say(std::string_view bytes) {
  int error = 0;
  StandardChannel()->WriteAll(bytes, error);
}

[[noreturn]] void EndChild(int status) {
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(status));
#else
  _exit(status);
#endif
}

std::vector<std::string> OwnArguments() {
#ifdef _WIN32
  return ProgramArguments(0, nullptr);
#else
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\0', at);
    words.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
#endif
}

// Each argument as its length, a colon and its bytes.
std::string Encode(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += std::to_string(word.size()) + ":" + word;
  return out;
}

// The child's roles: "echo:N" copies its input to its output and ends with N at the input's end;
// "exit:N" ends with N at once; "args" sends back its arguments (on Windows also as the C runtime
// reads them); "stderr" writes a line on each of its outputs; "nothing-first" writes nothing,
// then a line; "flood" writes until its output is gone, reading nothing.
int RunChild(const std::string& role) {
  if (role.starts_with("exit:")) return std::atoi(role.c_str() + 5);
  if (role.starts_with("echo:")) {
    auto channel = StandardChannel();
    char buffer[1 << 16];
    int error = 0;
    for (;;) {
      const long got = channel->Read(buffer, sizeof buffer, error);
      if (got <= 0) break;
      if (!channel->WriteAll(std::string_view(buffer, static_cast<std::size_t>(got)), error)) {
        return 70;
      }
    }
    return std::atoi(role.c_str() + 5);
  }
  if (role == "args") {
    std::string out = Encode(OwnArguments());
#ifdef _WIN32
    out = Encode({out, Encode(std::vector<std::string>(__argv + 1, __argv + __argc))});
#endif
    Say(out);
    return 0;
  }
  if (role == "stderr") {
    Say("to the channel");
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "to standard error", 17, &written, nullptr);
#else
    (void)!write(STDERR_FILENO, "to standard error", 17);
#endif
    return 0;
  }
  if (role == "nothing-first") {
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &written, nullptr);
#else
    (void)!write(STDOUT_FILENO, "", 0);
#endif
    Say("after nothing");
    return 0;
  }
  if (role == "flood") {
    const std::string block(1 << 16, 'f');
    int error = 0;
    auto channel = StandardChannel();
    while (channel->WriteAll(block, error)) {
    }
    return 0;
  }
  return 64;
}

// Runs in the child before the test framework, which would write to the channel.
[[maybe_unused]] const bool kIsChild = [] {
  const std::optional<std::string> role = ScopedEnv::Get(kRoleVariable);
  if (role) EndChild(RunChild(*role));
  return false;
}();

std::string SelfPath() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return Utf8(path);
#else
  char path[4096];
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
  return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : std::string();
#endif
}

// This program started as a child in `role`.
std::unique_ptr<ChildProcess> StartSelf(const std::string& role,
                                        const std::vector<std::string>& arguments = {}) {
  const ScopedEnv child_role(kRoleVariable, role);
  int error = 0;
  auto child = StartChild(SelfPath(), arguments, error);
  EXPECT_TRUE(child) << "cannot start the child: " << error;
  return child;
}

// Everything the child sends until its output ends.
std::string ReadToEnd(Channel& channel) {
  std::string all;
  char buffer[4096];
  int error = 0;
  for (;;) {
    const long got = channel.Read(buffer, sizeof buffer, error);
    if (got <= 0) {
      EXPECT_EQ(got, 0) << "read failed: " << error;
      return all;
    }
    all.append(buffer, static_cast<std::size_t>(got));
  }
}

// Exactly `size` bytes, in as many reads as it takes.
std::string ReadExactly(Channel& channel, std::size_t size, int* reads = nullptr) {
  std::string all;
  std::vector<char> buffer(1 << 16);
  int error = 0;
  while (all.size() < size) {
    const std::size_t want = std::min(buffer.size(), size - all.size());
    const long got = channel.Read(buffer.data(), want, error);
    if (got <= 0) {
      ADD_FAILURE() << "the stream ended after " << all.size() << " of " << size
                    << " bytes: " << error;
      break;
    }
    if (reads != nullptr) ++*reads;
    all.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return all;
}

std::vector<std::string> Decode(const std::string& encoded) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < encoded.size();) {
    const std::size_t colon = encoded.find(':', at);
    if (colon == std::string::npos) {
      ADD_FAILURE() << "not as the child writes: " << encoded;
      break;
    }
    const std::size_t size = std::stoul(encoded.substr(at, colon - at));
    words.push_back(encoded.substr(colon + 1, size));
    at = colon + 1 + size;
  }
  return words;
}

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> arguments;
};

class ChannelArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ChannelArgumentsTest, ArriveAsGivenOneByOne) {
  const std::vector<std::string>& arguments = GetParam().arguments;
  auto child = StartSelf("args", arguments);
  ASSERT_TRUE(child);
  const std::string said = ReadToEnd(*child);
  int error = 0;
  EXPECT_EQ(child->Finish(error), 0);
#ifdef _WIN32
  const std::vector<std::string> readings = Decode(said);
  ASSERT_EQ(readings.size(), 2u) << said;
  EXPECT_EQ(Decode(readings[0]), arguments);
  // The C runtime's reading (that of ssh.exe) is in the code page, which holds ASCII alone.
  bool ascii = true;
  for (const std::string& argument : arguments) {
    for (const char c : argument) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii) {
    EXPECT_EQ(Decode(readings[1]), arguments) << "as the C runtime reads them";
  }
#else
  EXPECT_EQ(Decode(said), arguments);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ChannelArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"Spaces", {"a b", " lead", "trail ", "\ttab", "line\nbreak", "  "}},
        ArgumentsCase{"Quotes", {"\"", "say \"hi\"", "\"\"", "a\"b", "\"quoted\""}},
        ArgumentsCase{"Backslashes",
                      {"C:\\Program Files\\", "a\\", "\\\\server\\share\\", "\\\"", "a\\\\\"b",
                       "\\", "tail\\\\", "sp ace\\\\"}},
        ArgumentsCase{"Empty", {"", "", "x", ""}},
        ArgumentsCase{"ForAShell",
                      {"&", "a & b", "|", "%PATH%", "^", "<in", ">out", "$(x)", "'", "`x`", ";"}},
        ArgumentsCase{"LikeOptions", {"-T", "--", "-e none", "-oProxyCommand=x"}},
        ArgumentsCase{"Cyrillic", {"Проект Ёж", "отчёт.txt", "\"Документы\\\""}},
        ArgumentsCase{"None", {}}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

TEST(ChannelTest, FramesGoBackAndForth) {
  auto child = StartSelf("echo:0");
  ASSERT_TRUE(child);
  int error = 0;
  for (const std::string& frame :
       std::vector<std::string>{"hello", std::string(1, '\0'), std::string(70000, 'x'), "end"}) {
    ASSERT_TRUE(child->WriteAll(frame, error)) << error;
    EXPECT_EQ(ReadExactly(*child, frame.size()), frame);
  }
  EXPECT_EQ(child->Finish(error), 0);
}

TEST(ChannelTest, AWriteOfNothingIsNoEndOfTheStream) {
  auto child = StartSelf("nothing-first");
  ASSERT_TRUE(child);
  EXPECT_EQ(ReadToEnd(*child), "after nothing");
  int error = 0;
  EXPECT_EQ(child->Finish(error), 0);
}

TEST(ChannelTest, ALargeTransferBothWaysAtOnceEndsWhole) {
  auto child = StartSelf("echo:0");
  ASSERT_TRUE(child);
  std::string sent(24 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
  bool written = false;
  int write_error = 0;
  std::thread writer([&] { written = child->WriteAll(sent, write_error); });
  int reads = 0;
  const std::string got = ReadExactly(*child, sent.size(), &reads);
  writer.join();
  EXPECT_TRUE(written) << write_error;
  EXPECT_TRUE(got == sent) << "the echo differs from what was sent";
  EXPECT_GT(reads, 1) << "a read takes what has come, not the whole";
  int error = 0;
  EXPECT_EQ(child->Finish(error), 0);
}

struct StatusCase {
  const char* name;
  int status;
};

class ChannelStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ChannelStatusTest, FinishGivesTheExitStatus) {
  auto child = StartSelf("echo:" + std::to_string(GetParam().status));
  ASSERT_TRUE(child);
  int error = 0;
  EXPECT_EQ(child->Finish(error), GetParam().status);
  EXPECT_EQ(child->Finish(error), GetParam().status) << "asked again";
}

INSTANTIATE_TEST_SUITE_P(Statuses, ChannelStatusTest,
                         ::testing::Values(StatusCase{"Success", 0}, StatusCase{"Failure", 1},
                                           StatusCase{"NotFoundThere", 127},
                                           StatusCase{"Unreachable", 255}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                           return info.param.name;
                         });

TEST(ChannelTest, AChildThatEndsAtOnceEndsTheStreamAndBreaksThePipe) {
  auto child = StartSelf("exit:3");
  ASSERT_TRUE(child);
  char byte = 0;
  int error = 0;
  EXPECT_EQ(child->Read(&byte, 1, error), 0);
  EXPECT_FALSE(child->WriteAll(std::string(1 << 20, 'w'), error));
  EXPECT_EQ(error, EPIPE);
  EXPECT_EQ(child->Finish(error), 3);
}

TEST(ChannelTest, AKilledChildEndsAsKilled) {
  auto child = StartSelf("echo:0");
  ASSERT_TRUE(child);
  int error = 0;
  ASSERT_TRUE(child->WriteAll("ping", error));
  EXPECT_EQ(ReadExactly(*child, 4), "ping");
  child->Kill();
  char byte = 0;
  EXPECT_EQ(child->Read(&byte, 1, error), 0);
  EXPECT_EQ(child->Finish(error), 128 + 9);
}

TEST(ChannelTest, DroppingTheChannelEndsAChildThatKeepsWriting) {
  auto child = StartSelf("flood");
  ASSERT_TRUE(child);
  EXPECT_EQ(ReadExactly(*child, 1 << 20).size(), std::size_t{1} << 20);
  child.reset();  // returns only once the child has ended
}

TEST(ChannelTest, AProgramThatIsNotThereIsNotStarted) {
  int error = 0;
  EXPECT_FALSE(StartChild("tandemir-no-such-program", {}, error));
  EXPECT_EQ(error, ENOENT);
  const TempDir dir;
  error = 0;
  EXPECT_FALSE(StartChild(dir / "missing", {}, error));
  EXPECT_EQ(error, ENOENT);
}

// This process's standard error written to the file `path` for a test's length.
class ScopedErrorFile {
 public:
  explicit ScopedErrorFile(const std::string& path) {
#ifdef _WIN32
    old_ = GetStdHandle(STD_ERROR_HANDLE);
    file_ = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file_, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_ERROR_HANDLE, file_);
#else
    old_ = dup(STDERR_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);
#endif
  }
  ~ScopedErrorFile() {
#ifdef _WIN32
    SetStdHandle(STD_ERROR_HANDLE, old_);
    CloseHandle(file_);
#else
    dup2(old_, STDERR_FILENO);
    close(old_);
#endif
  }
  ScopedErrorFile(const ScopedErrorFile&) = delete;
  ScopedErrorFile& operator=(const ScopedErrorFile&) = delete;

 private:
#ifdef _WIN32
  HANDLE old_ = nullptr;
  HANDLE file_ = nullptr;
#else
  int old_ = -1;
#endif
};

TEST(ChannelTest, TheChildsErrorsGoToThisProcesssStandardErrorNotTheChannel) {
  const TempDir dir;
  const std::string log = dir / "stderr.txt";
  {
    const ScopedErrorFile redirected(log);
    auto child = StartSelf("stderr");
    ASSERT_TRUE(child);
    EXPECT_EQ(ReadToEnd(*child), "to the channel");
    int error = 0;
    EXPECT_EQ(child->Finish(error), 0);
  }
  EXPECT_EQ(testing::ReadFile(log), "to standard error");
}

#ifdef _WIN32

// The window program has no standard error.
TEST(ChannelTest, AProcessWithoutStandardErrorStillStartsChildren) {
  const HANDLE old = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  auto child = StartSelf("stderr");
  SetStdHandle(STD_ERROR_HANDLE, old);
  ASSERT_TRUE(child);
  EXPECT_EQ(ReadToEnd(*child), "to the channel");
  int error = 0;
  EXPECT_EQ(child->Finish(error), 0);
}

TEST(ChannelTest, NoOtherInheritableHandleReachesTheChild) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_NE(CreatePipe(&read, &write, &inherit, 0), 0);
  auto child = StartSelf("echo:0");
  ASSERT_TRUE(child);
  CloseHandle(write);
  // With no writer left anywhere, the pipe reads as broken; a copy in the child would keep it.
  DWORD available = 0;
  EXPECT_EQ(PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  int error = 0;
  EXPECT_EQ(child->Finish(error), 0);
  CloseHandle(read);
}

// The current folder for a test's length.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder) {
    std::wstring old(32768, L'\0');
    old.resize(GetCurrentDirectoryW(static_cast<DWORD>(old.size()), old.data()));
    old_ = old;
    SetCurrentDirectoryW(Wide(folder).c_str());
  }
  ~ScopedCurrentFolder() { SetCurrentDirectoryW(old_.c_str()); }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::wstring old_;
};

TEST(ChannelTest, TheProgramIsLookedUpInPathAsTheSystemCompletesIt) {
  const TempDir dir;
  dir.MakeDir("bin");
  dir.MakeDir("here");
  dir.MakeDir("bin/folder.exe");
  ASSERT_NE(CopyFileW(Wide(SelfPath()).c_str(), Wide(dir / "bin/stand-in.exe").c_str(), TRUE), 0);
  ASSERT_NE(CopyFileW(Wide(SelfPath()).c_str(), Wide(dir / "here/only-here.exe").c_str(), TRUE), 0);
  dir.Write("bin/batch.bat", "@echo started by the command interpreter\r\n");
  dir.Write("bin/batch-only.cmd", "@echo started by the command interpreter\r\n");
  // A POSIX script, as tools for both systems put beside their programs: not what "bare" means.
  dir.Write("bin/bare", "#!/bin/sh\n");
  dir.MakeDir("later");
  ASSERT_NE(CopyFileW(Wide(SelfPath()).c_str(), Wide(dir / "later/bare.exe").c_str(), TRUE), 0);
  // A quoted folder, as PATH may hold one, before the folders the test program's libraries are in.
  const ScopedEnv path("PATH", "\"" + (dir / "bin") + "\";" + (dir / "later") + ";" +
                                   ScopedEnv::Get("PATH").value_or(""));
  const ScopedCurrentFolder here(dir / "here");
  const ScopedEnv role(kRoleVariable, "exit:5");
  struct Case {
    std::string program;
    int error;  // 0: started
  } cases[] = {
      {"stand-in", 0},
      {"stand-in.exe", 0},
      {"STAND-IN.EXE", 0},
      {dir / "bin/stand-in", 0},
      {dir.path() + "bin/stand-in.exe", 0},
      {"batch.bat", ENOEXEC},
      {"batch", ENOENT},
      {"batch-only.cmd", ENOEXEC},
      {"BATCH.BAT. .", ENOEXEC},
      {"folder", ENOENT},
      {"only-here", ENOENT},
      {"only-here.exe", ENOENT},
      {"bare", 0},
  };
  for (const Case& c : cases) {
    int error = 0;
    auto child = StartChild(c.program, {}, error);
    EXPECT_EQ(error, c.error) << c.program;
    EXPECT_EQ(child != nullptr, c.error == 0) << c.program;
    if (child) {
      EXPECT_EQ(child->Finish(error), 5) << c.program;
    }
  }
}

#endif

}  // namespace
}  // namespace tandemir::platform

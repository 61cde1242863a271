// The near side's start of a conversation through the program TANDEMIR_SSH names: this test
// program started again as a stand-in for ssh (in the role a variable of its environment names,
// taken before the test framework starts), which reads its arguments as ssh does and starts the
// far command on its own standard handles, as ssh and the far shell would. Runs on both systems:
// on Windows it is the real conversation between two Windows programs, through pipes and the
// command line of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "remote/far_side.h"
#include "remote/location.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/process.h"
#include "platform/wide_win.h"
#else
#include <unistd.h>

#include <iterator>
#endif

namespace tandemir::remote {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Set to a file's path: the program is the ssh stand-in and writes its arguments there.
constexpr const char* kStandInVariable = "TANDEMIR_TEST_SSH_STAND_IN";
constexpr const char* kUnreachable = "unreachable.invalid";

std::vector<std::string> OwnArguments() {
#ifdef _WIN32
  return platform::ProgramArguments(0, nullptr);
#else
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    words.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
#endif
}

// The words a POSIX shell reads in `command`: blanks between words, single quotes, backslashes.
std::vector<std::string> ShellWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t end = command.find('\'', i + 1);
      word += command.substr(i + 1, end - i - 1);
      i = end == std::string::npos ? command.size() : end;
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

void SayError(const std::string& text) {
#ifdef _WIN32
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
#else
  (void)!write(STDERR_FILENO, text.data(), text.size());
#endif
}

// Starts `words` on this program's standard handles; the status it ends with, 127 when it cannot
// be started (as a shell reports a command it does not find).
int RunFarCommand(const std::vector<std::string>& words) {
  if (words.empty()) return 127;
#ifdef _WIN32
  std::wstring line;
  for (const std::string& word : words) line += L"\"" + platform::Wide(word) + L"\" ";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(platform::Wide(words[0]).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &start, &process)) {
    SayError("sh: " + words[0] + ": not found\n");
    return 127;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
#else
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  SayError("sh: " + words[0] + ": not found\n");
  return 127;
#endif
}

// ssh's part: its options (those SshArguments gives), "--", the host, the far command.
int RunStandIn(const std::string& log) {
  const std::vector<std::string> arguments = OwnArguments();
  {
    std::ofstream out(testing::FsPath(log), std::ios::binary);
    for (const std::string& argument : arguments) out << argument.size() << ':' << argument;
  }
  std::size_t at = 0;
  while (at < arguments.size() && arguments[at] != "--") {
    const std::string& option = arguments[at++];
    if (option == "-e" || option == "-l" || option == "-p") ++at;
  }
  if (at + 2 >= arguments.size()) return 255;
  if (arguments[at + 1] == kUnreachable) {
    SayError("ssh: Could not resolve hostname " + arguments[at + 1] + "\n");
    return 255;
  }
  return RunFarCommand(ShellWords(arguments[at + 2]));
}

[[maybe_unused]] const bool kIsStandIn = [] {
  const std::optional<std::string> log = ScopedEnv::Get(kStandInVariable);
  if (!log) return false;
  const int status = RunStandIn(*log);
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(status));
#else
  _exit(status);
#endif
}();

std::string SelfPath() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return platform::Utf8(path);
#else
  char path[4096];
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
  return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : std::string();
#endif
}

// The console program as this system names it (the build gives a POSIX path, which wine reads
// on its drive Z:).
std::string FarProgram() {
  std::string path = TANDEMIR_CLI;
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

::testing::AssertionResult Says(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" does not say \"" << part << "\"";
}

std::vector<std::string> Decode(const std::string& encoded) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < encoded.size();) {
    const std::size_t colon = encoded.find(':', at);
    if (colon == std::string::npos) break;
    const std::size_t size = std::stoul(encoded.substr(at, colon - at));
    words.push_back(encoded.substr(colon + 1, size));
    at = colon + 1 + size;
  }
  return words;
}

class ConnectTest : public ::testing::Test {
 protected:
  ConnectTest()
      : ssh_("TANDEMIR_SSH", SelfPath()), stand_in_(kStandInVariable, dir_ / "ssh-arguments") {
    tree_.Write("a.txt", "a", 1'600'000'000);
    tree_.Write("Документы/отчёт.txt", "b", 1'600'000'002);
    tree_.Write("with space/it's $(x) & %PATH%.txt", "c", 1'700'000'000);
  }
  std::vector<std::string> SshGot() const {
    return Decode(testing::ReadFile(dir_ / "ssh-arguments"));
  }

  TempDir dir_;
  TempDir tree_;
  ScopedEnv ssh_;
  ScopedEnv stand_in_;
};

TEST_F(ConnectTest, TheProgramTandemirSshNamesReachesTheFarSideWhichLists) {
  Location location;
  location.user = "ich";
  location.host = "far.example";
  location.port = 2222;
  location.path = tree_.path();
  std::string why;
  auto side = FarSide::Connect(location, FarProgram(), "test", &why);
  ASSERT_TRUE(side) << why;
  EXPECT_EQ(SshGot(), SshArguments(location, FarProgram()));
  std::vector<ListItem> items;
  ASSERT_TRUE(side->List({tree_.path(), true}, items, &why)) << why;
  std::vector<std::string> files;
  for (const ListItem& item : items) {
    if (item.kind == ListItem::Kind::kFile) files.push_back(item.rel);
  }
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(
      std::count_if(files.begin(), files.end(),
                    [](const std::string& rel) { return rel.ends_with("it's $(x) & %PATH%.txt"); }),
      1);
  EXPECT_EQ(side->Close(), 0);
}

TEST_F(ConnectTest, AFarSideWithoutTheProgramSaysSo) {
  Location location;
  location.host = "far.example";
  location.path = "/";
  std::string why;
  EXPECT_FALSE(FarSide::Connect(location, dir_ / "no-such-program", "test", &why));
  EXPECT_TRUE(Says(why, "was not found on far.example"));
}

TEST_F(ConnectTest, AHostThatCannotBeReachedSaysSo) {
  Location location;
  location.host = kUnreachable;
  location.path = "/";
  std::string why;
  EXPECT_FALSE(FarSide::Connect(location, FarProgram(), "test", &why));
  EXPECT_TRUE(Says(why, std::string("cannot reach ") + kUnreachable));
}

TEST_F(ConnectTest, AnSshThatIsNotThereSaysWhatCouldNotStart) {
  const ScopedEnv missing("TANDEMIR_SSH", dir_ / "no-ssh-here");
  Location location;
  location.host = "far.example";
  location.path = "/";
  std::string why;
  EXPECT_FALSE(FarSide::Connect(location, FarProgram(), "test", &why));
  EXPECT_TRUE(Says(why, "starting " + dir_ / "no-ssh-here"));
}

}  // namespace
}  // namespace tandemir::remote

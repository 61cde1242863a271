// The real programs as processes: their version, closed standard descriptors, output that cannot
// be written, the progress line on a terminal, and the stop signals in the middle of a large copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "session/session.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_win.h"
#include "support/test_store.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {
// How soon a stop must end a run: a second, which a sanitizer's build may stretch several times.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kStopBound{5};
#else
constexpr std::chrono::seconds kStopBound{1};
#endif
}  // namespace

#ifdef _WIN32
namespace tandemir::cli {
namespace {

namespace fs = std::filesystem;
using tandemir::testing::FsPath;
using tandemir::testing::LeftoverTemps;
using tandemir::testing::ModTime;
using tandemir::testing::ReadFile;
using Clock = std::chrono::steady_clock;

constexpr long long kOld = 1104566400;  // 2005-01-01 08:00:00 UTC
constexpr long long kNew = 1110621262;  // 2005-03-12 09:54:22 UTC

// The build names its programs by their host paths; under wine "/" is drive Z.
std::string ProgramPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

void CloseQuietly(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// Neither end is inherited: a child gets only the copies made for it, so that a reader sees the
// end of the data when the child and the test have closed their writing ends.
struct Pipe {
  explicit Pipe(DWORD size = 0) { EXPECT_NE(CreatePipe(&read, &write, nullptr, size), 0); }
  ~Pipe() {
    CloseQuietly(read);
    CloseQuietly(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

std::string ReadAll(HANDLE handle) {
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    text.append(buffer, got);
  }
  return text;
}

// One argument as the program's command-line splitter reads it back.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// The environment block of this process with `changes` ("NAME=value" sets, "NAME" alone
// removes), names compared without case as the system does.
std::wstring Environment(const std::vector<std::string>& changes) {
  auto name_of = [](const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
  };
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1) entries.emplace_back(at);
  FreeEnvironmentStringsW(block);
  for (const std::string& change : changes) {
    const std::wstring wide = platform::Wide(change);
    const std::wstring name = name_of(wide);
    std::erase_if(entries, [&](const std::wstring& entry) { return name_of(entry) == name; });
    if (wide.find(L'=', 1) != std::wstring::npos) entries.push_back(wide);
  }
  std::wstring result;
  for (const std::wstring& entry : entries) result += entry + L'\0';
  return result + L'\0';
}

// What the child's standard handles are: nullptr leaves one missing.
struct Stdio {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// A run of a real program, on the test's console unless `flags` say otherwise, in `folder` or
// else the test's working folder; ended at the end of the test if still running.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const Stdio& stdio,
        const std::vector<std::string>& env_changes = {}, DWORD flags = 0,
        const std::string& folder = {}) {
    std::wstring command = Quoted(platform::Wide(ProgramPath(program)));
    for (const std::string& arg : args) command += L" " + Quoted(platform::Wide(arg));
    std::wstring environment = Environment(env_changes);
    // Inheritable copies of the three handles, for this child only.
    HANDLE copies[3] = {nullptr, nullptr, nullptr};
    const HANDLE wanted[3] = {stdio.input, stdio.output, stdio.error};
    for (int i = 0; i < 3; ++i) {
      if (wanted[i] != nullptr) {
        DuplicateHandle(GetCurrentProcess(), wanted[i], GetCurrentProcess(), &copies[i], 0, TRUE,
                        DUPLICATE_SAME_ACCESS);
      }
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = copies[0];
    start.hStdOutput = copies[1];
    start.hStdError = copies[2];
    PROCESS_INFORMATION process{};
    const std::wstring working = platform::Wide(folder);
    const BOOL started = CreateProcessW(
        nullptr, command.data(), nullptr, nullptr, TRUE, flags | CREATE_UNICODE_ENVIRONMENT,
        environment.data(), folder.empty() ? nullptr : working.c_str(), &start, &process);
    EXPECT_NE(started, 0) << "cannot start " << program << ": " << GetLastError();
    for (HANDLE& copy : copies) CloseQuietly(copy);
    if (started) {
      process_ = process.hProcess;
      id_ = process.dwProcessId;
      CloseHandle(process.hThread);
    }
  }
  ~Child() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 137);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  DWORD id() const { return id_; }
  bool running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }
  int Wait() {
    if (process_ != nullptr) {
      WaitForSingleObject(process_, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process_, &code);
      status_ = static_cast<int>(code);
      CloseQuietly(process_);
    }
    return status_;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  int status_ = -1;
};

// Against the build's own test store, a registry tree of the test's: the programs take its
// location as the file of a store elsewhere.
class ProcessTest : public CliFixture {
 protected:
  ProcessTest() { store_ = test_store_.location(); }

  // What the store holds of the project P, as the program shows it.
  std::string Stored() { return RunCli({"show", "P"}).out; }

  tandemir::testing::TestStore test_store_;

  // One pair to copy: Path I newer than Path II.
  void MakeProject() {
    dir_.Write("one/a.txt", "new", kNew);
    dir_.Write("two/a.txt", "old", kOld);
    ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  }

  std::vector<std::string> Sync() const { return {"--store", store_, "sync", "P"}; }

  // A project whose one pair is a 2 GiB file (sparse where the file system can) over a small old
  // one: its copy lasts long enough to act in the middle of it.
  void MakeLargeProject() {
    fs::create_directories(FsPath(dir_ / "one"));
    HANDLE file = CreateFileW(platform::Wide(dir_ / "one/big.bin").c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = std::int64_t{2} << 30;
    EXPECT_NE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN), 0);
    EXPECT_NE(SetEndOfFile(file), 0);
    CloseHandle(file);
    dir_.Write("two/big.bin", "the old backup", kOld);
    ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  }

  // Waits until the copy of `child` has its temporary in the target folder.
  bool CopyUnderWay(Child& child) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (LeftoverTemps(dir_ / "two").empty() && Clock::now() < deadline && child.running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return LeftoverTemps(dir_ / "two").size() == 1;
  }
};

TEST_F(ProcessTest, BothProgramsPrintTheirVersion) {
  std::vector<std::pair<std::string, std::string>> programs = {
      {TANDEMIR_CLI, std::string("tandemir-cli ") + TANDEMIR_VERSION + "\n"}};
#ifdef TANDEMIR_WINDOW
  programs.emplace_back(TANDEMIR_WINDOW, std::string("tandemir ") + TANDEMIR_VERSION + "\n");
#endif
  for (const auto& [program, expected] : programs) {
    SCOPED_TRACE(program);
    Pipe out;
    Child child(program, {"--version"}, {nullptr, out.write, nullptr});
    CloseQuietly(out.write);
    EXPECT_EQ(ReadAll(out.read), expected);
    EXPECT_EQ(child.Wait(), 0);
  }
}

// A file that `export` wrote, imported by the registry editor as a double-click does, is listed
// by the program reading its own store: the machine key's 32-bit view. That store is the
// registry itself here, so the project has a name of this run's own and is removed again.
TEST_F(ProcessTest, AnExportedFileImportedByTheRegistryEditorIsListed) {
  const std::string name = "Из редактора " + std::to_string(GetCurrentProcessId());
  dir_.Write("one/a.txt", "new", kNew);
  ASSERT_EQ(RunCli({"add", name, dir_ / "one/", dir_ / "two/"}).status, kExitOk);
  const std::string shown = RunCli({"show", name}).out;
  const std::string file = dir_ / "exported.reg";
  ASSERT_EQ(RunCli({"export", name, file}).status, kExitOk);
  {
    Child editor("regedit.exe", {"/S", file}, {});
    ASSERT_EQ(editor.Wait(), 0);
  }
  // The programs' own store, not the test's.
  const auto run = [](const std::vector<std::string>& args) {
    Pipe out;
    Child child(TANDEMIR_CLI, args, {nullptr, out.write, nullptr}, {"TANDEMIR_REGISTRY"});
    CloseQuietly(out.write);
    std::string text = ReadAll(out.read);
    std::erase(text, '\r');
    EXPECT_EQ(child.Wait(), kExitOk) << text;
    return text;
  };
  const std::string listed = run({"list"});
  const std::string shown_there = run({"show", name});
  run({"delete", name});
  EXPECT_NE(listed.find(name + "\n"), std::string::npos) << listed;
  EXPECT_EQ(shown_there, shown);
  EXPECT_EQ(run({"list"}).find(name + "\n"), std::string::npos);
}

// Names outside the code page reach the program whole: the project's name and its folders as
// typed, shown back on a pipe as UTF-8.
TEST_F(ProcessTest, CyrillicArgumentsReachTheProgramWhole) {
  dir_.Write("Документы/отчёт.txt", "новый", kNew);
  dir_.Write("Копия/отчёт.txt", "старый", kOld);
  const std::string source = dir_ / "Документы";
  const std::string target = dir_ / "Копия";
  {
    Child add(TANDEMIR_CLI, {"--store", store_, "add", "Проект Ёж", source, target}, {});
    EXPECT_EQ(add.Wait(), kExitOk);
  }
  EXPECT_EQ(RunCli({"list"}).out, "Проект Ёж\n");
  Pipe out;
  Child sync(TANDEMIR_CLI, {"--store", store_, "sync", "Проект Ёж"}, {nullptr, out.write, nullptr});
  CloseQuietly(out.write);
  const std::string report = ReadAll(out.read);
  EXPECT_EQ(sync.Wait(), kExitOk) << report;
  EXPECT_TRUE(report.starts_with("1\t→\t" + source + "\\отчёт.txt\t")) << report;
  EXPECT_EQ(ReadFile(dir_ / "Копия/отчёт.txt"), "новый");
}

// A missing standard handle is not taken by the lock file or the store: the report goes
// nowhere, the copy is made, the lock file stays empty and the project as it was. The run
// removes its lock file at the end; a second name made for it beforehand keeps it to be looked
// at.
TEST_F(ProcessTest, ClosedStandardDescriptorsReceiveNothing) {
  MakeProject();
  const std::string content = "new, all three missing";
  dir_.Write("one/a.txt", content, ModTime(dir_ / "two/a.txt") + 2);
  const std::string store_before = Stored();
  const std::string lock = session::SyncLockPath(store_, "P");
  const std::string kept = lock + ".kept";
  fs::remove(FsPath(kept));
  { std::ofstream made(FsPath(lock)); }
  fs::create_hard_link(FsPath(lock), FsPath(kept));
  Child child(TANDEMIR_CLI, Sync(), {});
  EXPECT_EQ(child.Wait(), kExitOk);
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), content);
  EXPECT_FALSE(fs::exists(FsPath(lock))) << "the run removes its lock file: " << lock;
  ASSERT_TRUE(fs::exists(FsPath(kept))) << kept;
  EXPECT_EQ(fs::file_size(FsPath(kept)), 0u);
  fs::remove(FsPath(kept));
  EXPECT_EQ(Stored(), store_before);
  EXPECT_EQ(RunCli({"list"}).out, "P\n");
}

// Output that cannot be written gives status 2 once the work is done, quietly when the reader
// went away. No device here is always full, so that reason is tried on Linux only.
TEST_F(ProcessTest, OutputThatCannotBeWrittenGivesStatusTwo) {
  MakeProject();
  Pipe out, err;
  CloseQuietly(out.read);  // no reader: a write fails with a broken pipe
  Child child(TANDEMIR_CLI, Sync(), {nullptr, out.write, err.write});
  CloseQuietly(out.write);
  CloseQuietly(err.write);
  EXPECT_EQ(ReadAll(err.read), "");
  EXPECT_EQ(child.Wait(), kExitUsage);
  EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), "new");
}

// Output larger than a full pipe holds waits for the reader and arrives whole.
TEST_F(ProcessTest, AFullPipeLosesNothing) {
  for (int i = 0; i < 400; ++i) dir_.Write("one/a-rather-long-file-name-" + std::to_string(i), "x");
  dir_.MakeDir("two");
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const Result expected = RunCli({"check", "P", "--all"});
  ASSERT_GT(expected.out.size(), 4u * 4096);

  Pipe out(4096);
  Child child(TANDEMIR_CLI, {"--store", store_, "check", "P", "--all"},
              {nullptr, out.write, nullptr});
  CloseQuietly(out.write);
  // The pipe fills and the program waits on it, still running.
  DWORD queued = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (queued < 4096 && Clock::now() < deadline) {
    ASSERT_NE(PeekNamedPipe(out.read, nullptr, 0, nullptr, &queued, nullptr), 0);
    if (queued < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(queued, 4096u);
  EXPECT_TRUE(child.running());
  EXPECT_EQ(ReadAll(out.read), expected.out);
  EXPECT_EQ(child.Wait(), kExitOk);
}

// The sync lock between two real processes: a second sync while the first copies is refused
// and touches nothing, whatever case it spells the project in.
TEST_F(ProcessTest, ASecondSyncWhileTheFirstCopiesIsRefused) {
  MakeLargeProject();
  Child first(TANDEMIR_CLI, Sync(), {});
  ASSERT_TRUE(CopyUnderWay(first)) << "the copy is not under way";
  Pipe err;
  Child second(TANDEMIR_CLI, {"--store", store_, "sync", "p"}, {nullptr, nullptr, err.write});
  CloseQuietly(err.write);
  EXPECT_EQ(ReadAll(err.read),
            "tandemir-cli: another sync of project 'p' is running; nothing done\n");
  EXPECT_EQ(second.Wait(), kExitBusy);
  EXPECT_TRUE(first.running());
  EXPECT_EQ(LeftoverTemps(dir_ / "two").size(), 1u);
}

// Elsewhere an unexpected error is made by removing the working folder of a running program,
// so that a relative path has nowhere to lie. Windows keeps the working folder of a running
// process and refuses to remove it, so that error cannot arise here: checked on a running sync,
// and a relative path given to a program started in that folder lies in it.
TEST_F(ProcessTest, TheWorkingFolderOfARunningProgramCannotBeRemovedUnderIt) {
  MakeLargeProject();
  dir_.MakeDir("work");
  const std::string work = dir_ / "work";
  {
    Child sync(TANDEMIR_CLI, Sync(), {}, {}, 0, work);
    ASSERT_TRUE(CopyUnderWay(sync)) << "the copy is not under way";
    const BOOL removed = RemoveDirectoryW(platform::Wide(work).c_str());
    const DWORD error = GetLastError();
    EXPECT_EQ(removed, 0) << "removed under the program";
    EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) << error;
    EXPECT_TRUE(sync.running());
  }
  ASSERT_TRUE(fs::is_directory(FsPath(work)));
  Child add(TANDEMIR_CLI, {"--store", store_, "add", "Q", "relative/", "backup"}, {}, {}, 0, work);
  EXPECT_EQ(add.Wait(), kExitOk);
  EXPECT_EQ(RunCli({"show", "Q"}).out,
            "0\t" + dir_ / "work/relative/" + "\t" + dir_ / "work/backup/" + "\tНет\n");
}

// Drawn only on a console: a pipe gets no carriage return and no erase sequence. What a console
// showed meanwhile is gone once the line is erased, so there only the end can be seen.
TEST_F(ProcessTest, TheProgressLineIsDrawnOnlyOnATerminalThatCanEraseIt) {
  MakeProject();
  Pipe out, err;
  Child child(TANDEMIR_CLI, Sync(), {nullptr, out.write, err.write}, {"TERM=xterm-256color"});
  CloseQuietly(out.write);
  CloseQuietly(err.write);
  const std::string report = ReadAll(out.read);
  const std::string shown = ReadAll(err.read);
  EXPECT_EQ(child.Wait(), kExitOk);
  EXPECT_TRUE(report.starts_with("1\t→\t" + dir_ / "one/a.txt\t")) << report;
  EXPECT_EQ(shown.find('\r'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\x1b[K"), std::string::npos) << shown;
}

// A console of the test's own, shared with the programs it starts, and a handler that keeps the
// test itself running through the Ctrl-C it sends them.
class ConsoleTest : public ProcessTest {
 protected:
  static void SetUpTestSuite() {
    FreeConsole();
    console_ = AllocConsole() != 0 && SetConsoleCtrlHandler(&Swallow, TRUE) != 0;
  }
  static void TearDownTestSuite() { SetConsoleCtrlHandler(&Swallow, FALSE); }
  static BOOL WINAPI Swallow(DWORD) { return TRUE; }

  // Starts a sync of one large file, sends `event` once its copy is under way, and checks that
  // the run ends at once with `status`, dropping the copy and keeping the old target.
  void StopInTheMiddleOfALargeCopy(DWORD event, int status);

  static inline bool console_ = false;
};

// On a console the progress line is erased at the end: its row holds nothing but blanks, and no
// escape character shows, as it would on a console that took the sequence for text.
TEST_F(ConsoleTest, TheProgressLineOnAConsoleIsErasedAtTheEnd) {
  if (!console_) GTEST_SKIP() << "no console can be made for this process";
  MakeProject();
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ASSERT_NE(GetConsoleScreenBufferInfo(screen, &before), 0);
  Pipe out;
  {
    Child sync(TANDEMIR_CLI, Sync(), {nullptr, out.write, screen});
    CloseQuietly(out.write);
    EXPECT_TRUE(ReadAll(out.read).starts_with("1\t→\t" + dir_ / "one/a.txt\t"));
    EXPECT_EQ(sync.Wait(), kExitOk);
  }
  const DWORD width = static_cast<DWORD>(before.dwSize.X);
  std::wstring row(width, L'\0');
  DWORD read = 0;
  EXPECT_NE(ReadConsoleOutputCharacterW(screen, row.data(), width,
                                        COORD{0, before.dwCursorPosition.Y}, &read),
            0);
  row.resize(read);
  EXPECT_EQ(row.find_first_not_of(L' '), std::wstring::npos) << platform::Utf8(row);
  CloseHandle(screen);
}

// The report on a console shows in its own letters, whatever the console's code page: the
// program writes characters there, not bytes.
TEST_F(ConsoleTest, TheReportShowsOnAConsoleInItsOwnLetters) {
  if (!console_) GTEST_SKIP() << "no console can be made for this process";
  dir_.Write("Документы/отчёт.txt", "новый", kNew);
  ASSERT_EQ(RunCli({"add", "Проект", dir_ / "Документы", dir_ / "Копия"}).status, kExitOk);
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  ASSERT_NE(GetConsoleScreenBufferInfo(screen, &before), 0);
  {
    Child list(TANDEMIR_CLI, {"--store", store_, "list"}, {nullptr, screen, screen});
    EXPECT_EQ(list.Wait(), kExitOk);
  }
  const std::wstring expected = L"Проект";
  std::wstring shown(expected.size(), L'\0');
  DWORD read = 0;
  EXPECT_NE(ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()),
                                        before.dwCursorPosition, &read),
            0);
  shown.resize(read);
  EXPECT_EQ(shown, expected);
  CloseHandle(screen);
}

void ConsoleTest::StopInTheMiddleOfALargeCopy(DWORD event, int status) {
  if (!console_) GTEST_SKIP() << "no console can be made for this process";
  MakeLargeProject();

  Pipe out, err;
  const DWORD group = event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0;
  Child child(TANDEMIR_CLI, Sync(), {nullptr, out.write, err.write}, {}, group);
  CloseQuietly(out.write);
  CloseQuietly(err.write);
  ASSERT_TRUE(CopyUnderWay(child)) << "the copy is not under way";
  const auto sent = Clock::now();
  if (GenerateConsoleCtrlEvent(event, event == CTRL_BREAK_EVENT ? child.id() : 0) == 0) {
    GTEST_SKIP() << "this system does not send that event to a console's processes (wine)";
  }
  const std::string report = ReadAll(out.read);
  const std::string shown = ReadAll(err.read);
  EXPECT_EQ(child.Wait(), status);
  EXPECT_LT(Clock::now() - sent, kStopBound);
  EXPECT_NE(shown.find("tandemir-cli: stopped; 1 of 1 pair not copied"), std::string::npos)
      << shown;
  EXPECT_TRUE(report.starts_with("pairs: 1, copied: 0, failed: 0, changed: 0, unchanged: 0;"))
      << report;
  EXPECT_TRUE(LeftoverTemps(dir_.path()).empty());
  EXPECT_EQ(ReadFile(dir_ / "two/big.bin"), "the old backup");
  EXPECT_EQ(ModTime(dir_ / "two/big.bin"), kOld);
}

TEST_F(ConsoleTest, ACtrlCInTheMiddleOfALargeCopyEndsWithinASecondAsAnInterrupt) {
  StopInTheMiddleOfALargeCopy(CTRL_C_EVENT, kExitInterrupted);
}

TEST_F(ConsoleTest, ACtrlBreakInTheMiddleOfALargeCopyEndsWithinASecondAsATerminate) {
  StopInTheMiddleOfALargeCopy(CTRL_BREAK_EVENT, kExitTerminated);
}

}  // namespace
}  // namespace tandemir::cli
#else
namespace tandemir::cli {
namespace {

namespace fs = std::filesystem;
using tandemir::testing::LeftoverTemps;
using tandemir::testing::ModTime;
using tandemir::testing::ReadFile;

constexpr long long kOld = 1104566400;  // 2005-01-01 08:00:00 UTC
constexpr long long kNew = 1110621262;  // 2005-03-12 09:54:22 UTC

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseQuietly(fds[0]);
    CloseQuietly(fds[1]);
  }
  int& read_end() { return fds[0]; }
  int& write_end() { return fds[1]; }
  int fds[2] = {-1, -1};
};

// A pseudo-terminal: the program writes to its slave side, the test reads the master side.
struct Terminal {
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
  }
  ~Terminal() {
    CloseQuietly(master);
    CloseQuietly(slave);
  }
  // Appends what is there to `text`; false once the slave side is closed everywhere.
  bool ReadAvailable(std::string& text, int timeout_ms) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  int master = -1;
  int slave = -1;
};

// The environment with `changes` ("NAME=value" sets, "NAME" alone removes).
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool changed = false;
    for (const std::string& change : changes) changed |= name_of(change) == name_of(text);
    if (!changed) result.push_back(text);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

// A run of a real program. `setup` runs in the child between fork and exec and may only move
// descriptors about.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::function<void()>& setup, const std::vector<std::string>& env_changes = {}) {
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const std::vector<std::string> env_text = Environment(env_changes);
    std::vector<char*> argv, envp;
    for (const std::string& arg : argv_text) argv.push_back(const_cast<char*>(arg.c_str()));
    for (const std::string& entry : env_text) envp.push_back(const_cast<char*>(entry.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setup();
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    EXPECT_GT(pid_, 0);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    status_ = Decode(status);
    return false;
  }
  // The exit status, or 128 + the signal that ended it.
  int Wait() {
    if (pid_ > 0) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      status_ = Decode(status);
    }
    return status_;
  }

 private:
  static int Decode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  int status_ = -1;
};

// Moves `fd` to `target` in a child; -1 closes `target`.
void Place(int fd, int target) {
  if (fd < 0) {
    close(target);
  } else if (fd != target) {
    dup2(fd, target);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

class ProcessTest : public CliFixture {
 protected:
  // One pair to copy: Path I newer than Path II.
  void MakeProject() {
    dir_.Write("one/a.txt", "new", kNew);
    dir_.Write("two/a.txt", "old", kOld);
    ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  }

  std::vector<std::string> Sync() const { return {"--store", store_, "sync", "P"}; }
};

// Each program answers --version alone; the window program before making any window, so it
// answers even where no display could be opened.
TEST_F(ProcessTest, BothProgramsPrintTheirVersion) {
  std::vector<std::pair<std::string, std::string>> programs = {
      {TANDEMIR_CLI, std::string("tandemir-cli ") + TANDEMIR_VERSION + "\n"}};
#ifdef TANDEMIR_WINDOW
  programs.emplace_back(TANDEMIR_WINDOW, std::string("tandemir ") + TANDEMIR_VERSION + "\n");
#endif
  for (const auto& [program, expected] : programs) {
    SCOPED_TRACE(program);
    Pipe out;
    Child child(program, {"--version"}, [&] { Place(out.write_end(), STDOUT_FILENO); },
                {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"});
    CloseQuietly(out.write_end());
    EXPECT_EQ(ReadAll(out.read_end()), expected);
    EXPECT_EQ(child.Wait(), 0);
  }
}

// A closed standard descriptor is not taken by the lock file or the store: the report goes
// nowhere, the copy is made, the lock file stays empty and the store whole. The run removes its
// lock file at the end; a second name made for it beforehand keeps it to be looked at.
TEST_F(ProcessTest, ClosedStandardDescriptorsReceiveNothing) {
  MakeProject();
  const std::vector<std::vector<int>> closed_sets = {{STDOUT_FILENO},
                                                     {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}};
  for (const std::vector<int>& closed : closed_sets) {
    const std::string content = "new, " + std::to_string(closed.size()) + " closed";
    SCOPED_TRACE(content);
    dir_.Write("one/a.txt", content, ModTime(dir_ / "two/a.txt") + 2);
    const std::string store_before = ReadFile(store_);
    const std::string lock = session::SyncLockPath(store_, "P");
    const std::string kept = lock + ".kept";
    fs::remove(kept);
    { std::ofstream made(lock); }
    fs::create_hard_link(lock, kept);
    Child child(TANDEMIR_CLI, Sync(), [&] {
      for (int fd : closed) close(fd);
    });
    EXPECT_EQ(child.Wait(), kExitOk);
    EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), content);
    EXPECT_FALSE(fs::exists(lock)) << "the run removes its lock file: " << lock;
    ASSERT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(fs::file_size(kept), 0u);
    fs::remove(kept);
    EXPECT_EQ(ReadFile(store_), store_before);
    EXPECT_EQ(RunCli({"list"}).out, "P\n");
  }
}

// Output that cannot be written gives status 2 once the work is done: quietly when the reader
// went away, with the reason otherwise.
TEST_F(ProcessTest, OutputThatCannotBeWrittenGivesStatusTwo) {
  MakeProject();
  const struct {
    const char* name;
    bool closed_pipe;
    std::string err;
  } cases[] = {
      {"closed pipe", true, ""},
      {"full device", false, "tandemir-cli: cannot write the output: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("one/a.txt", c.name, ModTime(dir_ / "two/a.txt") + 2);
    Pipe out, err;
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    CloseQuietly(out.read_end());  // no reader: a write fails with EPIPE
    Child child(TANDEMIR_CLI, Sync(), [&] {
      Place(c.closed_pipe ? out.write_end() : full, STDOUT_FILENO);
      Place(err.write_end(), STDERR_FILENO);
    });
    close(full);
    CloseQuietly(out.write_end());
    CloseQuietly(err.write_end());
    EXPECT_EQ(ReadAll(err.read_end()), c.err);
    EXPECT_EQ(child.Wait(), kExitUsage);
    EXPECT_EQ(ReadFile(dir_ / "two/a.txt"), c.name);
  }
}

// Output larger than a full pipe holds waits for the reader and arrives whole.
TEST_F(ProcessTest, AFullPipeLosesNothing) {
  for (int i = 0; i < 400; ++i) dir_.Write("one/a-rather-long-file-name-" + std::to_string(i), "x");
  dir_.MakeDir("two");
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);
  const Result expected = RunCli({"check", "P", "--all"});
  ASSERT_GT(expected.out.size(), 4u * 4096);

  Pipe out;
  ASSERT_GE(fcntl(out.read_end(), F_SETPIPE_SZ, 4096), 4096);
  const int capacity = fcntl(out.read_end(), F_GETPIPE_SZ);
  Child child(TANDEMIR_CLI, {"--store", store_, "check", "P", "--all"},
              [&] { Place(out.write_end(), STDOUT_FILENO); });
  CloseQuietly(out.write_end());
  // The pipe fills and the program waits on it, still running.
  int queued = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (queued < capacity && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(ioctl(out.read_end(), FIONREAD, &queued), 0);
    if (queued < capacity) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(queued, capacity);
  EXPECT_TRUE(child.running());
  EXPECT_EQ(ReadAll(out.read_end()), expected.out);
  EXPECT_EQ(child.Wait(), kExitOk);
}

// An error nothing expects (here the working folder is gone, so a relative path cannot be made
// absolute) is reported with status 2, never an abort.
TEST_F(ProcessTest, AnUnexpectedErrorGivesAMessageAndStatusTwo) {
  dir_.MakeDir("gone");
  const std::string gone = dir_ / "gone";
  Pipe err;
  Child child(TANDEMIR_CLI, {"--store", store_, "add", "P", "relative/", "backup"}, [&] {
    Place(err.write_end(), STDERR_FILENO);
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(126);
  });
  CloseQuietly(err.write_end());
  const std::string message = ReadAll(err.read_end());
  EXPECT_EQ(child.Wait(), kExitUsage);
  EXPECT_TRUE(message.starts_with("tandemir-cli: unexpected error: ")) << message;
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  EXPECT_EQ(RunCli({"list"}).out, "");
}

// The progress line, with its carriage return and erase sequence, is drawn only on a terminal
// that can erase a line; the report is the same everywhere.
TEST_F(ProcessTest, TheProgressLineIsDrawnOnlyOnATerminalThatCanEraseIt) {
  MakeProject();
  const struct {
    const char* name;
    bool terminal;
    std::string term;  // "NAME=value" or "NAME" to remove
    bool drawn;
  } cases[] = {
      {"terminal", true, "TERM=xterm-256color", true},
      {"dumb terminal", true, "TERM=dumb", false},
      {"no TERM", true, "TERM", false},
      {"pipe", false, "TERM=xterm-256color", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("one/a.txt", c.name, ModTime(dir_ / "two/a.txt") + 2);
    Terminal terminal;
    Pipe out, err;
    Child child(TANDEMIR_CLI, Sync(),
                [&] {
                  Place(out.write_end(), STDOUT_FILENO);
                  Place(c.terminal ? terminal.slave : err.write_end(), STDERR_FILENO);
                },
                {c.term});
    CloseQuietly(terminal.slave);
    CloseQuietly(out.write_end());
    CloseQuietly(err.write_end());
    const std::string report = ReadAll(out.read_end());
    std::string shown = c.terminal ? "" : ReadAll(err.read_end());
    while (c.terminal && terminal.ReadAvailable(shown, 1000)) {
    }
    EXPECT_EQ(child.Wait(), kExitOk);
    EXPECT_TRUE(report.starts_with("1\t→\t" + dir_ / "one/a.txt\t")) << report;
    EXPECT_TRUE(
        report.ends_with("\npairs: 1, copied: 1, failed: 0, changed: 0, unchanged: 0; "
                         "skipped: hidden 0, read-only 0, links 0, special 0, "
                         "unread folders 0\n"))
        << report;
    EXPECT_EQ(shown.find("\x1b[K") != std::string::npos, c.drawn) << shown;
    EXPECT_EQ(shown.find('\r') != std::string::npos, c.drawn) << shown;
    if (c.drawn) {
      EXPECT_NE(shown.find("copying"), std::string::npos) << shown;
      EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << shown;  // erased at the end
    }
  }
}

// A stop signal in the middle of a large file's copy ends the run within a second with the
// signal's status: the copy is dropped, its temporary removed and the old target left whole. A
// closed terminal (SIGHUP) is one of them, unless the run was started to ignore it (nohup).
TEST_F(ProcessTest, AStopSignalInTheMiddleOfALargeCopyEndsWithinASecond) {
  constexpr off_t kSize = off_t{2} << 30;
  {
    fs::create_directories(dir_ / "one");
    const int fd = open((dir_ / "one/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(posix_fallocate(fd, 0, kSize), 0);
    close(fd);
  }
  dir_.Write("two/big.bin", "the old backup", kOld);
  ASSERT_EQ(RunCli({"add", "P", dir_ / "one", dir_ / "two"}).status, kExitOk);

  const struct {
    const char* name;
    bool hang_up_ignored;  // as nohup starts it
    std::vector<int> signals;
    int status;
  } cases[] = {
      {"interrupt", false, {SIGINT}, kExitInterrupted},
      {"terminate", false, {SIGTERM}, kExitTerminated},
      {"hang-up", false, {SIGHUP}, kExitHungUp},
      {"hang-up ignored (nohup), then an interrupt", true, {SIGHUP, SIGINT}, kExitInterrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal terminal;
    Pipe out;
    Child child(TANDEMIR_CLI, Sync(),
                [&] {
                  Place(out.write_end(), STDOUT_FILENO);
                  Place(terminal.slave, STDERR_FILENO);
                  if (c.hang_up_ignored) signal(SIGHUP, SIG_IGN);
                },
                {"TERM=xterm"});
    CloseQuietly(terminal.slave);
    CloseQuietly(out.write_end());

    // The progress line names the file once its data is under way.
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find("big.bin") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && terminal.ReadAvailable(shown, 10)) {
    }
    ASSERT_NE(shown.find("big.bin"), std::string::npos) << shown;
    ASSERT_TRUE(LeftoverTemps(dir_ / "two").size() == 1) << "the copy is not under way";
    for (std::size_t i = 0; i + 1 < c.signals.size(); ++i) {
      // An ignored signal is dropped as it is sent; the copy goes on, as the next redraw of the
      // progress line shows.
      ASSERT_EQ(kill(child.pid(), c.signals[i]), 0);
      const std::size_t seen = shown.size();
      while (shown.find("copying", seen) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline && terminal.ReadAvailable(shown, 10)) {
      }
      ASSERT_NE(shown.find("copying", seen), std::string::npos) << "the copy did not go on";
      ASSERT_TRUE(child.running()) << "ended by signal " << c.signals[i];
    }
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(child.pid(), c.signals.back()), 0);
    const std::string report = ReadAll(out.read_end());
    EXPECT_EQ(child.Wait(), c.status);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, kStopBound);
    while (terminal.ReadAvailable(shown, 0)) {
    }

    EXPECT_TRUE(
        std::regex_search(shown, std::regex("copying 1 of 1: [0-9.]+ (B|KiB|MiB|GiB) of 2\\.0 GiB, "
                                            "[0-9.]+ (B|KiB|MiB|GiB)/s, [0-9]+%"
                                            "(, about [0-9]+ [a-z0-9 ]+ left)?, big\\.bin")))
        << shown;
    EXPECT_NE(shown.find("tandemir-cli: stopped; 1 of 1 pair not copied"), std::string::npos)
        << shown;
    EXPECT_TRUE(report.starts_with("pairs: 1, copied: 0, failed: 0, changed: 0, unchanged: 0;"))
        << report;
    EXPECT_TRUE(LeftoverTemps(dir_.path()).empty());
    EXPECT_EQ(ReadFile(dir_ / "two/big.bin"), "the old backup");
    EXPECT_EQ(ModTime(dir_ / "two/big.bin"), kOld);
  }
}

}  // namespace
}  // namespace tandemir::cli
#endif

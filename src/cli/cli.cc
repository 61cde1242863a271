#include "cli/cli.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "engine/check.h"
#include "engine/copy_run.h"
#include "engine/pair_list.h"
#include "engine/types.h"
#include "platform/fs.h"
#include "platform/nesting.h"
#include "session/session.h"
#include "store/project_store.h"
#include "store/sqlite_registry.h"

namespace tandemir::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

constexpr std::string_view kUsage =
    R"(Usage: tandemir-cli [--store FILE] COMMAND [ARGS]

Commands:
  list                         the stored project names, one a line
  show PROJECT                 the project's entries: index, Path I, Path II, subdirectories
  pairs PROJECT                the file pairs: Path I, Path II
  add PROJECT SOURCE... TARGET [--subdirs]
                               append one entry per SOURCE and save. A SOURCE that ends
                               with "/" or names a directory makes a directory entry
                               (with its subdirectories under --subdirs); any other
                               SOURCE names one file. Relative paths are made absolute.
                               With --subdirs, a target inside its source (or the
                               reverse) is refused: every sync would nest a copy.
  remove PROJECT INDEX         remove the entry at INDEX (0-based) and save
  check PROJECT [--json]       compare every pair: mark, direction, Path I, Path II, comment
  sync PROJECT [--json]        check, then copy every pair that differs; asks nothing

Options:
  --store FILE   the store file for this run (default: $TANDEMIR_REGISTRY, else
                 $XDG_CONFIG_HOME/tandemir/registry.db or ~/.config/tandemir/registry.db)
  --json         one JSON object: {"project", "copy", "rows": [{"mark", "direction",
                 "path1", "path2", "comment"}], "summary": {"pairs", "to_copy",
                 "copied", "failed", "unread_folders", "created_folders"}}. Bytes of a
                 name that are not valid UTF-8 appear as \udcXX, XX being the byte's
                 value in hex.
  -h, --help     this text

A folder that cannot be read is named on standard error; nothing below it is compared
or copied, and the run ends with status 1.

Exit status: 0 done; 1 some pair was not copied, or a folder could not be read;
2 bad usage or a store error; 3 another sync of the same project is running;
130 interrupted.
)";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::optional<std::string> store;
  bool json = false;
  bool subdirs = false;
  bool help = false;
  std::vector<std::string> words;  // the command and its arguments
};

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  bool only_words = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_words || arg.empty() || arg[0] != '-' || arg == "-") {
      options.words.push_back(arg);
    } else if (arg == "--") {
      only_words = true;
    } else if (arg == "--store") {
      if (i + 1 >= args.size()) throw UsageError("--store needs a file");
      options.store = args[++i];
    } else if (arg.starts_with("--store=")) {
      options.store = arg.substr(8);
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--subdirs") {
      options.subdirs = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  if (options.store && options.store->empty()) throw UsageError("--store needs a file");
  return options;
}

// Prints the progress line on a terminal, at most ten times a second, and stops a loop after an
// interrupt.
class ConsolePump {
 public:
  ConsolePump(std::ostream& err, bool show) : err_(err), show_(show) {}
  ~ConsolePump() { Finish(); }

  bool operator()(const Progress& progress) {
    if (g_interrupted) return false;
    if (show_ && (++calls_ & 63) == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_ >= std::chrono::milliseconds(100)) {
        last_ = now;
        if (progress.phase == Progress::Phase::kScan) {
          err_ << "\rscanning: " << progress.done << " files\x1b[K";
        } else {
          err_ << "\rcopying: " << progress.done << " of " << progress.total << "\x1b[K";
        }
        err_.flush();
        shown_ = true;
      }
    }
    return true;
  }

  void Finish() {
    if (shown_) err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
  }

  Pump AsPump() {
    return [this](const Progress& progress) { return (*this)(progress); };
  }

 private:
  std::ostream& err_;
  bool show_;
  unsigned calls_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// Makes a relative path absolute against the working folder; an absolute one stays as typed.
std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == platform::kSeparator) return path;
  std::string result = std::filesystem::absolute(path).lexically_normal().string();
  if (IsDirEntry(path) && !IsDirEntry(result)) result += platform::kSeparator;
  return result;
}

void CheckStorable(const std::string& path, std::string_view what) {
  if (path.empty()) throw UsageError(std::string(what) + " is empty");
  if (path.find('!') != std::string::npos) {
    throw UsageError(std::string(what) + " '" + path +
                     "' contains '!', which a project entry cannot hold");
  }
}

std::string WithSeparator(std::string path) {
  if (!IsDirEntry(path)) path += platform::kSeparator;
  return path;
}

// A directory entry with subdirectories whose one side holds the other would copy each run's
// copy again on the next run.
void CheckNotNested(const std::string& source, const std::string& target) {
  std::string inner, outer;
  switch (platform::CompareDirs(source, target)) {
    case platform::Nesting::kSecondInsideFirst:
      inner = "target '" + target + "'";
      outer = "source '" + source + "'";
      break;
    case platform::Nesting::kFirstInsideSecond:
      inner = "source '" + source + "'";
      outer = "target '" + target + "'";
      break;
    case platform::Nesting::kNone:
    case platform::Nesting::kSame:
      return;
  }
  throw UsageError(inner + " lies inside " + outer + ": every sync would nest another copy");
}

std::vector<SettingsEntry> EntriesToAdd(const std::vector<std::string>& sources,
                                        const std::string& target, bool subdirs) {
  CheckStorable(target, "target");
  const std::string path2 = WithSeparator(Absolute(target));
  std::vector<SettingsEntry> entries;
  for (const std::string& source : sources) {
    CheckStorable(source, "source");
    const std::string path = Absolute(source);
    if (IsDirEntry(path) || platform::IsDirectory(path)) {
      const std::string path1 = WithSeparator(path);
      if (subdirs) CheckNotNested(path1, path2);
      entries.push_back({path1, path2, std::string(subdirs ? kSubdirsYes : kSubdirsNo)});
    } else {
      entries.push_back({path, path2, ""});
    }
  }
  return entries;
}

std::size_t ParseIndex(const std::string& text, std::size_t count) {
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw UsageError("INDEX must be a number, not '" + text + "'");
  }
  if (index >= count) {
    throw UsageError("no entry " + text + ": the project has " + std::to_string(count) +
                     (count == 1 ? " entry" : " entries"));
  }
  return index;
}

std::string_view DirectionArrow(std::int8_t direction) {
  switch (direction) {
    case kDirOneToTwo:
      return "→";
    case kDirTwoToOne:
      return "←";
    default:
      return "-";
  }
}

struct RunTotals {
  std::size_t pairs = 0;
  std::size_t to_copy = 0;
  std::size_t copied = 0;
  std::size_t failed = 0;
  std::vector<std::string> created_roots;
};

void WriteJsonStrings(std::ostream& out, const std::vector<std::string>& texts) {
  out << '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out << ", ";
    WriteJsonString(out, texts[i]);
  }
  out << ']';
}

void PrintRows(const std::string& project, const LogList& log, bool copy_state,
               const RunTotals& totals, bool json, std::ostream& out) {
  const StampFormat format = StampFormat::FromLocale();
  std::string path1, path2;
  if (!json) {
    for (std::size_t i = 0; i < log.size(); ++i) {
      log.Path1Into(i, path1);
      log.Path2Into(i, path2);
      out << int{log.row(i).mark} << '\t' << DirectionArrow(log.row(i).direction) << '\t' << path1
          << '\t' << path2 << '\t' << log.CommentText(i, format) << '\n';
    }
    return;
  }
  out << "{\"project\": ";
  WriteJsonString(out, project);
  out << ", \"copy\": " << (copy_state ? "true" : "false") << ", \"rows\": [";
  for (std::size_t i = 0; i < log.size(); ++i) {
    log.Path1Into(i, path1);
    log.Path2Into(i, path2);
    out << (i == 0 ? "\n" : ",\n") << "  {\"mark\": " << int{log.row(i).mark}
        << ", \"direction\": " << int{log.row(i).direction} << ", \"path1\": ";
    WriteJsonString(out, path1);
    out << ", \"path2\": ";
    WriteJsonString(out, path2);
    out << ", \"comment\": ";
    WriteJsonString(out, log.CommentText(i, format));
    out << '}';
  }
  out << (log.empty() ? "" : "\n") << "], \"summary\": {\"pairs\": " << totals.pairs
      << ", \"to_copy\": " << totals.to_copy << ", \"copied\": " << totals.copied
      << ", \"failed\": " << totals.failed << ", \"unread_folders\": ";
  std::vector<std::string> unread;
  for (const UnreadFolder& folder : log.unread_folders()) unread.push_back(folder.path);
  WriteJsonStrings(out, unread);
  out << ", \"created_folders\": ";
  WriteJsonStrings(out, totals.created_roots);
  out << "}}\n";
}

class Cli {
 public:
  Cli(Options options, Io io) : options_(std::move(options)), io_(io) {}

  int Run() {
    if (options_.help) {
      io_.out << kUsage;
      return kExitOk;
    }
    if (options_.words.empty()) throw UsageError("no command given");
    const std::string command = options_.words[0];
    args_.assign(options_.words.begin() + 1, options_.words.end());
    if (options_.json && command != "check" && command != "sync") {
      throw UsageError("--json goes with check and sync");
    }
    if (options_.subdirs && command != "add") throw UsageError("--subdirs goes with add");
    if (command == "list") return List();
    if (command == "show") return Show();
    if (command == "pairs") return Pairs();
    if (command == "add") return Add();
    if (command == "remove") return Remove();
    if (command == "check") return CheckCommand(/*sync=*/false);
    if (command == "sync") return CheckCommand(/*sync=*/true);
    throw UsageError("unknown command '" + command + "'");
  }

 private:
  void ExpectArgs(std::size_t count, std::string_view shape) {
    if (args_.size() != count) throw UsageError("usage: tandemir-cli " + std::string(shape));
  }

  const std::string& StoreFile() {
    if (store_file_.empty()) {
      store_file_ = options_.store ? Absolute(*options_.store) : store::DefaultRegistryFile();
    }
    return store_file_;
  }

  // The session on `project`, with its settings loaded.
  session::Session& Open(const std::string& project) {
    session_ = std::make_unique<session::Session>(StoreFile(), project);
    session_->set_interrupted([] { return g_interrupted != 0; });
    session_->Load();
    return *session_;
  }

  int List() {
    ExpectArgs(0, "list");
    for (const std::string& name : session::Session(StoreFile(), {}).ListProjects()) {
      io_.out << name << '\n';
    }
    return kExitOk;
  }

  int Show() {
    ExpectArgs(1, "show PROJECT");
    const std::vector<SettingsEntry>& settings = Open(args_[0]).settings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
      io_.out << i << '\t' << settings[i].path1 << '\t' << settings[i].path2 << '\t'
              << settings[i].subdirs << '\n';
    }
    return kExitOk;
  }

  int Pairs() {
    ExpectArgs(1, "pairs PROJECT");
    session::Session& run = Open(args_[0]);
    if (!Build(run)) return kExitInterrupted;
    const LogList& log = run.log();
    std::string path1, path2;
    for (std::size_t i = 0; i < log.size(); ++i) {
      log.Path1Into(i, path1);
      log.Path2Into(i, path2);
      io_.out << path1 << '\t' << path2 << '\n';
    }
    return WithUnread(kExitOk, log);
  }

  int Add() {
    if (args_.size() < 3) {
      throw UsageError("usage: tandemir-cli add PROJECT SOURCE... TARGET [--subdirs]");
    }
    const std::string& project = args_[0];
    const std::vector<std::string> sources(args_.begin() + 1, args_.end() - 1);
    const std::vector<SettingsEntry> added = EntriesToAdd(sources, args_.back(), options_.subdirs);
    Open(project).Append(added);
    return kExitOk;
  }

  int Remove() {
    ExpectArgs(2, "remove PROJECT INDEX");
    session::Session& run = Open(args_[0]);
    run.Remove(ParseIndex(args_[1], run.settings().size()));
    return kExitOk;
  }

  bool Build(session::Session& run) {
    ConsolePump pump(io_.err, io_.progress);
    const bool done = run.Build(pump.AsPump());
    pump.Finish();
    ReportUnread(run.log());
    return done;
  }

  // A folder that could not be read leaves its part of the tree unknown: nothing was copied into
  // or out of it, and the run does not count as done.
  void ReportUnread(const LogList& log) {
    for (const UnreadFolder& folder : log.unread_folders()) {
      io_.err << "tandemir-cli: cannot read folder " << folder.path << ": "
              << std::strerror(folder.error) << "; nothing below it was compared or copied\n";
    }
  }

  static int WithUnread(int status, const LogList& log) {
    return status == kExitOk && !log.unread_folders().empty() ? kExitFailed : status;
  }

  int CheckCommand(bool sync) {
    ExpectArgs(1, sync ? "sync PROJECT [--json]" : "check PROJECT [--json]");
    const std::string& project = args_[0];
    session::Session& run = Open(project);
    if (sync) {
      try {
        if (!run.TryLock()) {
          io_.err << "tandemir-cli: another sync of project '" << project
                  << "' is running; nothing done\n";
          return kExitBusy;
        }
      } catch (const session::LockError& error) {
        io_.err << "tandemir-cli: " << error.what() << '\n';
        return kExitUsage;
      }
    }
    if (!Build(run)) return kExitInterrupted;
    LogList& log = run.log();

    RunTotals totals;
    int status = kExitOk;
    std::optional<std::string> stop_error;
    if (!sync) {
      bool stopped = false;
      const CheckSummary summary = run.Check(/*auto_run=*/false, stopped, /*fresh=*/false);
      if (stopped) return kExitInterrupted;
      totals.pairs = summary.pairs;
      totals.to_copy = summary.to_copy;
      if (summary.nothing_to_do && !options_.json) {
        io_.err << kNothingToDoTitle << ": " << kNothingToDoText << '\n';
      }
    } else {
      ConsolePump pump(io_.err, io_.progress);
      const session::AutoOutcome outcome = run.RunAutomatic(pump.AsPump());
      pump.Finish();
      totals.pairs = outcome.check.pairs;
      totals.to_copy = outcome.check.to_copy;
      if (outcome.copy) {
        totals.copied = outcome.copy->copied;
        totals.failed = outcome.copy->failed + outcome.copy->changed;
        totals.created_roots = outcome.copy->created_roots;
      }
      if (outcome.error) {
        stop_error = outcome.error;
        for (std::size_t i = 0; i < log.size(); ++i) {
          if (log.row(i).comment == Comment::kOk) ++totals.copied;
        }
        totals.failed = totals.to_copy - totals.copied;
      }
      if (outcome.end == session::RunEnd::kStopped) status = kExitInterrupted;
      if (status == kExitOk && totals.failed > 0) status = kExitFailed;
    }
    const bool copy_state = run.copy_state();
    PrintRows(project, log, copy_state, totals, options_.json, io_.out);
    if (sync && !options_.json) {
      io_.out << "pairs: " << totals.pairs << ", copied: " << totals.copied
              << ", failed: " << totals.failed << ", unchanged: " << totals.pairs - totals.to_copy
              << '\n';
      for (const std::string& root : totals.created_roots) {
        io_.out << "created folder: " << root << '\n';
      }
    }
    if (stop_error) {
      io_.err << "tandemir-cli: copy run stopped: " << *stop_error << '\n';
      status = kExitFailed;
    }
    return WithUnread(status, log);
  }

  Options options_;
  Io io_;
  std::vector<std::string> args_;
  std::string store_file_;
  std::unique_ptr<session::Session> session_;
};

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

void WriteJsonString(std::ostream& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out << '"';
  while (!bytes.empty()) {
    const unsigned char c = static_cast<unsigned char>(bytes[0]);
    const std::size_t length = Utf8SequenceLength(bytes);
    if (length == 0) {
      out << "\\udc" << kHex[c >> 4] << kHex[c & 15];
      bytes.remove_prefix(1);
      continue;
    }
    if (length > 1) {
      out << bytes.substr(0, length);
    } else if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c == '\n') {
      out << "\\n";
    } else if (c == '\t') {
      out << "\\t";
    } else if (c == '\r') {
      out << "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out << "\\u00" << kHex[c >> 4] << kHex[c & 15];
    } else {
      out << c;
    }
    bytes.remove_prefix(length);
  }
  out << '"';
}

void Interrupt() { g_interrupted = 1; }

int Run(const std::vector<std::string>& args, Io io) {
  try {
    return Cli(ParseOptions(args), io).Run();
  } catch (const UsageError& error) {
    io.err << "tandemir-cli: " << error.what() << "\nTry 'tandemir-cli --help'.\n";
    return kExitUsage;
  } catch (const store::StoreError& error) {
    io.err << "tandemir-cli: " << error.what() << '\n';
    return kExitUsage;
  } catch (const store::RegistryError& error) {
    io.err << "tandemir-cli: " << error.what() << '\n';
    return kExitUsage;
  }
}

}  // namespace tandemir::cli

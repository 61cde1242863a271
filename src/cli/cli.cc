#include "cli/cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "cli/commands.h"
#include "cli/help_texts.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "engine/copy_run.h"
#include "engine/excludes.h"
#include "engine/types.h"
#include "engine/versions.h"
#include "platform/channel.h"
#include "platform/fs.h"
#include "platform/media.h"
#include "platform/nesting.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#include "remote/far_side.h"
#include "session/entry_rules.h"
#include "session/run_record.h"
#include "session/session.h"
#include "store/project_file.h"
#include "store/project_store.h"
#include "store/reg_file.h"
#include "store/registry.h"

namespace tandemir::cli {

namespace {

// A stop asked for by the program itself (Interrupt); a stop signal is recorded by the platform
// (platform/stop_signals.h). Either may be set from another thread.
std::atomic<int> g_stop_status{0};
// An atomic that is not lock-free may take a lock, and a signal handler that interrupts the holder
// of that lock would wait for ever; such a platform must fail to build.
static_assert(std::atomic<int>::is_always_lock_free);

bool StopRequested() { return InterruptStatus() != 0; }

int StopStatus() {
  const int status = InterruptStatus();
  return status != 0 ? status : kExitInterrupted;
}

// A command on a project the store does not hold, or one that cannot be done as asked; the
// text is printed as it is.
class NoProject : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A typed path as the user meant it (platform::AbsolutePath), refusing to store a relative one
// when the working folder it is relative to cannot be read.
std::string Absolute(const std::string& path) {
  // Only a path that needs the working folder is refused: "docs" throws when that folder cannot be
  // read, while "/docs", "~/docs" and an empty path go on to AbsolutePath. The system_error is
  // neither a UsageError nor a NoProject, so Run reports it as an unexpected error.
  if (!path.empty() && path[0] != platform::kSeparator && path[0] != '~' &&
      platform::WorkingDir().empty()) {
    throw std::system_error(errno, std::generic_category(), "cannot read the working folder");
  }
  return platform::AbsolutePath(path);
}

// The console's words for a refused entry.
[[noreturn]] void Refuse(const session::EntryRefusal& refusal) {
  const std::string what = refusal.at_target ? "target" : "source";
  const std::string source = "source '" + Printable(refusal.source) + "'";
  const std::string target = "target '" + Printable(refusal.target) + "'";
  switch (refusal.fault) {
    case session::EntryFault::kEmpty:
      throw UsageError(what + " is empty", "add");
    case session::EntryFault::kBang:
      throw UsageError(what + " '" + Printable(refusal.path()) +
                           "' contains '!', which a project entry cannot hold",
                       "add");
    case session::EntryFault::kNoWorkingFolder:
      throw std::system_error(refusal.error, std::generic_category(),
                              "cannot read the working folder");
    case session::EntryFault::kTargetInsideSource:
      throw UsageError(target + " lies inside " + source + ": every sync would nest another copy",
                       "add");
    case session::EntryFault::kSourceInsideTarget:
      throw UsageError(source + " lies inside " + target + ": every sync would nest another copy",
                       "add");
  }
  throw UsageError("cannot add " + Printable(refusal.path()), "add");
}

std::vector<base::SettingsEntry> EntriesToAdd(const std::vector<std::string>& sources,
                                              const std::string& target, bool subdirs) {
  session::EntryRequest request;
  for (const std::string& source : sources) request.sources.push_back({source});
  request.target = {target};
  request.kind = session::SourceKind::kAsOnDisk;
  request.subdirs = subdirs;
  session::NewEntries made = session::MakeEntries(request);
  if (made.refusal) Refuse(*made.refusal);
  return std::move(made.entries);
}

// The whole text must be digits: "2x" stops before the end, "-1" does not parse for an unsigned
// type, and a number too large for size_t sets error. With 3 entries the valid indexes are 0 to 2;
// with none, every index is refused.
std::size_t ParseIndex(const std::string& text, std::size_t count) {
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw UsageError("INDEX must be a number, not '" + Printable(text) + "'", "remove");
  }
  if (index >= count) {
    throw UsageError("no entry " + text + ": the project has " + std::to_string(count) +
                         (count == 1 ? " entry" : " entries"),
                     "remove");
  }
  return index;
}

std::string UnknownCommandMessage(std::string_view word) {
  std::string message = "unknown command '" + Printable(word) + "'";
  const std::string_view closest = ClosestCommand(word);
  if (!closest.empty()) message += "; did you mean '" + std::string(closest) + "'?";
  return message;
}

// WINPREFIX=LOCAL, split at the first "="; a relative LOCAL is made absolute.
store::PathMap ParseMap(const std::string& text) {
  // Only the first "=" splits, so LOCAL may contain more of them but WINPREFIX may not:
  // "D:/x=/mnt/a=b" gives "D:/x" and "/mnt/a=b". Both sides must be non-empty.
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    throw UsageError("--map takes WINPREFIX=LOCAL, not '" + Printable(text) + "'", "import");
  }
  const std::string local = Absolute(text.substr(equals + 1));
  // Tested on the absolute path, because a relative LOCAL can pick up a "!" from the working
  // folder.
  if (local.find('!') != std::string::npos) {
    throw UsageError(
        "--map folder '" + Printable(local) + "' contains '!', which a project entry cannot hold",
        "import");
  }
  return {text.substr(0, equals), local};
}

// Binary mode keeps the bytes as they are on disk, which the parser needs for its own decoding. An
// empty file gives an empty string, while a file that does not open throws NoProject.
std::string ReadWholeFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    throw NoProject("cannot read " + Printable(file) + ": " + std::strerror(errno));
  }
  return bytes;
}

void WriteWholeFile(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed by hand because buffered bytes may reach the file only now; the destructor would close
  // it too, but would drop the error. Each step runs only if the one before succeeded, so the last
  // test catches a failure in any of them.
  if (out) out.close();
  if (!out) throw NoProject("cannot write " + Printable(file) + ": " + std::strerror(errno));
}

std::string EntryCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

}  // namespace

constexpr std::string_view kSetUsage =
    "set PROJECT [keep-replaced on|off|DIR | keep-versions N|Nd]";

class Cli {
 public:
  Cli(Options options, Io io) : options_(std::move(options)), io_(io) {}

  int Run() {
    if (options_.version) {
      io_.out << "tandemir-cli " << Version() << '\n';
      return kExitOk;
    }
    if (options_.words.empty()) {
      if (options_.help) {
        io_.out << UsageText();
        return kExitOk;
      }
      throw UsageError("no command given");
    }
    const Command* command = FindCommand(options_.words[0]);
    if (command == nullptr) throw UsageError(UnknownCommandMessage(options_.words[0]));
    args_.assign(options_.words.begin() + 1, options_.words.end());
    if (options_.help) {
      io_.out << UsageText(command);
      return kExitOk;
    }
    CheckCommandOptions(*command, options_);
    if (args_.size() < command->min_args || args_.size() > command->max_args) {
      throw UsageError("usage: tandemir-cli " + std::string(command->usage),
                       std::string(command->name));
    }
    if (command->kind == CommandKind::kProject) OpenExisting(args_[0]);
    return (this->*command->handler)();
  }

 private:
  friend std::span<const Command> Commands();

  // The store: a file here, made absolute as typed; on Windows a registry key, taken as it is
  // ("" for the system registry).
  const std::string& StoreFile() {
    // Worked out on first use and kept, so later calls return the same string. The optional tells
    // "not worked out yet" from an empty name, which is a valid value for the system registry.
    if (!store_file_) {
#ifdef _WIN32
      store_file_ = options_.store ? *options_.store : store::DefaultRegistryFile();
#else
      store_file_ = options_.store ? Absolute(*options_.store) : store::DefaultRegistryFile();
#endif
    }
    return *store_file_;
  }

  std::string StoreName() {
    const std::string& store = StoreFile();
    if (store.empty()) return "the system registry";
    return Printable(store);
  }

  // The session on `project`, with its settings loaded.
  session::Session& Open(const std::string& project) {
    session_ = std::make_unique<session::Session>(StoreFile(), project);
    session_->set_interrupted(&StopRequested);
    session_->Load();
    session_->set_run_excludes(options_.excludes);
    session_->set_skip_deleted(options_.Has(kSkipDeleted));
    return *session_;
  }

  // The project a CommandKind::kProject command names, opened before its handler runs.
  session::Session& Project() { return *session_; }

  // The same for a project that must be stored already. Its entries tell first: a name that
  // holds the store's key separator (a backslash) is kept below another key, and only the list
  // of names tells of a stored project without entries.
  session::Session& OpenExisting(const std::string& project) {
    session::Session& run = Open(project);
    if (run.settings().empty() && !run.ProjectExists()) throw NotStored(project);
    return run;
  }

  // Returns the exception for the caller to throw, so that the throw stays visible in the caller's
  // flow. The suggested list command repeats --store, or it would show the projects of another
  // store.
  NoProject NotStored(const std::string& project) {
    const std::string list = options_.store
                                 ? "tandemir-cli --store " + Printable(*options_.store) + " list"
                                 : "tandemir-cli list";
    return NoProject("no project '" + Printable(project) + "' in " + StoreName() + "; '" + list +
                     "' shows the stored ones");
  }

  // The project store on the store file, for the commands that change more than one project's
  // entries.
  store::ProjectStore& Store() {
    // The store is built on *registry_, so the registry comes first and must stay alive as long as
    // store_ is used.
    registry_ = session::OpenRegistry(StoreFile());
    store_ = std::make_unique<store::ProjectStore>(*registry_);
    return *store_;
  }

  int Help() {
    if (args_.empty()) {
      io_.out << UsageText();
    } else if (const Command* command = FindCommand(args_[0])) {
      io_.out << UsageText(command);
    } else {
      throw UsageError(UnknownCommandMessage(args_[0]));
    }
    return kExitOk;
  }

  int List() {
    for (const std::string& name : session::Session(StoreFile(), {}).ListProjects()) {
      io_.out << Printable(name) << '\n';
    }
    return kExitOk;
  }

  int Show() {
    const std::vector<base::SettingsEntry>& settings = Project().settings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
      io_.out << i << '\t' << Printable(settings[i].path1) << '\t' << Printable(settings[i].path2)
              << '\t' << settings[i].subdirs << '\n';
    }
    return kExitOk;
  }

  // The channel is this process's own standard input and output, in bytes: nothing else may
  // write there while it runs.
  int Serve() { return remote::Serve(*platform::StandardChannel(), Version()); }

  int Pairs() {
    session::Session& run = Project();
    if (!Build(run)) return StopStatus();
    const engine::LogList& log = run.log();
    std::string path1, path2;
    for (std::size_t i = 0; i < log.size(); ++i) {
      log.Path1Into(i, path1);
      log.Path2Into(i, path2);
      io_.out << Printable(path1) << '\t' << Printable(path2) << '\n';
    }
    return WithUnread(kExitOk, log);
  }

  int Add() {
    const std::string& project = args_[0];
    const std::vector<std::string> sources(args_.begin() + 1, args_.end() - 1);
    const std::vector<base::SettingsEntry> added =
        EntriesToAdd(sources, args_.back(), options_.Has(kSubdirs));
    Open(project).Append(added);
    return kExitOk;
  }

  int Remove() {
    session::Session& run = Project();
    run.Remove(ParseIndex(args_[1], run.settings().size()));
    return kExitOk;
  }

  int Delete() {
    try {
      Store().DeleteProject(args_[0]);
    } catch (const store::NoSuchProject&) {
      throw NotStored(args_[0]);
    }
    return kExitOk;
  }

  int Rename() {
    if (args_[1].empty()) throw UsageError("NEW is empty", "rename");
    try {
      Store().RenameProject(args_[0], args_[1]);
    } catch (const store::NoSuchProject&) {
      throw NotStored(args_[0]);
    } catch (const store::ProjectTaken&) {
      throw NoProject("project '" + Printable(args_[1]) +
                      "' exists already; nothing renamed ('tandemir-cli delete' removes it)");
    }
    return kExitOk;
  }

  // Without a setting, prints the project's options; else changes one and stores it.
  int Set() {
    session::Session& run = Project();
    if (args_.size() == 1) {
      const store::ProjectOptions& options = run.options();
      io_.out << "keep-replaced\t" << Printable(engine::KeepOptionText(options.keep)) << '\n'
              << "keep-versions\t" << engine::RetentionText(options.retention) << '\n';
      for (const std::string& pattern : options.excludes) {
        io_.out << "exclude\t" << Printable(pattern) << '\n';
      }
      return kExitOk;
    }
    if (args_.size() != 3) throw UsageError("usage: tandemir-cli " + std::string(kSetUsage), "set");
    const std::string& name = args_[1];
    const std::string& value = args_[2];
    if (name == "keep-replaced") {
      std::string text = value;
      if (text != "on" && text != "off") text = Absolute(text);
      const std::optional<base::KeepOptions> keep = engine::ParseKeepOption(text);
      if (!keep) {
        throw UsageError("keep-replaced takes on, off or a folder, not '" + Printable(value) + "'",
                         "set");
      }
      // A folder inside a root would be listed and synced like the rest of the tree.
      if (!keep->folder.empty()) {
        const std::vector<base::SettingsEntry>& entries = run.settings();
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const std::string root1 = base::IsDirEntry(entries[i].path1)
                                        ? entries[i].path1
                                        : std::string(base::FolderPart(entries[i].path1));
          for (const std::string* root : {&root1, &entries[i].path2}) {
            if (root->empty() || !keep->folder.starts_with(*root)) continue;
            throw UsageError("keep-replaced folder '" + Printable(keep->folder) +
                                 "' lies inside entry " + std::to_string(i) + "'s root '" +
                                 Printable(*root) + "', whose files are synced",
                             "set");
          }
        }
      }
      run.UpdateOptions([&](store::ProjectOptions& options) { options.keep = *keep; });
    } else if (name == "keep-versions") {
      const std::optional<base::Retention> rule = engine::ParseRetention(value);
      if (!rule) {
        throw UsageError(
            "keep-versions takes a count N or a number of days Nd, not '" + Printable(value) + "'",
            "set");
      }
      run.UpdateOptions([&](store::ProjectOptions& options) { options.retention = *rule; });
    } else {
      throw UsageError("no setting '" + Printable(name) + "'; keep-replaced or keep-versions",
                       "set");
    }
    return kExitOk;
  }

  int Exclude() {
    session::Session& run = Project();
    const std::string& what = args_[1];
    if (what == "list" || what == "suggested") {
      if (args_.size() != 2) throw UsageError("exclude " + what + " takes no PATTERN", "exclude");
      const std::vector<std::string>& stored = run.options().excludes;
      if (what == "list") {
        for (const std::string& pattern : stored) io_.out << Printable(pattern) << '\n';
        return kExitOk;
      }
      // Offered, never applied: each is added only by its own command.
      for (const std::string_view pattern : engine::kSuggestedExcludes) {
        if (std::find(stored.begin(), stored.end(), pattern) != stored.end()) continue;
        io_.out << Printable(pattern) << '\n';
      }
      return kExitOk;
    }
    if (what != "add" && what != "remove") {
      throw UsageError(
          "exclude takes add, remove, list or suggested, not '" + Printable(what) + "'", "exclude");
    }
    if (args_.size() != 3) throw UsageError("exclude " + what + " needs PATTERN", "exclude");
    const std::string& pattern = args_[2];
    if (const std::optional<std::string> problem = engine::ExcludeList::Problem(pattern)) {
      throw UsageError("pattern '" + Printable(pattern) + "': " + *problem, "exclude");
    }
    bool changed = false;
    run.UpdateOptions([&](store::ProjectOptions& options) {
      std::vector<std::string>& list = options.excludes;
      const auto found = std::find(list.begin(), list.end(), pattern);
      changed = what == "add" ? found == list.end() : found != list.end();
      if (what == "add" && changed) list.push_back(pattern);
      if (what == "remove" && changed) list.erase(found);
    });
    if (!changed) {
      io_.err << "tandemir-cli: pattern '" << Printable(pattern)
              << (what == "add" ? "' is excluded already\n"
                                : "' is not excluded; nothing removed\n");
    }
    return kExitOk;
  }

  int Export() {
    const std::string& project = args_[0];
    session::Session& run = Project();
    // The key keeps the name the project was stored with.
    std::string name = project;
    for (const std::string& stored : run.ListProjects()) {
      if (base::AsciiEqualNoCase(stored, project)) name = stored;
    }
    std::string bytes;
    try {
      bytes = store::WriteProject(
          name, run.settings(),
          options_.Has(k64BitView) ? store::RegView::k64Bit : store::RegView::k32Bit);
    } catch (const store::RegFileError& error) {
      throw NoProject("cannot export project '" + Printable(project) +
                      "': " + PrintableMessage(error.what()) + "; nothing written");
    }
    if (args_.size() == 1 || args_[1] == "-") {
      io_.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      io_.out.flush();
    } else {
      WriteWholeFile(args_[1], bytes);
    }
    return kExitOk;
  }

  int Import() {
    const std::string& file = args_[0];
    std::vector<store::PathMap> maps;
    for (const std::string& map : options_.maps) maps.push_back(ParseMap(map));
    const std::string bytes = ReadWholeFile(file);
    store::FileProjects found;
    try {
      found = store::ReadProjects(store::ParseRegFile(bytes), maps);
    } catch (const store::RegFileError& error) {
      const std::string where =
          Printable(file) + (error.line() > 0 ? ":" + std::to_string(error.line()) : "");
      throw NoProject(where + ": " + PrintableMessage(error.what()) + "; nothing imported");
    }
    // The notes quote the file's Windows paths and keys for a person, '\\' as it stands there.
    if (!found.foreign.empty() && !options_.Has(kKeepForeign)) {
      io_.out.flush();
      for (const store::ForeignPath& path : found.foreign) {
        io_.err << "tandemir-cli: " << Printable(file) << ':' << path.line << ": "
                << PrintableMessage(path.path) << " (project '" << Printable(path.project)
                << "') is not an absolute path here\n";
      }
      for (const std::size_t map : found.unused_maps) {
        io_.err << "tandemir-cli: --map '" << PrintableMessage(options_.maps[map])
                << "' matched no path\n";
      }
      throw NoProject(
          "nothing imported: a --map 'WINPREFIX=LOCAL/' turns such a path into a "
          "local one; --keep-foreign stores them as written");
    }
    std::vector<store::NamedProject> projects;
    for (const store::FileProject& project : found.projects) {
      projects.push_back({project.name, project.entries});
    }
    std::vector<bool> replaced;
    try {
      replaced = Store().SaveProjects(projects, options_.Has(kReplace));
    } catch (const store::ProjectTaken& error) {
      throw NoProject("project '" + Printable(error.project()) +
                      "' is stored already; --replace writes over it; nothing imported");
    }
    for (const store::SkippedKey& key : found.skipped) {
      io_.out << "skipped line " << key.line << ": [" << PrintableMessage(key.path)
              << "] holds no project\n";
    }
    for (std::size_t p = 0; p < found.projects.size(); ++p) {
      const store::FileProject& project = found.projects[p];
      io_.out << Printable(project.name) << ": " << EntryCount(project.entries.size())
              << " from line " << project.line << ", " << (replaced[p] ? "replaced" : "new")
              << '\n';
      for (std::size_t i = 0; i < project.entries.size(); ++i) {
        const base::SettingsEntry& entry = project.entries[i];
        io_.out << i << '\t' << Printable(entry.path1) << '\t' << Printable(entry.path2) << '\t'
                << Printable(entry.subdirs) << '\n';
      }
    }
    for (const store::ShadowedKey& key : found.shadowed) {
      io_.out.flush();
      io_.err << "tandemir-cli: note: " << Printable(file) << ':' << key.line << ": ["
              << PrintableMessage(key.path) << "] left out: project '" << Printable(key.project)
              << "' is taken from its per-user copy at line " << key.used_line
              << ", which Windows reads in its place\n";
    }
    for (const store::RespelledPath& path : found.respelled) {
      io_.out.flush();
      io_.err << "tandemir-cli: note: " << Printable(file) << ':' << path.line << ": "
              << Printable(path.mapped) << " is stored as " << Printable(path.used)
              << ", the spelling of the folder that exists\n";
    }
    for (const store::ForeignPath& path : found.foreign) {
      io_.out.flush();
      io_.err << "tandemir-cli: note: " << Printable(file) << ':' << path.line << ": "
              << PrintableMessage(path.path)
              << " is not an absolute path; stored as written, and a "
              << "sync leaves its entry alone\n";
    }
    if (found.unmapped_paths > 0) {
      io_.out.flush();
      io_.err << "tandemir-cli: note: " << found.unmapped_paths
              << (found.unmapped_paths == 1 ? " path matched" : " paths matched")
              << " no --map and " << (found.unmapped_paths == 1 ? "is" : "are")
              << " stored as written\n";
    }
    return kExitOk;
  }

  // --quiet prints what failed and nothing else, the progress line included.
  bool ShowProgress() const { return io_.progress && !options_.Has(kQuiet); }

  bool Build(session::Session& run) {
    ProgressLine line(io_.err, ShowProgress(), &StopRequested);
    const bool done = run.Build(line.AsPump());
    line.Clear();
    ReportUnread(run.log());
    return done;
  }

  // A folder that could not be read leaves its part of the tree unknown: nothing was copied into
  // or out of it, and the run does not count as done.
  void ReportUnread(const engine::LogList& log) {
    for (const engine::UnreadFolder& folder : log.unread_folders()) {
      io_.err << "tandemir-cli: cannot read folder " << Printable(folder.path) << ": "
              << std::strerror(folder.error) << "; nothing below it was compared or copied\n";
    }
  }

  // Rows the check left without a direction because a copy could lose a file: each named on
  // standard error, and the run does not count as done. Returns whether there were any.
  bool ReportRefused(const engine::LogList& log, const engine::CheckSummary& summary) {
    if (summary.refused == 0) return false;
    session::WriteRefused(io_.err, log, kProgram);
    return true;
  }

  // Each root a run leaves alone, by entry; the run does not count as done. Returns whether
  // there were any.
  bool ReportHeldRoots(const std::vector<session::UnusableRoot>& roots, bool sync) {
    if (roots.empty()) return false;
    io_.out.flush();
    session::WriteHeldRoots(io_.err, roots, sync, kProgram);
    return true;
  }

  static int WithUnread(int status, const engine::LogList& log) {
    return status == kExitOk && !log.unread_folders().empty() ? kExitFailed : status;
  }

  void CheckQuiet() const {
    if (options_.Has(kQuiet) && options_.Has(kJson)) {
      throw UsageError("--quiet and --json do not go together", options_.words[0]);
    }
  }

  int Check() {
    CheckQuiet();
    session::Session& run = Project();
    run.set_fat_hours_identical(!options_.Has(kExactHours));
    if (!Build(run)) return StopStatus();
    bool stopped = false;
    // What a sync would do: a file dated in the future holds its pair here too.
    const engine::CheckSummary summary =
        run.Check(/*auto_run=*/false, stopped, /*fresh=*/false,
                  /*report_only=*/true, engine::FutureDated::kHold);
    if (stopped) return StopStatus();
    Print(run, /*sync=*/false, /*stopped=*/false, {});
    const RowCounts counts = CountRows(run.log());
    const bool refused = ReportRefused(run.log(), summary);
    run.set_create_roots(options_.Has(kCreateRoots));
    const bool held = ReportHeldRoots(run.UnusableRoots(), /*sync=*/false);
    // --exit-code: as diff does, a difference is status 1 too.
    const bool differs = options_.Has(kExitCode) && counts.to_copy > 0;
    return WithUnread(counts.unreachable + counts.future > 0 || refused || held || differs
                          ? kExitFailed
                          : kExitOk,
                      run.log());
  }

  // Check, then copy when there is work, under the project's sync lock. The copy is given the
  // data hook, so that a stop is heard inside a large file.
  int Sync() {
    if (options_.Has(kDryRun)) return Check();
    CheckQuiet();
    if (options_.Has(kExitCode)) {
      throw UsageError("--exit-code goes with check and sync --dry-run", "sync");
    }
    if (options_.Has(kLog) && options_.Has(kNoLog)) {
      throw UsageError("--log and --no-log exclude each other", "sync");
    }
    const std::string& project = args_[0];
    session::Session& run = Project();
    run.set_create_roots(options_.Has(kCreateRoots));
    run.set_fat_hours_identical(!options_.Has(kExactHours));
    // A run that ends before its copy says so in its record too.
    const auto ended = [&](std::string_view reason) {
      LeaveRecord(project, session::EndedEarlyRecordText(kSyncCommand, project, reason));
    };
    try {
      if (!run.TryLock()) {
        io_.err << "tandemir-cli: another sync of project '" << Printable(project)
                << "' is running; nothing done\n";
        ended("another sync of the project is running; nothing done");
        return kExitBusy;
      }
    } catch (const session::LockError& error) {
      io_.err << "tandemir-cli: " << PrintableMessage(error.what()) << '\n';
      ended(std::string(error.what()) + "; nothing done");
      return kExitUsage;
    }
    if (!Build(run)) {
      ended("stopped during the scan; nothing copied");
      return StopStatus();
    }
    bool stopped = false;
    const engine::CheckSummary summary =
        run.Check(/*auto_run=*/true, stopped, /*fresh=*/false,
                  /*report_only=*/false, engine::FutureDated::kHold);
    if (stopped) {
      ended("stopped after the check; nothing copied");
      return StopStatus();
    }
    engine::LogList& log = run.log();
    session::CopyOutcome outcome;
    if (run.copy_state()) {
      ProgressLine line(io_.err, ShowProgress(), &StopRequested);
      line.StartCopy(log);
      engine::CopyHooks hooks;
      hooks.data_progress = line.AsDataHook(log);
      platform::TakePermissionsNote();
      outcome = run.Copy(line.AsPump(), hooks);
      // Once per run, not per file: a stick or a share that keeps no permission bits.
      if (platform::TakePermissionsNote()) {
        io_.err << "tandemir-cli: warning: a target's file system keeps no permission bits; "
                   "the copies there are not given their sources'\n";
      }
    }
    stopped = outcome.end == session::RunEnd::kStopped;
    if (!run.copy_state()) run.EndSync(nullptr, stopped || !run.UnusableRoots().empty());
    Print(run, /*sync=*/true, stopped, outcome.summary.created_roots,
          outcome.summary.removed_temporaries, &outcome.retention);
    LeaveRecord(run.project(), session::RunRecordText(kSyncCommand, kProgram, run, stopped, outcome,
                                                      summary, options_.Has(kSkipDeleted)));

    const RowCounts counts = CountRows(log);
    int status = counts.failed + counts.changed + counts.unreachable + counts.future > 0
                     ? kExitFailed
                     : kExitOk;
    if (ReportRefused(log, summary)) status = kExitFailed;
    if (ReportHeldRoots(run.copy_state() ? outcome.held_roots : run.UnusableRoots(),
                        /*sync=*/true)) {
      status = kExitFailed;
    }
    if (outcome.error) {
      io_.err << "tandemir-cli: copy run stopped: " << *outcome.error << '\n';
      status = kExitFailed;
    }
    if (stopped) {
      const std::size_t left = counts.to_copy - counts.copied - counts.failed - counts.changed;
      io_.err << "tandemir-cli: stopped; " << left << " of " << counts.to_copy
              << (counts.to_copy == 1 ? " pair" : " pairs") << " not copied\n";
      return StopStatus();
    }
    return WithUnread(status, log);
  }

  // Appends the run's record to the project's log file, or to --log's. A record that cannot be
  // written is a warning: the copies it would tell of are made all the same.
  void LeaveRecord(const std::string& project, const std::string& text) {
    if (options_.Has(kNoLog)) return;
    if (const std::optional<std::string> error =
            session::AppendRunRecord(project, options_.log, text)) {
      io_.err << "tandemir-cli: warning: run log not written: " << PrintableMessage(*error) << '\n';
    }
  }

  void Print(session::Session& run, bool sync, bool stopped,
             const std::vector<std::string>& created_roots,
             const std::vector<platform::RemovedTemporaries>& removed = {},
             const engine::RetentionReport* retention = nullptr) {
    const engine::LogList& log = run.log();
    RunView view{log, run.project(), sync, run.copy_state(), stopped, created_roots};
    if (retention != nullptr) view.versions_removed = retention->removed.size();
    const bool quiet = options_.Has(kQuiet);
    for (const platform::RemovedTemporaries& folder : removed) {
      view.removed_temporaries += folder.count;
      if (quiet) continue;
      io_.err << "tandemir-cli: removed " << folder.count
              << (folder.count == 1 ? " temporary" : " temporaries")
              << " left by an earlier run in " << Printable(folder.folder) << '\n';
    }
    if (options_.Has(kJson)) {
      WriteJson(io_.out, view);
      for (std::size_t i = 0; i < log.size(); ++i) {
        if (NotCopied(log, i)) ReportNotCopied(log, i);
      }
      ReportNotes(log, sync);
      ReportRetention(retention, /*plain=*/false);
      return;
    }
    const engine::StampFormat format = engine::StampFormat::FromLocale();
    if (quiet) {
      for (std::size_t i = 0; i < log.size(); ++i) {
        if (!NotCopied(log, i)) continue;
        WritePlainRow(io_.out, log, i, format);
        ReportNotCopied(log, i);
      }
      ReportNotes(log, sync);
      ReportRetention(retention, /*plain=*/false);
      return;
    }
    WritePlainRows(io_.out, log, options_.Has(kAll), sync, format,
                   [&](std::size_t i) { ReportNotCopied(log, i); });
    for (const std::string& root : created_roots) {
      io_.out << "created folder: " << Printable(root) << '\n';
    }
    ReportNotes(log, sync);
    ReportRetention(retention, /*plain=*/true);
    WriteSummary(io_.out, view);
  }

  // A line on standard error for each pair noted against the last complete sync.
  void ReportNotes(const engine::LogList& log, bool sync) {
    if (!log.has_notes()) return;
    io_.out.flush();
    session::WriteNotes(io_.err, log, sync, options_.Has(kSkipDeleted), kProgram);
  }

  // The kept versions the retention rule removed, one a line (on standard output with the rows,
  // unless it carries JSON), and those it could not, on standard error.
  void ReportRetention(const engine::RetentionReport* retention, bool plain) {
    if (retention == nullptr) return;
    if (plain) session::WriteRemovedVersions(io_.out, *retention);
    io_.out.flush();
    for (const std::string& failed : retention->failed) {
      io_.err << "tandemir-cli: warning: kept version not removed: " << PrintableMessage(failed)
              << '\n';
    }
  }

  // The reason on standard error, after the row it belongs to has reached standard output; for a
  // pair left without a direction, naming the file that holds it.
  void ReportNotCopied(const engine::LogList& log, std::size_t i) {
    io_.out.flush();
    session::WriteNotCopied(io_.err, log, i, kProgram);
  }

  Options options_;
  Io io_;
  std::vector<std::string> args_;
  std::optional<std::string> store_file_;
  std::unique_ptr<session::Session> session_;
  // Declared before store_, so it is destroyed after the ProjectStore built on it.
  std::unique_ptr<store::Registry> registry_;
  std::unique_ptr<store::ProjectStore> store_;
};

std::span<const Command> Commands() {
  using enum CommandKind;
  // name, usage, summary, help, options, kind, words after the command (least, most), handler
  static constexpr Command kTable[] = {
      {"list", "list", "the stored project names, one a line", help::kList, 0, kStore, 0, 0,
       &Cli::List},
      {"show", "show PROJECT", "the project's entries: index, Path I, Path II, subdirectories",
       help::kShow, 0, kProject, 1, 1, &Cli::Show},
      {"pairs", "pairs PROJECT", "the file pairs: Path I, Path II", help::kPairs, 0, kProject, 1, 1,
       &Cli::Pairs},
      {"add", "add PROJECT SOURCE... TARGET [--subdirs]", "append one entry per SOURCE and save",
       help::kAdd, kSubdirs, kStore, 3, kAnyCount, &Cli::Add},
      {"remove", "remove PROJECT INDEX", "remove the entry at INDEX (0-based) and save",
       help::kRemove, 0, kProject, 2, 2, &Cli::Remove},
      {"delete", "delete PROJECT", "remove the project with all its entries", help::kDelete, 0,
       kStore, 1, 1, &Cli::Delete},
      {"rename", "rename OLD NEW", "give the project another name", help::kRename, 0, kStore, 2, 2,
       &Cli::Rename},
      {"export", "export PROJECT [FILE] [--64-bit-view]",
       "write the project as a registry editor's file", help::kExport, k64BitView, kProject, 1, 2,
       &Cli::Export},
      {"import", "import FILE [--replace] [--keep-foreign] [--map 'WINPREFIX=LOCAL/']...",
       "add the projects of a registry editor's file", help::kImport,
       kReplace | kMap | kKeepForeign, kStore, 1, 1, &Cli::Import},
      {"check",
       "check PROJECT [--all] [--json] [--quiet] [--exit-code] [--create-roots] [--exact-hours]"
       " [--exclude PATTERN]...",
       "compare every pair; print those that need a copy", help::kCheck,
       kAll | kJson | kQuiet | kExitCode | kCreateRoots | kExactHours | kExclude, kProject, 1, 1,
       &Cli::Check},
      {"sync",
       "sync PROJECT [--dry-run|-n [--exit-code]] [--all] [--json] [--quiet] [--create-roots]"
       " [--log FILE] [--no-log] [--exact-hours] [--exclude PATTERN]... [--skip-deleted]",
       "check, then copy every pair that differs; asks nothing", help::kSync,
       kDryRun | kAll | kJson | kQuiet | kExitCode | kCreateRoots | kLog | kNoLog | kExactHours |
           kExclude | kSkipDeleted,
       kProject, 1, 1, &Cli::Sync},
      {"set", kSetUsage, "show the project's options, or set one", help::kSet, 0, kProject, 1, 3,
       &Cli::Set},
      {"exclude", "exclude PROJECT add|remove|list|suggested [PATTERN]",
       "the patterns of names the project leaves out", help::kExclude, 0, kProject, 2, 3,
       &Cli::Exclude},
      {"serve", "serve", "answer a remote side's program over standard input and output",
       help::kServe, 0, kNoStore, 0, 0, &Cli::Serve},
      {"help", "help [COMMAND]", "this text, or the command's", help::kHelp, 0, kNoStore, 0, 1,
       &Cli::Help},
  };
  static_assert(std::ranges::all_of(kTable,
                                    [](const Command& command) {
                                      return command.kind != kProject || command.min_args > 0;
                                    }),
                "a project command names its project first");
  return kTable;
}

const Command* FindCommand(std::string_view name) {
  for (const Command& command : Commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Does nothing but store an atomic, so a signal handler may call it. The status must not be 0,
// which reads as no stop, and a later call replaces an earlier one.
void Interrupt(int exit_status) { g_stop_status.store(exit_status); }

int InterruptStatus() {
  if (const int status = g_stop_status.load(); status != 0) return status;
  const int signal = platform::StopSignal();
  return signal != 0 ? platform::StopExitStatus(signal) : 0;
}

std::string_view Version() { return TANDEMIR_VERSION; }

int Run(const std::vector<std::string>& args, Io io) {
  try {
    return Cli(ParseOptions(args), io).Run();
  } catch (const UsageError& error) {
    io.err << "tandemir-cli: " << error.what() << "\nTry 'tandemir-cli "
           << (error.command().empty() ? "--help" : "help " + error.command()) << "'.\n";
  } catch (const NoProject& error) {
    io.err << "tandemir-cli: " << error.what() << '\n';
  } catch (const store::StoreError& error) {
    io.err << "tandemir-cli: " << PrintableMessage(error.what());
    if (!error.cause().empty()) io.err << ": " << PrintableMessage(error.cause());
    io.err << '\n';
  } catch (const store::RegistryError& error) {
    io.err << "tandemir-cli: " << PrintableMessage(error.what()) << '\n';
  } catch (const std::exception& error) {
    io.err << "tandemir-cli: unexpected error: " << PrintableMessage(error.what()) << '\n';
  } catch (...) {
    io.err << "tandemir-cli: unexpected error\n";
  }
  return kExitUsage;
}

}  // namespace tandemir::cli

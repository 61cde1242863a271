#include "session/entry_rules.h"

#include <cerrno>
#include <string_view>

#include "base/path_parts.h"
#include "platform/fs.h"
#include "platform/nesting.h"
#include "platform/paths.h"
#include "remote/location.h"

namespace tandemir::session {

namespace {

// What is dropped at the two ends of a typed path: spaces, tabs, line ends.
constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string TrimBlanks(std::string_view path) {
  const std::size_t first = path.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(path.substr(first, path.find_last_not_of(kBlanks) - first + 1));
}

bool HasBang(const std::string& path) { return path.find('!') != std::string::npos; }

// One path through the rules that apply to each alone. `made` is the path as far as it got;
// false with `refusal` filled (all but its side) when a rule refuses it.
bool MakePath(const EntryPath& given, std::string& made, EntryRefusal& refusal) {
  made = given.chosen ? given.path : TrimBlanks(given.path);
  if (made.empty()) {
    refusal.fault = EntryFault::kEmpty;
    return false;
  }
  // Checked as typed and as stored: a relative path takes on the working folder, which may hold
  // a "!" of its own.
  if (HasBang(made)) {
    refusal.fault = EntryFault::kBang;
    return false;
  }
  // The far machine's path is absolute there, and stays as written.
  if (remote::IsRemote(made)) {
    if (!remote::ParseLocation(made, &refusal.why)) {
      refusal.fault = EntryFault::kBadRemote;
      return false;
    }
    return true;
  }
  // A relative path with no working folder would be stored as typed and then read from
  // wherever the program happens to start.
  if (made[0] != base::kSeparator && made[0] != '~' && platform::WorkingDir().empty()) {
    refusal.fault = EntryFault::kNoWorkingFolder;
    refusal.error = errno;
    return false;
  }
  made = platform::AbsolutePath(made);
  if (HasBang(made)) {
    refusal.fault = EntryFault::kBang;
    return false;
  }
  return true;
}

// A directory path with its closing separator: '/' on another machine, this system's here.
std::string DirectoryPath(std::string path) {
  if (!remote::IsRemote(path)) return base::WithClosingSeparator(std::move(path));
  if (!path.ends_with('/')) path += '/';
  return path;
}

// Paths of one machine's folders ending with '/', each name as written; "." and ".." are taken
// by name, as the far side takes them when it opens the folders one by one.
platform::Nesting CompareRemoteDirs(const std::string& a, const std::string& b) {
  const bool remote_a = remote::IsRemote(a);
  if (remote_a != remote::IsRemote(b)) return platform::Nesting::kNone;
  if (!remote_a) return platform::CompareDirs(a, b);
  std::optional<remote::Location> one = remote::ParseLocation(a);
  std::optional<remote::Location> two = remote::ParseLocation(b);
  if (!one || !two) return platform::Nesting::kNone;
  if (one->user != two->user || one->host != two->host || one->port != two->port) {
    return platform::Nesting::kNone;
  }
  if (one->path == two->path) return platform::Nesting::kSame;
  if (two->path.starts_with(one->path)) return platform::Nesting::kSecondInsideFirst;
  if (one->path.starts_with(two->path)) return platform::Nesting::kFirstInsideSecond;
  return platform::Nesting::kNone;
}

}  // namespace

NewEntries MakeEntries(const EntryRequest& request) {
  NewEntries result;
  EntryRefusal refusal;
  if (request.sources.empty()) {
    result.refusal = std::move(refusal);  // kEmpty at the first source
    return result;
  }
  std::vector<std::string> sources(request.sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!MakePath(request.sources[i], sources[i], refusal)) {
      refusal.source_index = i;
      refusal.source = sources[i];
      result.refusal = std::move(refusal);
      return result;
    }
  }
  std::string target;
  if (!MakePath(request.target, target, refusal)) {
    refusal.at_target = true;
    refusal.target = std::move(target);
    result.refusal = std::move(refusal);
    return result;
  }
  target = DirectoryPath(std::move(target));

  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string& source = sources[i];
    // What a path on another machine names is told by its closing '/' alone.
    const bool far = remote::IsRemote(source);
    const bool directory =
        request.kind == SourceKind::kDirectory ||
        (request.kind == SourceKind::kAsOnDisk &&
         (far ? source.ends_with('/') : base::IsDirEntry(source) || platform::IsDirectory(source)));
    if (!directory) {
      result.entries.push_back({std::move(source), target, ""});
      continue;
    }
    source = DirectoryPath(std::move(source));
    // With subdirectories, a side that holds the other would take in each run's copy as new
    // files on the next run.
    if (request.subdirs) {
      const platform::Nesting nesting = CompareRemoteDirs(source, target);
      if (nesting == platform::Nesting::kSecondInsideFirst ||
          nesting == platform::Nesting::kFirstInsideSecond) {
        refusal.fault = nesting == platform::Nesting::kSecondInsideFirst
                            ? EntryFault::kTargetInsideSource
                            : EntryFault::kSourceInsideTarget;
        refusal.at_target = nesting == platform::Nesting::kSecondInsideFirst;
        refusal.source_index = i;
        refusal.source = std::move(source);
        refusal.target = std::move(target);
        result.entries.clear();
        result.refusal = std::move(refusal);
        return result;
      }
    }
    result.entries.push_back({std::move(source), target,
                              std::string(request.subdirs ? base::kSubdirsYes : base::kSubdirsNo)});
  }
  return result;
}

}  // namespace tandemir::session

#include "session/entry_rules.h"

#include <cerrno>
#include <string_view>

#include "base/path_parts.h"
#include "platform/fs.h"
#include "platform/nesting.h"
#include "platform/paths.h"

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
  target = base::WithClosingSeparator(std::move(target));

  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string& source = sources[i];
    const bool directory = request.kind == SourceKind::kDirectory ||
                           (request.kind == SourceKind::kAsOnDisk &&
                            (base::IsDirEntry(source) || platform::IsDirectory(source)));
    if (!directory) {
      result.entries.push_back({std::move(source), target, ""});
      continue;
    }
    source = base::WithClosingSeparator(std::move(source));
    // With subdirectories, a side that holds the other would take in each run's copy as new
    // files on the next run.
    if (request.subdirs) {
      const platform::Nesting nesting = platform::CompareDirs(source, target);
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

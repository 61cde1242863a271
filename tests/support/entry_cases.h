// One table of what a user gives for a new settings entry and what must come of it, run the
// same way by the rules' own test (session::MakeEntries), through the console's add and through
// the entry dialog, so that the two front ends cannot drift apart. Paths use '/' and "$T/" for
// the tree of MakeEntryTree; a path without it is relative, and the runners make the tree the
// working folder.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/settings_entry.h"
#include "session/entry_rules.h"
#include "support/temp_dir.h"

namespace tandemir::testing {

struct EntryCase {
  const char* name;
  bool directory;  // a directory (the dialog's directory mode), else files
  std::vector<std::string> sources;
  std::string target;
  bool subdirs;
  std::vector<base::SettingsEntry> entries;  // what is added, when nothing is refused
  std::optional<session::EntryFault> fault;
  bool at_target = false;  // the fault is the target's, else the first source's at fault
};

inline void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

// Makes `folder` the working folder for the object's life.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(FsPath(folder));
  }
  ~WorkingFolder() { std::filesystem::current_path(before_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path before_;
};

// docs/inner/, "a b/", copy/, notes.txt and todo.txt.
inline void MakeEntryTree(const TempDir& tree) {
  tree.MakeDir("docs/inner");
  tree.MakeDir("a b");
  tree.MakeDir("copy");
  tree.Write("notes.txt");
  tree.Write("todo.txt");
}

// `text` with "$T/" as `tree` (which ends with the separator) and '/' as the system's separator.
inline std::string InTree(const std::string& text, const std::string& tree) {
  std::string native = Native(text);
  const std::string mark = Native("$T/");
  for (std::size_t at = native.find(mark); at != std::string::npos; at = native.find(mark, at)) {
    native.replace(at, mark.size(), tree);
    at += tree.size();
  }
  return native;
}

inline std::vector<base::SettingsEntry> InTree(std::vector<base::SettingsEntry> entries,
                                               const std::string& tree) {
  for (base::SettingsEntry& entry : entries) {
    entry.path1 = InTree(entry.path1, tree);
    entry.path2 = InTree(entry.path2, tree);
  }
  return entries;
}

inline const std::vector<EntryCase>& EntryCases() {
  using session::EntryFault;
  static const std::vector<EntryCase> cases = {
      {"ADirectoryEndsWithTheSeparator",
       true,
       {"$T/docs"},
       "$T/copy",
       true,
       {{"$T/docs/", "$T/copy/", "Да"}},
       {}},
      {"RelativePathsLieInTheWorkingFolder",
       true,
       {"docs"},
       "copy/",
       false,
       {{"$T/docs/", "$T/copy/", "Нет"}},
       {}},
      {"BlanksAroundTypedPathsAreDropped",
       true,
       {"  $T/docs\t"},
       " copy  ",
       false,
       {{"$T/docs/", "$T/copy/", "Нет"}},
       {}},
      {"BlanksInsideANameAreKept",
       true,
       {" a b "},
       "$T/copy",
       true,
       {{"$T/a b/", "$T/copy/", "Да"}},
       {}},
      {"FilesAreTakenAsNamedWithoutTheirBlanks",
       false,
       {"$T/notes.txt", " todo.txt "},
       "$T/copy ",
       false,
       {{"$T/notes.txt", "$T/copy/", ""}, {"$T/todo.txt", "$T/copy/", ""}},
       {}},
      {"NestedSidesAreTakenWithoutSubdirectories",
       true,
       {"$T/docs"},
       "$T/docs/inner",
       false,
       {{"$T/docs/", "$T/docs/inner/", "Нет"}},
       {}},
      {"ABlankDirectoryIsEmpty", true, {"   "}, "$T/copy", false, {}, EntryFault::kEmpty},
      {"ABlankFileIsEmpty", false, {" \t "}, "$T/copy", false, {}, EntryFault::kEmpty},
      {"ABlankTargetIsEmpty", true, {"$T/docs"}, " \t", false, {}, EntryFault::kEmpty, true},
      {"ABangInASourceIsRefused", true, {"$T/x!y"}, "$T/copy", false, {}, EntryFault::kBang},
      {"ABangInTheTargetIsRefused",
       false,
       {"$T/notes.txt"},
       "$T/b!",
       false,
       {},
       EntryFault::kBang,
       true},
      {"ATargetInsideTheSourceIsRefusedWithSubdirectories",
       true,
       {"$T/docs"},
       " $T/docs/inner ",
       true,
       {},
       EntryFault::kTargetInsideSource,
       true},
      {"ASourceInsideTheTargetIsRefusedWithSubdirectories",
       true,
       {"docs/inner "},
       "$T/docs",
       true,
       {},
       EntryFault::kSourceInsideTarget},
  };
  return cases;
}

}  // namespace tandemir::testing

// Test trees: a fresh temporary directory, removed with everything in it, and small file helpers.
// Paths are UTF-8 text; a relative name may use '/' between folders on every system.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace tandemir::testing {

// `rel` with each '/' written as the system's separator ('\' on Windows).
std::string Native(std::string rel);

// The std::filesystem path of a UTF-8 path, and back: on Windows a narrow path would be read in
// the ANSI code page, which cannot hold every name.
std::filesystem::path FsPath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, ending with the separator.
  const std::string& path() const { return path_; }
  // path() + rel, with rel's '/' made the system's separator.
  std::string operator/(const std::string& rel) const { return path_ + Native(rel); }

  // Writes a file (creating its folders) with `content`, and sets its modification time when
  // `mtime` is not zero (UTC seconds).
  void Write(const std::string& rel, const std::string& content = "x", long long mtime = 0) const;
  void MakeDir(const std::string& rel) const;

 private:
  std::string path_;
};

// The whole content of a file; throws when it cannot be read.
std::string ReadFile(const std::string& path);

// The modification time (UTC seconds) of `path`, links followed; -1 when it cannot be read.
std::time_t ModTime(const std::string& path);
// Sets it (links followed); throws when it cannot.
void SetModTime(const std::string& path, std::time_t utc);

// Takes away the write permission (mode 0444, 0555 for a folder) on POSIX; sets the read-only
// attribute on Windows. Throws when it cannot.
void MakeReadOnly(const std::string& path);
// Sets the hidden attribute on Windows; on POSIX a name beginning with "." is what hides, and
// nothing is done.
void MakeHidden(const std::string& path);
// Makes a symbolic link at `link` to `target`; false where none can be made (on Windows an
// account without the right, or an emulator that reports success and makes nothing).
bool MakeSymlink(const std::string& target, const std::string& link);

// Makes a link at `link` to the folder `target`. On Windows, where the system's call makes none
// (wine reports success and makes nothing), a POSIX symbolic link made beside the emulator stands
// in: wine shows one to a folder as a reparse point, as Windows shows its own. False when neither
// can be made.
bool MakeFolderLink(const std::string& target, const std::string& link);
// Points the folder link `link` (made by MakeFolderLink) at `target` instead, in one step where
// the system allows; false when it cannot.
bool RepointFolderLink(const std::string& target, const std::string& link);

#ifdef _WIN32
// Makes an empty file, or a folder, at `path` with the host's own call beside the emulator
// (wine), so that a name the system refuses (a '?' in it, as other systems' disks hold) can be
// made. False where there is no host, or nothing appeared.
bool MakeOnHost(const std::string& path, bool folder = false);
#endif

// Every item below `root` whose name begins with the prefix of a copy's temporaries (".tdm").
std::vector<std::string> LeftoverTemps(const std::string& root);

#ifndef _WIN32
// Binds a Unix socket at `path`, leaving the socket item in the tree.
void MakeSocket(const std::string& path);
#endif

}  // namespace tandemir::testing

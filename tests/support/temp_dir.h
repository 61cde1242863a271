// Test trees: a fresh temporary directory, removed with everything in it, and small file helpers.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace tandemir::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, ending with "/".
  const std::string& path() const { return path_; }
  // path() + rel.
  std::string operator/(const std::string& rel) const { return path_ + rel; }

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

// Every item below `root` whose name begins with the prefix of a copy's temporaries (".tdm").
std::vector<std::string> LeftoverTemps(const std::string& root);

// Binds a Unix socket at `path`, leaving the socket item in the tree.
void MakeSocket(const std::string& path);

}  // namespace tandemir::testing

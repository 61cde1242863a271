// A fresh directory below the system's temporary folder, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace tandemir::testing

// A stream buffer over the program's standard output or error that keeps the error of the first
// write that failed, so that the program can tell a reader gone away from a full disk. After a
// failure everything more is dropped, and the stream reports bad.
#pragma once

#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>

#include "platform/process.h"

namespace tandemir::cli {

class StandardBuffer : public std::streambuf {
 public:
  // Written when `capacity` bytes are held, on a flush, and with `each_line` at every newline,
  // so that a message goes out in one piece. A write cut short by a signal is tried again
  // unless `give_up` says otherwise.
  StandardBuffer(platform::StandardStream stream, std::size_t capacity, bool each_line,
                 std::function<bool()> give_up = {});
  ~StandardBuffer() override;
  StandardBuffer(const StandardBuffer&) = delete;
  StandardBuffer& operator=(const StandardBuffer&) = delete;

  // The errno of the first failed write, or 0.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool Drain();

  platform::StandardStream stream_;
  std::size_t capacity_;
  bool each_line_;
  std::function<bool()> give_up_;
  std::string held_;
  int error_ = 0;
};

}  // namespace tandemir::cli

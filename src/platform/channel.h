// Byte streams to another process: this process's own standard input and output, or the pipes of
// a child it starts (the system's ssh, for a remote side). Reads and writes block.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tandemir::platform {

class Channel {
 public:
  virtual ~Channel() = default;
  // Up to `size` bytes; 0 at the end of the stream; -1 with `error` (an errno).
  virtual long Read(char* data, std::size_t size, int& error) = 0;
  // Every byte, or false with `error` (EPIPE when the reader is gone).
  virtual bool WriteAll(std::string_view bytes, int& error) = 0;
};

// This process's standard input and output, unchanged bytes (binary on Windows).
std::unique_ptr<Channel> StandardChannel();

// A started program whose standard input and output are the channel; its standard error is this
// process's. Destroying it closes both pipes and waits for the program.
class ChildProcess : public Channel {
 public:
  // Closes the pipe to the child, so that it reads the end of its input, and waits for it. The
  // exit status, or 128 + the signal that ended it; -1 with `error` when it cannot be waited for.
  virtual int Finish(int& error) = 0;
  // Ends the child at once (a stop, a damaged stream), then Finish waits for it.
  virtual void Kill() = 0;
};

// Starts `program` (looked up in PATH when it holds no separator) with `arguments`, given as they
// are: no shell reads them. Nothing with `error` when it cannot be started (ENOENT when it is not
// found).
std::unique_ptr<ChildProcess> StartChild(const std::string& program,
                                         const std::vector<std::string>& arguments, int& error);

}  // namespace tandemir::platform

#include <windows.h>

#include <cerrno>

#include "platform/channel.h"
#include "platform/error_win.h"

namespace tandemir::platform {
namespace {

class StandardStreams : public Channel {
 public:
  long Read(char* data, std::size_t size, int& error) override {
    DWORD got = 0;
    DWORD want = size > 1u << 30 ? 1u << 30 : static_cast<DWORD>(size);
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), data, want, &got, nullptr)) return got;
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    error = ErrnoFromWin32(code);
    return -1;
  }
  bool WriteAll(std::string_view bytes, int& error) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
      DWORD put = 0;
      DWORD want = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
      if (!WriteFile(out, bytes.data(), want, &put, nullptr)) {
        DWORD code = GetLastError();
        error = code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE ? EPIPE : ErrnoFromWin32(code);
        return false;
      }
      bytes.remove_prefix(put);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Channel> StandardChannel() { return std::make_unique<StandardStreams>(); }

// Starting the system's ssh.exe with pipes comes with the remote sides' client on this system.
std::unique_ptr<ChildProcess> StartChild(const std::string&, const std::vector<std::string>&,
                                         int& error) {
  error = ENOSYS;
  return nullptr;
}

}  // namespace tandemir::platform

#include "cli/standard_stream.h"

#include <cerrno>
#include <utility>

namespace tandemir::cli {

StandardBuffer::StandardBuffer(platform::StandardStream stream, std::size_t size,
                               std::function<bool()> give_up)
    : stream_(stream), buffer_(size == 0 ? 1 : size), give_up_(std::move(give_up)) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

StandardBuffer::~StandardBuffer() { Drain(); }

StandardBuffer::int_type StandardBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int StandardBuffer::sync() { return Drain() ? 0 : -1; }

bool StandardBuffer::Drain() {
  const char* data = pbase();
  std::size_t size = static_cast<std::size_t>(pptr() - pbase());
  while (size > 0 && error_ == 0) {
    int error = 0;
    const long written = platform::WriteSome(stream_, data, size, error);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0) {
      error_ = EIO;  // never for a descriptor that works, but it must not loop
    } else if (error != EINTR || (give_up_ && give_up_())) {
      error_ = error;
    }
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

}  // namespace tandemir::cli

/*
 * Collects output in `held_` and writes it out in Drain. No put area is set, so single characters
 * arrive through overflow, which passes them to xsputn, where the capacity and newline rules
 * decide when to drain. Once `error_` is set it stays, and later writes and flushes report
 * failure.
 */
#include "cli/standard_stream.h"

#include <cerrno>
#include <string_view>
#include <utility>

namespace tandemir::cli {

StandardBuffer::StandardBuffer(platform::StandardStream stream, std::size_t capacity,
                               bool each_line, std::function<bool()> give_up)
    : stream_(stream), capacity_(capacity), each_line_(each_line), give_up_(std::move(give_up)) {
  held_.reserve(capacity_);
}

StandardBuffer::~StandardBuffer() { Drain(); }

StandardBuffer::int_type StandardBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize StandardBuffer::xsputn(const char* data, std::streamsize size) {
  if (error_ != 0) return 0;
  const std::string_view text(data, static_cast<std::size_t>(size));
  held_.append(text);
  const bool due =
      held_.size() >= capacity_ || (each_line_ && text.find('\n') != std::string_view::npos);
  if (due && !Drain()) return 0;
  return size;
}

int StandardBuffer::sync() { return Drain() ? 0 : -1; }

bool StandardBuffer::Drain() {
  std::size_t done = 0;
  while (done < held_.size() && error_ == 0) {
    int error = 0;
    const long written =
        platform::WriteSome(stream_, held_.data() + done, held_.size() - done, error);
    if (written > 0) {
      // A write may take only part of the bytes; the loop goes on from the first one not yet
      // written.
      done += static_cast<std::size_t>(written);
    } else if (written == 0) {
      error_ = EIO;  // never for a descriptor that works, but it must not loop
    } else if (error != EINTR || (give_up_ && give_up_())) {
      error_ = error;
    }
  }
  // What a failed write left is dropped too, so the destructor does not try it again.
  held_.clear();
  return error_ == 0;
}

}  // namespace tandemir::cli

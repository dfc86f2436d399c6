/*
 * Passes stream output directly to a file descriptor and remembers the first error. Single
 * characters and blocks both end in put(), which loops until all bytes are out or a write fails;
 * stream_error() later fetches the saved reason through the plain std::ostream.
 */
#include "driver/descriptor_stream.h"

#include <unistd.h>

#include <cerrno>

namespace ombrix {

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type ch) {
  // An eof argument carries no character to write, so a value other than eof reports success.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return put(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize DescriptorBuffer::xsputn(const char* data, std::streamsize size) {
  return size <= 0 ? 0 : static_cast<std::streamsize>(put(data, static_cast<std::size_t>(size)));
}

std::size_t DescriptorBuffer::put(const char* data, std::size_t size) {
  if (error_ != 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(fd_, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;  // a stop signal: the text still goes out whole
    if (written <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in and error_ still becomes nonzero.
      error_ = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  return done;
}

int stream_error(const std::ostream& stream) {
  const auto* buffer = dynamic_cast<const DescriptorBuffer*>(stream.rdbuf());
  return buffer != nullptr ? buffer->error() : 0;
}

}  // namespace ombrix

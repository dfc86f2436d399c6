// A stream buffer over a descriptor, for main's standard output: it keeps the
// system's reason for a failed write, which std::ostream forgets (it only
// sets badbit), and stdio too once it has dropped the text it could not write.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>

namespace ombrix {

// Writes straight through, unbuffered: each character or block is handed to
// write(2) at once, retried when a signal interrupts it or the descriptor
// takes part of it, so nothing waits in the program to be lost or reordered
// against standard error. After a failed write nothing more is written.
class DescriptorBuffer final : public std::streambuf {
public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

  // The errno of the first failed write; 0 while every write succeeded.
  int error() const { return error_; }

protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;

private:
  // Returns how many bytes were written: all of them unless a write failed.
  std::size_t put(const char* data, std::size_t size);

  int fd_;
  int error_ = 0;
};

// The reason a stream's write failed, when it writes through a
// DescriptorBuffer that knows it; else 0.
int stream_error(const std::ostream& stream);

}  // namespace ombrix

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fit/observed.h"

namespace ombrix {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// What a file is when it is neither a regular file nor a pipe, for the message.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return nullptr;  // the system's own reason: "Is a directory"
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string refusal(const std::string& path, mode_t mode) {
  const char* kind = kind_of(mode);
  if (kind == nullptr) return path + ": " + std::strerror(EISDIR);
  return path + ": " + kind + ", not a regular file or a pipe: a record is read from a file";
}

}  // namespace

ReadResult read_observed_file(const std::string& path, const ReadSettings& settings) {
  ReadResult result;
  // A device is refused before it is opened: opening one may have effects of
  // its own, and one like /dev/zero never ends.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    result.error = path + ": " + std::strerror(errno);
    return result;
  }
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    result.error = refusal(path, status.st_mode);
    return result;
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    result.error = path + ": " + std::strerror(errno);
    return result;
  }
  // What was opened is what is read, whatever the path names by now.
  if (::fstat(file.get(), &status) != 0) {
    result.error = path + ": " + std::strerror(errno);
    return result;
  }
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    result.error = refusal(path, status.st_mode);
    return result;
  }

  constexpr std::size_t chunk = std::size_t{1} << 17;
  std::vector<char> buffer(chunk);
  ObservedReader reader(path, settings);
  bool any_text = false, waited = false;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n > 0) {
      any_text = true;
      if (!reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A pipe whose writer has not written yet: wait for it, as any reader
      // of a pipe does.
      pollfd wait{file.get(), POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) {
        result.error = path + ": " + std::strerror(errno);
        return result;
      }
      continue;
    }
    if (n < 0) {
      result.error = path + ": " + std::strerror(errno);
      return result;
    }
    // The end of a file, or a pipe with no writer. A FIFO opened just as its
    // writer starts may have none yet: give one a moment to come.
    if (S_ISFIFO(status.st_mode) && !any_text && !waited) {
      waited = true;
      pollfd wait{file.get(), POLLIN, 0};
      const int ready = ::poll(&wait, 1, pipe_writer_wait_ms);
      if (ready == 0) {
        result.error = path + ": a pipe with no writer: nothing to read";
        return result;
      }
      if (ready > 0) continue;
    }
    break;
  }
  return reader.finish();
}

}  // namespace ombrix

#include "driver/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrix {

namespace {

// What a file that is not regular is, for the message.
std::string kind_refusal(const std::string& path, mode_t mode, const char* what) {
  if (S_ISDIR(mode)) return path + ": " + std::strerror(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "a pipe"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "not a regular file";
  return path + ": " + kind + ", not a regular file: " + what + " is read from a file";
}

}  // namespace

SmallFile read_small_file(const std::string& path, std::size_t most_bytes, const char* what) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {std::nullopt, path + ": " + std::strerror(errno)};
  if (!S_ISREG(status.st_mode)) return {std::nullopt, kind_refusal(path, status.st_mode, what)};
  // O_NONBLOCK: should the path name a FIFO by the time it is opened, the
  // open does not wait for a writer; the fstat below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, path + ": " + std::strerror(errno)};
  SmallFile result;
  std::string text;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    result.error = S_ISREG(status.st_mode) ? path + ": " + std::strerror(errno)
                                           : kind_refusal(path, status.st_mode, what);
    ::close(fd);
    return result;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = path + ": " + std::strerror(errno);
      break;
    }
    if (n == 0) {
      result.text = std::move(text);
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > most_bytes) {
      result.error = path + ": longer than " + std::to_string(most_bytes) + " bytes: not " + what;
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace ombrix

#include "output/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace ombrix {

namespace {

std::string reason(int error) { return error != 0 ? std::string(std::strerror(error)) : "write error"; }

// The process's umask, read by setting it and putting it back at once: the
// program has no other threads that make files meanwhile.
mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string refuse_existing(const std::string& path, bool force) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  // A link, a device or a folder is never replaced: renaming over
  // /dev/stdout or a link would remove the name, not write through it.
  if (!S_ISREG(status.st_mode))
    return "Error: \"" + path + "\" is not a regular file; a new series file replaces regular files only.";
  if (!force) return "Error: \"" + path + "\" exists; give --force to replace it.";
  return {};
}

std::optional<NewFile> NewFile::create(const std::string& path, bool force, std::string& failure) {
  failure = refuse_existing(path, force);
  if (!failure.empty()) return std::nullopt;
  // ".NAME.XXXXXX" in the folder of `path`: hidden, and on the same file
  // system as the final name.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "." + base + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    failure = "Error: cannot create a file beside \"" + path + "\": " + reason(error);
    return std::nullopt;
  }
  temporary.assign(name.data());
  return NewFile(fd, path, std::move(temporary), force);
}

NewFile::NewFile(int fd, std::string path, std::string temporary, bool force)
    : fd_(fd), path_(std::move(path)), temporary_(std::move(temporary)), force_(force) {}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      force_(other.force_),
      failure_(std::move(other.failure_)) {}

NewFile::~NewFile() { abandon(); }

bool NewFile::fail(const char* action, int error) {
  if (failure_.empty())
    failure_ = "Error: cannot " + std::string(action) + " \"" + path_ + "\": " + reason(error);
  return false;
}

bool NewFile::write(const char* data, std::size_t size) {
  if (!failure_.empty()) return false;
  if (fd_ < 0) return fail("write to", EBADF);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(fd_, data + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail("write to", written < 0 ? errno : EIO);
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool NewFile::finish() {
  if (!failure_.empty() || fd_ < 0) {
    abandon();
    return fail("write to", EBADF);
  }
  // mkstemp makes the file 0600; the series is an ordinary file.
  if (::fchmod(fd_, 0666 & ~current_umask()) != 0) fail("write to", errno);
  // The data reaches the disk before the name does, so a crash cannot leave
  // the final name on an empty or partial file.
  if (failure_.empty() && ::fsync(fd_) != 0) fail("write to", errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR && failure_.empty()) fail("close", errno);
  if (failure_.empty()) {
    if (force_) {
      if (::rename(temporary_.c_str(), path_.c_str()) == 0)
        temporary_.clear();  // the name is now the final one's
      else
        fail("write to", errno);
    } else if (::link(temporary_.c_str(), path_.c_str()) != 0) {
      // A file of that name appeared while this one was written: it stays.
      const int error = errno;
      if (error == EEXIST)
        failure_ = "Error: \"" + path_ + "\" appeared while the series was written; it was left alone.";
      else
        fail("write to", error);
    }
  }
  abandon();  // the temporary name (after link, a second name of the same file)
  return failure_.empty();
}

void NewFile::abandon() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

}  // namespace ombrix

// An output folder opened once, for the commands that write many files into
// it (an ensemble's units, a network's sites): each file and the manifest are
// made relative to its descriptor, so a folder renamed, replaced by a link or
// removed during the run never sends a file elsewhere (later files fail
// instead). The folder's own name may be reached through links: that path is
// the user's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ombrix {

class OpenFolder {
public:
  explicit OpenFolder(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  OpenFolder(OpenFolder&&) = delete;
  OpenFolder& operator=(OpenFolder&&) = delete;
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The descriptor, or -1 when the folder could not be opened (error() says why).
  int fd() const { return fd_; }
  int error() const { return error_; }

private:
  int fd_;
  int error_;
};

}  // namespace ombrix

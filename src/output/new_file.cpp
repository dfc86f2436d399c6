#include "output/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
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

// Random names tried for a temporary file before giving up (62^6 each).
constexpr int temporary_tries = 100;

// The scope of the calling thread that holds finished files back, if any.
thread_local HoldFinishedFiles* holding = nullptr;

// Syncs the folder `folder` (a descriptor, or AT_FDCWD for the folder of
// `name`), so that the names made in it last; 0 or the errno.
int sync_folder(int folder, const std::string& name) {
  if (folder != AT_FDCWD) return ::fsync(folder) == 0 ? 0 : errno;
  const std::size_t slash = name.rfind('/');
  const std::string path = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

std::string refuse_existing_at(int folder, const std::string& name, const std::string& path, bool force) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return {};
  // A link, a device or a folder is never replaced: renaming over
  // /dev/stdout or a link would remove the name, not write through it.
  if (!S_ISREG(status.st_mode))
    return "Error: \"" + path + "\" is not a regular file; a new series file replaces regular files only.";
  if (!force) return "Error: \"" + path + "\" exists; give --force to replace it.";
  return {};
}

std::string refuse_existing(const std::string& path, bool force) {
  return refuse_existing_at(AT_FDCWD, path, path, force);
}

std::optional<NewFile> NewFile::create_at(int folder, const std::string& name, const std::string& path,
                                          bool force, std::string& failure) {
  failure = refuse_existing_at(folder, name, path, force);
  if (!failure.empty()) return std::nullopt;
  // ".NAME.XXXXXX" as mkstemp makes it, but relative to the folder.
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand pick(std::random_device{}());
  int error = EEXIST;
  for (int attempt = 0; attempt < temporary_tries && error == EEXIST; ++attempt) {
    std::string temporary = "." + name + ".";
    for (int i = 0; i < 6; ++i) temporary.push_back(letters[pick() % letters.size()]);
    const int fd =
        ::openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      NewFile file(fd, path, std::move(temporary), force);
      file.folder_ = folder;
      file.name_ = name;
      return file;
    }
    error = errno;
  }
  failure = "Error: cannot create a file beside \"" + path + "\": " + reason(error);
  return std::nullopt;
}

std::optional<NewFile> NewFile::create_in(int folder, const std::string& path, bool force,
                                          std::string& failure) {
  if (folder < 0) return create(path, force, failure);
  const std::size_t slash = path.rfind('/');
  return create_at(folder, slash == std::string::npos ? path : path.substr(slash + 1), path, force, failure);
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
    : fd_(fd), name_(path), path_(std::move(path)), temporary_(std::move(temporary)), force_(force) {}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(other.folder_),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      force_(other.force_),
      written_(other.written_),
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
  written_ += size;
  return true;
}

bool NewFile::finish() {
  if (!failure_.empty() || fd_ < 0) {
    abandon();
    return fail("write to", EBADF);
  }
  // mkstemp makes the file 0600; the series is an ordinary file.
  if (::fchmod(fd_, 0666 & ~current_umask()) != 0) fail("write to", errno);
  if (holding != nullptr && failure_.empty()) {
    holding->files_.emplace_back(std::move(*this));
    return true;
  }
  // The data reaches the disk before the name does, so a crash cannot leave
  // the final name on an empty or partial file.
  if (failure_.empty() && ::fsync(fd_) != 0) fail("write to", errno);
  return close_and_name();
}

bool NewFile::close_and_name() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR && failure_.empty()) fail("close", errno);
  if (failure_.empty()) {
    if (force_) {
      if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) == 0)
        temporary_.clear();  // the name is now the final one's
      else
        fail("write to", errno);
    } else if (::linkat(folder_, temporary_.c_str(), folder_, name_.c_str(), 0) != 0) {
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
  if (!temporary_.empty()) ::unlinkat(folder_, std::exchange(temporary_, {}).c_str(), 0);
}

HeldFile::HeldFile(NewFile&& file) : file_(std::move(file)) {}

std::vector<std::string> name_held_files(std::span<HeldFile> files) {
  // The writing of every file is started before any is waited for, so that
  // the disk takes the group's data in one queue; the fsyncs that follow then
  // mostly wait, and the first one's journal commit carries the others'
  // sizes too (ext4, xfs), so later ones commit nothing new.
  for (HeldFile& held : files) ::sync_file_range(held.file_.fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  int sync_error = 0;
  for (HeldFile& held : files)
    if (sync_error == 0 && ::fsync(held.file_.fd_) != 0) sync_error = errno;
  std::vector<std::string> failures(files.size());
  std::vector<std::size_t> named;
  for (std::size_t i = 0; i < files.size(); ++i) {
    NewFile& file = files[i].file_;
    if (sync_error != 0) file.fail("write to", sync_error);
    if (file.failure_.empty() && file.close_and_name())
      named.push_back(i);
    else
      file.abandon();
    failures[i] = file.failure_;
  }
  // One sync of each folder the names were made in, so they last before the
  // caller lists them; a name that may not last is taken away again.
  std::vector<std::pair<int, int>> synced;  // folder, errno
  for (const std::size_t i : named) {
    NewFile& file = files[i].file_;
    const auto found = std::ranges::find_if(synced, [&](const auto& s) { return s.first == file.folder_; });
    int error = 0;
    if (found != synced.end() && file.folder_ != AT_FDCWD)
      error = found->second;
    else
      synced.emplace_back(file.folder_, error = sync_folder(file.folder_, file.name_));
    if (error != 0) {
      ::unlinkat(file.folder_, file.name_.c_str(), 0);
      failures[i] = "Error: cannot sync the folder of \"" + file.path_ + "\": " + reason(error);
    }
  }
  return failures;
}

HoldFinishedFiles::HoldFinishedFiles() : outer_(std::exchange(holding, this)) {}

HoldFinishedFiles::~HoldFinishedFiles() { holding = outer_; }

}  // namespace ombrix

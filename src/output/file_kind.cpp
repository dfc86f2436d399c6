#include "output/file_kind.h"

#include <sys/stat.h>

namespace ombrix {

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string refuse_non_regular(const std::string& path, std::string_view what) {
  struct stat status {};
  // lstat: a link is refused as a link, never written through; renaming over
  // it would remove the name, not write the file it points to.
  if (::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return {};
  return "Error: \"" + path + "\" is " + kind_of(status.st_mode) + "; a new " + std::string(what) +
         " replaces regular files only.";
}

}  // namespace ombrix

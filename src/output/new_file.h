// A file that appears whole or not at all.
//
// The text goes to a temporary file made beside the final name (mkstemp, in
// the same folder, so the rename stays on one file system); finish() syncs it
// to the disk and only then renames it to the final name, so a reader of the
// final name sees either nothing (or the file it replaces) or the whole new
// file. Without `force` an existing final name is never replaced, even one
// that appears while the file is written: the last step links the temporary
// file to the name, which fails when the name exists. A file abandoned, failed
// or destroyed before finish() leaves nothing behind.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ombrix {

// Why `path` may not become a new file: one line when it exists and is not a
// regular file (a symbolic link, a device, a folder: never replaced), or
// exists and not `force`; empty when it may.
std::string refuse_existing(const std::string& path, bool force);

class NewFile {
public:
  // Makes the temporary file; none, with `failure` set to one line naming
  // `path` and the reason, when `path` exists and not `force`, or when the
  // folder takes no new file.
  static std::optional<NewFile> create(const std::string& path, bool force, std::string& failure);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // abandon() unless finished

  // Each returns false after a failure (this one or an earlier one); then
  // failure() tells what went wrong.
  [[nodiscard]] bool write(const char* data, std::size_t size);
  // Syncs, closes and puts the file at its final name (mode 0666 less the
  // umask, as a file the shell makes).
  [[nodiscard]] bool finish();
  // Removes the temporary file; the final name is left as it was.
  void abandon();

  // "Error: cannot write to "PATH": REASON", empty while nothing failed.
  const std::string& failure() const { return failure_; }
  const std::string& temporary_path() const { return temporary_; }

private:
  NewFile(int fd, std::string path, std::string temporary, bool force);
  bool fail(const char* action, int error);

  int fd_ = -1;
  std::string path_;
  std::string temporary_;  // empty once finished or abandoned
  bool force_ = false;
  std::string failure_;
};

}  // namespace ombrix

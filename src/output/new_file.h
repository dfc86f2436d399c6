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

#include <fcntl.h>

#include <cstddef>
#include <optional>
#include <string>

namespace ombrix {

// Why `path` may not become a new file: one line when it exists and is not a
// regular file (a symbolic link, a device, a folder: never replaced), or
// exists and not `force`; empty when it may.
std::string refuse_existing(const std::string& path, bool force);
// The same for `name` in the folder open at `folder`, shown as `path`.
std::string refuse_existing_at(int folder, const std::string& name, const std::string& path, bool force);

class NewFile {
public:
  // Makes the temporary file; none, with `failure` set to one line naming
  // `path` and the reason, when `path` exists and not `force`, or when the
  // folder takes no new file.
  static std::optional<NewFile> create(const std::string& path, bool force, std::string& failure);
  // The same for `name` (no '/') in the folder open at `folder`, shown as
  // `path` in messages: the temporary file is made (O_EXCL, O_NOFOLLOW),
  // renamed or linked and removed relative to the descriptor, so a folder
  // renamed, replaced or removed meanwhile never redirects the file (it then
  // fails, or lands in the folder that was opened). The descriptor stays the
  // caller's and must outlive the NewFile.
  static std::optional<NewFile> create_at(int folder, const std::string& name, const std::string& path,
                                          bool force, std::string& failure);
  // create(path) when `folder` is negative, else create_at(folder, the last
  // part of `path`, path): how a sink given an optional folder makes its file.
  static std::optional<NewFile> create_in(int folder, const std::string& path, bool force,
                                          std::string& failure);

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
  int folder_ = AT_FDCWD;  // AT_FDCWD, or the folder of create_at (not owned)
  std::string name_;       // the final name, relative to folder_
  std::string path_;       // the final name as messages show it
  std::string temporary_;  // relative to folder_; empty once finished or abandoned
  bool force_ = false;
  std::string failure_;
};

}  // namespace ombrix

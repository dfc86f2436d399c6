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
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ombrix {

// Why `path` may not become a new file: one line when it exists and is not a
// regular file (a symbolic link, a device, a folder: never replaced), or
// exists and not `force`; empty when it may.
std::string refuse_existing(const std::string& path, bool force);
// The same for `name` in the folder open at `folder`, shown as `path`.
std::string refuse_existing_at(int folder, const std::string& name, const std::string& path, bool force);

class HeldFile;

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
  // umask, as a file the shell makes). Inside a HoldFinishedFiles scope of
  // the calling thread it instead sets the mode and hands the unsynced file,
  // still under its temporary name, to that scope (see below).
  [[nodiscard]] bool finish();
  // Removes the temporary file; the final name is left as it was.
  void abandon();

  // "Error: cannot write to "PATH": REASON", empty while nothing failed.
  const std::string& failure() const { return failure_; }
  const std::string& temporary_path() const { return temporary_; }

private:
  friend class HeldFile;
  friend std::vector<std::string> name_held_files(std::span<HeldFile> files);
  NewFile(int fd, std::string path, std::string temporary, bool force);
  bool fail(const char* action, int error);
  // Closes the synced file and puts it at its final name (or fails).
  bool close_and_name();

  int fd_ = -1;
  int folder_ = AT_FDCWD;  // AT_FDCWD, or the folder of create_at (not owned)
  std::string name_;       // the final name, relative to folder_
  std::string path_;       // the final name as messages show it
  std::string temporary_;  // relative to folder_; empty once finished or abandoned
  bool force_ = false;
  std::uint64_t written_ = 0;  // bytes written so far
  std::string failure_;
};

// A file written whole and held back from its name: not yet synced, still
// under its temporary name, its descriptor open. Many held files are named
// at once by name_held_files, which syncs them as a group, so that a batch
// of small files pays for one round of syncs instead of one each. A held
// file destroyed before it is named leaves nothing behind.
class HeldFile {
public:
  explicit HeldFile(NewFile&& file);
  HeldFile(HeldFile&& other) noexcept = default;
  HeldFile& operator=(HeldFile&&) = delete;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() = default;

  std::uint64_t bytes() const { return file_.written_; }
  // The folder (AT_FDCWD or a descriptor) and the temporary name within it,
  // where the bytes can be read back before the file is named.
  int folder() const { return file_.folder_; }
  const std::string& temporary() const { return file_.temporary_; }

private:
  friend std::vector<std::string> name_held_files(std::span<HeldFile> files);
  NewFile file_;  // its descriptor still open, its failure empty
};

// Gives each of `files` its final name as NewFile::finish would, after one
// sync of all of them: every file reaches the disk before any name does, and
// the names reach the disk (one sync of each folder) before this returns.
// Returns, for each file in order, an empty line when it is named, else the
// one line of why not (it then leaves nothing behind). A failed sync fails
// every file of the group.
std::vector<std::string> name_held_files(std::span<HeldFile> files);

// While one lives, NewFile::finish() on the same thread holds its file back
// (HeldFile) instead of syncing and naming it; take() hands the held files
// over. Scopes nest (a worker thread that runs another task while it waits):
// the innermost holds. Files still held when the scope ends are removed.
class HoldFinishedFiles {
public:
  HoldFinishedFiles();
  ~HoldFinishedFiles();
  HoldFinishedFiles(const HoldFinishedFiles&) = delete;
  HoldFinishedFiles& operator=(const HoldFinishedFiles&) = delete;
  HoldFinishedFiles(HoldFinishedFiles&&) = delete;
  HoldFinishedFiles& operator=(HoldFinishedFiles&&) = delete;

  std::vector<HeldFile> take() { return std::exchange(files_, {}); }

private:
  friend class NewFile;
  HoldFinishedFiles* outer_;  // the scope this one is inside, if any
  std::vector<HeldFile> files_;
};

}  // namespace ombrix

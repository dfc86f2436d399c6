// Reading a small input file whole (a model file, a normals table): a regular
// file only, of a bounded size, so that no read waits on a pipe's writer or
// runs on for ever on a device.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ombrix {

// The file's bytes, or the one line saying why not: "PATH: reason".
struct SmallFile {
  std::optional<std::string> text;
  std::string error;
};

// Reads the regular file at `path`, of at most `most_bytes` bytes. A FIFO, a
// device, a socket or a directory is refused before it is read (a device
// before it is opened: opening one may have effects of its own), and so is a
// file longer than `most_bytes`, named `what` in the message ("a model
// file"). Throws nothing but std::bad_alloc.
SmallFile read_small_file(const std::string& path, std::size_t most_bytes, const char* what);

}  // namespace ombrix

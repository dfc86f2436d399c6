// SHA-256 digests (OpenSSL's), written as 64 lowercase hexadecimal digits: how
// a run's provenance names the files it read and wrote, so that a user can
// check them with `sha256sum`.
//
// libcrypto is loaded when the first digest is taken, not at start-up; when
// it cannot be, taking a digest throws std::runtime_error with one line that
// says why.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrix {

// A digest taken piece by piece, for bytes that are written as they go.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void add(std::span<const std::byte> bytes);
  void add(std::string_view text);
  // The digest of everything added; the object then starts afresh.
  std::string hex();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The digest of the file at `path`, read in pieces; none when it cannot be
// opened or read.
std::optional<std::string> file_sha256_hex(const std::string& path);

}  // namespace ombrix

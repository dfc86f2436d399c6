// A directory of its own for each test that writes files, and reading and
// writing whole files there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

namespace ombrix_test {

namespace fs = std::filesystem;

// A fixture whose every test gets a fresh, empty directory under
// testing::TempDir(), named `prefix` and six random characters and open to
// its owner alone; it is removed with all it holds after the test. A fixture
// deriving from it calls ScratchDirTest::SetUp() first in its own SetUp.
class ScratchDirTest : public testing::Test {
protected:
  explicit ScratchDirTest(std::string prefix = "ombrix-test") : prefix_(std::move(prefix)) {}
  void SetUp() override;
  void TearDown() override;

  // Empty if it could not be made (the test has then failed in SetUp).
  const fs::path& scratch() const { return scratch_; }

private:
  std::string prefix_;
  fs::path scratch_;
};

// The whole content, byte for byte; empty if the file cannot be read.
std::string read_file(const fs::path& path);
// Replaces the file's content by `text`.
void write_file(const fs::path& path, const std::string& text);

}  // namespace ombrix_test

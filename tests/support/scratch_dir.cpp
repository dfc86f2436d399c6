#include "support/scratch_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace ombrix_test {

void ScratchDirTest::SetUp() {
  // mkdtemp, not a name of our own: tests run in parallel, and a directory
  // left by an earlier run that was killed must not be reused.
  std::string pattern = (fs::path(testing::TempDir()) / (prefix_ + "-XXXXXX")).string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot make a scratch directory " << pattern;
  scratch_ = pattern;
}

void ScratchDirTest::TearDown() {
  if (scratch_.empty()) return;
  std::error_code error;
  fs::remove_all(scratch_, error);
  if (error) ADD_FAILURE() << "cannot remove the scratch directory " << scratch_ << ": " << error.message();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace ombrix_test

// Long texts compared byte for byte, with a failure that shows the first
// differing line rather than two whole texts; and golden files, the program's
// texts kept under tests/golden/ that its output must equal.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ombrix_test {

// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Success if the texts are the same bytes; else the number of the first line
// that differs and both versions of it.
testing::AssertionResult same_text(const std::string& actual, const std::string& expected);

// same_text against the content of the golden file `golden`. With the
// environment variable OMBRIX_UPDATE_GOLDEN=1 the file is rewritten with
// `actual` instead (and the comparison succeeds): after a deliberate change of
// the program's output, run the tests once so, then review the files' diff.
testing::AssertionResult matches_golden(const std::string& actual, const std::filesystem::path& golden);

}  // namespace ombrix_test

#define EXPECT_SAME_TEXT(actual, expected) EXPECT_TRUE(::ombrix_test::same_text((actual), (expected)))

// Long texts compared byte for byte, with a failure that shows the first
// differing line rather than two whole texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix_test {

// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Success if the texts are the same bytes; else the number of the first line
// that differs and both versions of it.
testing::AssertionResult same_text(const std::string& actual, const std::string& expected);

}  // namespace ombrix_test

#define EXPECT_SAME_TEXT(actual, expected) EXPECT_TRUE(::ombrix_test::same_text((actual), (expected)))

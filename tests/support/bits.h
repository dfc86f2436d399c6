// Bit-for-bit comparison of floats and doubles. The model's results are exact,
// so its tests compare bit patterns: that tells 0 from -0, and a result one
// unit in the last place off from the right one. A failure prints both values
// exactly, as a hexadecimal float and in decimal with enough digits to read
// back the same value.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

namespace ombrix_test {

inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// "0x1.8p+1 (3)": the value exactly, and in decimal (9 significant digits for
// a float, 17 for a double: each reads back as the same value).
std::string show(float v);
std::string show(double v);

testing::AssertionResult same_bits(float actual, float expected);
testing::AssertionResult same_bits(double actual, double expected);

}  // namespace ombrix_test

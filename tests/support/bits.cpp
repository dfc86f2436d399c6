/*
 * Both comparisons decide on the integer images of the values, so a NaN matches a NaN of the same
 * bits, and text is formatted only on a mismatch.
 */
#include "support/bits.h"

#include <cstdio>

namespace ombrix_test {

std::string show(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a (%.9g)", static_cast<double>(v), static_cast<double>(v));
  return text;
}

std::string show(double v) {
  char text[64];
  // At most 24 characters for each number plus three more fit in 64 bytes.
  std::snprintf(text, sizeof text, "%a (%.17g)", v, v);
  return text;
}

testing::AssertionResult same_bits(float actual, float expected) {
  if (bits(actual) == bits(expected)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << show(actual) << ", expected " << show(expected);
}

testing::AssertionResult same_bits(double actual, double expected) {
  if (bits(actual) == bits(expected)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << show(actual) << ", expected " << show(expected);
}

}  // namespace ombrix_test

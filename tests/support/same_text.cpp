#include "support/same_text.h"

#include <algorithm>
#include <sstream>

namespace ombrix_test {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const std::vector<std::string> a = lines_of(actual), e = lines_of(expected);
  const auto [at_a, at_e] = std::mismatch(a.begin(), a.end(), e.begin(), e.end());
  if (at_a == a.end() && at_e == e.end())  // the same lines: only the last line end differs
    return testing::AssertionFailure() << "the texts differ only in the line end after their last line ("
                                       << actual.size() << " vs " << expected.size() << " bytes)";
  return testing::AssertionFailure() << "first difference at line " << (at_a - a.begin()) + 1 << ": got \""
                                     << (at_a == a.end() ? "(end)" : *at_a) << "\", expected \""
                                     << (at_e == e.end() ? "(end)" : *at_e) << "\" (" << a.size()
                                     << " lines, expected " << e.size() << ")";
}

}  // namespace ombrix_test

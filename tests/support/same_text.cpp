/*
 * Compares whole texts as bytes and splits them into lines only once they are known to differ, to
 * say where. The golden-file check reads the expected text from disk and goes through the same
 * comparison, unless the environment asks for the file to be rewritten.
 */
#include "support/same_text.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/scratch_dir.h"

namespace ombrix_test {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line: "a\nb" and "a\nb\n" both give two lines, and an empty
  // text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const std::vector<std::string> a = lines_of(actual), e = lines_of(expected);
  // With both ends given, the search stops at the shorter list, so either iterator may be at its
  // end and must be tested before it is dereferenced.
  const auto [at_a, at_e] = std::mismatch(a.begin(), a.end(), e.begin(), e.end());
  if (at_a == a.end() && at_e == e.end())  // the same lines: only the last line end differs
    return testing::AssertionFailure() << "the texts differ only in the line end after their last line ("
                                       << actual.size() << " vs " << expected.size() << " bytes)";
  return testing::AssertionFailure() << "first difference at line " << (at_a - a.begin()) + 1 << ": got \""
                                     << (at_a == a.end() ? "(end)" : *at_a) << "\", expected \""
                                     << (at_e == e.end() ? "(end)" : *at_e) << "\" (" << a.size()
                                     << " lines, expected " << e.size() << ")";
}

testing::AssertionResult matches_golden(const std::string& actual, const std::filesystem::path& golden) {
  const char* update = std::getenv("OMBRIX_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites; "0" or an empty value still compares.
  if (update != nullptr && std::string(update) == "1") {
    write_file(golden, actual);
    return testing::AssertionSuccess() << "rewrote " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  if (!in) return testing::AssertionFailure() << "cannot read the golden file " << golden;
  std::ostringstream text;
  text << in.rdbuf();
  testing::AssertionResult same = same_text(actual, text.str());
  if (!same) same << " (golden file " << golden << ")";
  return same;
}

}  // namespace ombrix_test

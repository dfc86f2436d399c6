// Names of the rows of value-parameterised tests. A row type holds a
// `const char* name` (letters, digits and underscores: gtest refuses other
// names, and a repeated one) and INSTANTIATE_TEST_SUITE_P takes RowName as its
// fourth argument, so the test is Suite/Test.Case/name: stable from build to
// build, and what ctest -R and --rerun-failed select by. Without it gtest
// numbers the rows (Case/0, Case/1, ...): names that say nothing and move
// when a row is added.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace ombrix_test {

struct RowName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace ombrix_test

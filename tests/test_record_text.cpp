#include "model/record_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "support/param_name.h"

namespace {

// Texts of std::to_chars' shortest round trip as C++17 defines it (the
// shortest digits that read back to the value, ties to the nearest of the
// exact value, exponent form only when it is shorter), worked out by hand.
struct FloatCase {
  const char* name;
  float value;
  const char* text;
};

class ShortestFloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(ShortestFloatText, IsTheShortestTextThatReadsBack) {
  EXPECT_EQ(ombrix::shortest_text(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShortestFloatText,
    testing::Values(FloatCase{"zero", 0.0f, "0"}, FloatCase{"negative_zero", -0.0f, "-0"},
                    FloatCase{"tenth", 0.1f, "0.1"}, FloatCase{"whole", 500.0f, "500"},
                    FloatCase{"two_to_24", 16777216.0f, "16777216"},
                    FloatCase{"fitted_location", 168.36377f, "168.36377"},
                    FloatCase{"largest", std::numeric_limits<float>::max(), "3.4028235e+38"},
                    FloatCase{"smallest_subnormal", std::numeric_limits<float>::denorm_min(), "1e-45"},
                    FloatCase{"infinity", std::numeric_limits<float>::infinity(), "inf"},
                    FloatCase{"negative_infinity", -std::numeric_limits<float>::infinity(), "-inf"}),
    ombrix_test::RowName{});

struct DoubleCase {
  const char* name;
  double value;
  const char* text;
};

class ShortestDoubleText : public testing::TestWithParam<DoubleCase> {};

TEST_P(ShortestDoubleText, IsTheShortestTextThatReadsBack) {
  EXPECT_EQ(ombrix::shortest_text(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShortestDoubleText,
    testing::Values(DoubleCase{"tenth", 0.1, "0.1"}, DoubleCase{"third", 1.0 / 3.0, "0.3333333333333333"},
                    // The float 0.1 widened: a double's text shows the float's exact value.
                    DoubleCase{"widened_float_tenth", double{0.1f}, "0.10000000149011612"},
                    DoubleCase{"tolerance", 1e-6, "1e-06"},
                    DoubleCase{"largest", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                    DoubleCase{"smallest_normal", std::numeric_limits<double>::min(),
                               "2.2250738585072014e-308"}),
    ombrix_test::RowName{});

// Every finite float of a fixed-seed sample of bit patterns reads back from
// its text to the same bits: the promise the fit's printed command line rests
// on.
TEST(ShortestText, EveryFiniteFloatReadsBackToItsBits) {
  std::mt19937 bits(20270101u);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(bits()));
    if (!std::isfinite(value)) continue;
    const std::string text = ombrix::shortest_text(value);
    float back = 0.0f;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc{}) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value)) << text;
    ++checked;
  }
  EXPECT_GT(checked, 190000);
}

TEST(ShortestText, NanIsNamedAsNoNumber) {
  EXPECT_EQ(ombrix::shortest_text(std::abs(ombrix::quiet_nan)), "nan");
  EXPECT_TRUE(std::isnan(ombrix::quiet_nan));
}

TEST(ParameterNames, AreEightDistinctNamesInFieldOrder) {
  const std::set<std::string_view> distinct(ombrix::parameter_names.begin(), ombrix::parameter_names.end());
  EXPECT_EQ(distinct.size(), 8U);
  EXPECT_EQ(ombrix::parameter_names[0], "rainy day probability amplitude");
  EXPECT_EQ(ombrix::parameter_names[7], "rainy day volume shape");
}

TEST(ProgramText, NamesTheBuildsVersion) {
  EXPECT_EQ(ombrix::program_version(), OMBRIX_VERSION_TEXT);
  EXPECT_EQ(ombrix::program_and_version(), "ombrix " OMBRIX_VERSION_TEXT);
}

}  // namespace

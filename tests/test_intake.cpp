// The intake: values from arguments and console lines, the console line
// limit, the form dispatch and the checks that refuse undefined runs.
#include "driver/intake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/param_name.h"

namespace {

using ombrix::Form;
using ombrix::Intake;

std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  for (const float v : values) bits.push_back(ombrix_test::bits(v));
  return bits;
}

std::vector<std::uint32_t> bits_of(const RAINPARAMETERS& record) {
  return bits_of(std::vector<float>(record.values, record.values + 9));
}

TEST(FormForCount, OnlyOneTwoEightAndNineFitAForm) {
  EXPECT_EQ(ombrix::form_for_count(1), Form::precipitation);
  EXPECT_EQ(ombrix::form_for_count(2), Form::precipitation_with_factor);
  EXPECT_EQ(ombrix::form_for_count(8), Form::eight_parameters);
  EXPECT_EQ(ombrix::form_for_count(9), Form::eight_parameters_with_factor);
  for (const std::ptrdiff_t count : {-1, 0, 3, 4, 7, 10, 11})
    EXPECT_FALSE(ombrix::form_for_count(count).has_value()) << "count " << count;
}

// Each argument is one value, as atof reads it, rounded to a float.
TEST(ValuesFromArguments, EveryArgumentGivesOneAtofValue) {
  const std::vector<std::string> arguments = {"1",    "500",   "abc",    " 2.5x", "-5", "--",
                                              "99.9", "1e300", "-1e300", "0x10",  "nan"};
  const std::vector<float> values = ombrix::values_from_arguments(arguments).values;
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> expected = {1.0f, 500.0f, 0.0f, 2.5f, -5.0f, 0.0f, 99.9f, inf, -inf, 16.0f};
  ASSERT_EQ(values.size(), arguments.size());
  EXPECT_EQ(bits_of(std::vector<float>(values.begin(), values.end() - 1)), bits_of(expected));
  EXPECT_TRUE(std::isnan(values.back()));
}

// Beside each value the number as typed, for messages: the float rounding
// (2147483647 is the float 2^31) and the float overflow (1e300 is inf) are
// not what the user wrote.
TEST(ValuesFromArguments, KeepEachNumberAsTyped) {
  const std::vector<std::string> arguments = {"2147483647", " 2.5x", "abc", "1e300", "-0"};
  const ombrix::EnteredNumbers numbers = ombrix::values_from_arguments(arguments);
  EXPECT_EQ(numbers.typed, (std::vector<double>{2147483647.0, 2.5, 0.0, 1e300, -0.0}));
  EXPECT_EQ(bits_of(numbers.values),
            bits_of({0x1p31f, 2.5f, 0.0f, std::numeric_limits<float>::infinity(), -0.0f}));
}

TEST(ValuesFromLine, KeepEachNumberAsTyped) {
  // A number too small for a double is typed as the value it reads as.
  const ombrix::EnteredNumbers numbers =
      ombrix::values_from_line("  2147483647\t+22.50 -3.5e2 1e-50 1e-400 .5x 7");
  EXPECT_EQ(numbers.typed, (std::vector<double>{2147483647.0, 22.5, -350.0, 1e-50, 0.0, 0.5}));
  EXPECT_EQ(bits_of(numbers.values), bits_of({0x1p31f, 22.5f, -350.0f, 0.0f, 0.0f, 0.5f}));
}

struct LineCase {
  const char* name;
  const char* line;
  std::vector<float> values;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ValuesFromLine : public testing::TestWithParam<LineCase> {};

TEST_P(ValuesFromLine, NumbersUpToTheFirstFailedRead) {
  EXPECT_EQ(bits_of(ombrix::values_from_line(GetParam().line).values), bits_of(GetParam().values))
      << "line \"" << GetParam().line << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ValuesFromLine,
    testing::Values(LineCase{"two_numbers", "1 500", {1.0f, 500.0f}},
                    LineCase{"fractions", "2.9 99.9 0.1", {2.9f, 99.9f, 0.1f}},
                    // Text that is no number ends the list: what follows is ignored.
                    LineCase{"word_ends_the_list", "1 500 abc 0.2", {1.0f, 500.0f}},
                    LineCase{"signs_exponent_and_blanks", "  \t-3.5e2 +7 .5", {-350.0f, 7.0f, 0.5f}},
                    LineCase{"empty", "", {}}, LineCase{"word_first", "abc 1", {}},
                    // A number too large for a float is a failed read, not an infinity.
                    LineCase{"overflow_is_a_failed_read", "1 1e39 500", {1.0f}},
                    // Decimal notation only: "0x10" reads as 0 followed by text.
                    LineCase{"decimal_only", "0x10 5", {0.0f}}),
    ombrix_test::RowName());

struct ConsoleCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;  // the lines read before the end of input
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ReadConsoleLine : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ReadConsoleLine, TakesAtMost59CharactersAndDropsTheRestOfTheLine) {
  std::istringstream in(GetParam().input);
  std::vector<std::string> lines;
  while (auto line = ombrix::read_console_line(in)) lines.push_back(*line);
  EXPECT_EQ(lines, GetParam().lines);
}

const std::string line59 = "1 500" + std::string(51, ' ') + "0.2";  // 59 characters
const std::string line60 = line59 + "5";
const std::string long_line = "1 2 3 4" + std::string(60, ' ') + "q q q";

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadConsoleLine,
    testing::Values(ConsoleCase{"empty_input", "", {}}, ConsoleCase{"empty_line", "\n", {""}},
                    ConsoleCase{"one_line", "1 500\n", {"1 500"}},
                    // A last line without a line end is taken up to the end of input.
                    ConsoleCase{"no_line_end", "1 500", {"1 500"}},
                    ConsoleCase{"three_lines", "a\n\nb", {"a", "", "b"}},
                    ConsoleCase{"line_of_59", line59 + "\nnext\n", {line59, "next"}},
                    // Beyond the 59th character everything up to the line end is dropped.
                    ConsoleCase{"line_of_60", line60 + "\nnext\n", {line59, "next"}},
                    ConsoleCase{"overlong_then_answer", long_line + "\nm\n", {long_line.substr(0, 59), "m"}},
                    ConsoleCase{"overlong_at_end", long_line, {long_line.substr(0, 59)}}),
    ombrix_test::RowName());

TEST(ReadConsoleLine, FailedStreamGivesNothing) {
  std::istringstream in("1 500\n");
  in.setstate(std::ios_base::badbit);
  EXPECT_FALSE(ombrix::read_console_line(in).has_value());
}

struct AcceptedCase {
  const char* name;
  ombrix::EnteredNumbers values;
  Form form;
  int years;
  RAINPARAMETERS record;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class DispatchAccepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(DispatchAccepted, BuildsTheRecordOfItsForm) {
  const AcceptedCase& c = GetParam();
  const Intake d = ombrix::dispatch(c.values);
  ASSERT_EQ(d.status, Intake::Status::accepted) << d.reason;
  ASSERT_TRUE(d.entry.has_value());
  EXPECT_EQ(d.entry->form, c.form);
  EXPECT_EQ(d.entry->years, c.years);
  EXPECT_EQ(bits_of(*d.entry->record), bits_of(c.record));
  EXPECT_FALSE(ombrix::check_record(*d.entry->record).has_value());
}

ombrix::EnteredNumbers from_line(const char* line) { return ombrix::values_from_line(line); }
ombrix::EnteredNumbers from_arguments(std::vector<std::string> arguments) {
  return ombrix::values_from_arguments(arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DispatchAccepted,
    testing::Values(
        AcceptedCase{"console_1_500", from_line("1 500"), Form::precipitation, 1, RAINPARAMETERS(500, 0.0f)},
        AcceptedCase{"arguments_1_500", from_arguments({"1", "500"}), Form::precipitation, 1,
                     RAINPARAMETERS(500, 0.0f)},
        // Years and MAP are truncated toward zero; the factor is kept as typed.
        AcceptedCase{"console_2_9_99_9_0_1", from_line("2.9 99.9 0.1"), Form::precipitation_with_factor, 2,
                     RAINPARAMETERS(99, 0.1f)},
        AcceptedCase{"console_word_ends_the_list", from_line("1 500 abc 0.2"), Form::precipitation, 1,
                     RAINPARAMETERS(500, 0.0f)},
        // The word is the value 0: the factor form with factor 0.
        AcceptedCase{"arguments_word_is_zero", from_arguments({"1", "500", "abc"}),
                     Form::precipitation_with_factor, 1, RAINPARAMETERS(500, 0.0f)},
        // Outside the help text's ranges: used unchanged, no message.
        AcceptedCase{"out_of_range_map_and_factor", from_line("3 950 0.9"), Form::precipitation_with_factor,
                     3, RAINPARAMETERS(950, 0.9f)},
        AcceptedCase{"years_below_one_truncate", from_line("-0.7 500"), Form::precipitation, 0,
                     RAINPARAMETERS(500, 0.0f)},
        AcceptedCase{"negative_years", from_line("-5 500"), Form::precipitation, -5,
                     RAINPARAMETERS(500, 0.0f)},
        AcceptedCase{"lowest_whole_years", from_line("-2147483648 500"), Form::precipitation,
                     std::numeric_limits<int>::min(), RAINPARAMETERS(500, 0.0f)},
        AcceptedCase{"map_truncated", from_line("1 90.9"), Form::precipitation, 1, RAINPARAMETERS(90, 0.0f)},
        // The largest volume whose largest draw still fits a float.
        AcceptedCase{"huge_volume_still_finite", from_line("1 0.3 180 40 2 2e37 190 50 2"),
                     Form::eight_parameters, 1,
                     RAINPARAMETERS(0.3f, 180.0f, 40.0f, 2.0f, 2e37f, 190.0f, 50.0f, 2.0f, 0.0f)},
        AcceptedCase{"eight_parameters", from_line("4 0.3 180 40 2 10 190 50 2.5"), Form::eight_parameters, 4,
                     RAINPARAMETERS(0.3f, 180.0f, 40.0f, 2.0f, 10.0f, 190.0f, 50.0f, 2.5f, 0.0f)},
        AcceptedCase{"eight_parameters_with_factor",
                     from_arguments({"4", "0.3", "180", "40", "2", "10", "190", "50", "2.5", "0.2"}),
                     Form::eight_parameters_with_factor, 4,
                     RAINPARAMETERS(0.3f, 180.0f, 40.0f, 2.0f, 10.0f, 190.0f, 50.0f, 2.5f, 0.2f)},
        // -0 gives +0 rain: no negative rain.
        AcceptedCase{"minus_zero_volume_amplitude", from_line("1 0.3 180 40 2 -0 190 50 2"),
                     Form::eight_parameters, 1,
                     RAINPARAMETERS(0.3f, 180.0f, 40.0f, 2.0f, -0.0f, 190.0f, 50.0f, 2.0f, 0.0f)},
        // The ends of the usable MAP range, and a factor of -1: a volume amplitude of +0.
        AcceptedCase{"smallest_usable_map", from_line("1 23"), Form::precipitation, 1,
                     RAINPARAMETERS(23, 0.0f)},
        AcceptedCase{"largest_usable_map", from_arguments({"1", "8617.9"}), Form::precipitation, 1,
                     RAINPARAMETERS(8617, 0.0f)},
        AcceptedCase{"factor_minus_one", from_line("1 500 -1"), Form::precipitation_with_factor, 1,
                     RAINPARAMETERS(500, -1.0f)},
        // Typed numbers up to 2147483583 round to the largest whole float below 2^31.
        AcceptedCase{"largest_whole_years", from_arguments({"2147483583", "500"}), Form::precipitation,
                     2147483520, RAINPARAMETERS(500, 0.0f)}),
    ombrix_test::RowName());

TEST(Dispatch, CountThatFitsNoFormBuildsNothing) {
  for (const char* line : {"", "1", "1 2 3 4", "1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8 9 10 11"}) {
    const Intake d = ombrix::dispatch(ombrix::values_from_line(line));
    EXPECT_EQ(d.status, Intake::Status::wrong_count) << line;
    EXPECT_FALSE(d.entry.has_value()) << line;
  }
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* reason;  // the whole message line
  // Whether the values make a record and the record itself is the problem:
  // then the model's check_record must refuse it (for the same reason, when
  // given as curves), so a library user is kept from the very records the
  // program refuses.
  bool record_refused = false;
};

// The record the values of a form build, as a library user would build it.
RAINPARAMETERS record_of(const std::vector<float>& v) {
  if (v.size() <= 3) return RAINPARAMETERS(static_cast<int>(v[1]), v.size() == 3 ? v[2] : 0.0f);
  return RAINPARAMETERS(v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v.size() == 10 ? v[9] : 0.0f);
}

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class DispatchRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(DispatchRefused, NamesTheValueAndTheReason) {
  const Intake d = ombrix::dispatch(ombrix::values_from_arguments(GetParam().arguments));
  EXPECT_EQ(d.status, Intake::Status::refused);
  EXPECT_FALSE(d.entry.has_value());
  EXPECT_EQ(d.reason, GetParam().reason);
  if (GetParam().record_refused) {
    const std::vector<float> values = ombrix::values_from_arguments(GetParam().arguments).values;
    const std::optional<ombrix::RecordProblem> problem = ombrix::check_record(record_of(values));
    ASSERT_TRUE(problem.has_value());
    // Given as curves, the line is the record's own description; a derived
    // record's line speaks of the MAP and the factor instead.
    if (values.size() >= 9) {
      EXPECT_EQ(ombrix::describe(*problem), GetParam().reason);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DispatchRefused,
    testing::Values(
        RefusedCase{"years_nan", {"nan", "500"}, "Error: the number of years (nan) is not a finite number."},
        RefusedCase{"years_inf", {"inf", "500"}, "Error: the number of years (inf) is not a finite number."},
        // Finite as typed, an infinity as a float: out of range, named as typed.
        RefusedCase{"years_beyond_float",
                    {"1e300", "500"},
                    "Error: the number of years (1e+300) lies outside the range -2147483648 to 2147483520."},
        RefusedCase{"years_too_large",
                    {"1e30", "500"},
                    "Error: the number of years (1e+30) lies outside the range -2147483648 to 2147483520."},
        RefusedCase{
            "years_2_pow_31",
            {"2147483648", "500"},
            "Error: the number of years (2147483648) lies outside the range -2147483648 to 2147483520."},
        // In the 32-bit range as typed, but the float it rounds to is not.
        RefusedCase{
            "years_2147483647",
            {"2147483647", "500"},
            "Error: the number of years (2147483647) lies outside the range -2147483648 to 2147483520: "
            "it rounds to 2147483648 in single precision."},
        RefusedCase{"years_too_small",
                    {"-3e9", "500"},
                    "Error: the number of years (-3e+09) lies outside the range -2147483648 to 2147483520."},
        RefusedCase{
            "map_nan", {"1", "nan"}, "Error: the mean annual precipitation (nan) is not a finite number."},
        RefusedCase{"map_too_large",
                    {"1", "1e10", "0.1"},
                    "Error: the mean annual precipitation (1e+10) lies outside the range -2147483648 to "
                    "2147483520."},
        RefusedCase{"map_2147483647",
                    {"1", "2147483647"},
                    "Error: the mean annual precipitation (2147483647) lies outside the range -2147483648 to "
                    "2147483520: it rounds to 2147483648 in single precision."},
        RefusedCase{
            "map_zero",
            {"1", "0"},
            "Error: the mean annual precipitation (0) must be at least 1: the model takes the logarithm "
            "of its whole part."},
        RefusedCase{"map_truncates_to_zero",
                    {"1", "0.9"},
                    "Error: the mean annual precipitation (0.9) must be at least 1: the model takes the "
                    "logarithm of its whole part."},
        RefusedCase{"map_negative",
                    {"1", "-500"},
                    "Error: the mean annual precipitation (-500) must be at least 1: the model takes the "
                    "logarithm of its whole part."},
        // Outside the usable range the derived volume curve is not finite,
        // whatever the factor; the line names the MAP as typed.
        RefusedCase{
            "map_1_below_usable_range",
            {"1", "1"},
            "Error: the mean annual precipitation (1) lies below the model's usable range, 23 to 8617: "
            "the rainy day volume curve derived from it is not a finite number on day 0.",
            true},
        RefusedCase{"map_22_below_usable_range",
                    {"1", "22.9"},
                    "Error: the mean annual precipitation (22.9) lies below the model's usable range, 23 to "
                    "8617: the rainy day volume curve derived from it is not a finite number on day 0.",
                    true},
        RefusedCase{
            "map_22_with_factor",
            {"1", "22", "0.1"},
            "Error: the mean annual precipitation (22) lies below the model's usable range, 23 to 8617: "
            "the rainy day volume curve derived from it and the factor (0.1) is not a finite number "
            "on day 0.",
            true},
        RefusedCase{"map_8618_above_usable_range",
                    {"1", "8618"},
                    "Error: the mean annual precipitation (8618) lies above the model's usable range, 23 to "
                    "8617: the rainy day volume curve derived from it is not a finite number on day 181.",
                    true},
        // Inside the usable range only the factor can be to blame.
        RefusedCase{"factor_inf",
                    {"1", "500", "inf"},
                    "Error: the rainy day probability curve derived from the mean annual precipitation (500) "
                    "and the factor (inf) is not a finite number on day 0; check the factor.",
                    true},
        RefusedCase{"factor_below_minus_one",
                    {"1", "500", "-2"},
                    "Error: the rainy day volume curve derived from the mean annual precipitation (500) and "
                    "the factor (-2) is negative on day 0 (-4.937771e-06 mm): rain cannot be negative; check "
                    "the factor.",
                    true},
        // A width of 0 gives 0/0 on the day of the peak.
        RefusedCase{"probability_width_zero",
                    {"1", "0.3", "180", "0", "2", "10", "190", "50", "2"},
                    "Error: the rainy day probability curve is not a finite number on day 180; check its "
                    "amplitude, location and width.",
                    true},
        RefusedCase{
            "volume_width_zero",
            {"1", "0.3", "180", "40", "2", "10", "190", "0", "2"},
            "Error: the rainy day volume curve is not a finite number on day 190; check its amplitude, "
            "location, width and shape.",
            true},
        RefusedCase{"volume_amplitude_nan",
                    {"1", "0.3", "180", "40", "2", "nan", "190", "50", "2", "0.1"},
                    "Error: the rainy day volume curve is not a finite number on day 0; check its amplitude, "
                    "location, width and shape.",
                    true},
        // A negative amplitude would write negative rain on rainy days; the
        // first day below 0 is named, even where the curve would overflow.
        RefusedCase{
            "negative_volume_amplitude",
            {"1", "0.3", "180", "40", "2", "-10", "190", "50", "2"},
            "Error: the rainy day volume curve is negative on day 0 (-0.0073180255 mm): rain cannot be "
            "negative; check its amplitude.",
            true},
        RefusedCase{
            "huge_negative_volume_amplitude",
            {"1", "0.3", "180", "40", "2", "-3e37", "190", "50", "2"},
            "Error: the rainy day volume curve is negative on day 0 (-2.1954077e+34 mm): rain cannot be "
            "negative; check its amplitude.",
            true},
        // Finite, but its largest draw (24 ln 2 times the mean) is not.
        RefusedCase{
            "volume_amplitude_overflows",
            {"1", "0.3", "180", "40", "2", "3e37", "190", "50", "2"},
            "Error: the rainy day volume curve is too large on day 147 (2.0726176e+37 mm): the rain of "
            "that day would overflow; check its amplitude.",
            true}),
    ombrix_test::RowName());

// At the prompt too a refusal names the number as typed.
TEST(Dispatch, ConsoleRefusalsNameTheNumberAsTyped) {
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"1 2147483647",
       "Error: the mean annual precipitation (2147483647) lies outside the range -2147483648 to 2147483520: "
       "it "
       "rounds to 2147483648 in single precision."},
      {"2147483600 500",
       "Error: the number of years (2147483600) lies outside the range -2147483648 to 2147483520: it rounds "
       "to "
       "2147483648 in single precision."},
      {"1 +22.50",
       "Error: the mean annual precipitation (22.5) lies below the model's usable range, 23 to 8617: the "
       "rainy "
       "day volume curve derived from it is not a finite number on day 0."},
  };
  for (const auto& c : cases) {
    const Intake d = ombrix::dispatch(ombrix::values_from_line(c.line));
    EXPECT_EQ(d.status, Intake::Status::refused) << c.line;
    EXPECT_EQ(d.reason, c.reason) << c.line;
  }
}

}  // namespace

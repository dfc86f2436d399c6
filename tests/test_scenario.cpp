// Change scenarios: the scenario file's reader, the perturbed curves and how
// they meet each month's targets, the generator taking them, and the program
// run with them as a process.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <netcdf.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options.h"
#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/expectations.h"
#include "output/digest.h"
#include "scenario/change_file.h"
#include "scenario/perturb.h"
#include "scenario/scenario_text.h"
#include "support/bits.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/same_text.h"
#include "support/scratch_dir.h"

namespace {

using namespace ombrix;
using ombrix_test::RowName;

std::string monthly_file(double rain, double wetdays) {
  std::string text = "month,rain_factor,wetday_factor\n";
  for (int m = 1; m <= 12; ++m)
    text += std::to_string(m) + "," + std::to_string(rain) + "," + std::to_string(wetdays) + "\n";
  return text;
}

// The first day whose bits differ, or -1: curves compared bit for bit.
int first_differing_day(const DaySeries& a, const DaySeries& b) {
  // Bits are compared rather than values, so 0.0 and -0.0 count as different and two NaNs of the
  // same bits as equal. The result is the day's index, 0 to 364, which a failed expectation then
  // prints.
  for (std::size_t d = 0; d < days_in_year; ++d)
    if (ombrix_test::bits(a[d]) != ombrix_test::bits(b[d])) return static_cast<int>(d);
  return -1;
}

// A scenario with wetter and drier months side by side: the hardest for a
// smooth curve to follow.
MonthlyFactors uneven_factors() {
  MonthlyFactors f;
  // January to June get 1.3 times the rain and July to December 0.75 times, while the wet days go
  // down and up by turns. The rain per wet day therefore jumps too: January's becomes 1.3 / 0.85 =
  // 1.53 times what it was, February's 1.3 / 1.15 = 1.13 times.
  for (std::size_t m = 0; m < 12; ++m) f[m] = {m < 6 ? 1.3 : 0.75, m % 2 == 1 ? 1.15 : 0.85};
  return f;
}

// ---------------------------------------------------------------------------
// Reading scenario files

struct GoodFile {
  const char* name;
  const char* text;
  // One step is one complete set of twelve months' factors: a file without a year column gives 1,
  // and a transient file gives one for each year listed.
  std::size_t steps;
  bool transient;
  bool seasonal;
  int month;  // a month to look at (0 January)
  double rain;
  double wetdays;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it a failing row would be shown as raw bytes.
void PrintTo(const GoodFile& row, std::ostream* os) { *os << row.name; }

class ReadsScenario : public testing::TestWithParam<GoodFile> {};

TEST_P(ReadsScenario, GivesEachMonthItsFactors) {
  const GoodFile& row = GetParam();
  const ChangeFileResult r = parse_change_text(row.text, "s.csv");
  // An assertion and not an expectation, because the lines below dereference the optional, which
  // is empty when the text was refused.
  ASSERT_TRUE(r.scenario) << r.error;
  EXPECT_EQ(r.scenario->steps.size(), row.steps);
  EXPECT_EQ(r.scenario->transient, row.transient);
  EXPECT_EQ(r.scenario->seasonal, row.seasonal);
  // In a transient file these are the factors of the last year listed: the row with years 0 and 30
  // expects 1.3 for February, which is year 30's DJF, and not year 0's 1.
  const MonthFactors f = r.scenario->final_factors()[static_cast<std::size_t>(row.month)];
  // Exact equality holds the reader to the double nearest to the decimal text, the same one the
  // compiler gives the literal in the table.
  EXPECT_EQ(f.rain, row.rain);
  EXPECT_EQ(f.wetdays, row.wetdays);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadsScenario,
    testing::Values(
        GoodFile{"month_numbers",
                 "month,rain_factor,wetday_factor\n1,1.1,1\n2,1,1\n3,1,1\n4,1,1\n5,1,1\n6,1,1\n7,1,1\n8,1,1\n"
                 "9,1,1\n10,1,1\n11,1,1\n12,0.8,0.9\n",
                 1, false, false, 11, 0.8, 0.9},
        GoodFile{"month_names_any_order_any_case",
                 "Month,Rain_Factor,WetDay_Factor\nDEC,2,1.5\nnov,1,1\noct,1,1\nsep,1,1\naug,1,1\njul,1,1\n"
                 "jun,1,1\nmay,1,1\napr,1,1\nmar,1,1\nfeb,1,1\nJan,1,1\n",
                 1, false, false, 11, 2.0, 1.5},
        GoodFile{
            "bom_crlf_comments_blanks_quotes",
            "\xEF\xBB\xBF# from a delta table\r\n\"month\" , rain_factor , wetday_factor\r\n\r\n01,1,1\r\n"
            "02,\"1.25\",1\r\n  # February is "
            "wetter\r\n3,1,1\r\n4,1,1\r\n5,1,1\r\n6,1,1\r\n7,1,1\r\n8,1,1\r\n"
            "9,1,1\r\n10,1,1\r\n11,1,1\r\n12,1,1\r\n",
            1, false, false, 1, 1.25, 1.0},
        // As a spreadsheet with a decimal comma saves a table, and as one
        // saved with tabs; a comment may hold quotes and commas of its own.
        GoodFile{"semicolons_and_a_comment_with_quotes",
                 "# \"delta\" table, from CMIP6; see \"notes\n"
                 "month;rain_factor;wetday_factor\n1;1;1\n2;1;1\n3;1;1\n4;1;1\n5;1;1\n6;1;1\n7;1;1\n"
                 "8;1;1\n9;1;1\n10;\"1.5\";1\n11;1;1\n12;1;0.75\n",
                 1, false, false, 11, 1.0, 0.75},
        GoodFile{"tabs",
                 "year\tseason\train_factor\twetday_factor\n0\tDJF\t1\t1\n0\tMAM\t1\t1\n0\tJJA\t1.1\t1\n"
                 "0\tSON\t1\t0.9\n",
                 1, true, true, 10, 1.0, 0.9},
        GoodFile{"seasons_give_their_three_months",
                 "season,rain_factor,wetday_factor\nDJF,1.2,1.1\nMAM,1,1\nJJA,0.7,0.8\nSON,1,1\n", 1, false,
                 true, 0, 1.2, 1.1},
        GoodFile{"december_is_in_djf",
                 "season,rain_factor,wetday_factor\nSON,1,1\nJJA,1,1\nMAM,1,1\nDJF,1.2,1.1\n", 1, false, true,
                 11, 1.2, 1.1},
        GoodFile{"transient_years_each_complete",
                 "year,season,rain_factor,wetday_factor\n0,DJF,1,1\n0,MAM,1,1\n0,JJA,1,1\n0,SON,1,1\n"
                 "30,DJF,1.3,1.2\n30,MAM,1,1\n30,JJA,1,1\n30,SON,1,1\n",
                 2, true, true, 1, 1.3, 1.2}),
    RowName());

struct BadFile {
  const char* name;
  // A std::string and not a pointer, since many rows build their text with with_line and the table
  // has to own the result.
  std::string text;
  const char* error;  // exactly
};

void PrintTo(const BadFile& row, std::ostream* os) { *os << row.name; }

class RefusesScenario : public testing::TestWithParam<BadFile> {};

// Reading is all or nothing: a refused text leaves no scenario behind, and the error is compared
// whole, so a change to any message's wording has to be made in this table too.
TEST_P(RefusesScenario, NamingTheLine) {
  const ChangeFileResult r = parse_change_text(GetParam().text, "s.csv");
  EXPECT_FALSE(r.scenario);
  EXPECT_EQ(r.error, GetParam().error);
}

std::string with_line(int month, const std::string& line) {
  std::string text = "month,rain_factor,wetday_factor\n";
  for (int m = 1; m <= 12; ++m) text += (m == month ? line : std::to_string(m) + ",1,1") + "\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusesScenario,
    testing::Values(
        BadFile{"empty", "",
                "s.csv:1: no header: the file starts month,rain_factor,wetday_factor and has 12 rows"},
        BadFile{"header_only", "month,rain_factor,wetday_factor\n", "s.csv:1: no rows after the header"},
        BadFile{"wrong_header", "month,rain,wet\n",
                "s.csv:1: the header is not month,rain_factor,wetday_factor (or season for month, or with a "
                "leading "
                "year column)"},
        BadFile{"missing_months",
                "month,rain_factor,wetday_factor\n1,1,1\n2,1,1\n3,1,1\n5,1,1\n6,1,1\n7,1,1\n8,1,1\n9,1,1\n10,"
                "1,1\n"
                "11,1,1\n",
                "s.csv:11: the file has no row for Apr, Dec (months 1 to 12 are needed)"},
        BadFile{"duplicate_month", with_line(5, "3,1,1"),
                "s.csv:6: month 3 is given twice (first on line 4)"},
        BadFile{"month_thirteen", with_line(2, "13,1,1"),
                "s.csv:3: month \"13\" is not 1 to 12 or jan to dec"},
        BadFile{"negative_rain", with_line(4, "4,-0.5,1"),
                "s.csv:5: rain_factor \"-0.5\" is negative: factors are greater than 0 (a month keeps some "
                "wet days "
                "and some rain)"},
        BadFile{"zero_wetdays", with_line(4, "4,1,0"),
                "s.csv:5: wetday_factor \"0\" is 0: factors are greater than 0 (a month keeps some wet days "
                "and some "
                "rain)"},
        // A typo for 1.30, and a factor that leaves a month almost nothing.
        BadFile{"factor_far_too_large", with_line(4, "4,1e30,1"),
                "s.csv:5: rain_factor \"1e30\" of month 4 is outside 0.01 to 100, the factors a scenario may "
                "take"},
        BadFile{
            "factor_far_too_small", with_line(4, "apr,1,0.001"),
            "s.csv:5: wetday_factor \"0.001\" of month apr is outside 0.01 to 100, the factors a scenario "
            "may take"},
        BadFile{"not_finite", with_line(7, "7,inf,1"), "s.csv:8: rain_factor \"inf\" is not a finite number"},
        BadFile{"nan", with_line(7, "7,1,nan"), "s.csv:8: wetday_factor \"nan\" is not a finite number"},
        BadFile{"overflowing", with_line(7, "7,1e999,1"),
                "s.csv:8: rain_factor \"1e999\" is not a finite number"},
        BadFile{"not_a_number", with_line(7, "7,1.1x,1"), "s.csv:8: rain_factor \"1.1x\" is not a number"},
        BadFile{"too_few_fields", with_line(9, "9,1"), "s.csv:10: 2 fields where the header has 3"},
        BadFile{"missing_season", "season,rain_factor,wetday_factor\nDJF,1,1\nMAM,1,1\nSON,1,1\n",
                "s.csv:4: the file has no row for JJA (seasons DJF, MAM, JJA, SON are needed)"},
        BadFile{
            "years_decreasing",
            "year,season,rain_factor,wetday_factor\n5,DJF,1,1\n5,MAM,1,1\n5,JJA,1,1\n5,SON,1,1\n2,DJF,1,1\n",
            "s.csv:6: year 2 after year 5: the years increase, each year's rows together"},
        BadFile{"transient_year_incomplete",
                "year,season,rain_factor,wetday_factor\n0,DJF,1,1\n0,MAM,1,1\n1,DJF,1,1\n",
                "s.csv:3: year 0 has no row for JJA, SON (seasons DJF, MAM, JJA, SON are needed)"},
        BadFile{"negative_year", "year,season,rain_factor,wetday_factor\n-1,DJF,1,1\n",
                "s.csv:2: year \"-1\" is not a simulated year (a whole number, 0 on)"}),
    RowName());

TEST(ScenarioFile, AFileThatCannotBeReadIsNamed) {
  const ChangeFileResult r = read_change_file("/nonexistent/s.csv");
  EXPECT_FALSE(r.scenario);
  // A file that cannot be opened has no line to name, so the path is followed directly by the
  // reason, in the system's own words for a missing file.
  EXPECT_EQ(r.error, "/nonexistent/s.csv: cannot be read: No such file or directory");
}

// ---------------------------------------------------------------------------
// The scenario's options

TEST(ScenarioOptions, EachIntoItsField) {
  // The two bare values at the end are the years and the MAP, given so that the command line is
  // complete and the parse can succeed.
  const ParsedCommandLine parsed = parse_command_line(std::vector<std::string>{
      "--change=delta.csv", "--scale-rain=1.1", "--scale-wetdays=0.95", "--ramp=5:35", "10", "400"});
  ASSERT_TRUE(parsed.command_line) << parsed.error;
  const Options& o = parsed.command_line->options;
  EXPECT_EQ(o.change, "delta.csv");
  EXPECT_EQ(o.scale_rain, 1.1);
  EXPECT_EQ(o.scale_wetdays, 0.95);
  // The inner parentheses keep the preprocessor from taking the comma in the braces as the end of
  // a macro argument.
  EXPECT_EQ(o.ramp, (std::pair{5, 35}));
}

struct OptionCase {
  const char* name;
  const char* argument;
  const char* error;
};

void PrintTo(const OptionCase& row, std::ostream* os) { *os << row.name; }

class ScenarioOptionError : public testing::TestWithParam<OptionCase> {};

TEST_P(ScenarioOptionError, OneLineNamingTheOption) {
  const ParsedCommandLine parsed =
      parse_command_line(std::vector<std::string>{"10", "400", GetParam().argument});
  EXPECT_FALSE(parsed.command_line);
  EXPECT_EQ(parsed.error, GetParam().error);
}

constexpr const char* ramp_error =
    "Error: option --ramp needs two simulated years, the first smaller: --ramp=Y0:Y1 (e.g. --ramp=0:30).";
constexpr const char* scale_rain_error =
    "Error: option --scale-rain needs a factor from 0.01 to 100: --scale-rain=F.";

INSTANTIATE_TEST_SUITE_P(
    Arguments, ScenarioOptionError,
    testing::Values(
        OptionCase{
            "change_without_file", "--change",
            "Error: option --change needs a file name: --change=FILE (a scenario of monthly factors)."},
        OptionCase{
            "change_empty", "--change=",
            "Error: option --change needs a file name: --change=FILE (a scenario of monthly factors)."},
        OptionCase{"scale_zero", "--scale-rain=0", scale_rain_error},
        OptionCase{"scale_negative", "--scale-rain=-1.1", scale_rain_error},
        OptionCase{"scale_infinite", "--scale-rain=inf", scale_rain_error},
        OptionCase{"scale_trailing_text", "--scale-rain=1.1x", scale_rain_error},
        OptionCase{"scale_wetdays_without_value", "--scale-wetdays",
                   "Error: option --scale-wetdays needs a factor from 0.01 to 100: --scale-wetdays=F."},
        // Below the bound, before any month's curve is solved: 1e-320 would
        // underflow there.
        OptionCase{"scale_underflowing", "--scale-rain=1e-320", scale_rain_error},
        OptionCase{"scale_below_the_bound", "--scale-rain=0.0099", scale_rain_error},
        OptionCase{"scale_above_the_bound", "--scale-rain=1e30", scale_rain_error},
        OptionCase{"ramp_backwards", "--ramp=30:0", ramp_error},
        OptionCase{"ramp_of_no_years", "--ramp=5:5", ramp_error},
        OptionCase{"ramp_negative_year", "--ramp=-1:10", ramp_error},
        OptionCase{"ramp_one_year_only", "--ramp=10", ramp_error},
        OptionCase{"ramp_past_nine_digits", "--ramp=0:1000000000", ramp_error}),
    RowName());

// ---------------------------------------------------------------------------
// Factors year by year

TEST(ScenarioYearsFactors, TransientYearsKeepTheLastListedFactors) {
  // The listed years are 10 and 20, and January takes its factor from DJF. Years before the first
  // one listed are unchanged, at 1. A listed year's factors hold until the next listed year with
  // no blending, so year 19 still has 1.2 and year 20 steps to 1.5, which then holds for good.
  const ChangeFileResult r = parse_change_text(
      "year,season,rain_factor,wetday_factor\n10,DJF,1.2,1\n10,MAM,1,1\n10,JJA,1,1\n10,SON,1,1\n"
      "20,DJF,1.5,1\n20,MAM,1,1\n20,JJA,1,1\n20,SON,1,1\n",
      "s.csv");
  ASSERT_TRUE(r.scenario) << r.error;
  struct Case {
    int year;
    double january_rain;
  };
  for (const Case c :
       {Case{0, 1.0}, Case{9, 1.0}, Case{10, 1.2}, Case{19, 1.2}, Case{20, 1.5}, Case{500, 1.5}})
    EXPECT_EQ(r.scenario->factors_for(c.year)[0].rain, c.january_rain) << "year " << c.year;
}

TEST(ScenarioYearsFactors, ARampMovesLinearlyFromNoChangeToTheFullFactors) {
  ChangeScenario s;
  // A scenario with no file behind it: scaling the default one gives all twelve months 1.4 and
  // 0.8.
  scale_scenario(s, 1.4, 0.8);
  s.ramp = YearRamp{10, 20};
  struct Case {
    int year;
    double rain;
    double wetdays;
  };
  // Between the ramp's years a factor F becomes 1 + (F - 1) * (year - 10) / 10. Year 15 is half
  // way, so 1.4 gives 1 + 0.4 * 0.5 = 1.2 and 0.8 gives 1 - 0.2 * 0.5 = 0.9. Before year 10 the
  // factors stay at 1, and after year 20 they stay full.
  for (const Case c : {Case{0, 1.0, 1.0}, Case{10, 1.0, 1.0}, Case{15, 1.2, 0.9}, Case{20, 1.4, 0.8},
                       Case{1000, 1.4, 0.8}}) {
    // July stands for the whole year here, since the scales gave the months equal factors.
    const MonthFactors f = s.factors_for(c.year)[6];
    EXPECT_NEAR(f.rain, c.rain, 1e-15) << "year " << c.year;
    EXPECT_NEAR(f.wetdays, c.wetdays, 1e-15) << "year " << c.year;
  }
}

TEST(ScenarioYearsFactors, ScalesMultiplyTheFilesFactors) {
  ChangeFileResult r = parse_change_text(with_line(3, "3,1.5,2"), "s.csv");
  ASSERT_TRUE(r.scenario) << r.error;
  scale_scenario(*r.scenario, 2.0, 0.5);
  // March has 1.5 and 2 in the file, so the scales make it 1.5 * 2 = 3 and 2 * 0.5 = 1; January's
  // 1 becomes 2. These products are exact in binary, so equality can be asked for.
  EXPECT_EQ(r.scenario->final_factors()[2].rain, 3.0);
  EXPECT_EQ(r.scenario->final_factors()[2].wetdays, 1.0);
  EXPECT_EQ(r.scenario->final_factors()[0].rain, 2.0);
}

// ---------------------------------------------------------------------------
// The smooth multiplier

TEST(ModelMonths, WithoutAStartTheMonthsAreTheModelsTwelveBlocks) {
  // Months are numbered from 0 for January while the blocks start in August, hence (b + 7) % 12:
  // block 0 gives 7, August, and block 5 wraps to 0, January.
  const std::array<int, days_in_year> months = months_of_model_days(model_year_first_day);
  for (std::size_t b = 0; b < year_blocks.size(); ++b)
    for (int d = year_blocks[b].first; d <= year_blocks[b].last; ++d)
      ASSERT_EQ(months[static_cast<std::size_t>(d)], static_cast<int>((b + 7) % 12))
          << "day " << d << " of block " << b << " (the blocks are the months from August)";
}

TEST(ModelMonths, WithAStartTheMonthsAreThoseOfTheDates) {
  // The noleap calendar gives each year 365 days, so the model's days and the dates stay in step
  // through the whole year.
  const SeriesCalendar calendar(
      std::chrono::year_month_day{std::chrono::year{2001}, std::chrono::month{3}, std::chrono::day{17}},
      CalendarKind::noleap);
  const int first_day = day_of_common_year({3, 17});
  // Starting on 17 March splits that month over the year's two ends: model days 0 to 14 are 17 to
  // 31 March, and the last 16 days are 1 to 16 March. The two pieces must carry the same month
  // number.
  const std::array<int, days_in_year> months = months_of_model_days(first_day);
  for (int d = 0; d < days_in_year; ++d)
    ASSERT_EQ(months[static_cast<std::size_t>(d)] + 1,
              static_cast<int>(static_cast<unsigned>(calendar.date_of(0, d).month())))
        << "model day " << d;
}

TEST(MonthMultiplier, PassesThroughEachMonthsKnotAtItsMiddle) {
  std::array<double, 12> knots{};
  // The knots are logarithms of the factors and the curve is drawn through those, so the
  // multiplier itself is positive however low the curve dips between two knots.
  for (std::size_t m = 0; m < 12; ++m) knots[m] = std::log(uneven_factors()[m].rain);
  // With day 0 on 1 January, a 31-day month's middle is its 16th day, a whole day.
  const std::array<double, days_in_year> a = month_multiplier(knots, 0);
  struct Knot {
    int day;
    std::size_t month;
  };
  // These are the 16th of January, March, July and December; for March, 31 + 28 + 15 = 74. Months
  // of 30 or 28 days have their middle between two days, where the daily curve has no value to
  // compare, so none of them is listed.
  for (const Knot k : {Knot{15, 0}, Knot{74, 2}, Knot{196, 6}, Knot{349, 11}})
    EXPECT_NEAR(std::log(a[static_cast<std::size_t>(k.day)]), knots[k.month], 1e-12) << "day " << k.day;
}

TEST(MonthMultiplier, IsContinuousAtMonthEndsAndOverTheYearEnd) {
  std::array<double, 12> knots{};
  for (std::size_t m = 0; m < 12; ++m)
    knots[m] = m % 2 == 0 ? std::log(1.5) : std::log(0.6);                // steep everywhere
  const std::array<double, days_in_year> a = month_multiplier(knots, 0);  // day d is common-year day d
  // The day after 364 is day 0, so the step over the end of the year is measured like the others.
  const auto log_step = [&a](std::size_t d) { return std::log(a[(d + 1) % days_in_year]) - std::log(a[d]); };
  // The change between the step into day d and the step out of it. Adding days_in_year before
  // taking 1 away keeps the unsigned index from wrapping below zero at day 0, which gives 364.
  const auto second = [&](std::size_t d) {
    return log_step(d) - log_step((d + days_in_year - 1) % days_in_year);
  };
  // A step at a month's end, or a seam at the year's end, would stand out
  // among the steps inside the months; a periodic cubic spline has none:
  // its value and first two derivatives run on through every knot and over
  // the end of the period.
  double inside = 0.0, inside_second = 0.0;
  const std::array<int, days_in_year> months = months_of_model_days(0);
  std::vector<std::size_t> ends;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    // A day whose successor, going round the year, lies in another month is the last of its month.
    // The steps that stay within a month set the scale the month ends are then held to.
    if (months[d] != months[(d + 1) % days_in_year]) {
      ends.push_back(d);
    } else {
      inside = std::max(inside, std::fabs(log_step(d)));
      inside_second = std::max(inside_second, std::fabs(second(d)));
    }
  }
  // Asserted before back() is used, which needs a vector that is not empty. Twelve ends also show
  // that each month is one unbroken run of days round the year.
  ASSERT_EQ(ends.size(), 12u);
  EXPECT_EQ(ends.back(), 364u);  // 31 December to 1 January, over the end of the year
  for (const std::size_t d : ends) {
    EXPECT_LE(std::fabs(log_step(d)), inside) << "day " << d;
    EXPECT_LE(std::fabs(second(d)), inside_second) << "day " << d;
  }
}

// The multiplier belongs to the calendar and not to the model's year: model day d must have the
// value of common-year day (d + first) % 365. The starts are one day on, 1 August, and 31
// December, where model day 0 is the year's last day and day 1 is already 1 January.
TEST(MonthMultiplier, IsTheSameCurveWhateverDayTheYearStartsOn) {
  std::array<double, 12> knots{};
  for (std::size_t m = 0; m < 12; ++m) knots[m] = std::log(uneven_factors()[m].wetdays);
  const std::array<double, days_in_year> from_january = month_multiplier(knots, 0);
  for (const int first : {1, 212, 364}) {
    const std::array<double, days_in_year> shifted = month_multiplier(knots, first);
    for (std::size_t d = 0; d < days_in_year; ++d)
      ASSERT_NEAR(shifted[d], from_january[(d + static_cast<std::size_t>(first)) % days_in_year], 1e-12)
          << "first day " << first << ", model day " << d;
  }
}

// ---------------------------------------------------------------------------
// Perturbed curves meet every month's targets

struct TargetCase {
  const char* name;
  int map;
  float factor;  // FACTOR of the record
  // The common-year day, 0 for 1 January, on which model day 0 falls. It decides which days make
  // up each month, so the perturbed curves and the figures that check them must be given the same
  // one.
  int first_day;
  MonthlyFactors factors;
};

void PrintTo(const TargetCase& row, std::ostream* os) { *os << row.name; }

MonthlyFactors all_months(double rain, double wetdays) {
  MonthlyFactors f;
  f.fill({rain, wetdays});
  return f;
}

class MeetsTargets : public testing::TestWithParam<TargetCase> {};

TEST_P(MeetsTargets, EachMonthsTotalAndWetDaysWithinTheTolerance) {
  const TargetCase& c = GetParam();
  const RAINPARAMETERS record(c.map, c.factor);
  const RecordCurves base = record_curves(record);
  const PerturbResult r = perturbed_curves(base, c.factors, c.first_day);
  // The message dereferences the problem, which works because it is evaluated just when the
  // assertion fails, and then there is one.
  ASSERT_FALSE(r.problem) << "kind " << static_cast<int>(r.problem->kind) << " month " << r.problem->month;
  // Both sets of curves are summed by month in the same way and with the same first day, so a
  // ratio between them shows the effect of the factors alone.
  const MonthFigures before = month_figures(base, c.first_day);
  const MonthFigures after = month_figures(r.curves, c.first_day);
  for (std::size_t m = 0; m < 12; ++m) {
    // A month without wet days has a target of 0, and the ratios below would divide by it. No
    // factor can bring rain to such a month, so it must stay at exactly 0.
    if (before.wet_days[m] == 0.0) {
      EXPECT_EQ(after.wet_days[m], 0.0) << "month " << m << ": a month that cannot rain stays dry";
      continue;
    }
    // Dividing by the target makes the tolerance relative. A month of 10 wet days with factor 1.1
    // has the target 11, and the ratio is taken to that, so short and long wet seasons are held to
    // the same precision.
    EXPECT_NEAR(after.wet_days[m] / (c.factors[m].wetdays * before.wet_days[m]), 1.0, perturb_tolerance)
        << "month " << m << " wet days " << after.wet_days[m] << " from " << before.wet_days[m];
    EXPECT_NEAR(after.totals[m] / (c.factors[m].rain * before.totals[m]), 1.0, perturb_tolerance)
        << "month " << m << " total " << after.totals[m] << " from " << before.totals[m];
  }
  // When some month loses wet days, its rarest days may drop to no chance of rain at all, so the
  // check that rainy days are kept is made just for scenarios where no wet-day factor is below 1.
  const bool no_month_fewer_wet_days =
      std::ranges::all_of(c.factors, [](const MonthFactors& f) { return f.wetdays >= 1.0; });
  for (std::size_t d = 0; d < days_in_year; ++d) {
    ASSERT_TRUE(std::isfinite(r.curves.probability[d]) && std::isfinite(r.curves.volume[d])) << "day " << d;
    ASSERT_GE(r.curves.volume[d], 0.0f) << "day " << d;
    // The days that can rain are at most the unperturbed curve's, and a
    // scenario with no month drier in wet days keeps all of them.
    if (expected_wet_days(base.probability[d]) == 0.0) {
      ASSERT_EQ(expected_wet_days(r.curves.probability[d]), 0.0) << "day " << d;
    } else if (no_month_fewer_wet_days) {
      ASSERT_GT(expected_wet_days(r.curves.probability[d]), 0.0) << "day " << d;
    }
  }
}

// The rows cross dry and wet records with even and uneven factors and with the place where the
// year starts. First day 100 is 11 April, so April is split over the year's ends and both pieces
// count towards one target. The rows with FACTOR at 0.3 and -0.3 check that the targets are taken
// from the record's curves as FACTOR leaves them.
INSTANTIATE_TEST_SUITE_P(
    Records, MeetsTargets,
    testing::Values(
        TargetCase{"wetter_semi_arid", 100, 0.0f, model_year_first_day, all_months(1.1, 1.05)},
        TargetCase{"drier_fewer_wet_days", 400, 0.0f, model_year_first_day, all_months(0.8, 0.9)},
        TargetCase{"half_the_wet_days", 400, 0.0f, model_year_first_day, all_months(1.0, 0.5)},
        TargetCase{"more_rain_same_wet_days", 900, 0.0f, model_year_first_day, all_months(1.25, 1.0)},
        TargetCase{"uneven_months_model_year", 400, 0.0f, model_year_first_day, uneven_factors()},
        TargetCase{"uneven_months_january_start", 100, 0.0f, 0, uneven_factors()},
        TargetCase{"uneven_months_mid_month_start", 600, 0.0f, 100, uneven_factors()},
        TargetCase{"on_top_of_factor", 400, 0.3f, model_year_first_day, uneven_factors()},
        TargetCase{"on_top_of_negative_factor", 400, -0.3f, model_year_first_day, all_months(1.2, 1.1)},
        // Shoulder months whose days are mostly just above the cut.
        TargetCase{"slightly_wetter_arid", 30, 0.0f, model_year_first_day, all_months(1.05, 1.05)},
        TargetCase{"much_drier_arid", 30, 0.0f, model_year_first_day, all_months(0.6, 0.6)}),
    RowName());

TEST(PerturbedCurves, FactorsOfOneGiveTheRecordsCurvesBitForBit) {
  const RecordCurves base = record_curves(RAINPARAMETERS(400, 0.1f));
  // Bit equality is asked for, and not closeness, because a scenario of ones must leave a seeded
  // run exactly as it was; a last-bit change in a probability could turn a dry day wet.
  const PerturbResult r = perturbed_curves(base, no_change, model_year_first_day);
  EXPECT_FALSE(r.problem);
  EXPECT_EQ(first_differing_day(r.curves.probability, base.probability), -1);
  EXPECT_EQ(first_differing_day(r.curves.volume, base.volume), -1);
}

struct ProblemCase {
  const char* name;
  int map;
  MonthlyFactors factors;
  PerturbProblem::Kind kind;
  int month = -1;  // the month the refusal must name (0 January), -1 any
};

MonthlyFactors with_month(MonthlyFactors factors, int month, double rain) {
  factors[static_cast<std::size_t>(month)].rain = rain;
  return factors;
}

void PrintTo(const ProblemCase& row, std::ostream* os) { *os << row.name; }

class RefusesFactors : public testing::TestWithParam<ProblemCase> {};

TEST_P(RefusesFactors, TheModelCannotFollow) {
  const ProblemCase& c = GetParam();
  const PerturbResult r =
      perturbed_curves(record_curves(RAINPARAMETERS(c.map, 0.0f)), c.factors, model_year_first_day);
  ASSERT_TRUE(r.problem);
  EXPECT_EQ(r.problem->kind, c.kind);
  if (c.month >= 0) {
    EXPECT_EQ(r.problem->month, c.month);
  }
  // Refused curves are not for drawing, but they are numbers: a knot at
  // infinity once spread NaN through the spline.
  for (std::size_t d = 0; d < days_in_year; ++d) {
    EXPECT_FALSE(std::isnan(r.curves.probability[d])) << "day " << d;
    EXPECT_FALSE(std::isnan(r.curves.volume[d])) << "day " << d;
  }
}

INSTANTIATE_TEST_SUITE_P(Factors, RefusesFactors,
                         testing::Values(
                             // The wet season's peak is near 0.47 at MAP 900: 2.5 times it is above 1.
                             ProblemCase{"wet_chance_above_one", 900, all_months(1.0, 2.5),
                                         PerturbProblem::Kind::probability_above_one},
                             ProblemCase{"wet_day_mean_overflows", 400, all_months(1e38, 1.0),
                                         PerturbProblem::Kind::volume_overflows},
                             // One month's factor past the float range, and past the double
                             // range (its target infinite); and July, dry at MAP 400, whose
                             // factor reaches the August days through its spline knot: the
                             // month whose factor it is is named, not a neighbour's.
                             ProblemCase{"january_mean_past_float", 400, with_month(no_change, 0, 1e40),
                                         PerturbProblem::Kind::volume_overflows, 0},
                             ProblemCase{"january_target_past_double", 400,
                                         with_month(no_change, 0, 1.31e308),
                                         PerturbProblem::Kind::volume_overflows, 0},
                             ProblemCase{"dry_july_past_double", 400, with_month(no_change, 6, 1.31e308),
                                         PerturbProblem::Kind::volume_overflows, 6}),
                         RowName());

TEST(PerturbedCurves, TheRefusalNamesTheFileLineOfTheMonth) {
  ChangeFileResult read = parse_change_text(with_line(1, "1,1,2.5"), "s.csv");
  ASSERT_TRUE(read.scenario);
  // 1 January lies in the wet season at MAP 900 with the model's year.
  for (MonthFactors& f : read.scenario->steps[0].factors) f.wetdays = 2.5;
  read.scenario->steps[0].lines.fill(2);
  const std::string refusal = check_scenario(*read.scenario, record_curves(RAINPARAMETERS(900, 0.0f)),
                                             model_year_first_day, "s.csv", "");
  EXPECT_TRUE(refusal.starts_with("s.csv:2: wet-day factor 2.5 for ")) << refusal;
  EXPECT_NE(refusal.find("above 1: refused, not capped"), std::string::npos) << refusal;
}

// ---------------------------------------------------------------------------
// The generator takes the curves

TEST(GeneratorCurves, SettingTheRecordsOwnCurvesChangesNoBit) {
  RAINPARAMETERS record(400, 0.0f);
  // The same seed gives both generators the same random numbers, so a difference in the rain can
  // come from the curves alone. Should one of them draw a number more or less than the other, the
  // years after would part for good, which is why twenty are compared.
  Ombrix plain(&record, 77u);
  Ombrix set(&record, 77u);
  const RecordCurves curves = record_curves(record);
  set.setCurves(curves.probability, curves.volume);
  for (int year = 0; year < 20; ++year) {
    plain.drawYear();
    set.drawYear();
    const DaySeries a = year_rain(plain);
    const DaySeries b = year_rain(set);
    ASSERT_EQ(first_differing_day(a, b), -1) << "year " << year;
  }
}

TEST(GeneratorCurves, SetCurvesHoldForEveryYearUntilTheRecordChanges) {
  RAINPARAMETERS record(400, 0.0f);
  Ombrix generator(&record, 5u);
  // Value-initialised, so the probability is 0 on each day. The volumes are set to 1.5, not 0, so
  // that a year without rain is the work of the probabilities.
  DaySeries never{};
  DaySeries always{};
  always.fill(1.5f);
  generator.setCurves(never, always);  // a probability of 0 everywhere: no day rains
  for (int year = 0; year < 3; ++year) {
    generator.drawYear();
    EXPECT_EQ(generator.getAnnualRain(), 0.0f) << "year " << year;
  }
  EXPECT_EQ(generator.getVolumeCurve()[100], 1.5f);
  // A changed probability amplitude is the record's own curve again.
  record.values[kProbabilityAmplitude] = 1.0f;
  generator.drawYear();
  EXPECT_GT(generator.getAnnualRain(), 0.0f);
}

// ---------------------------------------------------------------------------
// Long seeded runs hit the perturbed expectations

// Each month's sample mean of wet days and totals over `years` drawn years,
// against the expected values of `curves`, within 4.5 standard errors (a
// month's days are independent; a day's wet indicator has variance
// p (1 - p), its rain p 2 v^2 - (p v)^2). Over 24 figures a false alarm has a
// chance near 2e-4.
void expect_months_within_sampling_error(const std::vector<DaySeries>& years_of_rain,
                                         const RecordCurves& curves, int first_day, const std::string& what) {
  // Months are assigned to days in the same way as in month_figures, from the same first day;
  // otherwise the sample and the expected figures would be sums over different days.
  const std::array<int, days_in_year> months = months_of_model_days(first_day);
  const MonthFigures expected = month_figures(curves, first_day);
  std::array<double, 12> wet_variance{}, total_variance{}, wet{}, total{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const auto m = static_cast<std::size_t>(months[d]);
    // The stored probability is not used as it stands: expected_wet_days turns it into the day's
    // chance of being wet, which is 0 for days under the cut.
    const double p = expected_wet_days(curves.probability[d]);
    const double v = curves.volume[d];
    wet_variance[m] += p * (1.0 - p);
    // The mean square of exponential rain with mean v is 2 v^2. With p = 0.5 and v = 4 the day's
    // variance is 0.5 * 2 * 16 - 2 * 2 = 12. Variances of independent days add, which gives the
    // month's.
    total_variance[m] += p * 2.0 * v * v - p * v * p * v;
  }
  for (const DaySeries& rain : years_of_rain)
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const auto m = static_cast<std::size_t>(months[d]);
      wet[m] += rain[d] > 0.0f ? 1.0 : 0.0;
      total[m] += rain[d];
    }
  const double n = static_cast<double>(years_of_rain.size());
  for (std::size_t m = 0; m < 12; ++m) {
    // The mean of n years has the standard error sqrt(variance / n). A month of 30 days at p = 0.3
    // has the variance 6.3, and over 20000 years the allowance is 4.5 * 0.0177, about 0.08 of a
    // day. The 1e-12 keeps the tolerance above 0 for a month that cannot rain, whose variance is
    // 0.
    EXPECT_NEAR(wet[m] / n, expected.wet_days[m], 4.5 * std::sqrt(wet_variance[m] / n) + 1e-12)
        << what << ": wet days of month " << m;
    EXPECT_NEAR(total[m] / n, expected.totals[m], 4.5 * std::sqrt(total_variance[m] / n) + 1e-12)
        << what << ": total of month " << m;
  }
}

TEST(ScenarioRuns, ALongRunHitsEachMonthsPerturbedExpectations) {
  RAINPARAMETERS record(400, 0.0f);
  const RecordCurves base = record_curves(record);
  // Once with the model's own year and once with day 0 on 1 January, because the uneven factors
  // fall on different model days in each and so give different curves.
  for (const int first_day : {model_year_first_day, 0}) {
    const PerturbResult r = perturbed_curves(base, uneven_factors(), first_day);
    ASSERT_FALSE(r.problem);
    Ombrix generator(&record, 2024u);
    generator.setCurves(r.curves.probability, r.curves.volume);
    std::vector<DaySeries> years;
    for (int y = 0; y < 20000; ++y) {
      generator.drawYear();
      years.push_back(year_rain(generator));
    }
    expect_months_within_sampling_error(years, r.curves, first_day, "first day " + std::to_string(first_day));
    // And the scenario's expectations are the targets: a wetter month is
    // wetter in the run by what its factors say.
    const MonthFigures before = month_figures(base, first_day);
    const MonthFigures after = month_figures(r.curves, first_day);
    for (std::size_t m = 0; m < 12; ++m) {
      const double factor = uneven_factors()[m].rain;
      // A month with no rain has no ratio to take. For the others the tolerance is relative, so it
      // is multiplied by the factor: the ratio for a factor of 1.3 may be off by 1.3 times
      // perturb_tolerance.
      if (before.totals[m] > 0.0) {
        EXPECT_NEAR(after.totals[m] / before.totals[m], factor, factor * perturb_tolerance) << "month " << m;
      }
    }
  }
}

// Under persistence a day's wet chance is the chain's marginal pi_d, which
// lags the probability curve; the factors must hold for the series drawn.
// The targets are each month's factor times the unperturbed chain's figures,
// its marginals found here by running the recursion
// pi_d = r pi_(d-1) + (1 - r) p_d (0 on a day at or below the cut) around the
// year until it repeats, not by the library's fixed point. A seeded run under
// the perturbed curves gives each month's mean wet days and total over its
// years; years are all but independent (the chain forgets its state within
// days), so each mean's standard error is the years' standard deviation over
// the root of their number, which takes in the days' correlation within a
// month. Every one of the 24 figures lies within 4.5 standard errors (a false
// alarm over them has a chance near 2e-4). The fitted persistence 0.348 lags
// the curve by about half a day, so its run is 200,000 years (0.6 s): there
// the solver that met the sum of the p_d instead misses a month's wet days
// by 1.4%, 5.9 standard errors; at r = 0.7, 40,000 years show its misses of
// 2 to 6% by far more.
struct PersistentRunCase {
  const char* name;
  float persistence;
  int years;
  int first_day;
};
void PrintTo(const PersistentRunCase& c, std::ostream* os) { *os << c.name; }
class PersistentScenarioRun : public testing::TestWithParam<PersistentRunCase> {};

std::array<double, days_in_year> chain_marginals(const RecordCurves& curves, double r) {
  std::array<double, days_in_year> pi{};
  double before = 0.0;
  for (int pass = 0; pass < 200; ++pass) {
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const double p = expected_wet_days(curves.probability[d]);
      before = p > 0.0 ? r * before + (1.0 - r) * p : 0.0;
      pi[d] = before;
    }
  }
  return pi;
}

TEST_P(PersistentScenarioRun, MeetsEachMonthsFactorsWithinSamplingError) {
  const PersistentRunCase& c = GetParam();
  // A wet season of half the year whose chance rises to 0.6: months of many
  // wet days, so that a share of them is measured closely.
  RAINPARAMETERS record(0.6f, 180.0f, 35.0f, 2.0f, 8.0f, 190.0f, 90.0f, 2.0f, 0.0f);
  Profile profile;
  profile.persistence = c.persistence;
  const RecordCurves base = record_curves(record);
  const MonthlyFactors factors = uneven_factors();
  const PerturbResult r = perturbed_curves(base, factors, c.first_day, profile);
  ASSERT_FALSE(r.problem);

  const std::array<int, days_in_year> months = months_of_model_days(c.first_day);
  const std::array<double, days_in_year> pi = chain_marginals(base, c.persistence);
  std::array<double, 12> wet_target{}, total_target{};
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const auto m = static_cast<std::size_t>(months[d]);
    wet_target[m] += pi[d] * factors[m].wetdays;
    total_target[m] += pi[d] * static_cast<double>(base.volume[d]) * factors[m].rain;
  }

  Ombrix generator(&record, 4711u, profile);
  generator.setCurves(r.curves.probability, r.curves.volume);
  std::array<double, 12> wet_sum{}, wet_squares{}, total_sum{}, total_squares{};
  for (int y = 0; y < c.years; ++y) {
    generator.drawYear();
    std::array<double, 12> wet{}, total{};
    for (std::size_t d = 0; d < days_in_year; ++d) {
      const float rain = generator.getRain(static_cast<int>(d));
      const auto m = static_cast<std::size_t>(months[d]);
      wet[m] += rain > 0.0f ? 1.0 : 0.0;
      total[m] += rain;
    }
    for (std::size_t m = 0; m < 12; ++m) {
      wet_sum[m] += wet[m];
      wet_squares[m] += wet[m] * wet[m];
      total_sum[m] += total[m];
      total_squares[m] += total[m] * total[m];
    }
  }
  const double n = c.years;
  const auto check = [n](const char* what, std::size_t m, double sum, double squares, double target) {
    const double mean = sum / n;
    const double se = std::sqrt((squares - sum * mean) / (n - 1.0) / n);
    EXPECT_NEAR(mean, target, 4.5 * se) << what << " of month " << m << ": simulated " << mean << ", target "
                                        << target << ", standard error " << se;
  };
  for (std::size_t m = 0; m < 12; ++m) {
    check("wet days", m, wet_sum[m], wet_squares[m], wet_target[m]);
    check("total", m, total_sum[m], total_squares[m], total_target[m]);
  }
}

INSTANTIATE_TEST_SUITE_P(Persistence, PersistentScenarioRun,
                         testing::Values(PersistentRunCase{"Fitted0348", 0.348f, 200000,
                                                           model_year_first_day},
                                         PersistentRunCase{"Strong07Dated", 0.7f, 40000, 0}),
                         RowName());

// Without persistence the months' figures are the days' own chances, bit for
// bit: the solver's curves are those it gave before persistence counted.
TEST(PerturbedCurves, AProfileWithoutPersistenceGivesTheSameCurvesBitForBit) {
  const RecordCurves base = record_curves(RAINPARAMETERS(400, 0.0f));
  Profile gamma;
  gamma.amounts = AmountFamily::gamma;
  gamma.gamma_shape = 0.7f;
  const PerturbResult plain = perturbed_curves(base, uneven_factors(), model_year_first_day);
  const PerturbResult with_gamma = perturbed_curves(base, uneven_factors(), model_year_first_day, gamma);
  EXPECT_EQ(first_differing_day(plain.curves.probability, with_gamma.curves.probability), -1);
  EXPECT_EQ(first_differing_day(plain.curves.volume, with_gamma.curves.volume), -1);
  Profile persistent;
  persistent.persistence = 0.348f;
  const PerturbResult chain = perturbed_curves(base, no_change, model_year_first_day, persistent);
  EXPECT_EQ(first_differing_day(chain.curves.probability, base.probability), -1);
  EXPECT_EQ(first_differing_day(chain.curves.volume, base.volume), -1);
}

TEST(ScenarioRuns, ARampsFirstAndLastYearsMatchTheirFactors) {
  RAINPARAMETERS record(400, 0.0f);
  const RecordCurves base = record_curves(record);
  ChangeScenario scenario;
  scale_scenario(scenario, 1.5, 1.2);
  scenario.ramp = YearRamp{0, 10};
  // The expected end of the ramp, worked out directly from the full factors, without passing
  // through the years between.
  const RecordCurves full = perturbed_curves(base, all_months(1.5, 1.2), model_year_first_day).curves;
  // The ramp's ends are the record's curves and the full scenario's, bit for bit.
  {
    ScenarioYears years(scenario, base, model_year_first_day);
    bool changed = false;
    // Kept as a copy, so the later calls on the same object cannot change what is compared.
    const RecordCurves first = years.curves_for(0, changed);
    EXPECT_EQ(first_differing_day(first.probability, base.probability), -1);
    // The years are asked for in order, as a run would ask for them, so that year 11 directly
    // follows the ramp's last year and changed can report that nothing moved between the two.
    for (int y = 1; y <= 10; ++y) (void)years.curves_for(y, changed);
    EXPECT_EQ(first_differing_day(years.curves_for(11, changed).volume, full.volume), -1);
    EXPECT_FALSE(changed) << "the years after the ramp keep its last curves";
  }
  // Drawn: year 0 and year 10 of many seeded runs, each year with the
  // curves the scenario gives it.
  std::vector<RecordCurves> year_curves;
  {
    // A new object starts again from year 0. The eleven sets of curves are worked out once and
    // kept, and the 6000 runs below share them.
    ScenarioYears years(scenario, base, model_year_first_day);
    bool changed = false;
    for (int y = 0; y <= 10; ++y) year_curves.push_back(years.curves_for(y, changed));
  }
  std::vector<DaySeries> first_years, last_years;
  // Each seed gives one year 0 and one year 10, so the sample is 6000 independent years for each
  // end of the ramp. Years 1 to 9 are drawn as well, so that year 10 is reached with the generator
  // in the state a real run would have.
  for (std::uint32_t seed = 1; seed <= 6000; ++seed) {
    Ombrix generator(&record, seed);
    for (std::size_t y = 0; y <= 10; ++y) {
      // The curves must be set before the year is drawn; after it they would apply to the
      // following year, and year 10 would be drawn with year 9's factors.
      generator.setCurves(year_curves[y].probability, year_curves[y].volume);
      generator.drawYear();
      if (y == 0) first_years.push_back(year_rain(generator));
      if (y == 10) last_years.push_back(year_rain(generator));
    }
  }
  // At year 0 the ramp still has its factors at 1, so the sample is held to the record's own
  // curves; at year 10 it is held to the full scenario's.
  expect_months_within_sampling_error(first_years, base, model_year_first_day, "year 0");
  expect_months_within_sampling_error(last_years, full, model_year_first_day, "year 10");
}

// ---------------------------------------------------------------------------
// Texts

TEST(ScenarioProvenanceText, NamesTheFileItsDigestAndTheFactors) {
  ChangeFileResult read = parse_change_text(monthly_file(1.1, 1.05), "s.csv");
  ASSERT_TRUE(read.scenario);
  read.scenario->ramp = YearRamp{5, 25};
  // The digest is passed in as text of a SHA-256's length, and the attribute must give it back
  // unchanged. Both scales are 1, so the factors listed are the file's.
  const ScenarioProvenance p = scenario_provenance(*read.scenario, "s.csv", std::string(64, 'a'), 1.0, 1.0);
  const auto attributes = p.attributes();
  ASSERT_EQ(attributes.size(), 5u);
  EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>{"change_scenario_file", "s.csv"}));
  EXPECT_EQ(attributes[1].second, std::string(64, 'a'));
  EXPECT_EQ(attributes[2].second, "monthly");
  EXPECT_EQ(attributes[3], (std::pair<std::string, std::string>{"change_scenario_ramp", "5:25"}));
  // The factors are listed as the scenario states them, not as the ramp has them in that year:
  // with a ramp of 5:25 year 0 is drawn with factors of 1, but the text says 1.1 and 1.05.
  EXPECT_TRUE(attributes[4].second.starts_with("year 0: Jan 1.1 1.05, Feb 1.1 1.05")) << attributes[4].second;
}

// ---------------------------------------------------------------------------
// The program as a process

class ScenarioProgram : public ombrix_test::ScratchDirTest {
protected:
  ScenarioProgram() : ScratchDirTest("ombrix-scenario") {}
  // The child runs in the test's scratch directory, with its output streams kept there too, so an
  // output named series.txt lands there and a relative file name in an argument is looked up
  // there.
  ombrix_test::ChildResult run(std::vector<std::string> arguments) {
    ombrix_test::ChildSpec spec;
    spec.argv = {OMBRIX_EXE};
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.directory = scratch();
    spec.streams = scratch();
    return ombrix_test::run_child(spec);
  }
  // Returns the full path, which the tests need because the program repeats the path it was given
  // in its errors, tables and attributes.
  std::string file(const std::string& name, const std::string& text) {
    ombrix_test::write_file(scratch() / name, text);
    return (scratch() / name).string();
  }
};

TEST_F(ScenarioProgram, FactorsOfOneGiveTheSameSeriesAndParamsAsNoScenario) {
  const std::string ones = file("ones.csv", monthly_file(1.0, 1.0));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  // The cases cover a plain series, a dated one whose gregorian years include 29 February, and the
  // report. Where the output goes to a file, the second run overwrites the first one's, and it is
  // the reports on standard output that are compared.
  for (const Case& c :
       {Case{"series", {"--seed=9", "--output=-", "30", "400", "0.1"}},
        Case{"dated_gregorian",
             {"--seed=9", "--output=-", "--start=2000-03-10", "--calendar=gregorian", "8", "400", "0"}},
        Case{"report", {"--seed=9", "--output=series.txt", "--report", "30", "400", "0"}}}) {
    const ombrix_test::ChildResult plain = run(c.arguments);
    std::vector<std::string> with = c.arguments;
    with.emplace_back("--change=" + ones);
    // Adds the second way to give a factor, so that a file of ones multiplied by a scale of one is
    // also shown to change nothing.
    with.emplace_back("--scale-rain=1");
    const ombrix_test::ChildResult scenario = run(with);
    ASSERT_EQ(plain.status, 0) << c.name << ": " << plain.err;
    ASSERT_EQ(scenario.status, 0) << c.name << ": " << scenario.err;
    if (std::string(c.name) == "report") {
      // The same figures; a note says what they are expected under.
      std::string expected = plain.out;
      // The note goes in just before the closing line. rfind takes the last match, so the same
      // word earlier in the report would not attract it.
      expected.insert(expected.rfind("Finished\n"), "(expected: under the change scenario)\n");
      EXPECT_EQ(scenario.out, expected);
    } else {
      // The comparison is made outside the macro so that a failure prints the short message and
      // not two whole series.
      EXPECT_TRUE(plain.out == scenario.out) << c.name << ": the series differ";
    }
  }
  const ombrix_test::ChildResult plain_params = run({"--params", "10", "400", "0"});
  const ombrix_test::ChildResult scenario_params = run({"--params", "--change=" + ones, "10", "400", "0"});
  ASSERT_EQ(scenario_params.status, 0) << scenario_params.err;
  // The record's lines are the same bytes; the scenario's table follows.
  ASSERT_TRUE(scenario_params.out.starts_with(plain_params.out)) << scenario_params.out;
  // If the file cannot be read for its digest, "?" takes the digest's place and the search fails,
  // in place of an exception from an empty optional.
  EXPECT_NE(scenario_params.out.find("change scenario: " + ones + " (sha256 " +
                                     file_sha256_hex(ones).value_or("?") + ")"),
            std::string::npos)
      << scenario_params.out;
}

TEST_F(ScenarioProgram, ParamsShowEachMonthBesideItsUnperturbedFigures) {
  const std::string wetter = file("wetter.csv", monthly_file(1.2, 1.1));
  const ombrix_test::ChildResult r =
      run({"--params", "--change=" + wetter, "--start=2001-01-01", "10", "400", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find(
          "month  rain factor  wet-day factor  total (mm)  scenario total (mm)  wet days  scenario wet days"),
      std::string::npos)
      << r.out;
  // With --start the rows are calendar months, from January.
  EXPECT_NE(r.out.find("\nJan "), std::string::npos) << r.out;
  // Without a start the rows are the model's own blocks, named with their model days; August comes
  // first with days 0 to 30.
  const ombrix_test::ChildResult blocks = run({"--params", "--change=" + wetter, "10", "400", "0"});
  EXPECT_NE(blocks.out.find("\nAug (days 0-30) "), std::string::npos) << blocks.out;
}

// The whole text, byte for byte, of a seasonal scenario dated from a start in
// mid-month (so a month is split over the year's ends).
TEST_F(ScenarioProgram, GoldenParamsOfASeasonalScenario) {
  (void)file("delta.csv",
             "season,rain_factor,wetday_factor\nDJF,1.15,1.05\nMAM,1,0.95\nJJA,0.8,0.9\nSON,1.05,1\n");
  // The scenario is given by its bare name, found because the child runs in the scratch directory.
  // The full path would differ from run to run and could not match a stored text.
  const ombrix_test::ChildResult r =
      run({"--params", "--change=delta.csv", "--start=2001-07-15", "10", "400", "0.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      ombrix_test::matches_golden(r.out, std::filesystem::path(OMBRIX_GOLDEN_DIR) / "params_scenario.txt"));
}

TEST_F(ScenarioProgram, RefusesWithTheFileLineAndStatus2) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    std::string error;  // after the file's path, or the whole line
  };
  const std::vector<Case> cases = {
      {"bad_factor", with_line(2, "2,-1,1"), {}, ":3: rain_factor \"-1\" is negative"},
      // Each factor within 0.01 to 100 alone, their product not.
      {"scaled_out_of_the_bounds",
       with_line(1, "1,50,1"),
       {"--scale-rain=3"},
       ":2: rain factor 150 for Jan is outside 0.01 to 100, the factors a scenario may take (scaled by "},
      {"ramp_on_a_transient_file",
       "year,season,rain_factor,wetday_factor\n0,DJF,1,1\n0,MAM,1,1\n0,JJA,1,1\n0,SON,1,1\n",
       {"--ramp=0:10"},
       "Error: option --ramp goes with a scenario of one set of factors; "},
  };
  for (const Case& c : cases) {
    const std::string path = file(std::string(c.name) + ".csv", c.text);
    std::vector<std::string> arguments = {"--seed=1", "--output=series.txt", "--change=" + path};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    for (const char* value : {"10", "900", "0"}) arguments.emplace_back(value);
    const ombrix_test::ChildResult r = run(arguments);
    EXPECT_EQ(r.status, 2) << c.name;
    const std::string expected = c.error.starts_with("Error") ? c.error : path + c.error;
    EXPECT_TRUE(r.err.starts_with(expected)) << c.name << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(scratch() / "series.txt")) << c.name << ": nothing is drawn";
  }
  // A wet-day factor that lifts the wet season's peak above 1: the refusal
  // names the line of the month whose day it is.
  {
    const std::string path = file("above_one.csv", monthly_file(1.0, 3.0));
    const ombrix_test::ChildResult r = run({"--output=series.txt", "--change=" + path, "10", "900", "0"});
    EXPECT_EQ(r.status, 2);
    const std::string start = path + ":";
    ASSERT_TRUE(r.err.starts_with(start)) << r.err;
    const std::size_t month_at = r.err.find(": wet-day factor 3 for ");
    ASSERT_NE(month_at, std::string::npos) << r.err;
    const std::string month = r.err.substr(month_at + 23, 3);
    int line = 0;
    for (int m = 0; m < 12; ++m)
      if (month_abbreviation(m) == month) line = m + 2;  // the header is line 1
    EXPECT_EQ(r.err.substr(start.size(), month_at - start.size()), std::to_string(line)) << r.err;
    EXPECT_NE(r.err.find(", above 1: refused, not capped"), std::string::npos) << r.err;
  }
  const ombrix_test::ChildResult ramp_alone = run({"--ramp=0:10", "10", "400", "0"});
  EXPECT_EQ(ramp_alone.status, 2);
  EXPECT_EQ(ramp_alone.err,
            "Error: option --ramp goes with factors to ramp in: --change=FILE, --scale-rain=F or "
            "--scale-wetdays=F.\n");
  const ombrix_test::ChildResult shortcut =
      run({"--scale-wetdays=3", "--output=series.txt", "10", "900", "0"});
  EXPECT_EQ(shortcut.status, 2);
  EXPECT_TRUE(
      shortcut.err.starts_with("Error: the change scenario (--scale-wetdays=3): wet-day factor 3 for "))
      << shortcut.err;
  const ombrix_test::ChildResult with_fit = run({"--fit=record.csv", "--scale-rain=1.1"});
  EXPECT_EQ(with_fit.status, 2);
  const ombrix_test::ChildResult bad_scale = run({"--scale-rain=0", "10", "400", "0"});
  EXPECT_EQ(bad_scale.status, 2);
  EXPECT_EQ(bad_scale.err, "Error: option --scale-rain needs a factor from 0.01 to 100: --scale-rain=F.\n");
}

// A scenario is read from a regular file only, refused at once otherwise: a
// FIFO without a writer would hold the open for ever, a device need not end.
TEST_F(ScenarioProgram, FifosAndDevicesAreRefusedWithoutWaiting) {
  const std::string fifo = (scratch() / "pipe.csv").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string kind;
  };
  for (const Case& c : {Case{fifo, "a FIFO"}, Case{"/dev/zero", "a character device"}}) {
    const ombrix_test::ChildResult r =
        run({"--seed=1", "--output=series.txt", "--change=" + c.path, "3", "900"});
    EXPECT_EQ(r.status, 2) << c.path;
    EXPECT_EQ(r.err, c.path + ": " + c.kind + ", not a regular file: a scenario is read from a file\n");
    EXPECT_FALSE(std::filesystem::exists(scratch() / "series.txt")) << c.path;
  }
}

// Only the years a run draws are solved: a listed year the model cannot
// follow stops a run that reaches it, not one that ends before it.
TEST_F(ScenarioProgram, ListedYearsBeyondTheRunAreNotSolved) {
  std::string text = "year,month,rain_factor,wetday_factor\n";
  for (int m = 1; m <= 12; ++m) text += "0," + std::to_string(m) + ",1,1\n";
  for (int m = 1; m <= 12; ++m) text += "50," + std::to_string(m) + ",1,3\n";
  const std::string path = file("late.csv", text);
  const ombrix_test::ChildResult short_run =
      run({"--seed=1", "--output=short.txt", "--change=" + path, "50", "900", "0"});
  EXPECT_EQ(short_run.status, 0) << short_run.err;
  const ombrix_test::ChildResult long_run =
      run({"--seed=1", "--output=long.txt", "--change=" + path, "51", "900", "0"});
  EXPECT_EQ(long_run.status, 2);
  EXPECT_TRUE(long_run.err.starts_with(path + ":")) << long_run.err;
  EXPECT_NE(long_run.err.find("wet-day factor 3 for "), std::string::npos) << long_run.err;
  EXPECT_FALSE(std::filesystem::exists(scratch() / "long.txt"));
}

TEST_F(ScenarioProgram, ReportComparesTheRunWithTheScenariosExpectations) {
  const ombrix_test::ChildResult r = run({"--seed=11", "--output=series.txt", "--report", "--scale-rain=1.5",
                                          "--scale-wetdays=1.2", "20000", "400", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The simulated and expected columns of a row of the table.
  const auto row = [&r](const std::string& figure) -> std::pair<double, double> {
    const std::size_t at = r.out.find("\n" + figure + " ");
    if (at == std::string::npos) return {std::nan(""), std::nan("")};
    std::istringstream line(
        r.out.substr(at + 1 + figure.size(), r.out.find('\n', at + 1) - at - 1 - figure.size()));
    double simulated = std::nan(""), expected = std::nan("");
    line >> simulated >> expected;
    return {simulated, expected};
  };
  const RAINPARAMETERS record(400, 0.0f);
  const RecordCurves base = record_curves(record);
  const RecordCurves perturbed = perturbed_curves(base, all_months(1.5, 1.2), model_year_first_day).curves;
  const ClimateFigures e = expectations(day_curves(perturbed));
  const ClimateFigures unperturbed = expectations(record);
  // The expected column is the scenario's, as printed (one decimal), and
  // that is the record's times the factors.
  const auto [total_simulated, total_expected] = row("annual total, mean (mm)");
  EXPECT_NEAR(total_expected, e.annual_mean, 0.05 + 1e-9) << r.out;
  EXPECT_NEAR(e.annual_mean / unperturbed.annual_mean, 1.5, 1.5 * perturb_tolerance);
  const auto [wet_simulated, wet_expected] = row("rainy days a year");
  EXPECT_NEAR(wet_expected, e.rainy_days, 0.05 + 1e-9) << r.out;
  EXPECT_NEAR(e.rainy_days / unperturbed.rainy_days, 1.2, 1.2 * perturb_tolerance);
  // The run meets them within 4.5 standard errors (and the printing's 0.05).
  const double years = 20000.0;
  double wet_variance = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    const double p = expected_wet_days(perturbed.probability[d]);
    wet_variance += p * (1.0 - p);
  }
  EXPECT_NEAR(total_simulated, e.annual_mean, 4.5 * e.annual_sd / std::sqrt(years) + 0.05) << r.out;
  EXPECT_NEAR(wet_simulated, e.rainy_days, 4.5 * std::sqrt(wet_variance / years) + 0.05) << r.out;
  EXPECT_NE(r.out.find("(expected: under the change scenario)\nFinished\n"), std::string::npos) << r.out;
}

// The JSON report names what the run was drawn under: the scenario file by
// its SHA-256 and the factors; a run without one has no "provenance".
TEST_F(ScenarioProgram, JsonReportRecordsTheScenario) {
  const std::string text = monthly_file(1.1, 0.95);
  const std::string change = file("change.csv", text);
  const ombrix_test::ChildResult r = run({"--seed=3", "--output=series.txt", "--report",
                                          "--report-format=json", "--change=" + change, "30", "600"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  ASSERT_TRUE(report.contains("provenance")) << r.out;
  // The digest is taken here from the text in memory, and the program takes it from the file, so
  // they agree just when the file's exact bytes were hashed.
  EXPECT_EQ(report["provenance"]["change_scenario_file_sha256"], ombrix::sha256_hex(text));
  EXPECT_NE(report["provenance"]["change_scenario_factors"].get<std::string>().find("1.1"),
            std::string::npos);
  // The same run without a scenario, to show that the section is left out altogether and not
  // written empty.
  const ombrix_test::ChildResult plain =
      run({"--seed=3", "--output=plain.txt", "--report", "--report-format=json", "30", "600"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(nlohmann::json::parse(plain.out).contains("provenance"));
}

TEST_F(ScenarioProgram, NetcdfRecordsTheScenarioFilesDigestAndFactors) {
  const std::string path = file("wetter.csv", monthly_file(1.2, 1.1));
  const ombrix_test::ChildResult r =
      run({"--seed=3", "--format=netcdf", "--output=rain.nc", "--start=2001-08-01", "--change=" + path,
           "--ramp=0:4", "5", "400", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  int id = -1;
  ASSERT_EQ(nc_open((scratch() / "rain.nc").c_str(), NC_NOWRITE, &id), NC_NOERR);
  // The length is asked for first because netCDF stores text without a terminating zero, and the
  // string is made exactly that long. A missing attribute gives "(none)", which shows up as a
  // readable mismatch.
  const auto attribute = [id](const char* name) {
    std::size_t length = 0;
    if (nc_inq_attlen(id, NC_GLOBAL, name, &length) != NC_NOERR) return std::string("(none)");
    std::string value(length, '\0');
    nc_get_att_text(id, NC_GLOBAL, name, value.data());
    return value;
  };
  EXPECT_EQ(attribute("change_scenario_file"), path);
  EXPECT_EQ(attribute("change_scenario_file_sha256"), file_sha256_hex(path).value_or("?"));
  EXPECT_EQ(attribute("change_scenario_ramp"), "0:4");
  // As in the provenance text, these are the file's full factors, although the ramp of 0:4 draws
  // year 0 with factors of 1; the ramp's own attribute tells a reader how they were phased in.
  EXPECT_TRUE(attribute("change_scenario_factors").starts_with("year 0: Jan 1.2 1.1"))
      << attribute("change_scenario_factors");
  nc_close(id);
}

}  // namespace

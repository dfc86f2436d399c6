// The long options: which arguments are options, their values, their errors.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/param_name.h"

namespace {

using ombrix::parse_command_line;

TEST(IsOption, TwoDashesAndALetter) {
  for (const char* argument : {"--seed=1", "--x", "--Output", "--help"})
    EXPECT_TRUE(ombrix::is_option(argument)) << argument;
  for (const char* argument : {"--", "-", "-5", "--5", "---seed", "-seed=1", "abc", "", "--=1", " --seed"})
    EXPECT_FALSE(ombrix::is_option(argument)) << argument;
}

TEST(ParseCommandLine, OptionsAnywhereValuesInOrder) {
  const std::vector<std::string> arguments = {"1",  "--seed=42", "abc", "-5", "--output=dir/a=b.txt",
                                              "--", "--5"};
  const auto parsed = parse_command_line(arguments);
  ASSERT_TRUE(parsed.command_line.has_value()) << parsed.error;
  EXPECT_EQ(parsed.command_line->values, (std::vector<std::string>{"1", "abc", "-5", "--", "--5"}));
  EXPECT_EQ(parsed.command_line->options.seed, 42u);
  // The value is everything after the first '='.
  EXPECT_EQ(parsed.command_line->options.output, "dir/a=b.txt");
}

TEST(ParseCommandLine, EveryOptionIntoItsField) {
  const std::vector<std::string> arguments = {"--seed=1",
                                              "--seed=4294967295",
                                              "--output=-",
                                              "--help",
                                              "--version",
                                              "--params",
                                              "--report",
                                              "--fit=station.csv",
                                              "--year-start=02-28",
                                              "--wet-threshold=0.25",
                                              "--rain-column=PRCP (mm)",
                                              "--date-column=2",
                                              "--missing=,NA,-99",
                                              "--start=1900-02-28",
                                              "--calendar=gregorian"};
  const auto parsed = parse_command_line(arguments);
  ASSERT_TRUE(parsed.command_line.has_value()) << parsed.error;
  const ombrix::Options& o = parsed.command_line->options;
  EXPECT_TRUE(parsed.command_line->values.empty());
  EXPECT_EQ(o.seed, 4294967295u);  // the last one counts
  EXPECT_EQ(o.output, "-");
  EXPECT_TRUE(o.help && o.version && o.params && o.report);
  EXPECT_EQ(o.fit, "station.csv");
  ASSERT_TRUE(o.year_start.has_value());
  EXPECT_EQ(o.year_start->month, 2);
  EXPECT_EQ(o.year_start->day, 28);
  EXPECT_EQ(o.wet_threshold, 0.25);
  ASSERT_TRUE(o.rain_column && o.date_column);
  EXPECT_EQ(o.rain_column->name, "PRCP (mm)");
  EXPECT_EQ(o.rain_column->number, 0u);
  EXPECT_EQ(o.date_column->name, "");
  EXPECT_EQ(o.date_column->number, 2u);
  EXPECT_EQ(o.missing, (std::vector<std::string>{"", "NA", "-99"}));
  const std::chrono::year_month_day start{std::chrono::year{1900}, std::chrono::February,
                                          std::chrono::day{28}};
  EXPECT_EQ(o.start, start);
  EXPECT_EQ(o.calendar, ombrix::CalendarKind::gregorian);
}

// The calendar is noleap unless told otherwise, and the last one counts.
TEST(ParseCommandLine, CalendarDefaultsToNoleap) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    ombrix::CalendarKind calendar;
  } cases[] = {
      {"NotGiven", {"10", "500"}, ombrix::CalendarKind::noleap},
      {"Noleap", {"--calendar=noleap"}, ombrix::CalendarKind::noleap},
      {"GregorianThenNoleap", {"--calendar=gregorian", "--calendar=noleap"}, ombrix::CalendarKind::noleap},
      {"Gregorian", {"--calendar=gregorian"}, ombrix::CalendarKind::gregorian}};
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.arguments);
    ASSERT_TRUE(parsed.command_line.has_value()) << c.name << ": " << parsed.error;
    EXPECT_EQ(parsed.command_line->options.calendar, c.calendar) << c.name;
  }
}

// --missing's list is split at every comma; "--missing=" is one empty marker.
TEST(ParseCommandLine, MissingMarkersSplitAtCommas) {
  const struct {
    const char* argument;
    std::vector<std::string> markers;
  } cases[] = {{"--missing=", {""}}, {"--missing=M", {"M"}}, {"--missing=M,,T", {"M", "", "T"}}};
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(std::vector<std::string>{c.argument});
    ASSERT_TRUE(parsed.command_line.has_value()) << parsed.error;
    EXPECT_EQ(parsed.command_line->options.missing, c.markers) << c.argument;
  }
}

TEST(ParseCommandLine, NoOptionsNoFields) {
  const auto parsed = parse_command_line(std::vector<std::string>{"10", "500"});
  ASSERT_TRUE(parsed.command_line.has_value());
  const ombrix::Options& o = parsed.command_line->options;
  EXPECT_FALSE(o.seed || o.output || o.help || o.version || o.params || o.report || o.fit || o.year_start ||
               o.wet_threshold || o.rain_column || o.date_column || o.missing || o.start);
}

struct ErrorCase {
  const char* name;
  const char* argument;
  const char* error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name << " (" << c.argument << ")"; }

class OptionError : public testing::TestWithParam<ErrorCase> {};

TEST_P(OptionError, OneLineNamingTheOption) {
  const auto parsed = parse_command_line(std::vector<std::string>{"1", GetParam().argument, "500"});
  EXPECT_FALSE(parsed.command_line.has_value());
  EXPECT_EQ(parsed.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, OptionError,
    testing::Values(
        ErrorCase{"UnknownOption", "--bogus", "Error: unknown option --bogus."},
        ErrorCase{"UnknownOptionWithValue", "--bogus=1", "Error: unknown option --bogus."},
        ErrorCase{"SeedCapitalised", "--Seed=1", "Error: unknown option --Seed."},
        ErrorCase{"SeedWithoutValue", "--seed",
                  "Error: option --seed needs a value: --seed=N, N from 1 to 4294967295."},
        // 0 would leave three of the generator's four parts at 0 for ever.
        ErrorCase{"SeedZero", "--seed=0",
                  "Error: option --seed: \"0\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedAboveTheRange", "--seed=4294967296",
                  "Error: option --seed: \"4294967296\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedNegative", "--seed=-1",
                  "Error: option --seed: \"-1\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedWithPlusSign", "--seed=+1",
                  "Error: option --seed: \"+1\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedWithTrailingText", "--seed=12x",
                  "Error: option --seed: \"12x\" is not a whole number from 1 to 4294967295."},
        ErrorCase{"SeedEmpty",
                  "--seed=", "Error: option --seed: \"\" is not a whole number from 1 to 4294967295."},
        ErrorCase{
            "OutputWithoutValue", "--output",
            "Error: option --output needs a file name: --output=PATH, or --output=- for standard output."},
        ErrorCase{
            "OutputEmpty", "--output=",
            "Error: option --output needs a file name: --output=PATH, or --output=- for standard output."},
        ErrorCase{"HelpWithValue", "--help=yes", "Error: option --help takes no value."},
        ErrorCase{"VersionWithEmptyValue", "--version=", "Error: option --version takes no value."},
        ErrorCase{"FitWithoutValue", "--fit", "Error: option --fit needs a file name: --fit=FILE."},
        ErrorCase{"YearStartLeapDay", "--year-start=02-29",
                  "Error: option --year-start: \"02-29\" is not a day of a 365-day year written MM-DD."},
        ErrorCase{"YearStartMonth13", "--year-start=13-01",
                  "Error: option --year-start: \"13-01\" is not a day of a 365-day year written MM-DD."},
        ErrorCase{"YearStartWithoutLeadingZeros", "--year-start=8-1",
                  "Error: option --year-start: \"8-1\" is not a day of a 365-day year written MM-DD."},
        ErrorCase{"YearStartWithoutValue", "--year-start",
                  "Error: option --year-start needs a value: --year-start=MM-DD."},
        ErrorCase{"WetThresholdNegative", "--wet-threshold=-1",
                  "Error: option --wet-threshold: \"-1\" is not a number of millimetres, 0 or more."},
        ErrorCase{"WetThresholdNan", "--wet-threshold=nan",
                  "Error: option --wet-threshold: \"nan\" is not a number of millimetres, 0 or more."},
        ErrorCase{"WetThresholdWithUnit", "--wet-threshold=1mm",
                  "Error: option --wet-threshold: \"1mm\" is not a number of millimetres, 0 or more."},
        ErrorCase{
            "RainColumnWithoutValue", "--rain-column",
            "Error: option --rain-column needs a column: --rain-column=NAME, or --rain-column=N counting "
            "from 1."},
        ErrorCase{
            "DateColumnEmpty", "--date-column=",
            "Error: option --date-column needs a column: --date-column=NAME, or --date-column=N counting "
            "from 1."},
        ErrorCase{"RainColumnZero", "--rain-column=0",
                  "Error: option --rain-column: \"0\" is not a column number (columns count from 1)."},
        ErrorCase{
            "DateColumnBeyondAnyNumber", "--date-column=99999999999999999999",
            "Error: option --date-column: \"99999999999999999999\" is not a column number (columns count "
            "from 1)."},
        ErrorCase{"StartLeapDay", "--start=2000-02-29",
                  "Error: option --start: \"2000-02-29\" is 29 February, which no model day falls on; start "
                  "on 28 February or 1 March."},
        ErrorCase{"StartFebruary29OfACommonYear", "--start=2001-02-29",
                  "Error: option --start: \"2001-02-29\" is not a date written YYYY-MM-DD, years 0001 to "
                  "9999."},
        ErrorCase{"StartYearZero", "--start=0000-08-01",
                  "Error: option --start: \"0000-08-01\" is not a date written YYYY-MM-DD, years 0001 to "
                  "9999."},
        ErrorCase{
            "StartWithoutLeadingZeros", "--start=2001-8-1",
            "Error: option --start: \"2001-8-1\" is not a date written YYYY-MM-DD, years 0001 to 9999."},
        ErrorCase{"StartMonthDayOnly", "--start=08-01",
                  "Error: option --start: \"08-01\" is not a date written YYYY-MM-DD, years 0001 to 9999."},
        ErrorCase{"StartWithoutValue", "--start", "Error: option --start needs a date: --start=YYYY-MM-DD."},
        ErrorCase{"CalendarUnknown", "--calendar=julian",
                  "Error: option --calendar: \"julian\" is not a calendar: --calendar=noleap or "
                  "--calendar=gregorian."},
        ErrorCase{"CalendarInCapitals", "--calendar=Gregorian",
                  "Error: option --calendar: \"Gregorian\" is not a calendar: --calendar=noleap or "
                  "--calendar=gregorian."},
        ErrorCase{"CalendarWithoutValue", "--calendar",
                  "Error: option --calendar needs a value: --calendar=noleap or --calendar=gregorian."},
        ErrorCase{"ReportFormatUnknown", "--report-format=xml",
                  "Error: option --report-format needs one of text, json, tsv: --report-format=NAME."},
        ErrorCase{"ReportFormatWithoutValue", "--report-format",
                  "Error: option --report-format needs one of text, json, tsv: --report-format=NAME."},
        ErrorCase{"ReportFileEmpty",
                  "--report-file=", "Error: option --report-file needs a file name: --report-file=PATH."},
        ErrorCase{"MissingWithoutList", "--missing",
                  "Error: option --missing needs a list: --missing=LIST, the markers separated by commas."}),
    ombrix_test::RowName());

}  // namespace
